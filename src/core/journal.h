// SPDX-License-Identifier: MIT
// The rename journal: every command that moves files (a renaming pass,
// Undo, Redo) writes what it is about to do before its first request, and
// what became of each move as it goes, so that a process that dies in the
// middle leaves enough behind for the next start to put every file under
// one visible name, and so that the undo history of a folder outlives the
// process.
//
// The file is a header and then records, appended and never changed in
// place. Each record is its length, its type, its payload and a CRC-32C of
// type and payload, so that a torn or damaged record is recognised and the
// journal read as far as it is sound. Names are the bytes the file system
// was given, relative to the command's folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_op.h"
#include "core/rename_history.h"

namespace qm {

enum class JournalKind : std::uint8_t { Command = 1, Undo = 2, Redo = 3 };

// What became of one move: made, answered otherwise (refused, failed), or
// not (yet) known, which for a command that ended means it was not made.
enum class MoveFate : std::uint8_t { Unknown = 0, Renamed = 1, Passed = 2, NotMade = 3 };

// One command as the journal holds it.
struct JournaledCommand {
  std::uint64_t id = 0;
  JournalKind kind = JournalKind::Command;
  std::string folder;  // absolute, as the kernel names it, without a last "/"
  std::string token;   // this command's part of its temporary names
  std::size_t planned = 0;
  RenameStep moves;  // names relative to the folder, in the order they are made
  std::vector<MoveFate> fates;
  bool ended = false;

  // Whether every planned move was read.
  bool Whole() const noexcept { return moves.Size() == planned; }
};

// The path of `name` in the absolute `folder`.
std::string JournalPath(std::string_view folder, std::string_view name);

namespace journal_format {

// The first bytes of every journal of this format.
std::string_view Header() noexcept;

// Records, appended to `out`.
void AppendBegin(std::string& out, const JournaledCommand& command);
// The moves [first, first + count) of `moves`, in records of at most about
// a mebibyte.
void AppendPlan(std::string& out, std::uint64_t id, const RenameStep& moves, std::size_t first,
                std::size_t count);
// Fates of moves, each as (index, fate).
void AppendFates(std::string& out, std::uint64_t id,
                 const std::vector<std::pair<std::uint32_t, MoveFate>>& fates);
void AppendEnd(std::string& out, std::uint64_t id);

// The commands of a journal's bytes, in the order they were begun, read
// as far as the bytes are sound; `soundBytes` gets how far that is (0
// where even the header is not this format's).
std::vector<JournaledCommand> Parse(std::string_view bytes, std::size_t* soundBytes = nullptr);

// The whole of one command again, as compaction writes it.
void AppendCommand(std::string& out, const JournaledCommand& command);

}  // namespace journal_format

// The journal file: created with its folder on first use, read and
// appended to under a lock, so that two processes on one journal never
// interleave their records, and kept to its bounds.
class JournalFile {
 public:
  // Kept at the most: the last kCommands commands or the last kBytes of
  // them, whichever is less; commands not ended are always kept.
  static constexpr std::size_t kCommands = 1000;
  static constexpr std::size_t kBytes = std::size_t{64} << 20;

  // $XDG_STATE_HOME/quillmark, or ~/.local/state/quillmark.
  static std::string DefaultFolder();

  JournalFile() = default;
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Opens (making the folder with mode 0700 and the file with 0600, unless
  // not `create`) the journal in `folder`, drops a torn or damaged tail and
  // keeps it to its bounds. False with Why() set where it cannot be kept
  // there; with Why() empty where there is none and `create` is not asked.
  bool Open(const std::string& folder, bool create = true);
  bool IsOpen() const noexcept { return fd_ >= 0; }
  const std::string& Why() const noexcept { return why_; }
  const std::string& Path() const noexcept { return path_; }

  // Every command in it now, as far as it is sound.
  std::vector<JournaledCommand> ReadAll();
  // Appends records whole; false (Why() set) where they could not be
  // written. Another process's compaction since is followed.
  bool Append(std::string_view records);
  // How many commands Open found begun and not ended.
  std::size_t Unended() const noexcept { return unended_; }
  // The descriptor to make the appended records durable with.
  int Fd() const noexcept { return fd_; }
  // Drops the oldest ended commands while there are more than kCommands
  // or their records take more than kBytes; reads nothing while the
  // journal is known to be within them.
  bool KeepToBounds();
  // A command begun: one more towards kCommands.
  void CountCommand() noexcept { ++commands_; }
  // An identifier no other command of the journal has.
  static std::uint64_t NewId();

 private:
  bool Reopen(bool create = true);
  bool Current();
  bool AppendLocked(std::string_view records);
  bool CompactLocked();
  bool ReadLocked(std::string& bytes);
  bool Fail(const std::string& what);

  std::string path_;
  std::string why_;
  int fd_ = -1;
  std::size_t knownEnd_ = 0;  // where this process last saw the file end
  std::size_t commands_ = 0;  // commands begun, about
  std::size_t unended_ = 0;
};

// One command being journaled, shared by the command and its operations:
// its plan is written before its first request (Begin), each move's fate
// as it becomes known, and its end once the last reference to it is gone,
// that is once the command and every operation of it are over.
class CommandJournal {
 public:
  CommandJournal(std::shared_ptr<JournalFile> file, JournalKind kind, std::string folder, std::string prefix);
  ~CommandJournal();
  CommandJournal(const CommandJournal&) = delete;
  CommandJournal& operator=(const CommandJournal&) = delete;

  // Plans a move given by paths; its index, or nothing where a path does
  // not start with the command's folder prefix (then it is not journaled).
  std::optional<std::uint32_t> Plan(std::string_view from, std::string_view to);
  // The same for a move given by names relative to the folder.
  std::uint32_t PlanNames(std::string_view from, std::string_view to);
  // Writes the plan; false where it could not be written.
  bool Begin();
  // The stem of a planned move's temporary name.
  std::string Stem(std::uint32_t index) const { return TemporaryStem(command_.token, index); }
  // The token of its temporary names (see TemporaryNaming).
  const std::string& Token() const noexcept { return command_.token; }
  void Fate(std::uint32_t index, MoveFate fate);
  // Writes the fates not yet written.
  void Flush();
  // Writes them and the command's end now, as the program ends with no
  // request on its way; the end is written once.
  void End();
  std::size_t Planned() const noexcept { return command_.moves.Size(); }

 private:
  std::shared_ptr<JournalFile> file_;
  JournaledCommand command_;
  std::string prefix_;
  std::vector<std::pair<std::uint32_t, MoveFate>> unwritten_;
  bool begun_ = false;
  bool failed_ = false;
  bool ended_ = false;
};

// The undo history of `folder` as the commands made there left it: each
// command recorded, each Undo and Redo replayed with the fates it had.
// Paths in it are the folder's, joined as JournalPath does.
void ReplayHistory(RenameHistory& history, const std::vector<JournaledCommand>& commands,
                   std::string_view folder);

// What recovery made of one command cut off: the fate of every move not
// known before, and how many files it moved to put them right.
struct Recovery {
  std::vector<std::pair<std::uint32_t, MoveFate>> fates;
  std::size_t putRight = 0;
  // Files under a temporary name that could go neither on nor back, both
  // names being taken since: their moves stay unknown, for a later start.
  std::vector<std::string> stuck;
};

// Decides the moves whose fate the journal does not know, last one first,
// from the folder as it is now: `names` are every name of the folder as
// its listing gave them, sorted. A file under one of the command's
// temporary names goes to its new name where that is free, else back to
// its old name, never replacing a file (where both are taken, it stays,
// and the command is not ended); a file under both names (two links
// of one file) loses the old one; a move whose new name is there and old
// name gone was made. Nothing else moves.
FileOp<Recovery> RecoverOp(JournaledCommand command, std::vector<std::string> names);

}  // namespace qm
