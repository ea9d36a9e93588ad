// SPDX-License-Identifier: MIT
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qmtest {

// Creates a folder under /tmp and ties it to a TempDir object, whose destructor deletes the tree.
// The members that take a name join it to that folder and hand over to the free functions, which
// work on whole files by full path.
std::string MakeTempFolder(const std::string& prefix) {
  std::string path = "/tmp/" + prefix + "-XXXXXX";
  if (!mkdtemp(path.data())) return {};
  chmod(path.c_str(), 0755);
  return path;
}

TempDir::TempDir() : path_(MakeTempFolder("quillmark-test")) {
  if (path_.empty()) throw std::runtime_error("mkdtemp failed");
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(*this / name); }

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  WriteFile(*this / name, bytes);
}

bool TempDir::Exists(const std::string& name) const { return qmtest::Exists(*this / name); }

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream flushes and closes at the end of this statement, so a read that follows
  // sees the bytes.
  std::ofstream(path, std::ios::binary) << bytes;
}

void Touch(const std::string& path, const std::string& content) { WriteFile(path, content); }

}  // namespace qmtest
