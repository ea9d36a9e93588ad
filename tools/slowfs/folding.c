// SPDX-License-Identifier: MIT
// qm-slowfs's case-insensitive names (the case_insensitive option): a name
// finds the backing entry that equals it with ASCII letters folded, and a
// rename behaves as on an SMB share: the never-replacing flag refuses any
// name that finds an entry, even the source's own other spelling, while a
// plain rename replaces another file, and onto the source's own other
// spelling only changes its case.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "slowfs.h"

int find_spelling(int folder_fd, const char* name, char* found) {
  if (strlen(name) > NAME_MAX) return ENAMETOOLONG;
  struct stat st;
  if (fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    strcpy(found, name);
    return 0;
  }
  if (errno != ENOENT) return errno;
  const int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : NULL;
  if (!dir) {
    const int err = errno;
    if (fd >= 0) close(fd);
    return err;
  }
  int err = ENOENT;
  for (struct dirent* e = readdir(dir); e; e = readdir(dir)) {
    if (strcasecmp(e->d_name, name) == 0) {
      strcpy(found, e->d_name);
      err = 0;
      break;
    }
  }
  closedir(dir);
  return err;
}

static int same_folder(const struct node* a, const struct node* b) {
  return a->dev == b->dev && a->ino == b->ino;
}

static int renamed(int rc) { return rc == 0 ? 0 : errno; }

int rename_folding(struct node* from, const char* name, struct node* to, const char* newname,
                   unsigned flags) {
  char source[NAME_MAX + 1], target[NAME_MAX + 1];
  int err = find_spelling(from->fd, name, source);
  if (err) return err;
  err = find_spelling(to->fd, newname, target);
  if (err == ENOENT) return renamed(renameat2(from->fd, source, to->fd, newname, flags));
  if (err) return err;
  if (flags & RENAME_NOREPLACE) return EEXIST;
  if (flags & RENAME_EXCHANGE) return renamed(renameat2(from->fd, source, to->fd, target, flags));
  if (same_folder(from, to) && strcmp(source, target) == 0)
    return renamed(renameat(from->fd, source, to->fd, newname));
  // Another file: replaced, and the name takes the spelling asked for.
  err = renamed(renameat(from->fd, source, to->fd, target));
  if (err || strcmp(target, newname) == 0) return err;
  return renamed(renameat(to->fd, target, to->fd, newname));
}
