// SPDX-License-Identifier: MIT
// Folders that a file manager or the command line hands over as URIs:
// file:// ones, and locations that GVfs has mounted (smb://, sftp://, ...).
#pragma once

#include <optional>
#include <string>

namespace qm {

// The local path that a file:// URI names, its escapes decoded to bytes;
// nothing for a URI that names no file of this machine (another host, a
// malformed escape, an escaped "/" or NUL byte, a fragment).
std::optional<std::string> LocalPathFromFileUri(const std::string& uri);

// The local path of any URI: a file:// URI as above; another scheme
// through GIO, which gives the path under GVfs's FUSE bridge where GVfs
// has the location mounted and the bridge runs; nothing otherwise.
std::optional<std::string> LocalPathFromUri(const std::string& uri);

}  // namespace qm
