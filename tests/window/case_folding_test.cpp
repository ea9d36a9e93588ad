// SPDX-License-Identifier: MIT
// Case-only renames at their floor: once a folder has shown that it folds
// case, UPPER CASE there takes two requests a file (aside and on), not
// three; a folder that does not fold keeps the direct way.
#include "pump.h"
#include "slow_window.h"
#include "widgets/request_engine.h"

namespace {

using namespace qmtest::slow_window;

// The rename requests that `command` asks of the file system: those the
// kernel refuses by itself (the new spelling found taken) included.
template <class Command>
std::uint64_t RenamesAskedBy(Command command) {
  const std::uint64_t before = qm::detail::RequestsSent(qm::FileRequest::Kind::Rename);
  command();
  qmtest::Pump();
  return qm::detail::RequestsSent(qm::FileRequest::Kind::Rename) - before;
}

TEST(CaseFolding, RenamesTakeTwoRequestsEachOnceTheFolderShowsThatItFolds) {
  constexpr int kFiles = 200;
  for (const bool folds : {true, false}) {
    SCOPED_TRACE(folds ? "a folder that folds case" : "a folder mounted case-sensitive");
    SlowFolderWindow w(SlowFsOptions{.case_insensitive = folds});
    MOUNTED_OR_SKIP(w.fs);
    ASSERT_TRUE(w.Fill(kFiles));
    // The first file's direct rename is refused as taken and teaches the
    // folder's folding; every file after it goes aside and on.
    w.SelectAll();
    EXPECT_EQ(RenamesAskedBy([&] { w.form->ButtonUpperCase1->Click(); }),
              folds ? 1u + 2u * kFiles : 1u * kFiles);
    EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), static_cast<std::size_t>(kFiles));
    w.ExpectListIsTheFolder();
    EXPECT_EQ(RenamesAskedBy([&] { w.Keys(XK_z, {XK_Control_L}); }), folds ? 2u * kFiles : 1u * kFiles)
        << "Undo knows the folder already";
    EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), 0u);
  }
}

}  // namespace
