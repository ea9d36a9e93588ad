// The program as a process: how it ends, and what it leaves behind.
#include <gtest/gtest.h>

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

}  // namespace
