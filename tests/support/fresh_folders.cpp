// SPDX-License-Identifier: MIT
#include "fresh_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace qmtest {

namespace {

// Ends the whole run with status 2 on failure, since no test could be kept apart from the others
// without its folder.
std::string MakeFolder(const char* prefix) {
  std::string path = MakeTempFolder(prefix);
  if (path.empty()) {
    std::perror("mkdtemp in /tmp");
    std::exit(2);
  }
  return path;
}

// Removes what the folder holds but keeps the folder, so the path in HOME stays valid.
void Empty(const std::string& folder) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

class FreshFolders : public testing::EmptyTestEventListener {
 public:
  explicit FreshFolders(std::string home) : home_(std::move(home)) {}

  void OnTestStart(const testing::TestInfo&) override {
    // Also clears what was written between IsolateEachTest and the first test, such as files from
    // the toolkit's start.
    Empty(home_);
    workingDirectory_ = MakeFolder("quillmark-cwd");
    if (chdir(workingDirectory_.c_str()) != 0) ADD_FAILURE() << "cannot enter " << workingDirectory_;
  }

  void OnTestEnd(const testing::TestInfo&) override {
    // Out of the folder first: a test may have gone elsewhere, or removed it.
    [[maybe_unused]] const int ignored = chdir("/");
    std::error_code error;
    std::filesystem::remove_all(workingDirectory_, error);
    Empty(home_);
  }

  void OnTestProgramEnd(const testing::UnitTest&) override {
    std::error_code error;
    std::filesystem::remove_all(home_, error);
  }

 private:
  std::string home_;
  std::string workingDirectory_;
};

}  // namespace

void IsolateEachTest() {
  // In a death test's child, a listener would empty the HOME that the parent still uses, so the
  // child keeps the environment and folder it inherited.
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
  const std::string home = MakeFolder("quillmark-home");
  setenv("HOME", home.c_str(), 1);
  // The per-user folders follow HOME.
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    unsetenv(name);
  // Append passes ownership of the listener to googletest, which deletes it.
  testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders(home));
}

}  // namespace qmtest
