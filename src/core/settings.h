// SPDX-License-Identifier: MIT
// The one-line settings file that remembers the chosen folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The first line of the file: its bytes up to the first LF or CR, or to the
// end of the file; no length limit, blanks kept, 0x1A an ordinary byte.
// nullopt when the path does not lead, through links, to a regular file
// (missing, a folder, a dangling link, a FIFO, a device), or when it cannot
// be opened or read. A FIFO is never opened, so this cannot block, and a
// device is never read, so this cannot read for ever.
std::optional<std::string> ReadSettingsFirstLine(const std::string& path);

// Writes `folder` and one LF. The file is created with mode 0666 less the
// umask, or truncated in place (keeping its permissions and owner); a link is
// followed and its target rewritten. Opened without blocking, so a FIFO with
// no reader fails at once instead of waiting. false on any failure.
bool WriteSettings(const std::string& path, std::string_view folder);

}  // namespace qm
