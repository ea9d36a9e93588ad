#include "core/paths.h"

namespace qm {

std::string FullPath(std::string_view folder, std::string_view entry) {
  std::string path;
  path.reserve(folder.size() + 1 + entry.size());
  path.append(folder);
  path.push_back('/');
  path.append(entry);
  return path;
}

}  // namespace qm
