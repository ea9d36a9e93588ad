// SPDX-License-Identifier: MIT
// Renaming the files of the list's entries as long work: the rename
// commands, Undo and Redo ask for each never-replacing move through here,
// and each move shows in the list as soon as it is made. It keeps the
// bookkeeping of a move that is answered late (after a Cancel), of the
// files looked up ahead of the requests, and of the entries an Undo or a
// Redo shows its moves in, so that the window's handlers hold only their
// steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fileops.h"
#include "core/journal.h"
#include "core/rename_history.h"
#include "widgets/directory_edit.h"
#include "widgets/file_list_box.h"
#include "widgets/long_work.h"
#include "widgets/rename_journal.h"

namespace qm {

class ListRenamer {
 public:
  // The list and the chooser (whose text is the folder that renames name
  // their files from) are the window's, set once it is built; `history`
  // gets every step of moves made, `journal` every command before its
  // first request.
  ListRenamer(TFileListBox*& list, TDirectoryEdit*& chooser, RenameHistory& history, RenameJournal& journal)
      : list_(list), chooser_(chooser), history_(history), journal_(journal) {}

  // One rename command: its long work, opened on the chooser folder, and
  // the undo step that its answers go into, recorded by Finish. The step
  // outlives the work, whose late answers may still come into it.
  class Pass {
   public:
    Pass(ListRenamer& renamer, const LongWork::Options& options);
    bool Cancelled() const noexcept { return work_.Cancelled(); }
    // The selected entries' files are looked up ahead of their requests.
    void LookAheadAtSelection();
    // Plans the rename of the entry at `index`'s file to `newText`.
    void RenameEntry(int index, const std::string& newText);
    // Makes the plan durable in the journal, then shows each new text in
    // its entry and asks for its file's rename, in the order planned; waits
    // for every answer, and records the renames made as one step. A rename
    // that is refused, or not answered before Cancel, gives the entry its
    // old text back, so the list never shows a name under which the file
    // does not exist.
    void Finish();

   private:
    void StartJournal();
    void Rename(int index, std::string_view newText, std::uint32_t journalIndex);

    ListRenamer& renamer_;
    std::string prefix_;  // the chooser folder's, as every path of the pass starts
    std::shared_ptr<const std::string> sharedPrefix_;  // the same, for the moves' late answers
    // Each planned rename's entry, its new text in plannedTexts_ and its
    // index in the journal's plan (kUnplanned where it moves nothing).
    std::vector<int> plannedEntries_;
    NameList plannedTexts_;
    std::vector<std::uint32_t> journalIndices_;
    RenameStep step_;
    bool journalStarted_ = false;
    std::shared_ptr<CommandJournal> journal_;  // outlives the work: its end waits for every answer
    LongWork work_;
  };

  // Takes back the latest step, or makes the latest undone one again,
  // showing each move in the list as it is made.
  void Undo(LongWork& work) { Replay(work, RenameHistory::Made::ByUndo); }
  void Redo(LongWork& work) { Replay(work, RenameHistory::Made::ByRedo); }

  // Every entry that names a moved file by the chooser folder, as the rename
  // commands form paths, gets the file's new name in place; nothing else in
  // the list changes and the folder is not read. Within a command's `work`,
  // the window goes on answering while a long list is gone through.
  void ShowMoves(const RenameStep& moves, LongWork* work = nullptr);

  // The files of the selected entries of `folder`, in the order a pass over
  // them goes, for `work` to look up ahead of its requests.
  void LookAheadAtSelection(LongWork& work, const std::string& folder, bool lastFirst);

 private:
  // The entries an Undo or Redo has shown its moves in so far, with the
  // texts they had; `missed` once a move's entry could not be found so.
  struct MovesShown {
    std::vector<std::pair<int, std::string>> before;
    bool missed = false;
    std::string path;  // one buffer for every entry's path
  };

  // A journaled move's command and its index in the plan.
  struct Journaled {
    std::shared_ptr<CommandJournal> command;
    std::uint32_t index = 0;
    // The move's fate goes to the journal, however late it comes.
    void Record(const RenameResult& result) const {
      if (command)
        command->Fate(index, result.outcome == RenameOutcome::Renamed ? MoveFate::Renamed : MoveFate::Passed);
    }
  };
  static constexpr std::uint32_t kUnplanned = ~std::uint32_t{0};

  void Replay(LongWork& work, RenameHistory::Made by);
  // The journal of an Undo or Redo of `next`, its plan made durable, or
  // nothing.
  std::shared_ptr<CommandJournal> JournalReplay(LongWork& work, const RenameStep& next, bool undo);
  using SharedPrefix = std::shared_ptr<const std::string>;
  void Move(LongWork& work, const std::string& from, const std::string& to, const SharedPrefix& prefix,
            std::function<void(std::optional<RenameOutcome>)> done, RenameHistory::Made by,
            const Journaled& journaled);
  void TookEffectLate(const std::string& from, const std::string& to, const std::string& prefix,
                      RenameHistory::Made by);
  void ShowMove(MovesShown& shown, const std::string& from, const std::string& to, std::uint32_t entry);
  void FinishShowingMoves(LongWork& work, MovesShown& shown, const RenameStep& moves);

  TFileListBox*& list_;
  TDirectoryEdit*& chooser_;
  RenameHistory& history_;
  RenameJournal& journal_;
};

}  // namespace qm
