// SPDX-License-Identifier: MIT
#include "widgets/open_document.h"

#include <cstdlib>

#include "core/launcher.h"

namespace qm {

// Looks PATH up anew on each call; when it is unset, the overload gets no launcher.
bool OpenDocument(const std::string& path) {
  const char* searchPath = std::getenv("PATH");
  return qm::OpenDocument(path, searchPath ? SearchPath(searchPath) : std::nullopt);
}

}  // namespace qm
