// SPDX-License-Identifier: MIT
// Reading back a folder tree that a test has run commands on.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

namespace qmtest {

// Calls `visit` for everything below `root`, each folder before what it
// holds, with its path relative to `root` and what lstat tells of it. Links
// are not followed; what cannot be read is left out.
void WalkFolderTree(const std::string& root,
                    const std::function<void(const std::string& rel, const struct stat& st)>& visit);

// What a folder tree holds, by path relative to its root: a file's
// content, "<dir>", "<fifo>", or "-> target" for a link.
using FolderTree = std::map<std::string, std::string>;
FolderTree TreeOf(const std::string& root);

}  // namespace qmtest
