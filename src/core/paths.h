// SPDX-License-Identifier: MIT
// Joining a folder and an entry text into the path handed to the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The folder, then "/", then the entry, joined as they stand: a folder that
// ends in "/" gives "//", an empty folder gives a path in the root folder, a
// relative folder a relative path. Nothing is normalised or converted.
std::string FullPath(std::string_view folder, std::string_view entry);
// The same, written into `path` so that a loop over many entries reuses one
// buffer.
void FullPathInto(std::string& path, std::string_view folder, std::string_view entry);

// The folder part of a path as it is spelt, up to and including its last
// "/"; empty for a bare name, which lives in the working directory.
std::string FolderPrefix(std::string_view path);

// The folder part of a path: what comes before the run of "/" that ends at
// its last "/"; "/" for a path in the root folder, "" for a bare name.
std::string ExtractFileDir(std::string_view path);

// One spelling for paths that always name the same file: runs of "/" made
// one and "." elements dropped ("a//./b/" gives "a/b", "./a" gives "a", "/"
// stays "/"). ".." is kept, since it means something else after a link.
std::string LexicalKey(std::string_view path);

// The entry text that names `path` from `folder` by FullPath: the path
// without the leading folder and "/", as it stands or in its LexicalKey
// spelling; for a path outside the folder, a text that climbs out with
// "../", used only when it reaches the very same file (same device and
// inode) that `path` names. Nothing when no text names it.
std::optional<std::string> EntryTextFor(std::string_view folder, std::string_view path);

}  // namespace qm
