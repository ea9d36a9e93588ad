// SPDX-License-Identifier: MIT
// Reading a folder off the window's thread. io_uring has no request that
// reads a folder, so the fill's getdents64 steps run on one of GLib's
// worker threads (a GTask for the whole folder), and each buffer comes
// back to the main loop whole: a listing that a slow link or a dead mount
// holds holds that worker, never the window. This is the one place where
// work of the program runs on a thread other than the window's.
//
// The worker reads ahead into a few buffers while the main thread takes
// in the ones before, and waits while they are all full; the main thread
// is woken when a step is there. A reader given up while its worker is in
// a call leaves the call to it: what it reads is dropped, and the
// descriptor goes once the worker has ended.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace qm {

class FolderReader {
 public:
  // Takes the descriptor of an open folder and starts reading it.
  explicit FolderReader(int fd);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The folder, for requests that name its files.
  int Fd() const noexcept;
  // Whether a step has been read and waits to be taken; the main loop is
  // woken when one is.
  bool StepReady() const;
  // The folder's size as its status gives it (0 unknown); known once the
  // first step is ready.
  std::size_t FolderBytes() const;
  // Takes the next step read. Its bytes stay valid until the next
  // TakeStep; empty at the end of the folder, or where it cannot be read
  // further (then nothing more is read), and while no step is ready.
  std::string_view TakeStep();

 private:
  struct Shared;
  static void Read(GTask* task, gpointer source, gpointer data, GCancellable* cancellable);
  static void Ended(GObject* source, GAsyncResult* result, gpointer data);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<char[]> taken_;  // the buffer of the step taken last
};

}  // namespace qm
