// Joining a folder and an entry text into the path handed to the file system.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The folder, then "/", then the entry, joined as they stand: a folder that
// ends in "/" gives "//", an empty folder gives a path in the root folder, a
// relative folder a relative path. Nothing is normalised or converted.
std::string FullPath(std::string_view folder, std::string_view entry);

}  // namespace qm
