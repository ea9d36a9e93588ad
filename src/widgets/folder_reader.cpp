// SPDX-License-Identifier: MIT
#include "widgets/folder_reader.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/folder_scan.h"
#include "widgets/application.h"
#include "widgets/request_engine.h"

namespace qm {

namespace {

// The steps read ahead at most: enough that the worker reads on while the
// main thread takes in the step before, even where a thread woken waits a
// while for a processor.
constexpr std::size_t kBuffers = 3;
// The first step is the core's, so that a slow file system's first names
// come soon; each step after it reads twice as much, up to this, since
// every hand-over wakes a thread, and on a busy machine a thread woken
// waits for a processor: a million local names take about 40 steps.
constexpr std::size_t kLargestStep = std::size_t{1} << 20;

}  // namespace

// What the reader and its worker share, under `lock` but for the
// descriptor. It goes when the last of the two lets go, which for a
// reader given up is when the worker has ended; the descriptor is retired
// rather than closed, since lookups in the folder may still be on their
// way in the request queue. The buffers are made before the worker starts,
// so that it allocates nothing.
struct FolderReader::Shared {
  Shared(int folder, GMainContext* loop) : fd(folder), context(loop) {
    for (auto& buffer : free) buffer = std::make_unique_for_overwrite<char[]>(kLargestStep);
    freeCount = kBuffers;
  }
  ~Shared() { detail::Retire(fd); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  struct Step {
    std::unique_ptr<char[]> bytes;
    long count = 0;  // as ReadFolderStep gives it
  };
  const int fd;
  GMainContext* const context;  // the main loop, woken for each step read
  mutable std::mutex lock;
  std::condition_variable room;     // a buffer is free, or the reader gave up
  std::array<Step, kBuffers> read;  // read and not yet taken: `readCount` from `readFirst` on, in order
  std::size_t readFirst = 0, readCount = 0;
  std::array<std::unique_ptr<char[]>, kBuffers> free;
  std::size_t freeCount = 0;
  std::size_t folderBytes = 0;
  bool givenUp = false;
};

FolderReader::FolderReader(int fd) : shared_(std::make_shared<Shared>(fd, g_main_context_default())) {
  GTask* task = g_task_new(nullptr, nullptr, Ended, new std::shared_ptr<Shared>(shared_));
  g_task_set_task_data(task, shared_.get(), nullptr);
  g_task_run_in_thread(task, Read);
  g_object_unref(task);
}

FolderReader::~FolderReader() {
  {
    const std::lock_guard hold(shared_->lock);
    shared_->givenUp = true;
  }
  shared_->room.notify_one();
}

int FolderReader::Fd() const noexcept { return shared_->fd; }

bool FolderReader::StepReady() const {
  const std::lock_guard hold(shared_->lock);
  return shared_->readCount > 0;
}

std::size_t FolderReader::FolderBytes() const {
  const std::lock_guard hold(shared_->lock);
  return shared_->folderBytes;
}

std::string_view FolderReader::TakeStep() {
  Shared& s = *shared_;
  Shared::Step step;
  {
    const std::lock_guard hold(s.lock);
    if (s.readCount == 0) return {};
    step = std::move(s.read[s.readFirst]);
    s.readFirst = (s.readFirst + 1) % kBuffers;
    --s.readCount;
    if (taken_) s.free[s.freeCount++] = std::move(taken_);
    if (step.count <= 0) {
      // The worker has read its last step: the buffers go before the names
      // are sorted, rather than add to the fill's most memory.
      for (auto& buffer : s.free) buffer.reset();
      return {};
    }
  }
  s.room.notify_one();
  taken_ = std::move(step.bytes);
  return {taken_.get(), static_cast<std::size_t>(step.count)};
}

// On a worker thread: the folder's size, then its steps one after the
// other, each into a free buffer, until the end or until the reader gives
// up.
void FolderReader::Read(GTask* task, gpointer, gpointer data, GCancellable*) {
  Shared& s = *static_cast<Shared*>(data);
  const std::size_t folderBytes = qm::FolderBytes(s.fd);
  std::size_t size = kFolderStepBytes;
  for (bool first = true;; first = false) {
    std::unique_ptr<char[]> buffer;
    {
      std::unique_lock hold(s.lock);
      if (first) s.folderBytes = folderBytes;
      s.room.wait(hold, [&] { return s.givenUp || s.freeCount > 0; });
      if (s.givenUp) break;
      buffer = std::move(s.free[--s.freeCount]);
    }
    const long count = ReadFolderStep(s.fd, buffer.get(), size);
    size = std::min(size * 2, kLargestStep);
    {
      const std::lock_guard hold(s.lock);
      s.read[(s.readFirst + s.readCount++) % kBuffers] = {std::move(buffer), count};
    }
    g_main_context_wakeup(s.context);
    if (count <= 0) break;
  }
  g_task_return_boolean(task, TRUE);
}

// On the main thread, from the main loop: the worker has ended, and lets go
// of what it shared.
void FolderReader::Ended(GObject*, GAsyncResult*, gpointer data) {
  Dispatch([data] { delete static_cast<std::shared_ptr<Shared>*>(data); });
}

}  // namespace qm
