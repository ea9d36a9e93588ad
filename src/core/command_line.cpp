// SPDX-License-Identifier: MIT
#include "core/command_line.h"

#include <cctype>
#include <string_view>

namespace qm {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeChar(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsFileScheme(const std::string& uri) {
  static constexpr std::string_view kFile = "file";
  if (uri.size() < kFile.size() || uri[kFile.size()] != ':') return false;
  for (std::size_t i = 0; i < kFile.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kFile[i]) return false;
  return true;
}

CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::UsageError;
  result.error = std::move(error);
  return result;
}

// The folder that one operand names, or a usage error.
CommandLine FolderOperand(const std::string& arg, const UriToPath& uriToPath) {
  CommandLine result;
  if (!LooksLikeUri(arg)) {
    result.folder = arg;
    return result;
  }
  result.folder = uriToPath(arg);
  if (result.folder) return result;
  if (IsFileScheme(arg)) return UsageError("not a URI of a local folder: \"" + arg + "\"");
  return UsageError("no local path for \"" + arg +
                    "\": a URI other than file:// must name a location that GVfs has mounted");
}

}  // namespace

bool LooksLikeUri(const std::string& arg) {
  if (arg.empty() || !IsAsciiLetter(arg[0])) return false;
  std::size_t i = 1;
  while (i < arg.size() && IsSchemeChar(arg[i])) ++i;
  return arg.compare(i, 3, "://") == 0;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, const UriToPath& uriToPath) {
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help") return {CommandLine::Action::Help, std::nullopt, ""};
      if (arg == "--version") return {CommandLine::Action::Version, std::nullopt, ""};
      return UsageError("unknown option \"" + arg + "\"");
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() > 1)
    return UsageError("one folder at most, not " + std::to_string(operands.size()) + ": \"" + operands[0] +
                      "\", \"" + operands[1] + "\"" + (operands.size() > 2 ? ", ..." : ""));
  if (operands.empty()) return {};
  return FolderOperand(operands[0], uriToPath);
}

std::string UsageText() {
  return "Usage: quillmark [OPTION]... [--] [FOLDER]\n"
         "Lists the files of FOLDER, or of the folder remembered in Quillmark.ini,\n"
         "for renaming them.\n"
         "\n"
         "  FOLDER      the folder to start on, as a path or as a URI: file://, or\n"
         "              smb://, sftp:// or another location that GVfs has\n"
         "              mounted (its local path under GVfs's FUSE bridge is\n"
         "              used); without it, the first line of Quillmark.ini is used\n"
         "  --          ends the options: a FOLDER after it may begin with \"-\"\n"
         "  --help      shows this help and exits\n"
         "  --version   shows the version and exits\n"
         "\n"
         "The toolkit's own options, such as --display=DISPLAY, work as usual.\n";
}

std::string HelpText() {
  return UsageText() +
         "\n"
         "Settings file: Quillmark.ini in the working directory. The Close button\n"
         "writes the chosen folder into it; a start without FOLDER reads it.\n"
         "\n"
         "Keys:\n"
         "  F2                   renames the current file\n"
         "  Delete, KP_Delete    deletes the selected files (in the list)\n"
         "  F5, Ctrl+R           reads the folder again\n"
         "  Enter, double-click  opens the file of that row\n"
         "  Ctrl+A               selects every file (in the list)\n"
         "  Ctrl+L               goes to the folder's text\n"
         "  Ctrl+Z               undoes the last rename\n"
         "  Ctrl+Shift+Z, Ctrl+Y redoes the rename last undone\n"
         "A folder or a file dropped onto the window from a file manager sets the folder,\n"
         "also from a location that GVfs has mounted (an SMB share, SFTP).\n"
         "\n"
         "Exit status:\n"
         "  0  the window was closed, or Abort was chosen in an error report\n"
         "     (also after --help and --version)\n"
         "  1  the Close button saved the folder, or the display could not be opened\n"
         "  2  the command line was wrong\n";
}

}  // namespace qm
