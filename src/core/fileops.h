// SPDX-License-Identifier: MIT
// File operations of the renaming and deleting commands. A rename never
// replaces another file: POSIX rename(2) would silently destroy a file that
// already has the new name (lower case on "README" beside "readme").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_op.h"

namespace qm {

enum class RenameOutcome {
  Renamed,        // the file now has the new name
  SameFile,       // old and new path are byte-equal: nothing to do, success
  RefusedExists,  // the new path names another file, which is left alone
  Failed,         // any other failure; `error` says which
};

struct RenameResult {
  RenameOutcome outcome;
  int error;  // errno when the outcome is RefusedExists or Failed, else 0
  bool ok() const { return outcome == RenameOutcome::Renamed || outcome == RenameOutcome::SameFile; }
};

// The primitives that RenameNoReplace is built on. Each returns 0 or an errno
// value. Tests substitute them, for instance to act as a case-insensitive
// file system that resolves two spellings of a name to one file.
struct FileSystemOps {
  // Renames `from` to `to`, failing with EEXIST when `to` names anything.
  std::function<int(const std::string& from, const std::string& to)> renameNoReplace;
  std::function<int(const std::string& path, struct stat& st)> lstat;
};

// The real file system: SystemRenameNoReplace and lstat(2).
const FileSystemOps& SystemFileSystemOps();

// Renames without replacing, with one request where the new name is free.
// Where it is taken, the file goes aside to a temporary name in its folder
// (never replacing) and on from there: a new path that named the very file
// being renamed (a case-only change on a case-insensitive file system,
// whatever inode numbers its spellings report) is free by then, and the
// rename takes effect; one that names another file is still taken, and the
// file gets its old name back. Two hard links of one file are two names, so
// that is refused.
RenameResult RenameNoReplace(const std::string& from, const std::string& to);
RenameResult RenameNoReplace(const std::string& from, const std::string& to, const FileSystemOps& ops);

// renameat2(RENAME_NOREPLACE), or RenameNoReplaceFallback where the file
// system does not support the flag. 0 or errno.
int SystemRenameNoReplace(const std::string& from, const std::string& to);

// No-replace rename without kernel support: link() then unlink(), which
// cannot replace anything; where the file system has no hard links (or the
// source is a folder), lstat() the new path and rename() only when it is
// absent. That last way has a window in which another process could create
// the new name and lose it; nothing better exists on such file systems.
int RenameNoReplaceFallback(const std::string& from, const std::string& to);

// The same two as operations, for a driver that carries out their requests
// in its own way (see file_op.h). RenameNoReplace and SystemRenameNoReplace
// are these, run with the plain calls.
// The stem of a journaled move's temporary name: ".qm-rename-TOKEN-INDEX".
std::string TemporaryStem(std::string_view token, std::size_t index);
// The temporary name a move may need, named before the move so that a
// journal can find it again: TemporaryStem(token, index), then ".tmp" (or
// "-N.tmp" where that is taken). With no token, the name is the process's
// own. The token must outlive the operation.
struct TemporaryNaming {
  std::string_view token;
  std::uint32_t index = 0;
};
FileOp<RenameResult> RenameNoReplaceOp(std::string from, std::string to, TemporaryNaming naming = {});
FileOp<int> NoReplaceMoveOp(std::string from, std::string to);
// A file system that refuses RENAME_NOREPLACE is remembered by its device
// while the mount table stays as it is, and not asked again, nor, where it
// refuses hard links too, asked for a link again; and a folder that has shown that
// it folds case (a case-only rename refused as taken, then made through a
// temporary name) takes its case-only renames straight through a temporary
// name. This forgets them all (for tests that script a file system's
// answers).
void ForgetNoReplaceRefusals();
// Whether the folder whose paths start with `folderPrefix` (up to and
// including its last "/") has shown that it folds case.
bool FolderFoldsCase(const std::string& folderPrefix);

// unlink(2): 0 or errno.
int RemoveFile(const std::string& path);
FileOp<int> RemoveFileOp(std::string path);
// fdatasync(2) of an open file: 0 or errno.
FileOp<int> SyncDataOp(int fd);
// Opens a folder for reading: its descriptor, or -1.
FileOp<int> OpenFolderOp(std::string path);
// Opens a folder only to name files from (O_PATH): its descriptor, or -1.
FileOp<int> PinFolderOp(std::string path);
// Whether the path names a folder, through links; false for anything that
// cannot be looked up.
FileOp<bool> IsFolderOp(std::string path);

// Whether the kernel holds every element of `path` (from `dirFd`) in its
// cache, so that a lookup of it now would not reach the file system: asked
// of the kernel without waiting (openat2 with RESOLVE_CACHED, which fails
// rather than ask the file system). Nothing where the kernel cannot say.
std::optional<bool> KernelKeepsName(int dirFd, const std::string& path);

}  // namespace qm
