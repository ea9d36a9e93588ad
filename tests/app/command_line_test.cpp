// SPDX-License-Identifier: MIT
// The program's command line, as a process: a folder to start on, help,
// version, usage errors, and the toolkit's own options.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "program.h"
#include "volumes.h"

namespace {

using qmtest::Program;
using qmtest::TempDir;

// Centres at 96 pixels per inch, in the client area: the list's first row,
// and the UPPER CASE and Close buttons.
constexpr int kFirstRowX = 60, kFirstRowY = 62;
constexpr int kUpperX = 400 + 68, kUpperY = 408 + 16;
constexpr int kCloseX = 400 + 68, kCloseY = 90 + 16;

bool WaitForFile(const std::string& path, double seconds = 5) {
  for (int waited = 0; waited < seconds * 1000; waited += 20) {
    if (qmtest::Exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct FolderCase {
  const char* name;
  std::string folder;                  // made in the working directory, holding the file "a"
  std::vector<std::string> arguments;  // "@" stands for the working directory
  std::string saved;                   // what Close writes, "@" as above
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

std::string WithDir(std::string text, const std::string& dir) {
  if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, dir);
  return text;
}

class FolderArgument : public testing::TestWithParam<FolderCase> {};

// The list shows the folder when the window appears: its first row,
// selected by a click, is what UPPER CASE renames. The remembered folder
// holds a file of the same name, which must stay as it is.
TEST_P(FolderArgument, IsListedAtStartWinsOverTheSettingsFileAndIsWhatCloseSaves) {
  const FolderCase& c = GetParam();
  TempDir dir;
  const std::string folder = dir / c.folder;
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  qmtest::Touch(folder + "/a");
  ASSERT_EQ(mkdir((dir / "remembered").c_str(), 0755), 0);
  qmtest::Touch(dir / "remembered/a");
  dir.Write("Quillmark.ini", dir / "remembered\n");
  std::vector<std::string> arguments;
  for (const std::string& a : c.arguments) arguments.push_back(WithDir(a, dir.path()));

  Program program(dir.path(), {}, false, arguments);
  ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
  program.ClickAt(kFirstRowX, kFirstRowY);
  program.ClickAt(kUpperX, kUpperY);
  EXPECT_TRUE(WaitForFile(folder + "/A")) << "the folder's file was not listed";
  program.ClickAt(kCloseX, kCloseY);
  EXPECT_EQ(program.WaitForExit(), 1);
  EXPECT_EQ(dir.Read("Quillmark.ini"), WithDir(c.saved, dir.path()) + "\n");
  EXPECT_TRUE(qmtest::Exists(dir / "remembered/a"));
  EXPECT_EQ(program.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FolderArgument,
    testing::Values(FolderCase{"Relative", "target", {"target"}, "target"},
                    FolderCase{"Absolute", "target", {"@/target"}, "@/target"},
                    FolderCase{"NotUtf8", "t\xff\xe9 x", {"t\xff\xe9 x"}, "t\xff\xe9 x"},
                    FolderCase{"DashAfterDoubleDash", "-dash", {"--", "-dash"}, "-dash"},
                    FolderCase{"FileUri", "with blank", {"file://@/with%20blank"}, "@/with blank"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string named;  // the first line names this
};

class UsageError : public testing::TestWithParam<ErrorCase> {};

// On the test's display and with none at all.
TEST_P(UsageError, ExitsTwoWithTheMistakeAndTheUsageAndNoWindow) {
  TempDir dir;
  for (const std::vector<std::string>& environment : {std::vector<std::string>{}, {"DISPLAY"}}) {
    SCOPED_TRACE(environment.empty() ? "with a display" : "without a display");
    Program program(dir.path(), environment, false, GetParam().arguments);
    EXPECT_EQ(program.WaitForExit(), 2);
    const std::string err = program.Stderr();
    const std::string firstLine = err.substr(0, err.find('\n'));
    EXPECT_EQ(firstLine.rfind("quillmark: ", 0), 0u) << err;
    EXPECT_NE(firstLine.find(GetParam().named), std::string::npos) << err;
    EXPECT_EQ(err.find("Usage: quillmark"), firstLine.size() + 1) << err;
    EXPECT_EQ(program.Stdout(), "");
    static Display* const testDisplay = XOpenDisplay(nullptr);
    EXPECT_EQ(qmtest::FindMainWindow(testDisplay), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageError,
    testing::Values(ErrorCase{"OtherUriAmongFiles", {"/a", "sftp://h/b"}, "\"sftp://h/b\""},
                    ErrorCase{"UnknownOption", {"--frobnicate"}, "\"--frobnicate\""},
                    ErrorCase{"OtherUri", {"sftp://host/x"}, "\"sftp://host/x\""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A share's URI, as GNOME Files passes one to "Open With": the program
// asks GIO on the session bus for its local path and lists the share there,
// through GVfs's bridge; a URI that GVfs has not mounted is a usage error.
// Runs in the entry app_fs_smb.
TEST(ShareUri, OnTheCommandLineIsListedThroughTheBridge) {
  qmtest::Volume share(qmtest::VolumeKind::SmbShare);
  VOLUME_OR_SKIP(share);
  qmtest::Touch(share.At("a"));
  TempDir dir;
  {
    Program program(dir.path(), share.Environment(), false, {share.Uri()});
    ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
    program.ClickAt(kFirstRowX, kFirstRowY);
    program.ClickAt(kUpperX, kUpperY);
    EXPECT_TRUE(WaitForFile(share.At("A"))) << "the share's file was not listed";
    program.RequestClose();
    EXPECT_EQ(program.WaitForExit(), 0);
  }
  Program unmounted(dir.path(), share.Environment(), false, {"smb://127.0.0.1:1/none/"});
  EXPECT_EQ(unmounted.WaitForExit(), 2);
  EXPECT_NE(unmounted.Stderr().find("no local path for \"smb://127.0.0.1:1/none/\""), std::string::npos)
      << unmounted.Stderr();
}

TEST(Answers, HelpAndVersionNeedNoDisplay) {
  TempDir dir;
  Program version(dir.path(), {"DISPLAY"}, false, {"--version"});
  EXPECT_EQ(version.WaitForExit(), 0);
  EXPECT_EQ(version.Stdout(), "quillmark 1.0.0\n");
  EXPECT_EQ(version.Stderr(), "");

  Program help(dir.path(), {"DISPLAY"}, false, {"--help"});
  EXPECT_EQ(help.WaitForExit(), 0);
  const std::string text = help.Stdout();
  EXPECT_EQ(text.rfind("Usage: quillmark", 0), 0u) << text;
  for (const char* part : {"FOLDER", "FILE...", "not selected", "file://", "Quillmark.ini", "Ctrl+Z",
                           "Ctrl+Shift+Z", "Ctrl+Y", "--display", "\n  0  ", "\n  1  ", "\n  2  "})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_EQ(help.Stderr(), "");
}

// A second virtual display of the test's own, gone at the end of the scope.
class SecondDisplay {
 public:
  SecondDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes the number and its line feed in two steps.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (c == '\n' && !number.empty()) name_ = ":" + number;
  }
  ~SecondDisplay() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Name() const { return name_; }
  Display* Connection() {
    if (!display_ && !name_.empty()) display_ = XOpenDisplay(name_.c_str());
    return display_;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

TEST(ToolkitOptions, DisplayChoosesTheDisplayAndAFolderMayFollow) {
  SecondDisplay second;
  ASSERT_NE(second.Connection(), nullptr) << "no second Xvfb";
  TempDir dir;
  Program program(dir.path(), {}, false, {"--display", second.Name(), "--sync", "/tmp"});
  bool shown = false;
  for (int waited = 0; waited < 10000 && !shown; waited += 20) {
    shown = qmtest::FindMainWindow(second.Connection()) != 0;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(shown) << program.Stderr();
  EXPECT_EQ(program.WaitForWindow(0.5), 0u) << "the window is not on the test's own display";
}

}  // namespace
