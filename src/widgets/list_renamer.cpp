// SPDX-License-Identifier: MIT
#include "widgets/list_renamer.h"

#include "core/paths.h"
#include "widgets/request_engine.h"

namespace qm {

namespace {

// The files that a step's renames start from, in the order an Undo (last
// rename first, from its new name) or a Redo goes. It keeps its own copy of
// the step, which the history gives up while the work runs.
std::function<bool(std::string&)> StartsOf(RenameStep step, bool undo) {
  return [step = std::move(step), undo, n = std::size_t{0}](std::string& path) mutable {
    if (n == step.Size()) return false;
    const std::size_t i = undo ? step.Size() - 1 - n : n;
    path.assign(undo ? step.To(i) : step.From(i));
    ++n;
    return true;
  };
}

}  // namespace

// --- A rename command's pass ----------------------------------------------------

ListRenamer::Pass::Pass(ListRenamer& renamer, const LongWork::Options& options)
    : renamer_(renamer),
      prefix_(FullPath(renamer.chooser_->Directory(), "")),
      sharedPrefix_(std::make_shared<const std::string>(prefix_)),
      work_(options) {
  work_.InFolder(prefix_);
  plannedEntries_.reserve(options.total);
  journalIndices_.reserve(options.total);
}

void ListRenamer::Pass::LookAheadAtSelection() {
  renamer_.LookAheadAtSelection(work_, renamer_.chooser_->Directory(), /*lastFirst=*/false);
}

void ListRenamer::Pass::RenameEntry(int index, const std::string& newText) {
  // The window answers while a long selection is planned.
  if (plannedEntries_.size() % 1024 == 0) work_.Breathe();
  StartJournal();
  // Every path of the pass is the chooser folder's, so the journal takes
  // the names as they stand, while they are at hand: no rename is asked
  // before the whole plan is durable, so whatever the plan costs delays the
  // first one.
  std::uint32_t journalIndex = kUnplanned;
  if (journal_) {
    const std::string_view from = renamer_.list_->Items.View(index);
    if (from != newText) journalIndex = journal_->PlanNames(from, newText);
  }
  plannedEntries_.push_back(index);
  plannedTexts_.Append(newText);
  journalIndices_.push_back(journalIndex);
}

void ListRenamer::Pass::StartJournal() {
  if (journalStarted_) return;
  journalStarted_ = true;
  journal_ = renamer_.journal_.Start(work_, JournalKind::Command, prefix_);
}

void ListRenamer::Pass::Finish() {
  step_.SetPrefix(prefix_);
  StartJournal();
  // A pass that moves nothing (every name already as it would be) has
  // nothing to journal.
  if (journal_ && (journal_->Planned() == 0 || !renamer_.journal_.Begin(work_, *journal_))) journal_.reset();
  const std::size_t planned = plannedEntries_.size();
  for (std::size_t k = 0; k < planned && !work_.Cancelled(); ++k)
    Rename(plannedEntries_[k], plannedTexts_[k], journal_ ? journalIndices_[k] : kUnplanned);
  work_.Finish();
  renamer_.history_.Record(std::move(step_));
}

void ListRenamer::Pass::Rename(int index, std::string_view newText, std::uint32_t journalIndex) {
  TFileListBox& list = *renamer_.list_;
  const std::string& folder = renamer_.chooser_->Directory();
  const std::string entryText = list.Items[index];
  const std::string oldPath = FullPath(folder, entryText);
  list.Items.Put(index, newText);
  const std::string newPath = FullPath(folder, newText);
  renamer_.Move(
      work_, oldPath, newPath, sharedPrefix_,
      [this, &list, index, entryText, oldPath, newPath](std::optional<RenameOutcome> outcome) {
        // The list may have been read again meanwhile (an error ended the pass).
        if (outcome != RenameOutcome::Renamed && outcome != RenameOutcome::SameFile &&
            index < list.Items.Count())
          list.Items.Put(index, entryText);
        if (outcome == RenameOutcome::Renamed) step_.Add(oldPath, newPath, static_cast<std::uint32_t>(index));
      },
      RenameHistory::Made::ByCommand,
      journalIndex == kUnplanned ? Journaled{} : Journaled{journal_, journalIndex});
}

// --- Moves ------------------------------------------------------------------------

// One never-replacing rename as part of long work: `done` gets its
// outcome, or nothing when the work was cancelled before it was answered.
// A journaled move's fate goes to its command's journal, however late.
// The folder prefix is shared by every move of a command, not copied into
// each.
void ListRenamer::Move(LongWork& work, const std::string& from, const std::string& to,
                       const SharedPrefix& prefix, std::function<void(std::optional<RenameOutcome>)> done,
                       RenameHistory::Made by, const Journaled& journaled) {
  const TemporaryNaming naming =
      journaled.command ? TemporaryNaming{journaled.command->Token(), journaled.index} : TemporaryNaming{};
  // Both functions hold the journal of the command: its end waits for the
  // operation, and the temporary names' token lives as long.
  work.Queue<RenameResult>(
      RenameNoReplaceOp(from, to, naming),
      [&work, done = std::move(done), journaled](std::optional<RenameResult> result) {
        work.Advance();
        if (result) journaled.Record(*result);
        done(result ? std::optional(result->outcome) : std::nullopt);
      },
      [this, from, to, prefix, by, journaled](RenameResult late) {
        journaled.Record(late);
        // While the program ends, the journal is all that is left to tell.
        if (late.outcome == RenameOutcome::Renamed && !detail::Closing())
          TookEffectLate(from, to, *prefix, by);
      });
}

// A rename answered after its command was cancelled: the list shows it, and
// the history keeps it where its command would have.
void ListRenamer::TookEffectLate(const std::string& from, const std::string& to, const std::string& prefix,
                                 RenameHistory::Made by) {
  RenameStep step;
  step.SetPrefix(prefix);
  step.Add(from, to);
  ShowMoves(step);
  history_.RecordLate(std::move(step), by);
}

void ListRenamer::LookAheadAtSelection(LongWork& work, const std::string& folder, bool lastFirst) {
  TFileListBox& list = *list_;
  const int count = list.Items.Count();
  work.LookAhead([&list, folder, count, lastFirst, n = 0](std::string& path) mutable {
    for (; n < count; ++n) {
      const int i = lastFirst ? count - 1 - n : n;
      if (i >= list.Items.Count() || !list.Selected(i)) continue;
      FullPathInto(path, folder, list.Items[i]);
      ++n;
      return true;
    }
    return false;
  });
}

// --- Undo and Redo ----------------------------------------------------------------

// Each move is shown as soon as it is made, while the next ones are on
// their way.
void ListRenamer::Replay(LongWork& work, RenameHistory::Made by) {
  const bool undo = by == RenameHistory::Made::ByUndo;
  const RenameStep& next = undo ? history_.NextUndo() : history_.NextRedo();
  // The step goes from the history once the Undo or Redo begins.
  const std::string stepPrefix = next.Prefix();
  const std::string prefix = stepPrefix.empty() ? FolderPrefix(next.From(0)) : stepPrefix;
  work.InFolder(prefix);
  work.LookAhead(StartsOf(next, undo));
  const std::shared_ptr<CommandJournal> journal = JournalReplay(work, next, undo);
  const SharedPrefix sharedPrefix = std::make_shared<const std::string>(stepPrefix);
  MovesShown shown;
  std::uint32_t planned = 0;
  const RenameHistory::Mover mover = [&](const std::string& from, const std::string& to, std::uint32_t entry,
                                         RenameHistory::MoveDone done) {
    Move(
        work, from, to, sharedPrefix,
        [this, &shown, from, to, entry, done = std::move(done)](std::optional<RenameOutcome> outcome) {
          if (outcome == RenameOutcome::Renamed) ShowMove(shown, from, to, entry);
          done(outcome);
        },
        by, journal ? Journaled{journal, planned++} : Journaled{});
  };
  const auto finish = [&work] { work.Finish(); };
  FinishShowingMoves(work, shown, undo ? history_.Undo(mover, finish) : history_.Redo(mover, finish));
}

// The step's moves in the order the Undo or Redo makes them, each planned
// at the index that the mover counts.
std::shared_ptr<CommandJournal> ListRenamer::JournalReplay(LongWork& work, const RenameStep& next,
                                                           bool undo) {
  if (next.Prefix().empty()) return nullptr;
  std::shared_ptr<CommandJournal> journal =
      journal_.Start(work, undo ? JournalKind::Undo : JournalKind::Redo, next.Prefix());
  if (!journal) return nullptr;
  for (std::size_t n = 0; n < next.Size(); ++n) {
    if (n % 1024 == 0) work.Breathe();
    const std::size_t i = undo ? next.Size() - 1 - n : n;
    if (!journal->Plan(undo ? next.To(i) : next.From(i), undo ? next.From(i) : next.To(i))) return nullptr;
  }
  if (!journal_.Begin(work, *journal)) return nullptr;
  return journal;
}

// A move shows in the entry its rename was recorded from, while that entry
// still names the file by the chooser folder, as the rename commands form
// paths. Otherwise (the list was read again, or a move leaves the folder)
// no further move is shown so, and the end shows them all as ShowMoves does.
void ListRenamer::ShowMove(MovesShown& shown, const std::string& from, const std::string& to,
                           std::uint32_t entry) {
  if (shown.missed) return;
  TFileListBox& list = *list_;
  const std::string& folder = chooser_->Directory();
  const std::optional<std::string> text = EntryTextFor(folder, to);
  if (!text || entry >= static_cast<std::uint32_t>(list.Items.Count())) {
    shown.missed = true;
    return;
  }
  const int index = static_cast<int>(entry);
  std::string before = list.Items[index];
  FullPathInto(shown.path, folder, before);
  if (shown.path != from) {
    shown.missed = true;
    return;
  }
  list.Items.Put(index, *text);
  shown.before.emplace_back(index, std::move(before));
}

// Where a move could not be shown as it was made, the entries go back to
// their texts and every move is shown from there.
void ListRenamer::FinishShowingMoves(LongWork& work, MovesShown& shown, const RenameStep& moves) {
  if (!shown.missed) return;
  for (auto it = shown.before.rbegin(); it != shown.before.rend(); ++it) {
    if (it->first < list_->Items.Count()) list_->Items.Put(it->first, it->second);
  }
  ShowMoves(moves, &work);
}

void ListRenamer::ShowMoves(const RenameStep& moves, LongWork* work) {
  if (moves.Empty()) return;
  TFileListBox& list = *list_;
  MovedFiles moved(moves);
  const std::string& folder = chooser_->Directory();
  std::string path;  // one buffer for every entry's path
  // The main window takes no input meanwhile, so neither the folder nor
  // the list changes while events are handled.
  for (int i = 0; i < list.Items.Count(); ++i) {
    if (work && i % 64 == 0) work->Breathe();
    FullPathInto(path, folder, list.Items[i]);
    const auto now = moved.Find(path);
    if (!now) continue;
    if (const auto text = EntryTextFor(folder, *now)) list.Items.Put(i, *text);
  }
}

}  // namespace qm
