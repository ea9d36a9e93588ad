// SPDX-License-Identifier: MIT
#include "core/file_op.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qm {

namespace {

// Makes one blocking system call for each request and reports its failure as a value, so that the
// asking operation can choose its next step. Nothing is retried here, EINTR included, and errno is
// read straight after the call, before anything can overwrite it.
int ErrnoOf(long rc) { return rc == 0 ? 0 : errno; }

int RenameAt2(const FileRequest& r) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  return ErrnoOf(renameat2(r.dirFd, r.path.c_str(), r.dirFd, r.to.c_str(), r.flags));
#else
  return ErrnoOf(syscall(SYS_renameat2, r.dirFd, r.path.c_str(), r.dirFd, r.to.c_str(), r.flags));
#endif
}

}  // namespace

int FolderOpenFlags(FileRequest::Kind kind) noexcept {
  // O_PATH needs no read permission on the folder, but its descriptor cannot list the entries.
  return (kind == FileRequest::Kind::PinFolder ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC;
}

FileAnswer ExecuteRequest(const FileRequest& r) {
  FileAnswer answer;
  switch (r.kind) {
    case FileRequest::Kind::Rename: answer.error = RenameAt2(r); break;
    case FileRequest::Kind::Link:
      // With flags 0 a symbolic link at `path` is not followed: the link itself gets the second
      // name.
      answer.error = ErrnoOf(linkat(r.dirFd, r.path.c_str(), r.dirFd, r.to.c_str(), 0));
      break;
    // Without AT_REMOVEDIR this fails on a folder, even an empty one.
    case FileRequest::Kind::Unlink: answer.error = ErrnoOf(unlinkat(r.dirFd, r.path.c_str(), 0)); break;
    case FileRequest::Kind::Lstat:
      answer.error = ErrnoOf(fstatat(r.dirFd, r.path.c_str(), &answer.st, AT_SYMLINK_NOFOLLOW));
      break;
    case FileRequest::Kind::Stat:
      answer.error = ErrnoOf(fstatat(r.dirFd, r.path.c_str(), &answer.st, 0));
      break;
    case FileRequest::Kind::LookUp: {
      struct statx x;
      answer.error = ErrnoOf(statx(r.dirFd, r.path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0, &x));
      break;
    }
    case FileRequest::Kind::Sync: answer.error = ErrnoOf(fdatasync(r.dirFd)); break;
    case FileRequest::Kind::OpenFolder:
    case FileRequest::Kind::PinFolder:
      answer.fd = openat(r.dirFd, r.path.c_str(), FolderOpenFlags(r.kind));
      // ErrnoOf does not fit here: it takes only 0 as success, so a good descriptor 3 would be
      // answered with a stale errno.
      answer.error = answer.fd < 0 ? errno : 0;
      break;
  }
  return answer;
}

}  // namespace qm
