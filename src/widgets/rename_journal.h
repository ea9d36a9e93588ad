// SPDX-License-Identifier: MIT
// The rename journal of the window's commands (core/journal.h) as long
// work: a command's plan made durable through the request queue before its
// first request, the commands that a process left in between put right at
// the next start, and the undo history of a folder brought back from it.
// Where the journal cannot be kept, the commands work as ever and standard
// error says so once.
#pragma once

#include <memory>
#include <string>

#include "core/journal.h"
#include "core/rename_history.h"
#include "widgets/long_work.h"

namespace qm {

class RenameJournal {
 public:
  RenameJournal();
  ~RenameJournal();
  RenameJournal(const RenameJournal&) = delete;
  RenameJournal& operator=(const RenameJournal&) = delete;

  // Opens the journal in its folder (JournalFile::DefaultFolder), where
  // there is one; the first command makes it.
  void Open();
  // Whether the journal holds commands begun and not ended.
  bool CutOff() const noexcept { return file_ && file_->IsOpen() && file_->Unended() > 0; }
  // Puts right every command that the journal holds as begun and not
  // ended, whose folder answers within a short time; the others wait for
  // a later start. One line on standard error for each folder put right.
  void Recover();

  // The journal of a command of `kind` whose work is opened on its folder
  // (LongWork::InFolder with `prefix`, the paths' folder prefix); nothing
  // where there is no journal or the folder cannot be named.
  std::shared_ptr<CommandJournal> Start(const LongWork& work, JournalKind kind, const std::string& prefix);
  // Makes the plan durable before the command's first request; false (and
  // the command goes on without the journal) where it cannot be written.
  bool Begin(LongWork& work, CommandJournal& command);

  // The undo history of the folder that `prefix` names, as the journal has
  // it; asks the file system only to name the folder.
  RenameHistory HistoryOf(const std::string& prefix);

 private:
  void Unavailable(const std::string& why);

  std::shared_ptr<JournalFile> file_;
  bool told_ = false;
};

}  // namespace qm
