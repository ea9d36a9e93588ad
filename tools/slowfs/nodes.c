// SPDX-License-Identifier: MIT
// qm-slowfs's inode table. Each inode the kernel knows is an O_PATH
// descriptor of the backing file, found again by its device and inode
// number, so that renames in the backing folder need no bookkeeping. The
// last name it was looked up or renamed by is kept for the status blocks,
// whose getattr carries no name. With case_insensitive a node stands for
// one spelling of a backing file, numbered as it is made, as a path-based
// FUSE file system numbers its nodes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "slowfs.h"

#define NODE_BUCKETS 4096
static pthread_mutex_t node_lock = PTHREAD_MUTEX_INITIALIZER;
static struct node* node_table[NODE_BUCKETS];
static struct node root;
static ino_t next_shown_ino = 2;

struct node* node_of(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &root : (struct node*)(uintptr_t)ino;
}

static size_t bucket_of(dev_t dev, ino_t ino) { return (size_t)((ino * 31u) ^ dev) % NODE_BUCKETS; }

char* name_of(struct node* n) {
  pthread_mutex_lock(&node_lock);
  char* name = n->name ? strdup(n->name) : NULL;
  pthread_mutex_unlock(&node_lock);
  return name;
}

static void set_name(struct node* n, const char* name) {
  if (n->name && strcmp(n->name, name) == 0) return;
  free(n->name);
  n->name = strdup(name);
}

// The node of a backing file; with case_insensitive, of its spelling `name`.
static struct node* find_node(dev_t dev, ino_t ino, const char* name) {
  for (struct node* n = node_table[bucket_of(dev, ino)]; n; n = n->next)
    if (n->dev == dev && n->ino == ino && (!opt.case_insensitive || (n->name && strcmp(n->name, name) == 0)))
      return n;
  return NULL;
}

void proc_path(char* out, size_t size, int fd) { snprintf(out, size, "/proc/self/fd/%d", fd); }

int stat_node_fd(int fd, struct stat* st) { return fstatat(fd, "", st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW); }

int stat_node(struct node* n, struct stat* st) {
  if (stat_node_fd(n->fd, st) != 0) return -1;
  st->st_ino = n->shown_ino;
  return 0;
}

// The status of a name just opened, asked of the backing's file system
// afresh. Where the backing is itself a FUSE mount, the kernel may still
// keep there a name that its file system has since moved away (a spelling
// that a case-folding volume matched to a file now renamed); its walk to
// the name trusts that, but a forced status call asks the file system.
static int stat_fresh(int fd, struct stat* st) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0)
    return -1;
  memset(st, 0, sizeof *st);
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = (off_t)sx.stx_size;
  st->st_blksize = (blksize_t)sx.stx_blksize;
  st->st_blocks = (blkcnt_t)sx.stx_blocks;
  st->st_atim = (struct timespec){sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st->st_mtim = (struct timespec){sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st->st_ctim = (struct timespec){sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return 0;
}

int look_up(struct node* parent, const char* name, struct fuse_entry_param* e) {
  memset(e, 0, sizeof *e);
  e->attr_timeout = opt.attr_timeout;
  e->entry_timeout = opt.entry_timeout;
  char found[NAME_MAX + 1];
  if (opt.case_insensitive) {
    const int err = find_spelling(parent->fd, name, found);
    if (err) return err;
  }
  const int fd = openat(parent->fd, opt.case_insensitive ? found : name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (stat_fresh(fd, &e->attr) != 0) {
    const int err = errno;
    close(fd);
    return err;
  }
  pthread_mutex_lock(&node_lock);
  struct node* n = find_node(e->attr.st_dev, e->attr.st_ino, name);
  if (n) {
    close(fd);
  } else {
    n = calloc(1, sizeof *n);
    if (!n) {
      pthread_mutex_unlock(&node_lock);
      close(fd);
      return ENOMEM;
    }
    n->fd = fd;
    n->dev = e->attr.st_dev;
    n->ino = e->attr.st_ino;
    n->shown_ino = opt.case_insensitive ? next_shown_ino++ : n->ino;
    const size_t b = bucket_of(n->dev, n->ino);
    n->next = node_table[b];
    node_table[b] = n;
  }
  n->nlookup++;
  set_name(n, name);
  e->attr.st_ino = n->shown_ino;
  pthread_mutex_unlock(&node_lock);
  e->ino = (uintptr_t)n;
  return 0;
}

void forget_node(struct node* n, uint64_t nlookup) {
  if (n == &root) return;
  pthread_mutex_lock(&node_lock);
  n->nlookup = nlookup >= n->nlookup ? 0 : n->nlookup - nlookup;
  if (n->nlookup == 0) {
    struct node** p = &node_table[bucket_of(n->dev, n->ino)];
    while (*p != n) p = &(*p)->next;
    *p = n->next;
    close(n->fd);
    free(n->name);
    free(n);
  }
  pthread_mutex_unlock(&node_lock);
}

void rename_node(struct node* parent, const char* old_name, const char* name) {
  struct stat st;
  if (fstatat(parent->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  pthread_mutex_lock(&node_lock);
  struct node* n = find_node(st.st_dev, st.st_ino, old_name);
  if (n) set_name(n, name);
  pthread_mutex_unlock(&node_lock);
}

int set_root(const char* backing) {
  root.fd = open(backing, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (root.fd < 0 || stat_node_fd(root.fd, &st) != 0) return errno;
  root.dev = st.st_dev;
  root.ino = st.st_ino;
  root.shown_ino = st.st_ino;
  root.nlookup = 2;
  return 0;
}
