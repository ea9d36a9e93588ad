// SPDX-License-Identifier: MIT
// Cases that need file permissions to apply: run as the user nobody, in a
// child process on the same display, on the real window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "answer_dialogs.h"
#include "as_nobody.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "widgets/application.h"

using qmtest::TempDir;
using qmtest::Touch;

namespace {

void PrintEntries(TFileListBox* list) {
  for (int i = 0; i < list->Items.Count(); ++i) std::cout << list->Items[i] << '\n';
}

// Lists a folder: prints the entries.
int ListFolderCase(const std::vector<std::string>& args) {
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(args.at(0));
  PrintEntries(form->FileListBox1);
  return 0;
}
const bool kListFolder = qmtest::RegisterUnprivilegedCase("list-folder", ListFolderCase);

// Selects every entry of a folder and deletes with Yes: prints what is
// listed afterwards.
int DeleteAllCase(const std::vector<std::string>& args) {
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(args.at(0));
  form->ButtonSelectAll->Click();
  qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); },
                           [](const qmtest::DialogView& d) { qmtest::ClickDialogButton(d, "Yes"); });
  PrintEntries(form->FileListBox1);
  return 0;
}
const bool kDeleteAll = qmtest::RegisterUnprivilegedCase("delete-all", DeleteAllCase);

// An empty output means something only from a child that ran its case to
// the end.
testing::AssertionResult RanAndListedNothing(const qmtest::ChildResult& child) {
  if (child.status != 0) return testing::AssertionFailure() << "the child ended with status " << child.status;
  if (!child.output.empty()) return testing::AssertionFailure() << "the child listed " << child.output;
  return testing::AssertionSuccess();
}

TEST(Unprivileged, ListsNothingFailsForAChildThatNeverRan) {
  const auto never = qmtest::RunUnprivileged("no-such-case", {});
  EXPECT_EQ(never.output, "");
  EXPECT_FALSE(RanAndListedNothing(never));
  TempDir dir;
  EXPECT_TRUE(RanAndListedNothing(qmtest::RunUnprivileged("list-folder", {dir.path()})));
}

TEST(Unprivileged, FolderThatMayNotBeReadListsNothing) {
  TempDir dir;
  mkdir((dir / "locked").c_str(), 0700);
  Touch(dir / "locked/secret.txt");
  Touch(dir / "open.txt");
  EXPECT_TRUE(RanAndListedNothing(qmtest::RunUnprivileged("list-folder", {dir / "locked"})));
  const auto readable = qmtest::RunUnprivileged("list-folder", {dir.path()});
  EXPECT_EQ(readable.status, 0);
  EXPECT_EQ(readable.output, "open.txt\n") << "the same user lists a folder it may read";
}

TEST(Unprivileged, FolderThatMayBeReadButNotSearchedListsNothing) {
  TempDir dir;
  mkdir((dir / "noexec").c_str(), 0744);
  Touch(dir / "noexec/file.txt");
  EXPECT_TRUE(RanAndListedNothing(qmtest::RunUnprivileged("list-folder", {dir / "noexec"})));
}

TEST(Unprivileged, DeleteInAFolderThatMayNotBeWrittenRemovesNothing) {
  TempDir dir;  // root's, 0755: nobody may read but not write it
  Touch(dir / "a.txt");
  Touch(dir / "b.txt");
  const auto result = qmtest::RunUnprivileged("delete-all", {dir.path()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "a.txt\nb.txt\n");
  EXPECT_TRUE(dir.Exists("a.txt"));
  EXPECT_TRUE(dir.Exists("b.txt"));
}

TEST(Unprivileged, DeleteTakesAReadOnlyFileInAWritableFolder) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  Touch(dir / "readonly.txt");
  ASSERT_EQ(chmod((dir / "readonly.txt").c_str(), 0444), 0);
  EXPECT_TRUE(RanAndListedNothing(qmtest::RunUnprivileged("delete-all", {dir.path()})));
  EXPECT_FALSE(dir.Exists("readonly.txt"));
}

}  // namespace
