// SPDX-License-Identifier: MIT
// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once

#include <string>

namespace qmtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const noexcept { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string Read(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

// A new folder /tmp/PREFIX-XXXXXX, reachable (not writable) by the
// unprivileged user that some cases run as; "" when none could be made.
std::string MakeTempFolder(const std::string& prefix);

// Whole files by full path, as bytes: what a missing file reads as is "".
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Whether anything (a link not followed) is at `path`.
bool Exists(const std::string& path);
// A small plain file, made or overwritten.
void Touch(const std::string& path, const std::string& content = "x");

}  // namespace qmtest
