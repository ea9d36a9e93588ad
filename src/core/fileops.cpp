// SPDX-License-Identifier: MIT
#include "core/fileops.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qm {

namespace {

int ErrnoOf(int rc) { return rc == 0 ? 0 : errno; }

int KernelRenameNoReplace(const std::string& from, const std::string& to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  return ErrnoOf(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
#else
  return ErrnoOf(static_cast<int>(
      syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE)));
#endif
}

int SystemLstat(const std::string& path, struct stat& st) { return ErrnoOf(::lstat(path.c_str(), &st)); }

// Errors of renameat2 that mean "this file system cannot do RENAME_NOREPLACE".
bool IsUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Errors of link() that mean "no hard link possible here", as opposed to a
// real answer about the names (EEXIST, ENOENT, EACCES, ...).
bool LinkUnavailable(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EMLINK;
}

// The folder part of a path, up to and including its last "/"; empty for a
// bare name, which lives in the working directory.
std::string FolderPrefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Moves `from` to a fresh name beside it; the name taken is stored in `tmp`.
int MoveToTemporary(const std::string& from, const FileSystemOps& ops, std::string& tmp) {
  static std::atomic<unsigned> counter{0};
  const std::string prefix = FolderPrefix(from) + ".qm-rename-" + std::to_string(getpid());
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    tmp = prefix + "-" + std::to_string(++counter) + ".tmp";
    error = ops.renameNoReplace(from, tmp);
  }
  return error;
}

// `from` and `to` are one file reached under two spellings: rename through a
// temporary name, and give the file its old name back if the last step fails.
RenameResult RenameThroughTemporary(const std::string& from, const std::string& to,
                                    const FileSystemOps& ops) {
  std::string tmp;
  if (const int error = MoveToTemporary(from, ops, tmp); error != 0) {
    return {RenameOutcome::Failed, error};
  }
  const int error = ops.renameNoReplace(tmp, to);
  if (error == 0) return {RenameOutcome::Renamed, 0};
  ops.renameNoReplace(tmp, from);  // best effort; the file stays at `tmp` if this fails too
  return {error == EEXIST ? RenameOutcome::RefusedExists : RenameOutcome::Failed, error};
}

bool IsSoleNameOfOneFile(const std::string& from, const std::string& to, const FileSystemOps& ops) {
  struct stat a {};
  struct stat b {};
  if (ops.lstat(from, a) != 0 || ops.lstat(to, b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_nlink == 1;
}

}  // namespace

const FileSystemOps& SystemFileSystemOps() {
  static const FileSystemOps ops{SystemRenameNoReplace, SystemLstat};
  return ops;
}

int RenameNoReplaceFallback(const std::string& from, const std::string& to) {
  const int linkError = ErrnoOf(link(from.c_str(), to.c_str()));
  if (linkError == 0) {
    if (unlink(from.c_str()) == 0) return 0;
    const int error = errno;
    unlink(to.c_str());  // undo: `to` is the name we just added
    return error;
  }
  if (!LinkUnavailable(linkError)) return linkError;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ErrnoOf(std::rename(from.c_str(), to.c_str()));
}

int SystemRenameNoReplace(const std::string& from, const std::string& to) {
  const int error = KernelRenameNoReplace(from, to);
  return IsUnsupported(error) ? RenameNoReplaceFallback(from, to) : error;
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplace(from, to, SystemFileSystemOps());
}

RenameResult RenameNoReplace(const std::string& from, const std::string& to, const FileSystemOps& ops) {
  if (from == to) return {RenameOutcome::SameFile, 0};
  const int error = ops.renameNoReplace(from, to);
  if (error == 0) return {RenameOutcome::Renamed, 0};
  if (error != EEXIST) return {RenameOutcome::Failed, error};
  if (IsSoleNameOfOneFile(from, to, ops)) return RenameThroughTemporary(from, to, ops);
  return {RenameOutcome::RefusedExists, EEXIST};
}

int RemoveFile(const std::string& path) { return ErrnoOf(unlink(path.c_str())); }

}  // namespace qm
