// SPDX-License-Identifier: MIT
// The renaming commands on the real window, on real file systems of the
// kinds a desktop meets: an exFAT stick, an NTFS disk, btrfs and xfs, and an
// SMB share reached through GVfs's FUSE bridge. After every step each file's
// contents (its first name) must be on the disk under exactly one name, and
// the list must show exactly the names on the disk. Each volume has a ctest
// entry of its own (gui_fs_NAME), which shows as skipped where the machine
// lacks loop devices, FUSE or a package.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "file_list_rows.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "volumes.h"
#include "x_input.h"

using qmtest::Entries;
using qmtest::Volume;
using qmtest::VolumeKind;
using namespace qmtest::answer;
using Files = std::map<std::string, std::string>;  // name -> contents

namespace {

Files OnDisk(const Volume& volume) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(volume.path()))
    files[e.path().filename()] = qmtest::ReadFile(e.path());
  return files;
}

struct Window {
  explicit Window(const Volume& v) : volume(v) {
    form->DirectoryEdit1->SetDirectory(volume.path());
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  }
  TFileListBox* list() const { return form->FileListBox1; }
  int Row(const std::string& name) const {
    const auto entries = Entries(list());
    const auto at = std::find(entries.begin(), entries.end(), name);
    EXPECT_NE(at, entries.end()) << name << " is not listed";
    return static_cast<int>(at - entries.begin());
  }
  void Keys(unsigned keysym, std::initializer_list<unsigned> modifiers = {}) const {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::PressKeys(keysym, modifiers);
  }
  void Rename(const std::string& from, const std::string& to) {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::ClickRow(list()->TreeView(), Row(from));
    qmtest::AnswerNextDialog([&] { Keys(XK_F2); }, Ok(to));
  }
  void SelectAll() { form->ButtonSelectAll->Click(); }
  // The disk holds exactly `files`, and the list shows exactly their names.
  void Expect(const Files& files, const char* step) const {
    SCOPED_TRACE(step);
    EXPECT_EQ(OnDisk(volume), files);
    auto listed = Entries(list());
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> names;
    for (const auto& [name, contents] : files) names.push_back(name);
    EXPECT_EQ(listed, names);
  }

  const Volume& volume;
  qmtest::ShownForm form;
};

class OnVolume : public testing::TestWithParam<VolumeKind> {};

TEST_P(OnVolume, RenameClashesUpperCaseUndoRedoLowerCaseDeleteRefresh) {
  Volume volume(GetParam());
  VOLUME_OR_SKIP(volume);
  const bool folds = qmtest::FoldsCase(GetParam());
  for (const char* name : {"a.txt", "Cee.txt", "c.TXT", "x.txt", "y.txt"}) qmtest::WriteFile(volume.At(name), name);
  Window w(volume);
  Files files{{"a.txt", "a.txt"}, {"Cee.txt", "Cee.txt"}, {"c.TXT", "c.TXT"}, {"x.txt", "x.txt"}, {"y.txt", "y.txt"}};
  w.Expect(files, "listed");

  w.Rename("x.txt", "z.txt");
  files.erase("x.txt");
  files["z.txt"] = "x.txt";
  w.Expect(files, "Rename");

  w.Rename("y.txt", "z.txt");
  w.Expect(files, "Rename onto another file: refused");

  w.Rename("a.txt", "C.TXT");
  if (!folds) {
    files.erase("a.txt");
    files["C.TXT"] = "a.txt";
  }
  w.Expect(files, folds ? "Rename onto a name that folds to another file's: refused" : "Rename to a new name");
  if (!folds) {
    w.Rename("C.TXT", "a.txt");
    files.erase("C.TXT");
    files["a.txt"] = "a.txt";
    w.Expect(files, "Rename back");
  }

  const Files before = files;
  const Files upper{{"A.TXT", "a.txt"}, {"CEE.TXT", "Cee.txt"}, {"C.TXT", "c.TXT"}, {"Y.TXT", "y.txt"}, {"Z.TXT", "x.txt"}};
  w.SelectAll();
  w.form->ButtonUpperCase1->Click();
  w.Expect(upper, "UPPER CASE");

  w.Keys(XK_z, {XK_Control_L});
  w.Expect(before, "Ctrl+Z");
  w.Keys(XK_z, {XK_Control_L, XK_Shift_L});
  w.Expect(upper, "Ctrl+Shift+Z");

  const Files lower{{"a.txt", "a.txt"}, {"cee.txt", "Cee.txt"}, {"c.txt", "c.TXT"}, {"y.txt", "y.txt"}, {"z.txt", "x.txt"}};
  w.SelectAll();
  w.form->ButtonLowerCase->Click();
  w.Expect(lower, "lower case");

  // The Delete key in the list, confirmed with Yes.
  qmtest::ClickRow(w.list()->TreeView(), w.Row("y.txt"));
  qmtest::AnswerNextDialog([&] { w.Keys(XK_Delete); }, [](const qmtest::DialogView& d) {
    qmtest::ClickDialogButton(d, "Yes");
  });
  Files afterDelete = lower;
  afterDelete.erase("y.txt");
  w.Expect(afterDelete, "Delete");

  qmtest::WriteFile(volume.At("new.txt"), "new.txt");
  afterDelete["new.txt"] = "new.txt";
  w.Keys(XK_F5);
  w.Expect(afterDelete, "Refresh");
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnVolume,
                         testing::Values(VolumeKind::Exfat, VolumeKind::Ntfs, VolumeKind::Btrfs, VolumeKind::Xfs,
                                         VolumeKind::SmbShare),
                         [](const auto& kind) { return std::string(qmtest::NameOf(kind.param)); });

}  // namespace
