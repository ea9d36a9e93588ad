// SPDX-License-Identifier: MIT
// The program as a process: how it ends, and what it leaves behind.
#include <gtest/gtest.h>

#include <optional>

#include "program.h"

namespace {

using qmtest::Program;
using qmtest::TempDir;

TEST(Process, ClosingThroughTheWindowManagerExitsZeroAndSavesNothing) {
  TempDir dir;
  Program program(dir.path());
  ASSERT_NE(program.WaitForWindow(), 0u);
  program.RequestClose();
  EXPECT_EQ(program.WaitForExit(), 0);
  EXPECT_FALSE(dir.Exists("Quillmark.ini"));
}

TEST(Process, WithoutADisplayTheToolkitSaysSoAndExitsOne) {
  TempDir dir;
  Program program(dir.path(), {"DISPLAY"});
  EXPECT_EQ(program.WaitForExit(), 1);
  EXPECT_NE(program.Stderr().find("display"), std::string::npos) << program.Stderr();
}

// The Close button's centre in the window at 96 pixels per inch.
constexpr int kCloseX = 400 + 68, kCloseY = 90 + 16;

std::optional<int> StartAndClose(const TempDir& dir, bool asNobody = false) {
  Program program(dir.path(), {}, asNobody);
  if (program.WaitForWindow() == 0) return std::nullopt;
  program.ClickAt(kCloseX, kCloseY);
  const auto status = program.WaitForExit();
  EXPECT_EQ(program.Stderr(), "") << "no message of any kind";
  return status;
}

TEST(Close, SavesTheChooserFolderAndTheNextStartRestoresIt) {
  TempDir dir;
  const std::string folder = "  /tmp/Ünïcode földer with blanks ";
  dir.Write("Quillmark.ini", folder + "\r\nignored\n");
  EXPECT_EQ(StartAndClose(dir), 1);
  EXPECT_EQ(dir.Read("Quillmark.ini"), folder + "\n");
  EXPECT_EQ(StartAndClose(dir), 1);
  EXPECT_EQ(dir.Read("Quillmark.ini"), folder + "\n");
}

TEST(Close, EmptyChooserSavesALoneLineFeedNotThePlaceholder) {
  TempDir dir;
  EXPECT_EQ(StartAndClose(dir), 1);
  EXPECT_EQ(dir.Read("Quillmark.ini"), "\n");
}

TEST(Close, InAFolderThatMayNotBeWrittenExitsOneAndCreatesNothing) {
  TempDir dir;  // root's, 0755
  EXPECT_EQ(StartAndClose(dir, /*asNobody=*/true), 1);
  EXPECT_FALSE(dir.Exists("Quillmark.ini"));
}

// Starts in `dir`, types "/x" at the end of the chooser's text, then ends
// the program with the Close button or through the window manager.
std::optional<int> TypeThenEnd(const TempDir& dir, bool withCloseButton) {
  Program program(dir.path());
  if (program.WaitForWindow() == 0) return std::nullopt;
  program.ClickAt(500, 20);  // the chooser's field, behind its text
  // No wait: the server hands the program the keys, then the click or the
  // close request, in the order they were sent, and the chooser takes each
  // key as it comes.
  program.Type("/x");
  if (withCloseButton)
    program.ClickAt(kCloseX, kCloseY);
  else
    program.RequestClose();
  return program.WaitForExit();
}

TEST(Close, TypedFolderIsSavedByCloseButNotByTheWindowManager) {
  TempDir dir;
  dir.Write("Quillmark.ini", "/tmp\n");
  EXPECT_EQ(TypeThenEnd(dir, /*withCloseButton=*/false), 0);
  EXPECT_EQ(dir.Read("Quillmark.ini"), "/tmp\n");
  EXPECT_EQ(TypeThenEnd(dir, /*withCloseButton=*/true), 1);
  EXPECT_EQ(dir.Read("Quillmark.ini"), "/tmp/x\n");
}

}  // namespace
