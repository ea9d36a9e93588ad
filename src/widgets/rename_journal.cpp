// SPDX-License-Identifier: MIT
#include "widgets/rename_journal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/fileops.h"
#include "core/folder_scan.h"
#include "core/utf8.h"
#include "widgets/folder_reader.h"
#include "widgets/request_engine.h"

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

// How long the start gives the folders of commands cut off, in all: a
// folder that gives no answer by then waits for a later start.
constexpr auto kRecoveryTime = std::chrono::milliseconds(2000);

// The commands on their way: when the program ends while requests are on
// their way, each is ended once they are all answered, so that the next
// start finds nothing in between.
std::vector<std::weak_ptr<CommandJournal>>& Live() {
  static std::vector<std::weak_ptr<CommandJournal>> live;
  return live;
}

void EndEveryLiveCommand() {
  for (const std::weak_ptr<CommandJournal>& weak : Live()) {
    if (const std::shared_ptr<CommandJournal> command = weak.lock()) command->End();
  }
}

// Every name of the folder open as `fd` (which the reader takes), read off
// the window's thread; nothing when the work ends first.
std::optional<std::vector<std::string>> ListedNames(LongWork& work, int fd) {
  FolderReader reader(fd);
  std::vector<std::string> names;
  while (!work.Cancelled()) {
    work.WaitUntil([&] { return reader.StepReady(); });
    if (work.Cancelled()) break;
    const std::string_view step = reader.TakeStep();
    if (step.empty()) return names;
    AppendListedNames(step.data(), step.size(), names);
  }
  return std::nullopt;
}

std::string FilesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

RenameJournal::RenameJournal() {
  static const bool registered = [] {
    detail::AtClose(EndEveryLiveCommand);
    return true;
  }();
  (void)registered;
}

RenameJournal::~RenameJournal() = default;

void RenameJournal::Open() {
  file_ = std::make_shared<JournalFile>();
  file_->Open(JournalFile::DefaultFolder(), /*create=*/false);
}

void RenameJournal::Unavailable(const std::string& why) {
  if (told_) return;
  told_ = true;
  std::fprintf(stderr,
               "quillmark: the rename journal cannot be kept (%s): the renames of this session cannot be "
               "taken back after a restart\n",
               ToValidUtf8(why).c_str());
}

void RenameJournal::Recover() {
  if (!file_ || !file_->IsOpen()) return;
  const auto until = Clock::now() + kRecoveryTime;
  for (const JournaledCommand& command : file_->ReadAll()) {
    if (command.ended) continue;
    std::string records;
    if (!command.Whole()) {
      // Cut off while its plan was written, so before its first request.
      journal_format::AppendEnd(records, command.id);
      file_->Append(records);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    LongWork work(
        {"Putting names right", 0, /*showCount=*/false, nullptr, static_cast<unsigned>(left.count())});
    const std::optional<int> fd = work.Run<int>(OpenFolderOp(command.folder), [](int late) {
      if (late >= 0) close(late);
    });
    if (!fd || *fd < 0) continue;  // not there now: a later start
    std::optional<std::vector<std::string>> names = ListedNames(work, *fd);
    if (!names) continue;
    std::sort(names->begin(), names->end());
    const std::optional<Recovery> recovery = work.Run<Recovery>(RecoverOp(command, std::move(*names)));
    if (!recovery) continue;
    journal_format::AppendFates(records, command.id, recovery->fates);
    // A file that could go neither on nor back keeps its command open, so
    // that a later start tries again; meanwhile the user is told where it is.
    if (recovery->stuck.empty()) journal_format::AppendEnd(records, command.id);
    file_->Append(records);
    for (const std::string& name : recovery->stuck)
      std::fprintf(stderr,
                   "quillmark: %s stays under a temporary name: its old and new names are both taken\n",
                   ToValidUtf8(JournalPath(command.folder, name)).c_str());
    if (recovery->putRight > 0)
      std::fprintf(stderr, "quillmark: put right %s that an earlier run left in between, in %s\n",
                   FilesText(recovery->putRight).c_str(), ToValidUtf8(command.folder).c_str());
  }
}

std::shared_ptr<CommandJournal> RenameJournal::Start(const LongWork& work, JournalKind kind,
                                                     const std::string& prefix) {
  if (!file_) return nullptr;
  if (!file_->IsOpen() && !file_->Open(JournalFile::DefaultFolder())) {
    Unavailable(file_->Why());
    return nullptr;
  }
  std::string folder = work.FolderName();
  if (folder.empty()) return nullptr;
  auto command = std::make_shared<CommandJournal>(file_, kind, std::move(folder), prefix);
  std::erase_if(Live(), [](const std::weak_ptr<CommandJournal>& weak) { return weak.expired(); });
  Live().push_back(command);
  return command;
}

bool RenameJournal::Begin(LongWork& work, CommandJournal& command) {
  if (!command.Begin()) {
    Unavailable(file_->Why());
    return false;
  }
  const std::optional<int> synced = work.Run<int>(SyncDataOp(file_->Fd()));
  if (synced && *synced != 0) {
    errno = *synced;
    Unavailable(file_->Path() + ": " + std::strerror(errno));
  }
  return true;
}

RenameHistory RenameJournal::HistoryOf(const std::string& prefix) {
  RenameHistory history;
  if (!file_ || !file_->IsOpen() || prefix.empty()) return history;
  std::string folder;
  {
    LongWork work({"Undo", 0, /*showCount=*/false});
    work.InFolder(prefix);
    folder = work.FolderName();
  }
  if (!folder.empty()) ReplayHistory(history, file_->ReadAll(), folder);
  return history;
}

}  // namespace qm
