// SPDX-License-Identifier: MIT
// The program's own command line: what is left of it once the toolkit has
// taken its options.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct CommandLine {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::Run;
  // Run: the folders and files to start on, in the order given, each as
  // typed (or as its file:// URI names it); none means the remembered
  // folder. Which of them are files is for the start-up to find out.
  std::vector<std::string> items;
  // UsageError: one line that names the mistake.
  std::string error;
};

// Turns a URI into the local path it names: a file:// URI of this machine,
// or a location that the desktop's virtual file system (GVfs) has mounted
// where it has a local path (its FUSE bridge); nothing when there is none
// (another host, a bad escape, a location not mounted).
using UriToPath = std::function<std::optional<std::string>(const std::string& uri)>;

// `args` are the arguments after the program name. Options and operands
// may come in any order; "--" ends the options, so that an operand may
// begin with "-". --help and --version answer as soon as they are reached;
// a mistake before them is reported instead.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const UriToPath& uriToPath);

// Whether an argument is a URI rather than a path: a scheme name (a letter,
// then letters, digits, "+", "-" or "."), then "://".
bool LooksLikeUri(const std::string& arg);

// The synopsis and the options, printed after a usage error.
std::string UsageText();
// What --help prints: the usage, then the settings file, the keys and the
// exit statuses.
std::string HelpText();

}  // namespace qm
