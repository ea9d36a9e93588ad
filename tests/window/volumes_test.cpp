// SPDX-License-Identifier: MIT
// The renaming commands on the real window, on real file systems of the
// kinds a desktop meets: an exFAT stick, an NTFS disk, btrfs and xfs, and an
// SMB share reached through GVfs's FUSE bridge. After every step each file's
// contents (its first name) must be on the disk under exactly one name, and
// the list must show exactly the names on the disk. Each volume has a ctest
// entry of its own (gui_fs_NAME), which shows as skipped where the machine
// lacks loop devices, FUSE or a package.
#include <X11/keysym.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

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
  for (const char* name : {"a.txt", "Cee.txt", "c.TXT", "x.txt", "y.txt"})
    qmtest::WriteFile(volume.At(name), name);
  Window w(volume);
  Files files{
      {"a.txt", "a.txt"}, {"Cee.txt", "Cee.txt"}, {"c.TXT", "c.TXT"}, {"x.txt", "x.txt"}, {"y.txt", "y.txt"}};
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
  w.Expect(files,
           folds ? "Rename onto a name that folds to another file's: refused" : "Rename to a new name");
  if (!folds) {
    w.Rename("C.TXT", "a.txt");
    files.erase("C.TXT");
    files["a.txt"] = "a.txt";
    w.Expect(files, "Rename back");
  }

  const Files before = files;
  const Files upper{
      {"A.TXT", "a.txt"}, {"CEE.TXT", "Cee.txt"}, {"C.TXT", "c.TXT"}, {"Y.TXT", "y.txt"}, {"Z.TXT", "x.txt"}};
  w.SelectAll();
  w.form->ButtonUpperCase1->Click();
  w.Expect(upper, "UPPER CASE");

  w.Keys(XK_z, {XK_Control_L});
  w.Expect(before, "Ctrl+Z");
  w.Keys(XK_z, {XK_Control_L, XK_Shift_L});
  w.Expect(upper, "Ctrl+Shift+Z");

  const Files lower{
      {"a.txt", "a.txt"}, {"cee.txt", "Cee.txt"}, {"c.txt", "c.TXT"}, {"y.txt", "y.txt"}, {"z.txt", "x.txt"}};
  w.SelectAll();
  w.form->ButtonLowerCase->Click();
  w.Expect(lower, "lower case");

  // The Delete key in the list, confirmed with Yes.
  qmtest::ClickRow(w.list()->TreeView(), w.Row("y.txt"));
  qmtest::AnswerNextDialog([&] { w.Keys(XK_Delete); },
                           [](const qmtest::DialogView& d) { qmtest::ClickDialogButton(d, "Yes"); });
  Files afterDelete = lower;
  afterDelete.erase("y.txt");
  w.Expect(afterDelete, "Delete");

  qmtest::WriteFile(volume.At("new.txt"), "new.txt");
  afterDelete["new.txt"] = "new.txt";
  w.Keys(XK_F5);
  w.Expect(afterDelete, "Refresh");
}

// A drop of the share's URI, as GNOME Files sends one from a mounted
// share: the window lists the share through the bridge. GIO picks its
// virtual file system once, the first time it is asked, so this process
// must be on the share's session bus before then: the test runs in the
// share's own entry.
TEST(ShareUri, ADropListsTheShareThroughTheBridgeAndAnUnmountedOneIsRefused) {
  Volume volume(VolumeKind::SmbShare);
  VOLUME_OR_SKIP(volume);
  for (const std::string& e : volume.Environment()) {
    const auto equals = e.find('=');
    setenv(e.substr(0, equals).c_str(), e.substr(equals + 1).c_str(), 1);
  }
  ASSERT_STREQ(G_OBJECT_TYPE_NAME(g_vfs_get_default()), "GDaemonVfs")
      << "GIO chose its file system before the share's bus was set: run this test alone (ctest -R "
         "gui_fs_smb)";
  // The bus ends with the volume; a process whose session bus closes is
  // otherwise sent SIGTERM by GLib.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  qmtest::WriteFile(volume.At("on-share.txt"), "on-share.txt");
  Window w(volume);
  qmtest::TempDir elsewhere;
  w.form->DirectoryEdit1->SetDirectory(elsewhere.path());
  qmtest::DropUriList(w.form.Window(), "smb://127.0.0.1:1/none/\r\n");
  EXPECT_EQ(w.form->DirectoryEdit1->Directory(), elsewhere.path()) << "a location not mounted has no path";
  qmtest::DropUriList(w.form.Window(), volume.Uri() + "\r\n");
  EXPECT_EQ(w.form->DirectoryEdit1->Directory(), volume.path());
  EXPECT_EQ(Entries(w.list()), (std::vector<std::string>{"on-share.txt"}));
  for (const std::string& e : volume.Environment()) unsetenv(e.substr(0, e.find('=')).c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnVolume,
                         testing::Values(VolumeKind::Exfat, VolumeKind::Ntfs, VolumeKind::Btrfs,
                                         VolumeKind::Xfs, VolumeKind::SmbShare),
                         [](const auto& kind) { return std::string(qmtest::NameOf(kind.param)); });

}  // namespace
