// SPDX-License-Identifier: MIT
// The folder named on the command line, on the real window: it is listed
// before the window is shown, and the settings file is not read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "file_list_rows.h"
#include "temp_dir.h"

using qmtest::TempDir;

namespace {

// Sets the start folder for one test and clears it afterwards, so that no
// other test starts on it.
struct StartFolder {
  explicit StartFolder(const std::string& folder) { TForm1::StartItems = {folder}; }
  ~StartFolder() { TForm1::StartItems.clear(); }
};

// A working directory of the test's own, left again at the end of the scope
// for the one it came from (which another test may have removed).
struct OwnWorkingDirectory {
  TempDir dir;
  const int previous = open(".", O_RDONLY | O_DIRECTORY);
  OwnWorkingDirectory() { EXPECT_EQ(chdir(dir.path().c_str()), 0); }
  ~OwnWorkingDirectory() {
    EXPECT_EQ(fchdir(previous), 0);
    close(previous);
  }
};

TEST(StartFolder, IsListedBeforeTheWindowShowsAndTheSettingsFileIsNotRead) {
  const OwnWorkingDirectory working;
  TempDir start, remembered;
  qmtest::Touch(start / "from-argument");
  qmtest::Touch(remembered / "from-settings");
  qmtest::WriteFile("Quillmark.ini", remembered.path() + "\n");
  {
    const StartFolder given(start.path());
    TForm1 form;
    form.Create();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(form.Window())));
    EXPECT_EQ(form.DirectoryEdit1->Directory(), start.path());
    EXPECT_EQ(qmtest::Entries(form.FileListBox1), std::vector<std::string>{"from-argument"});
  }
  TForm1 form;
  form.Create();
  EXPECT_EQ(form.DirectoryEdit1->Directory(), remembered.path()) << "without one, the settings file";
}

}  // namespace
