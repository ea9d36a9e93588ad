// SPDX-License-Identifier: MIT
// qm::ReadSettingsFirstLine on a real file holding the fuzz input: the
// result is the bytes up to the first LF or CR, or all of them when there is
// neither, with no length limit and every other byte (NUL, 0x1A, blanks)
// kept. The reader reads in blocks, so inputs longer than one block (run
// with -max_len above 65536) test a line end in a later block.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "fuzz_support.h"

namespace {

std::string settingsPath;

void RemoveSettingsFile() {
  if (!settingsPath.empty()) unlink(settingsPath.c_str());
}

void WriteWhole(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) qmfuzz::Fail("cannot write the settings file");
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) qmfuzz::Fail("cannot write the settings file");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One file for the whole run, on tmpfs when there is one.
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string path = std::string(dir) + "/quillmark-fuzz-settings-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    std::perror("mkstemp");
    std::exit(2);
  }
  close(fd);
  settingsPath = path;
  std::atexit(RemoveSettingsFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  WriteWhole(settingsPath, content);
  const std::optional<std::string> line = qm::ReadSettingsFirstLine(settingsPath);
  qmfuzz::Check(line.has_value(), "a readable regular file gave no line", {{"content", content}});
  const std::string_view expected = content.substr(0, content.find_first_of("\r\n"));
  qmfuzz::CheckEqual(*line, expected, "the first line is wrong", {{"content", content}});
  return 0;
}
