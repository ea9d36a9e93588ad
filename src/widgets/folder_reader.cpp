// SPDX-License-Identifier: MIT
#include "widgets/folder_reader.h"

#include <utility>

#include "core/folder_scan.h"
#include "widgets/application.h"
#include "widgets/request_engine.h"

namespace qm {

// What the reader and the step on its way share. The descriptor goes when
// the last of the two lets go, which for a reader given up is when its step
// has come back from its thread; it is retired rather than closed, since
// lookups in the folder may still be on their way in the request queue.
struct FolderReader::Shared {
  explicit Shared(int folder) : fd(folder) {}
  ~Shared() { detail::Retire(fd); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const int fd;  // the one member that the worker reads
  bool wanted = true;
  bool ready = false;
  std::unique_ptr<char[]> readyBytes;  // the step that came back
  long readyCount = 0;
  std::unique_ptr<char[]> spare;  // the buffer taken last, for the step after next
  std::size_t folderBytes = 0;
};

// One step on its way: the worker fills the buffer and the count, and the
// main thread touches none of it until the step comes back.
struct FolderReader::Step {
  std::shared_ptr<Shared> shared;
  std::unique_ptr<char[]> buffer;
  bool first = false;
  long count = 0;
  std::size_t folderBytes = 0;
};

FolderReader::FolderReader(int fd) : shared_(std::make_shared<Shared>(fd)) {
  ReadNext(std::make_unique_for_overwrite<char[]>(kFolderStepBytes), /*first=*/true);
}

FolderReader::~FolderReader() { shared_->wanted = false; }

int FolderReader::Fd() const noexcept { return shared_->fd; }

bool FolderReader::StepReady() const noexcept { return shared_->ready; }

std::size_t FolderReader::FolderBytes() const noexcept { return shared_->folderBytes; }

std::string_view FolderReader::TakeStep() {
  Shared& s = *shared_;
  if (!s.ready) return {};
  s.ready = false;
  // The bytes handed out stay in `spare` until the next call, while the
  // next step is read into the buffer before them.
  std::unique_ptr<char[]> next = std::move(s.spare);
  s.spare = std::move(s.readyBytes);
  if (s.readyCount <= 0) return {};
  ReadNext(next ? std::move(next) : std::make_unique_for_overwrite<char[]>(kFolderStepBytes),
           /*first=*/false);
  return {s.spare.get(), static_cast<std::size_t>(s.readyCount)};
}

void FolderReader::ReadNext(std::unique_ptr<char[]> buffer, bool first) {
  auto step = std::make_unique<Step>();
  step->shared = shared_;
  step->buffer = std::move(buffer);
  step->first = first;
  GTask* task = g_task_new(nullptr, nullptr, Returned, step.get());
  g_task_set_task_data(task, step.release(), nullptr);
  g_task_run_in_thread(task, Read);
  g_object_unref(task);
}

// On a worker thread: one getdents64 step, and the folder's size first.
void FolderReader::Read(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* step = static_cast<Step*>(data);
  const int fd = step->shared->fd;
  if (step->first) step->folderBytes = qm::FolderBytes(fd);
  step->count = ReadFolderStep(fd, step->buffer.get(), kFolderStepBytes);
  g_task_return_boolean(task, TRUE);
}

// On the main thread, from the main loop: the step is back.
void FolderReader::Returned(GObject*, GAsyncResult*, gpointer data) {
  Dispatch([data] {
    const std::unique_ptr<Step> step(static_cast<Step*>(data));
    Shared& s = *step->shared;
    if (!s.wanted) return;  // given up: dropped, and the descriptor with it
    s.ready = true;
    s.readyBytes = std::move(step->buffer);
    s.readyCount = step->count;
    if (step->first) s.folderBytes = step->folderBytes;
  });
}

}  // namespace qm
