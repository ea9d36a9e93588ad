// SPDX-License-Identifier: MIT
// Opening a document with the desktop's launcher ("xdg-open", "kfmclient" or
// "gnome-open"), found on the search path and started as its own process.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct Launcher {
  std::string path;  // where it was found
  std::string name;  // "xdg-open", "kfmclient" or "gnome-open"
};

// A PATH value, ":"-separated; std::nullopt when PATH is not set at all,
// which is a search path with no folders in it.
using SearchPath = std::optional<std::string_view>;

// The launcher on `searchPath`: the names are
// tried in the order above, and for each name every folder in turn, so
// "xdg-open" anywhere wins over "kfmclient" in an earlier folder. Found means
// a regular file (through links) of that name exists there; whether it may be
// executed is found out when it is started. An empty element, and so an
// empty search path, stands for the working directory; an unset one finds
// nothing anywhere.
std::optional<Launcher> FindLauncher(SearchPath searchPath);

// The arguments after argv[0]: kfmclient opens a document only when told
// "exec" first; the other two take the path alone.
std::vector<std::string> LauncherArguments(const Launcher& launcher, const std::string& document);

class LauncherError : public std::runtime_error {
  using runtime_error::runtime_error;
};

// Starts the launcher on `document`, detached: not waited for, leaving no
// child process behind, with no shell in between, the document as one whole
// argument, and no descriptor of ours beyond 0, 1 and 2.
// false, with nothing started, when the document (links followed) names
// nothing or a folder, or when no launcher is found. Throws LauncherError
// when the launcher found cannot be executed (or no process can be made).
bool OpenDocument(const std::string& document, SearchPath searchPath);

}  // namespace qm
