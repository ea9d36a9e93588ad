// SPDX-License-Identifier: MIT
// Folders that a file manager hands over as file:// URIs.
#pragma once

#include <optional>
#include <string>

namespace qm {

// The local path that a file:// URI names, its escapes decoded to bytes;
// nothing for a URI that names no file of this machine (another host, a
// malformed escape, an escaped "/" or NUL byte, a fragment).
std::optional<std::string> LocalPathFromFileUri(const std::string& uri);

}  // namespace qm
