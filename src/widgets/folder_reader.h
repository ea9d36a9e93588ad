// SPDX-License-Identifier: MIT
// Reading a folder off the window's thread. io_uring has no request that
// reads a folder, so each getdents64 step of the fill runs on one of
// GLib's worker threads (GTask), and its buffer comes back to the main
// loop whole: a listing that a slow link or a dead mount holds holds that
// worker, never the window. This is the one place where work of the
// program runs on a thread other than the window's.
//
// One step is on its way at a time, since the steps of a folder follow
// each other; while the main thread takes in one, the next is read into a
// second buffer. A reader given up while a step is on its way leaves the
// step to its thread: what it reads is dropped when it comes, and the
// descriptor is closed then, once no thread uses it any more.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace qm {

class FolderReader {
 public:
  // Takes the descriptor of an open folder and starts reading its first step.
  explicit FolderReader(int fd);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The folder, for requests that name its files.
  int Fd() const noexcept;
  // Whether a step has come back and waits to be taken: the main loop
  // brings it, as it brings any event.
  bool StepReady() const noexcept;
  // The folder's size as its status gives it (0 unknown); known once the
  // first step is ready.
  std::size_t FolderBytes() const noexcept;
  // Takes the step that is ready and starts reading the next one. Its bytes
  // stay valid until the next TakeStep; empty at the end of the folder, or
  // where it cannot be read further, and then nothing more is read.
  std::string_view TakeStep();

 private:
  struct Shared;
  struct Step;
  void ReadNext(std::unique_ptr<char[]> buffer, bool first);
  static void Read(GTask* task, gpointer source, gpointer data, GCancellable* cancellable);
  static void Returned(GObject* source, GAsyncResult* result, gpointer data);

  std::shared_ptr<Shared> shared_;
};

}  // namespace qm
