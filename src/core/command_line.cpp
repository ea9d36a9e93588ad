// SPDX-License-Identifier: MIT
#include "core/command_line.h"

#include <cctype>
#include <string_view>

namespace qm {

namespace {

// Compares ranges instead of calling isalpha, so the answer does not depend on the locale and a
// negative char is simply no letter.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The bytes a scheme may hold after its first one, which LooksLikeUri requires to be a letter:
// "svn+ssh" passes whole.
bool IsSchemeChar(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsFileScheme(const std::string& uri) {
  static constexpr std::string_view kFile = "file";
  if (uri.size() < kFile.size() || uri[kFile.size()] != ':') return false;
  // kFile is lower case already, so only the argument is folded. The cast matters: tolower is
  // undefined for a negative char other than EOF.
  for (std::size_t i = 0; i < kFile.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kFile[i]) return false;
  return true;
}

// Leaves items empty, so a failed parse hands over no paths.
CommandLine UsageError(std::string error) {
  CommandLine result;
  result.action = CommandLine::Action::UsageError;
  result.error = std::move(error);
  return result;
}

// The path that one operand names, or the usage error it makes.
std::optional<std::string> Operand(const std::string& arg, const UriToPath& uriToPath, std::string& error) {
  // A plain path is returned as typed, without a call to uriToPath and without a look at whether
  // it exists.
  if (!LooksLikeUri(arg)) return arg;
  std::optional<std::string> path = uriToPath(arg);
  if (path) return path;
  // The scheme only picks the wording; either way the operand is refused. error is written on this
  // path alone.
  if (IsFileScheme(arg)) {
    error = "not a URI of a local folder or file: \"" + arg + "\"";
  } else {
    error = "no local path for \"" + arg +
            "\": a URI other than file:// must name a location that GVfs has mounted";
  }
  return std::nullopt;
}

}  // namespace

bool LooksLikeUri(const std::string& arg) {
  if (arg.empty() || !IsAsciiLetter(arg[0])) return false;
  std::size_t i = 1;
  while (i < arg.size() && IsSchemeChar(arg[i])) ++i;
  // i is at most arg.size(), a position compare accepts; with fewer than three bytes left the
  // result is unequal.
  return arg.compare(i, 3, "://") == 0;
}

// Works in two passes: options are settled before any operand is converted, so --help still wins
// after a bad URI. Among options, the first one met decides.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const UriToPath& uriToPath) {
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    // Only the first "--" is swallowed; a second one becomes an operand.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help") return {CommandLine::Action::Help, {}, ""};
      if (arg == "--version") return {CommandLine::Action::Version, {}, ""};
      // Toolkit options would end here too, so they have to be taken out of args before the call.
      return UsageError("unknown option \"" + arg + "\"");
    } else {
      // Also takes a lone "-", whose size of 1 keeps it from counting as an option, and an empty
      // argument.
      operands.push_back(arg);
    }
  }
  CommandLine result;
  for (const std::string& operand : operands) {
    std::string error;
    std::optional<std::string> path = Operand(operand, uriToPath, error);
    // One bad operand discards the paths gathered so far.
    if (!path) return UsageError(std::move(error));
    // Keeps the command line's order, on which the help text's rule about the first file depends.
    result.items.push_back(std::move(*path));
  }
  return result;
}

std::string UsageText() {
  return "Usage: quillmark [OPTION]... [--] [FOLDER | FILE...]\n"
         "Lists the files of FOLDER, or of the folder remembered in Quillmark.ini,\n"
         "for renaming them; given files, lists their folder with them selected.\n"
         "\n"
         "  FOLDER      the folder to start on, as a path or as a URI: file://, or\n"
         "              smb://, sftp:// or another location that GVfs has\n"
         "              mounted (its local path under GVfs's FUSE bridge is\n"
         "              used); without it, the first line of Quillmark.ini is used\n"
         "  FILE...     files to rename, as paths or URIs in any mix, as FOLDER: the\n"
         "              folder of the first of them is listed, and those of them\n"
         "              that it lists are selected, the first one the current file\n"
         "  --          ends the options: an operand after it may begin with \"-\"\n"
         "  --help      shows this help and exits\n"
         "  --version   shows the version and exits\n"
         "\n"
         "The toolkit's own options, such as --display=DISPLAY, work as usual.\n";
}

// Builds on UsageText, so the option list is kept in one place; the leading newline makes the
// blank line between the two.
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
         "A folder dropped onto the window from a file manager sets the folder; files\n"
         "dropped onto it set their folder and are selected there, as FILE... are,\n"
         "also from a location that GVfs has mounted (an SMB share, SFTP).\n"
         "\n"
         "Files given: a folder among them is not selected, and with only folders\n"
         "the first is listed. A file that is missing, is not listed (hidden, or not\n"
         "a plain file) or lies in another folder than the first file's is not\n"
         "selected; one line on standard error says how many were left out and why,\n"
         "and the window opens all the same. A file named alone that does not exist\n"
         "is taken as a folder, as FOLDER is.\n"
         "\n"
         "Exit status:\n"
         "  0  the window was closed, or Abort was chosen in an error report\n"
         "     (also after --help and --version)\n"
         "  1  the Close button saved the folder, or the display could not be opened\n"
         "  2  the command line was wrong\n";
}

}  // namespace qm
