// SPDX-License-Identifier: MIT
// File-system requests, and operations made of several of them.
//
// A command asks the file system for one request at a time (a rename, a
// link, a removal, a status lookup) and may decide its next request from
// the answer: the never-replacing rename, for one, falls back to link and
// unlink where the file system refuses its flag. Such an operation is a
// coroutine, FileOp<T>, that yields each request it needs and is resumed
// with the answer. Whoever drives it decides how requests are carried out:
// with plain system calls one after the other (RunFileOp), or through a
// request queue while the event loop turns, in which case an operation
// outlives a command that stopped waiting for it and goes on when its
// late answers arrive.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qm {

struct FileRequest {
  enum class Kind : unsigned char {
    Rename,      // renameat2(path, to, flags)
    Link,        // link(path, to)
    Unlink,      // unlink(path)
    Lstat,       // lstat(path): the entry itself
    Stat,        // stat(path): through symbolic links
    OpenFolder,  // open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
    PinFolder,   // open(path, O_PATH | O_DIRECTORY | O_CLOEXEC): a folder to name files from
    LookUp,      // statx(path, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, no fields): finds the
                 // name, asks for no status; only its error is answered
    Sync,        // fdatasync(dirFd): the file's data made durable; `path` is unused
  };
  Kind kind = Kind::Lstat;
  std::string path;
  std::string to;
  unsigned flags = 0;    // renameat2 flags
  int dirFd = AT_FDCWD;  // folder that a relative path starts from
};

struct FileAnswer {
  int error = 0;        // 0, or the errno value of the failure
  struct stat st = {};  // for Lstat and Stat: the status (type, device, inode, links, size, owner)
  int fd = -1;          // for OpenFolder and PinFolder: the new descriptor, which the asker owns
};

// Carries out one request with the plain system call.
FileAnswer ExecuteRequest(const FileRequest& request);
// The open flags of an OpenFolder or PinFolder request, for either way of
// carrying it out.
int FolderOpenFlags(FileRequest::Kind kind) noexcept;

namespace detail {

// What the operations nested in one top-level operation share: the request
// that the innermost one waits on, its answer, and which coroutine to
// resume with it.
struct FileOpState {
  const FileRequest* request = nullptr;
  FileAnswer answer;
  std::coroutine_handle<> waiting;
  bool mustFinish = false;   // see MustFinish
  bool independent = false;  // see Independent
};

struct FileOpPromiseBase {
  FileOpState* state = nullptr;
  std::coroutine_handle<> parent;  // the operation that awaits this one, if any
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  auto final_suspend() noexcept {
    struct ToParent {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<>) noexcept {
        if (!parent) return std::noop_coroutine();
        state->waiting = parent;
        return parent;
      }
      void await_resume() noexcept {}
      FileOpState* state;
      std::coroutine_handle<> parent;
    };
    return ToParent{state, parent};
  }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

}  // namespace detail

// Suspends the operation on one request: `Ask ask{r}; FileAnswer a = co_await ask;`
// (await a named one: GCC 12 destroys a temporary awaiter twice).
struct Ask {
  FileRequest request;
  detail::FileOpState* state = nullptr;
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> self) noexcept {
    state = self.promise().state;
    state->request = &request;
    state->waiting = self;
  }
  FileAnswer await_resume() const noexcept { return state->answer; }
};

namespace detail {

// An awaitable that sets one of the state's marks and goes on at once.
template <bool FileOpState::*Mark>
struct SetMark {
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  bool await_suspend(std::coroutine_handle<Promise> self) noexcept {
    self.promise().state->*Mark = true;
    return false;
  }
  void await_resume() const noexcept {}
};

}  // namespace detail

// Marks the operation as one that must run to its end: its requests so far
// took effect, and stopping now would leave a file in between (under two
// names, or under a temporary one). `co_await MustFinish{};` Whoever drives
// it then sends its further requests even after a Cancel, and drops only
// operations that have not reached this point.
using MustFinish = detail::SetMark<&detail::FileOpState::mustFinish>;

// Marks the operation's further requests as touching no name that another
// operation so marked touches, whatever their order: `co_await
// Independent{};` Whoever drives several such operations may then send
// their requests interleaved, each operation's own still one after the
// other.
using Independent = detail::SetMark<&detail::FileOpState::independent>;

template <class T>
class [[nodiscard]] FileOp {
 public:
  struct promise_type : detail::FileOpPromiseBase {
    std::optional<T> value;
    FileOp get_return_object() { return FileOp(Handle::from_promise(*this)); }
    void return_value(T v) { value = std::move(v); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  FileOp(FileOp&& other) noexcept
      : handle_(std::exchange(other.handle_, {})), state_(std::move(other.state_)) {}
  FileOp& operator=(FileOp&& other) noexcept {
    if (this != &other) {
      Destroy();
      handle_ = std::exchange(other.handle_, {});
      state_ = std::move(other.state_);
    }
    return *this;
  }
  FileOp(const FileOp&) = delete;
  FileOp& operator=(const FileOp&) = delete;
  ~FileOp() { Destroy(); }

  // --- Driving a top-level operation ---
  // Runs it up to its first request, or to its end.
  void Start() {
    state_ = std::make_unique<detail::FileOpState>();
    handle_.promise().state = state_.get();
    state_->waiting = handle_;
    Resume();
  }
  bool Done() const noexcept { return handle_.done(); }
  // The request it waits on (only while not Done).
  const FileRequest& Request() const noexcept { return *state_->request; }
  // Whether its requests so far leave a file in between, so that it must
  // be run to its end (see MustFinish).
  bool MustFinish() const noexcept { return state_ && state_->mustFinish; }
  // Whether its further requests may go interleaved with those of other
  // independent operations (see Independent).
  bool Independent() const noexcept { return state_ && state_->independent; }
  // Hands in the answer to Request() and runs on to the next request or the end.
  void Answer(const FileAnswer& answer) {
    state_->answer = answer;
    Resume();
  }
  // The result, once Done. Rethrows an error that ended the operation.
  T Result() {
    if (handle_.promise().error) std::rethrow_exception(handle_.promise().error);
    return std::move(*handle_.promise().value);
  }

  // --- Awaiting it from another operation: `T r = co_await Sub(...);` ---
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> parent) noexcept {
    handle_.promise().state = parent.promise().state;
    handle_.promise().parent = parent;
    parent.promise().state->waiting = handle_;
    return handle_;
  }
  T await_resume() { return Result(); }

 private:
  explicit FileOp(Handle handle) : handle_(handle) {}
  void Resume() {
    state_->request = nullptr;
    state_->waiting.resume();
  }
  void Destroy() noexcept {
    if (handle_) handle_.destroy();
  }

  Handle handle_;
  std::unique_ptr<detail::FileOpState> state_;  // top-level operations only
};

// Carries out an operation with `execute(const FileRequest&) -> FileAnswer`
// for each request, one after the other, and gives its result.
template <class T, class Execute>
T RunFileOp(FileOp<T> op, Execute&& execute) {
  op.Start();
  while (!op.Done()) op.Answer(execute(op.Request()));
  return op.Result();
}

}  // namespace qm
