// SPDX-License-Identifier: MIT
// qm-slowfs's requests: each is counted, waits the delay, may be held by a
// block, and is then done on the backing file.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "slowfs.h"

// A file made through the mount belongs to the user who made it, as on a
// local file system, although the daemon makes it as root.
static void give_to_caller(fuse_req_t req, struct node* parent, const char* name) {
  // Only root may give files away; under another user a new file already belongs to the daemon's
  // own user. AT_SYMLINK_NOFOLLOW makes a new symlink change owner itself, not its target.
  if (geteuid() != 0) return;
  const struct fuse_ctx* ctx = fuse_req_ctx(req);
  if (fchownat(parent->fd, name, ctx->uid, ctx->gid, AT_SYMLINK_NOFOLLOW) != 0) {
    // The file is there all the same; its owner stays root.
  }
}

// With case_insensitive, whether `name` finds an entry in another spelling;
// the kernel asks to make a name only after its lookup found none.
static int taken_in_other_case(fuse_req_t req, struct node* parent, const char* name) {
  // On 1 the request has been answered, so the caller must return without a second reply. Other
  // errors of find_spelling count as not taken, and the call that makes the entry then reports its
  // own error.
  char found[NAME_MAX + 1];
  if (!opt.case_insensitive || find_spelling(parent->fd, name, found) != 0) return 0;
  fuse_reply_err(req, EEXIST);
  return 1;
}

// look_up adds one to the node's lookup count, and the entry reply hands that reference to the
// kernel, which gives it back by a forget. A failed look_up has taken none.
static void reply_entry_or_error(fuse_req_t req, struct node* parent, const char* name) {
  struct fuse_entry_param e;
  const int err = look_up(parent, name, &e);
  if (err)
    fuse_reply_err(req, err);
  else
    fuse_reply_entry(req, &e);
}

static void sf_init(void* userdata, struct fuse_conn_info* conn) {
  (void)userdata;
  // With write-back caching the kernel gathers writes and may read through a file opened
  // write-only, while sf_open passes on the access mode as asked.
  conn->want &=
      ~(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE | FUSE_CAP_WRITEBACK_CACHE);
  // libfuse refuses a mount that wants a capability the kernel lacks, hence the test. Without
  // parallel operations the kernel sends the lookups and listings of one folder one after another,
  // so a held one keeps the others waiting.
  if (!opt.serial_dirops && (conn->capable & FUSE_CAP_PARALLEL_DIROPS))
    conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  // Without either flag the kernel asks for plain listings, whose entries add_entry sends with no
  // type.
  if (opt.untyped) conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
}

static void sf_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  begin(OP_LOOKUP);
  // A stat block is checked here and in sf_getattr, because a stat by path arrives as a lookup
  // when the kernel has no valid entry for the name, and otherwise as a getattr or not at all.
  hold_if_blocked(HOLD_STAT, name);
  reply_entry_or_error(req, node_of(parent), name);
}

static void sf_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  // A forget gets no answer, so the kernel never waits for it: no delay.
  count(OP_FORGET, 1);
  // This may free the node, so ino must not be used after it.
  forget_node(node_of(ino), nlookup);
  fuse_reply_none(req);
}

static void sf_forget_multi(fuse_req_t req, size_t n, struct fuse_forget_data* forgets) {
  // Counts the forgets in the batch, not the message: a batch of 5 adds 5.
  count(OP_FORGET, n);
  for (size_t i = 0; i < n; i++) forget_node(node_of(forgets[i].ino), forgets[i].nlookup);
  fuse_reply_none(req);
}

static void sf_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)fi;
  begin(OP_GETATTR);
  struct node* n = node_of(ino);
  // A copy, because a rename on another thread may free the node's name while this request is
  // held.
  char* name = name_of(n);
  hold_if_blocked(HOLD_STAT, name);
  free(name);
  struct stat st;
  if (stat_node(n, &st) != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_attr(req, &st, opt.attr_timeout);
}

// The times a setattr names: now, as given, or left alone.
static int set_times(int fd, const char* path, const struct stat* attr, int valid) {
  // A time with no flag stays UTIME_OMIT, which leaves it as it is on the file.
  struct timespec tv[2] = {{.tv_nsec = UTIME_OMIT}, {.tv_nsec = UTIME_OMIT}};
  // The "now" flag comes together with the plain one, so it has to be tested first, or the time in
  // attr would be used.
  if (valid & FUSE_SET_ATTR_ATIME_NOW)
    tv[0].tv_nsec = UTIME_NOW;
  else if (valid & FUSE_SET_ATTR_ATIME)
    tv[0] = attr->st_atim;
  if (valid & FUSE_SET_ATTR_MTIME_NOW)
    tv[1].tv_nsec = UTIME_NOW;
  else if (valid & FUSE_SET_ATTR_MTIME)
    tv[1] = attr->st_mtim;
  return fd >= 0 ? futimens(fd, tv) : utimensat(AT_FDCWD, path, tv, 0);
}

// Applies mode, owner, size and times in that order, each only if the ones before it succeeded.
// The first failure is the answer, and the changes made before it stay.
static void sf_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid,
                       struct fuse_file_info* fi) {
  begin(OP_SETATTR);
  struct node* n = node_of(ino);
  const int fd = fi ? (int)fi->fh : -1;
  char path[64];
  // The node's descriptor is O_PATH, which fchmod and ftruncate reject. Without an open handle the
  // calls go through its /proc/self/fd link, which leads to the same inode even after a rename.
  proc_path(path, sizeof path, n->fd);
  int res = 0;
  if (valid & FUSE_SET_ATTR_MODE) res = fd >= 0 ? fchmod(fd, attr->st_mode) : chmod(path, attr->st_mode);
  if (res == 0 && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    // An id of -1 tells fchownat to leave it alone, so a change of group only passes -1 for the
    // user.
    const uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : (uid_t)-1;
    const gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : (gid_t)-1;
    res = fchownat(n->fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  }
  if (res == 0 && (valid & FUSE_SET_ATTR_SIZE))
    res = fd >= 0 ? ftruncate(fd, attr->st_size) : truncate(path, attr->st_size);
  if (res == 0 && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)))
    res = set_times(fd, path, attr, valid);
  if (res != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // Read back from the file, so the reply shows what the changes really led to.
  struct stat st;
  if (stat_node(n, &st) != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_attr(req, &st, opt.attr_timeout);
}

static void sf_readlink(fuse_req_t req, fuse_ino_t ino) {
  begin(OP_READLINK);
  char target[PATH_MAX + 1];
  // The empty path reads the link that the descriptor itself stands for. readlinkat adds no
  // terminator, and the extra byte of target leaves room for one.
  const ssize_t len = readlinkat(node_of(ino)->fd, "", target, PATH_MAX);
  if (len < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[len] = '\0';
  fuse_reply_readlink(req, target);
}

static void sf_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
  begin(OP_MKNOD);
  struct node* p = node_of(parent);
  if (taken_in_other_case(req, p, name)) return;
  if (mknodat(p->fd, name, mode, rdev) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // The owner is set before the lookup, because the attributes in the reply are read there and the
  // kernel may cache them. sf_mkdir, sf_symlink and sf_create keep the same order.
  give_to_caller(req, p, name);
  reply_entry_or_error(req, p, name);
}

static void sf_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  begin(OP_MKDIR);
  struct node* p = node_of(parent);
  if (taken_in_other_case(req, p, name)) return;
  if (mkdirat(p->fd, name, mode) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  give_to_caller(req, p, name);
  reply_entry_or_error(req, p, name);
}

static void sf_symlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name) {
  begin(OP_SYMLINK);
  struct node* p = node_of(parent);
  if (taken_in_other_case(req, p, name)) return;
  if (symlinkat(link, p->fd, name) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  give_to_caller(req, p, name);
  reply_entry_or_error(req, p, name);
}

static void sf_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char* newname) {
  begin(OP_LINK);
  struct node* p = node_of(newparent);
  if (opt.case_insensitive) {
    fuse_reply_err(req, EPERM);  // no hard links, as on exFAT or a share
    return;
  }
  // Links the inode behind the descriptor, so no current name of the file is needed. A link makes
  // no new inode, so the owner is left as it is.
  if (linkat(node_of(ino)->fd, "", p->fd, newname, AT_EMPTY_PATH) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry_or_error(req, p, newname);
}

// Removes the entry that `name` finds: 0 or an errno value.
static int remove_entry(struct node* parent, const char* name, int flags) {
  char found[NAME_MAX + 1];
  if (opt.case_insensitive) {
    const int err = find_spelling(parent->fd, name, found);
    if (err) return err;
    // From here the backing folder's own spelling is used, since unlinkat matches names exactly.
    name = found;
  }
  // The node stays in the table with its descriptor until the kernel forgets it, so a file removed
  // while open can still be reached.
  return unlinkat(parent->fd, name, flags) == 0 ? 0 : errno;
}

static void sf_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  begin(OP_UNLINK);
  hold_if_blocked(HOLD_UNLINK, name);
  // An error value of 0 is how libfuse sends plain success.
  fuse_reply_err(req, remove_entry(node_of(parent), name, 0));
}

static void sf_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  begin(OP_RMDIR);
  hold_if_blocked(HOLD_RMDIR, name);
  fuse_reply_err(req, remove_entry(node_of(parent), name, AT_REMOVEDIR));
}

// One refused rename adds 1 to rename, rename_noreplace and rename_refused alike. The block comes
// before the refusal, so a rename that will be refused can be held too.
static void sf_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
                      const char* newname, unsigned int flags) {
  begin(OP_RENAME);
  if (flags & RENAME_NOREPLACE) count(OP_RENAME_NOREPLACE, 1);
  hold_if_blocked(HOLD_RENAME, name);
  if (opt.refuse_noreplace && (flags & RENAME_NOREPLACE)) {
    count(OP_RENAME_REFUSED, 1);
    // EINVAL is what renameat2 gives on a file system that does not support the flag.
    fuse_reply_err(req, EINVAL);
    return;
  }
  struct node* from = node_of(parent);
  struct node* to = node_of(newparent);
  const int err = opt.case_insensitive ? rename_folding(from, name, to, newname, flags)
                  : renameat2(from->fd, name, to->fd, newname, flags) == 0 ? 0
                                                                           : errno;
  if (err) {
    fuse_reply_err(req, err);
    return;
  }
  // Runs after the rename, as it finds the node by what now stands at newname. The old name is
  // needed because with case_insensitive a node is also matched by its spelling.
  rename_node(to, name, newname);
  // An exchange moved two files: after swapping a and b, the file now at a is the one whose node
  // was called b.
  if (flags & RENAME_EXCHANGE) rename_node(from, newname, name);
  fuse_reply_err(req, 0);
}

static void sf_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  begin(OP_OPEN);
  char path[64];
  proc_path(path, sizeof path, node_of(ino)->fd);
  // The /proc path is itself a symlink, so O_NOFOLLOW would make this open fail.
  const int fd = open(path, (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // The descriptor lives in fh until sf_release closes it; reads, writes, flushes and syncs of
  // this open all use it.
  fi->fh = (uint64_t)fd;
  fuse_reply_open(req, fi);
}

static void sf_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                      struct fuse_file_info* fi) {
  begin(OP_CREATE);
  struct node* p = node_of(parent);
  if (taken_in_other_case(req, p, name)) return;
  const int fd = openat(p->fd, name, (fi->flags | O_CREAT) & ~O_NOFOLLOW, mode);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  give_to_caller(req, p, name);
  struct fuse_entry_param e;
  const int err = look_up(p, name, &e);
  if (err) {
    // A failed create gets no release later, so the descriptor must be closed here.
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  // The reply hands over two things at once: the lookup reference, ended by forgets, and the
  // descriptor, ended by sf_release.
  fi->fh = (uint64_t)fd;
  fuse_reply_create(req, &e, fi);
}

static void sf_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_READ);
  // malloc(0) may return NULL, which would pass for a lack of memory.
  char* buf = malloc(size ? size : 1);
  if (!buf) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  // pread leaves the file position alone, so reads on one handle can run side by side. Fewer bytes
  // than asked, or 0 at the end of the file, are sent as they are.
  const ssize_t got = pread((int)fi->fh, buf, size, off);
  if (got < 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_buf(req, buf, (size_t)got);
  free(buf);
}

static void sf_write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off,
                     struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_WRITE);
  const ssize_t put = pwrite((int)fi->fh, buf, size, off);
  if (put < 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_write(req, (size_t)put);
}

static void sf_flush(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_FLUSH);
  // Closing a duplicate reports the errors a close of the file would.
  const int dup_fd = dup((int)fi->fh);
  fuse_reply_err(req, dup_fd < 0 || close(dup_fd) != 0 ? errno : 0);
}

static void sf_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_RELEASE);
  // The release comes once, after the last use of the handle.
  close((int)fi->fh);
  fuse_reply_err(req, 0);
}

static void sf_fsync(fuse_req_t req, fuse_ino_t ino, int datasync, struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_FSYNC);
  const int fd = (int)fi->fh;
  fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

// An open folder: its stream, and the entry read but not yet sent when a
// reply filled up.
struct open_dir {
  DIR* dir;
  // Points into the stream's own memory and is valid only until the next readdir or closedir on
  // it, so fill_listing reads on only once this is NULL.
  struct dirent* pending;
  // The d_off of the last entry dealt with, which is where the next request is expected to go on.
  off_t offset;
  char* name;  // the folder's name, for the listing block
};

static void sf_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  begin(OP_OPENDIR);
  struct node* n = node_of(ino);
  // Zeroed memory gives no pending entry and offset 0, which matches the first request, so that
  // one needs no seek.
  struct open_dir* d = calloc(1, sizeof *d);
  if (!d) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  // Opens the folder anew, since an O_PATH descriptor cannot be read.
  const int fd = openat(n->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  d->dir = fd >= 0 ? fdopendir(fd) : NULL;
  if (!d->dir) {
    const int err = errno;
    // fdopendir takes over the descriptor only when it succeeds. errno was saved first because
    // close may change it.
    if (fd >= 0) close(fd);
    free(d);
    fuse_reply_err(req, err);
    return;
  }
  // Copied at the open, so a later rename does not change which block the listing matches. The
  // root has no name and matches only blocks without one.
  d->name = name_of(n);
  fi->fh = (uintptr_t)d;
  fuse_reply_open(req, fi);
}

static int is_dot_or_dotdot(const char* name) {
  // True for "." and "..", but not for ".git" or "..a".
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Puts `entry` into `buf`: its size, 0 when it does not fit, or -errno.
// A listing with attributes (`plus`) gives the kernel a reference to each
// entry but the dots.
static ssize_t add_entry(fuse_req_t req, struct node* folder, const struct dirent* entry, char* buf,
                         size_t room, int plus) {
  size_t size;
  if (plus) {
    struct fuse_entry_param e;
    memset(&e, 0, sizeof e);
    const int looked_up = !is_dot_or_dotdot(entry->d_name);
    if (looked_up) {
      const int err = look_up(folder, entry->d_name, &e);
      if (err) return -err;
    } else {
      e.attr.st_ino = entry->d_ino;
      // Moves the type to where st_mode keeps it: DT_DIR is 4, and 4 << 12 is octal 040000,
      // S_IFDIR.
      e.attr.st_mode = (mode_t)entry->d_type << 12;
    }
    size = fuse_add_direntry_plus(req, buf, room, entry->d_name, &e, entry->d_off);
    // The entry did not fit, so the kernel never learns of it and will send no forget. The
    // reference look_up took is given back here; the entry is looked up again for the next reply.
    if (size > room && looked_up) forget_node(node_of(e.ino), 1);
  } else {
    struct stat st;
    memset(&st, 0, sizeof st);
    // Path-based FUSE file systems (exFAT, GVfs) list no inode numbers.
    st.st_ino = opt.case_insensitive ? 0xffffffffu : entry->d_ino;
    // A mode left at 0 reaches the reader as DT_UNKNOWN, so it must stat the entry to learn its
    // type.
    if (!opt.untyped) st.st_mode = (mode_t)entry->d_type << 12;
    size = fuse_add_direntry(req, buf, room, entry->d_name, &st, entry->d_off);
  }
  // libfuse returns the size an entry needs and writes nothing when that exceeds the room: 32
  // bytes needed with 20 left gives 0, and the caller keeps the entry pending.
  return size > room ? 0 : (ssize_t)size;
}

// Fills `buf` from where the folder's stream is: the bytes used, and in
// `err` what stopped it early.
static size_t fill_listing(fuse_req_t req, struct node* folder, struct open_dir* d, char* buf, size_t size,
                           int plus, int* err) {
  size_t used = 0;
  for (;;) {
    if (!d->pending) {
      // readdir returns NULL both at the end and on failure; only errno tells them apart, so it is
      // cleared first.
      errno = 0;
      d->pending = readdir(d->dir);
      if (!d->pending) {
        *err = errno;
        return used;
      }
    }
    const ssize_t added = add_entry(req, folder, d->pending, buf + used, size - used, plus);
    if (added == 0) return used;
    // An entry gone since it was read is left out.
    if (added < 0 && added != -ENOENT) {
      *err = (int)-added;
      return used;
    }
    if (added > 0) used += (size_t)added;
    // Moves on for an entry left out as well, so that it is not tried again.
    d->offset = d->pending->d_off;
    d->pending = NULL;
  }
}

static void list_folder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info* fi,
                        int plus) {
  struct open_dir* d = (struct open_dir*)(uintptr_t)fi->fh;
  // The listing block holds every request after the first chunk, so the
  // caller has had a reply and must come back for the rest; the first
  // listing block holds the first one, so the caller has had nothing.
  hold_if_blocked(offset != 0 ? HOLD_READDIR : HOLD_READDIR_FIRST, d->name);
  char* buf = calloc(1, size ? size : 1);
  if (!buf) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  // If three entries fitted and the fourth is pending, the next request carries the third's d_off,
  // equal to d->offset, and the fourth goes out first. Another offset, as after a rewinddir, means
  // the pending entry belongs to the old place and is dropped.
  if (offset != d->offset) {
    seekdir(d->dir, offset);
    d->pending = NULL;
    d->offset = offset;
  }
  int err = 0;
  const size_t used = fill_listing(req, node_of(ino), d, buf, size, plus, &err);
  // An error after some entries is not sent, as the bytes already filled go out instead. An empty
  // reply without an error tells the kernel that the listing is over.
  if (err && used == 0)
    fuse_reply_err(req, err);
  else
    fuse_reply_buf(req, buf, used);
  free(buf);
}

static void sf_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info* fi) {
  begin(OP_READDIR);
  list_folder(req, ino, size, offset, fi, 0);
}

static void sf_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                           struct fuse_file_info* fi) {
  begin(OP_READDIRPLUS);
  if (opt.untyped) {
    // Never asked for in this mode; its entries would carry the types.
    fuse_reply_err(req, ENOSYS);
    return;
  }
  list_folder(req, ino, size, offset, fi, 1);
}

static void sf_releasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_RELEASEDIR);
  struct open_dir* d = (struct open_dir*)(uintptr_t)fi->fh;
  // Also closes the descriptor given to fdopendir and ends the life of a pending entry.
  closedir(d->dir);
  free(d->name);
  free(d);
  fuse_reply_err(req, 0);
}

static void sf_fsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync, struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_FSYNCDIR);
  // Borrowed from the stream, which still owns it, so it is not closed here.
  const int fd = dirfd(((struct open_dir*)(uintptr_t)fi->fh)->dir);
  fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

static void sf_statfs(fuse_req_t req, fuse_ino_t ino) {
  begin(OP_STATFS);
  struct statvfs st;
  if (fstatvfs(node_of(ino)->fd, &st) != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_statfs(req, &st);
}

static void sf_access(fuse_req_t req, fuse_ino_t ino, int mask) {
  begin(OP_ACCESS);
  char path[64];
  // Goes through the /proc link, so the inode is checked whatever its present name is.
  proc_path(path, sizeof path, node_of(ino)->fd);
  fuse_reply_err(req, faccessat(AT_FDCWD, path, mask, 0) == 0 ? 0 : errno);
}

// libfuse answers ENOSYS for operations such as extended attributes that are not set here. A new
// counted operation also needs a value in enum op and its name at the same index of op_names in
// control.c.
const struct fuse_lowlevel_ops slowfs_operations = {
    .init = sf_init,
    .lookup = sf_lookup,
    .forget = sf_forget,
    .forget_multi = sf_forget_multi,
    .getattr = sf_getattr,
    .setattr = sf_setattr,
    .readlink = sf_readlink,
    .mknod = sf_mknod,
    .mkdir = sf_mkdir,
    .unlink = sf_unlink,
    .rmdir = sf_rmdir,
    .symlink = sf_symlink,
    .rename = sf_rename,
    .link = sf_link,
    .open = sf_open,
    .read = sf_read,
    .write = sf_write,
    .flush = sf_flush,
    .release = sf_release,
    .fsync = sf_fsync,
    .opendir = sf_opendir,
    .readdir = sf_readdir,
    .readdirplus = sf_readdirplus,
    .releasedir = sf_releasedir,
    .fsyncdir = sf_fsyncdir,
    .statfs = sf_statfs,
    .access = sf_access,
    .create = sf_create,
};
