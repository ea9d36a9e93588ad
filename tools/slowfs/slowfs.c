// SPDX-License-Identifier: MIT
// qm-slowfs: a FUSE file system for tests and benchmarks that passes every
// operation through to a backing folder, slowly and under control. It can
// wait a set time in every request, list folders without file types, refuse
// rename's RENAME_NOREPLACE as sshfs does, hold the rename, removal, status
// or listing of one named file until told to go on, and count the requests
// it receives by kind. It is run as root (the tests and CI are) and mounts
// with allow_other and default_permissions, so that an unprivileged user can
// use the mount and the kernel checks the backing files' modes.
//
// Usage: qm-slowfs [-d] [-o OPTION[,OPTION...]] BACKING MOUNTPOINT
// It stays in the foreground until unmounted or sent SIGTERM or SIGINT.
//
// Options:
//   delay=US            wait US microseconds in every request (default 0);
//                       each request waits in its own handler thread, so
//                       requests that arrive together wait together
//   untyped             folder listings carry no file types: getdents64
//                       reports DT_UNKNOWN, and READDIRPLUS is neither
//                       asked for nor allowed, so the kernel cannot fill
//                       the types in from the attributes
//   refuse_noreplace    answer EINVAL to a rename with RENAME_NOREPLACE
//   entry_timeout=S     seconds the kernel may keep a looked-up name (0)
//   attr_timeout=S      seconds the kernel may keep attributes (0)
//   serial_dirops       leave FUSE_PARALLEL_DIROPS out of the init reply:
//                       the kernel then sends one lookup or listing of a
//                       folder at a time, like an older FUSE server
//   threads=N           the most handler threads at once (default 64)
//   control=PATH        a Unix stream socket for the commands below; it
//                       must lie outside the backing folder and the mount
//
// Control commands, one per line, each answered with one line:
//   ping                    ok
//   delay US                set the delay of every request
//   block rename NAME       hold renames whose old name is NAME
//   block unlink NAME       hold unlink of NAME
//   block rmdir NAME        hold rmdir of NAME
//   block stat NAME         hold lookups of NAME and getattr of its inode
//   block readdir [NAME]    hold every listing request after the first
//                           chunk of a listing (of the folder NAME, or of
//                           any folder)
//   release                 drop every block and let held requests go on
//   blocked                 the number of requests held right now
//   counts                  the requests received, as kind=N pairs
//   reset                   set every count back to 0
// Anything else is answered with "error ...".
//
// Libfuse 3.14 leaves FUSE_PARALLEL_DIROPS out of its init reply whatever
// the init callback asks for, and without it the kernel serialises lookups
// in one folder. The file system therefore reads and writes /dev/fuse
// through its own hooks (fuse_session_custom_io) and sets the flag in the
// init reply on its way to the kernel.
#define _GNU_SOURCE
#define FUSE_USE_VERSION 314

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <linux/fuse.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

// ---- Options ----

struct options {
  char* backing;
  char* mountpoint;
  char* control;
  unsigned delay_us;
  int untyped;
  int refuse_noreplace;
  int serial_dirops;
  unsigned threads;
  double entry_timeout;
  double attr_timeout;
  int help;
};

static struct options opt = {.threads = 64};

#define OPTION(t, p) \
  { t, offsetof(struct options, p), 1 }
static const struct fuse_opt option_spec[] = {
    OPTION("delay=%u", delay_us),
    OPTION("untyped", untyped),
    OPTION("refuse_noreplace", refuse_noreplace),
    OPTION("serial_dirops", serial_dirops),
    OPTION("threads=%u", threads),
    OPTION("entry_timeout=%lf", entry_timeout),
    OPTION("attr_timeout=%lf", attr_timeout),
    OPTION("control=%s", control),
    OPTION("-h", help),
    OPTION("--help", help),
    FUSE_OPT_END,
};

static void usage(FILE* out) {
  fputs(
      "Usage: qm-slowfs [-d] [-o OPTION[,OPTION...]] BACKING MOUNTPOINT\n"
      "A slow, controllable pass-through file system for tests and benchmarks.\n"
      "Stays in the foreground until unmounted or sent SIGTERM or SIGINT.\n"
      "\n"
      "Options:\n"
      "  -d                   print every request (libfuse's debug output)\n"
      "  -o delay=US          wait US microseconds in every request (0)\n"
      "  -o untyped           folder listings without file types (DT_UNKNOWN),\n"
      "                       and no READDIRPLUS\n"
      "  -o refuse_noreplace  answer EINVAL to rename with RENAME_NOREPLACE\n"
      "  -o entry_timeout=S   seconds the kernel may keep a looked-up name (0)\n"
      "  -o attr_timeout=S    seconds the kernel may keep attributes (0)\n"
      "  -o serial_dirops     no parallel lookups or listings in one folder\n"
      "  -o threads=N         the most handler threads at once (64)\n"
      "  -o control=PATH      Unix stream socket for control commands\n"
      "\n"
      "Control commands (one per line, one line answered):\n"
      "  ping | delay US | block rename NAME | block unlink NAME |\n"
      "  block rmdir NAME | block stat NAME | block readdir [NAME] |\n"
      "  release | blocked | counts | reset\n",
      out);
}

static int take_argument(void* data, const char* arg, int key, struct fuse_args* outargs) {
  (void)data;
  (void)outargs;
  if (key != FUSE_OPT_KEY_NONOPT) return 1;  // for libfuse's own parser
  if (!opt.backing) {
    opt.backing = strdup(arg);
    return 0;
  }
  if (!opt.mountpoint) {
    opt.mountpoint = strdup(arg);
    return 0;
  }
  fprintf(stderr, "qm-slowfs: unexpected argument '%s'\n", arg);
  return -1;
}

// ---- Counters ----

enum op {
  OP_LOOKUP,
  OP_FORGET,
  OP_GETATTR,
  OP_SETATTR,
  OP_READLINK,
  OP_MKNOD,
  OP_MKDIR,
  OP_UNLINK,
  OP_RMDIR,
  OP_SYMLINK,
  OP_RENAME,
  OP_RENAME_NOREPLACE,
  OP_RENAME_REFUSED,
  OP_LINK,
  OP_OPEN,
  OP_READ,
  OP_WRITE,
  OP_FLUSH,
  OP_RELEASE,
  OP_FSYNC,
  OP_OPENDIR,
  OP_READDIR,
  OP_READDIRPLUS,
  OP_RELEASEDIR,
  OP_FSYNCDIR,
  OP_STATFS,
  OP_ACCESS,
  OP_CREATE,
  OP_COUNT
};

static const char* const op_names[OP_COUNT] = {
    "lookup",  "forget",      "getattr",    "setattr",  "readlink",         "mknod",          "mkdir",
    "unlink",  "rmdir",       "symlink",    "rename",   "rename_noreplace", "rename_refused", "link",
    "open",    "read",        "write",      "flush",    "release",          "fsync",          "opendir",
    "readdir", "readdirplus", "releasedir", "fsyncdir", "statfs",           "access",         "create",
};

static atomic_ulong counts[OP_COUNT];
static atomic_uint delay_us;

static void pause_for_delay(void) {
  const unsigned us = atomic_load(&delay_us);
  if (us == 0) return;
  struct timespec t = {.tv_sec = us / 1000000, .tv_nsec = (long)(us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// What every request does first: it is counted, then it waits the delay.
static void begin(enum op kind) {
  atomic_fetch_add(&counts[kind], 1);
  pause_for_delay();
}

// ---- Held requests ----

enum hold_kind { HOLD_RENAME, HOLD_UNLINK, HOLD_RMDIR, HOLD_STAT, HOLD_READDIR, HOLD_KINDS };
static const char* const hold_names[HOLD_KINDS] = {"rename", "unlink", "rmdir", "stat", "readdir"};

struct hold {
  enum hold_kind kind;
  char* name;  // NULL: any name (listings only)
};

#define MAX_HOLDS 64
static pthread_mutex_t hold_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t hold_released = PTHREAD_COND_INITIALIZER;
static struct hold holds[MAX_HOLDS];
static int hold_count;
static unsigned long release_generation;
static int held_now;
static int shutting_down;

static void unlock_hold_lock(void* unused) {
  (void)unused;
  pthread_mutex_unlock(&hold_lock);
}

// Waits while a block set for `kind` matches `name`, until a release.
static void hold_if_blocked(enum hold_kind kind, const char* name) {
  pthread_mutex_lock(&hold_lock);
  pthread_cleanup_push(unlock_hold_lock, NULL);
  int match = 0;
  for (int i = 0; i < hold_count && !match; i++)
    match = holds[i].kind == kind && (!holds[i].name || (name && strcmp(holds[i].name, name) == 0));
  if (match && !shutting_down) {
    const unsigned long generation = release_generation;
    held_now++;
    while (generation == release_generation) pthread_cond_wait(&hold_released, &hold_lock);
    held_now--;
  }
  pthread_cleanup_pop(1);
}

static void release_all(void) {
  pthread_mutex_lock(&hold_lock);
  for (int i = 0; i < hold_count; i++) free(holds[i].name);
  hold_count = 0;
  release_generation++;
  pthread_cond_broadcast(&hold_released);
  pthread_mutex_unlock(&hold_lock);
}

static int add_hold(enum hold_kind kind, const char* name) {
  pthread_mutex_lock(&hold_lock);
  int ok = hold_count < MAX_HOLDS;
  if (ok) {
    holds[hold_count].kind = kind;
    holds[hold_count].name = name ? strdup(name) : NULL;
    hold_count++;
  }
  pthread_mutex_unlock(&hold_lock);
  return ok;
}

// ---- Inodes ----
// Each inode the kernel knows is an O_PATH descriptor of the backing file,
// found again by its device and inode number, so that renames in the
// backing folder need no bookkeeping. The last name it was looked up or
// renamed by is kept for the status blocks, whose getattr carries no name.

struct node {
  struct node* next;
  int fd;
  dev_t dev;
  ino_t ino;
  uint64_t nlookup;
  char* name;
};

#define NODE_BUCKETS 4096
static pthread_mutex_t node_lock = PTHREAD_MUTEX_INITIALIZER;
static struct node* node_table[NODE_BUCKETS];
static struct node root;

static struct node* node_of(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &root : (struct node*)(uintptr_t)ino;
}

static size_t bucket_of(dev_t dev, ino_t ino) { return (size_t)((ino * 31u) ^ dev) % NODE_BUCKETS; }

// The node's last name, copied (the caller frees it), or NULL for the root.
static char* name_of(struct node* n) {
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

static struct node* find_node(dev_t dev, ino_t ino) {
  for (struct node* n = node_table[bucket_of(dev, ino)]; n; n = n->next)
    if (n->dev == dev && n->ino == ino) return n;
  return NULL;
}

static void proc_path(char* out, size_t size, int fd) { snprintf(out, size, "/proc/self/fd/%d", fd); }

static int stat_node_fd(int fd, struct stat* st) {
  return fstatat(fd, "", st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

// Looks `name` up in `parent` and gives the kernel a reference to it.
// Returns 0 or an errno value.
static int look_up(struct node* parent, const char* name, struct fuse_entry_param* e) {
  memset(e, 0, sizeof *e);
  e->attr_timeout = opt.attr_timeout;
  e->entry_timeout = opt.entry_timeout;
  const int fd = openat(parent->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (stat_node_fd(fd, &e->attr) != 0) {
    const int err = errno;
    close(fd);
    return err;
  }
  pthread_mutex_lock(&node_lock);
  struct node* n = find_node(e->attr.st_dev, e->attr.st_ino);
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
    const size_t b = bucket_of(n->dev, n->ino);
    n->next = node_table[b];
    node_table[b] = n;
  }
  n->nlookup++;
  set_name(n, name);
  pthread_mutex_unlock(&node_lock);
  e->ino = (uintptr_t)n;
  return 0;
}

static void forget_node(struct node* n, uint64_t nlookup) {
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

// After a rename the file that now has `name` in `parent` keeps that name.
static void rename_node(struct node* parent, const char* name) {
  struct stat st;
  if (fstatat(parent->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  pthread_mutex_lock(&node_lock);
  struct node* n = find_node(st.st_dev, st.st_ino);
  if (n) set_name(n, name);
  pthread_mutex_unlock(&node_lock);
}

// A file made through the mount belongs to the user who made it, as on a
// local file system, although the daemon makes it as root.
static void give_to_caller(fuse_req_t req, struct node* parent, const char* name) {
  if (geteuid() != 0) return;
  const struct fuse_ctx* ctx = fuse_req_ctx(req);
  if (fchownat(parent->fd, name, ctx->uid, ctx->gid, AT_SYMLINK_NOFOLLOW) != 0) {
    // The file is there all the same; its owner stays root.
  }
}

static void reply_entry_or_error(fuse_req_t req, struct node* parent, const char* name) {
  struct fuse_entry_param e;
  const int err = look_up(parent, name, &e);
  if (err)
    fuse_reply_err(req, err);
  else
    fuse_reply_entry(req, &e);
}

// ---- Requests ----

static void sf_init(void* userdata, struct fuse_conn_info* conn) {
  (void)userdata;
  conn->want &=
      ~(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE | FUSE_CAP_WRITEBACK_CACHE);
  if (!opt.serial_dirops && (conn->capable & FUSE_CAP_PARALLEL_DIROPS))
    conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  if (opt.untyped) conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
}

static void sf_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  begin(OP_LOOKUP);
  hold_if_blocked(HOLD_STAT, name);
  reply_entry_or_error(req, node_of(parent), name);
}

static void sf_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  // A forget gets no answer, so the kernel never waits for it: no delay.
  atomic_fetch_add(&counts[OP_FORGET], 1);
  forget_node(node_of(ino), nlookup);
  fuse_reply_none(req);
}

static void sf_forget_multi(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  atomic_fetch_add(&counts[OP_FORGET], count);
  for (size_t i = 0; i < count; i++) forget_node(node_of(forgets[i].ino), forgets[i].nlookup);
  fuse_reply_none(req);
}

static void sf_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)fi;
  begin(OP_GETATTR);
  struct node* n = node_of(ino);
  char* name = name_of(n);
  hold_if_blocked(HOLD_STAT, name);
  free(name);
  struct stat st;
  if (stat_node_fd(n->fd, &st) != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_attr(req, &st, opt.attr_timeout);
}

static void sf_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid,
                       struct fuse_file_info* fi) {
  begin(OP_SETATTR);
  struct node* n = node_of(ino);
  const int fd = fi ? (int)fi->fh : -1;
  char path[64];
  proc_path(path, sizeof path, n->fd);
  int res = 0;
  if (valid & FUSE_SET_ATTR_MODE) res = fd >= 0 ? fchmod(fd, attr->st_mode) : chmod(path, attr->st_mode);
  if (res == 0 && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    const uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : (uid_t)-1;
    const gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : (gid_t)-1;
    res = fchownat(n->fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  }
  if (res == 0 && (valid & FUSE_SET_ATTR_SIZE))
    res = fd >= 0 ? ftruncate(fd, attr->st_size) : truncate(path, attr->st_size);
  if (res == 0 && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    struct timespec tv[2] = {{.tv_nsec = UTIME_OMIT}, {.tv_nsec = UTIME_OMIT}};
    if (valid & FUSE_SET_ATTR_ATIME_NOW)
      tv[0].tv_nsec = UTIME_NOW;
    else if (valid & FUSE_SET_ATTR_ATIME)
      tv[0] = attr->st_atim;
    if (valid & FUSE_SET_ATTR_MTIME_NOW)
      tv[1].tv_nsec = UTIME_NOW;
    else if (valid & FUSE_SET_ATTR_MTIME)
      tv[1] = attr->st_mtim;
    res = fd >= 0 ? futimens(fd, tv) : utimensat(AT_FDCWD, path, tv, 0);
  }
  if (res != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  struct stat st;
  if (stat_node_fd(n->fd, &st) != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_attr(req, &st, opt.attr_timeout);
}

static void sf_readlink(fuse_req_t req, fuse_ino_t ino) {
  begin(OP_READLINK);
  char target[PATH_MAX + 1];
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
  if (mknodat(p->fd, name, mode, rdev) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  give_to_caller(req, p, name);
  reply_entry_or_error(req, p, name);
}

static void sf_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  begin(OP_MKDIR);
  struct node* p = node_of(parent);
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
  if (linkat(node_of(ino)->fd, "", p->fd, newname, AT_EMPTY_PATH) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry_or_error(req, p, newname);
}

static void sf_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  begin(OP_UNLINK);
  hold_if_blocked(HOLD_UNLINK, name);
  fuse_reply_err(req, unlinkat(node_of(parent)->fd, name, 0) == 0 ? 0 : errno);
}

static void sf_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  begin(OP_RMDIR);
  hold_if_blocked(HOLD_RMDIR, name);
  fuse_reply_err(req, unlinkat(node_of(parent)->fd, name, AT_REMOVEDIR) == 0 ? 0 : errno);
}

static void sf_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
                      const char* newname, unsigned int flags) {
  begin(OP_RENAME);
  if (flags & RENAME_NOREPLACE) atomic_fetch_add(&counts[OP_RENAME_NOREPLACE], 1);
  hold_if_blocked(HOLD_RENAME, name);
  if (opt.refuse_noreplace && (flags & RENAME_NOREPLACE)) {
    atomic_fetch_add(&counts[OP_RENAME_REFUSED], 1);
    fuse_reply_err(req, EINVAL);
    return;
  }
  struct node* from = node_of(parent);
  struct node* to = node_of(newparent);
  if (renameat2(from->fd, name, to->fd, newname, flags) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  rename_node(to, newname);
  if (flags & RENAME_EXCHANGE) rename_node(from, name);
  fuse_reply_err(req, 0);
}

static void sf_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  begin(OP_OPEN);
  char path[64];
  proc_path(path, sizeof path, node_of(ino)->fd);
  const int fd = open(path, (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = (uint64_t)fd;
  fuse_reply_open(req, fi);
}

static void sf_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                      struct fuse_file_info* fi) {
  begin(OP_CREATE);
  struct node* p = node_of(parent);
  const int fd = openat(p->fd, name, (fi->flags | O_CREAT) & ~O_NOFOLLOW, mode);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  give_to_caller(req, p, name);
  struct fuse_entry_param e;
  const int err = look_up(p, name, &e);
  if (err) {
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  fi->fh = (uint64_t)fd;
  fuse_reply_create(req, &e, fi);
}

static void sf_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_READ);
  char* buf = malloc(size ? size : 1);
  if (!buf) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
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
  struct dirent* pending;
  off_t offset;
  char* name;  // the folder's name, for the listing block
};

static void sf_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  begin(OP_OPENDIR);
  struct node* n = node_of(ino);
  struct open_dir* d = calloc(1, sizeof *d);
  if (!d) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  const int fd = openat(n->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  d->dir = fd >= 0 ? fdopendir(fd) : NULL;
  if (!d->dir) {
    const int err = errno;
    if (fd >= 0) close(fd);
    free(d);
    fuse_reply_err(req, err);
    return;
  }
  d->name = name_of(n);
  fi->fh = (uintptr_t)d;
  fuse_reply_open(req, fi);
}

static int is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

static void list_folder(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info* fi,
                        int plus) {
  struct open_dir* d = (struct open_dir*)(uintptr_t)fi->fh;
  struct node* folder = node_of(ino);
  // The listing block holds every request after the first chunk, so the
  // caller has had a reply and must come back for the rest.
  if (offset != 0) hold_if_blocked(HOLD_READDIR, d->name);
  char* buf = calloc(1, size);
  if (!buf) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  if (offset != d->offset) {
    seekdir(d->dir, offset);
    d->pending = NULL;
    d->offset = offset;
  }
  size_t used = 0;
  int err = 0;
  for (;;) {
    if (!d->pending) {
      errno = 0;
      d->pending = readdir(d->dir);
      if (!d->pending) {
        err = errno;
        break;
      }
    }
    const struct dirent* entry = d->pending;
    const off_t next = entry->d_off;
    size_t entry_size;
    if (plus) {
      struct fuse_entry_param e;
      memset(&e, 0, sizeof e);
      int looked_up = 0;
      if (is_dot_or_dotdot(entry->d_name)) {
        e.attr.st_ino = entry->d_ino;
        e.attr.st_mode = (mode_t)entry->d_type << 12;
      } else {
        err = look_up(folder, entry->d_name, &e);
        if (err) break;
        looked_up = 1;
      }
      entry_size = fuse_add_direntry_plus(req, buf + used, size - used, entry->d_name, &e, next);
      if (entry_size > size - used) {
        if (looked_up) forget_node(node_of(e.ino), 1);
        break;
      }
    } else {
      struct stat st;
      memset(&st, 0, sizeof st);
      st.st_ino = entry->d_ino;
      if (!opt.untyped) st.st_mode = (mode_t)entry->d_type << 12;
      entry_size = fuse_add_direntry(req, buf + used, size - used, entry->d_name, &st, next);
      if (entry_size > size - used) break;
    }
    used += entry_size;
    d->pending = NULL;
    d->offset = next;
  }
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
  closedir(d->dir);
  free(d->name);
  free(d);
  fuse_reply_err(req, 0);
}

static void sf_fsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync, struct fuse_file_info* fi) {
  (void)ino;
  begin(OP_FSYNCDIR);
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
  proc_path(path, sizeof path, node_of(ino)->fd);
  fuse_reply_err(req, faccessat(AT_FDCWD, path, mask, 0) == 0 ? 0 : errno);
}

static const struct fuse_lowlevel_ops operations = {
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

static void on_connection_end(void);

// ---- The device hooks ----
// Reads and writes /dev/fuse as libfuse would, but remembers the INIT
// request and sets the init reply's flags on its way out.

static atomic_ulong init_unique;
static atomic_int init_pending;

static ssize_t device_read(int fd, void* buf, size_t len, void* userdata) {
  (void)userdata;
  const ssize_t got = read(fd, buf, len);
  if (got < 0 && errno == ENODEV) {
    // The connection has ended (unmounted or aborted): let the held
    // requests go, or the session could not wait for its threads.
    const int saved = errno;
    on_connection_end();
    errno = saved;
  }
  if (got >= (ssize_t)sizeof(struct fuse_in_header)) {
    const struct fuse_in_header* in = buf;
    if (in->opcode == FUSE_INIT) {
      atomic_store(&init_unique, in->unique);
      atomic_store(&init_pending, 1);
    }
  }
  return got;
}

static ssize_t device_writev(int fd, struct iovec* iov, int count, void* userdata) {
  (void)userdata;
  if (atomic_load(&init_pending) && count >= 2 && iov[0].iov_len == sizeof(struct fuse_out_header) &&
      iov[1].iov_len >= offsetof(struct fuse_init_out, max_background)) {
    const struct fuse_out_header* out = iov[0].iov_base;
    if (out->unique == atomic_load(&init_unique)) {
      atomic_store(&init_pending, 0);
      if (out->error == 0) {
        struct fuse_init_out* init = iov[1].iov_base;
        if (!opt.serial_dirops) init->flags |= FUSE_PARALLEL_DIROPS;
        if (opt.untyped) init->flags &= ~(FUSE_DO_READDIRPLUS | FUSE_READDIRPLUS_AUTO);
      }
    }
  }
  return writev(fd, iov, count);
}

static const struct fuse_custom_io device_io = {.writev = device_writev, .read = device_read};

// ---- The control socket ----

static struct fuse_session* session;
static int stop_pipe[2] = {-1, -1};
static int control_fd = -1;

static void on_stop_signal(int sig) {
  (void)sig;
  if (session) fuse_session_exit(session);
  const char byte = 's';
  if (write(stop_pipe[1], &byte, 1) < 0) {
    // The pipe is full: a stop is on its way already.
  }
}

static void on_connection_end(void) { on_stop_signal(0); }

static void answer(int fd, const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (len < 0) len = 0;
  if (len > (int)sizeof line - 2) len = (int)sizeof line - 2;
  line[len++] = '\n';
  for (int done = 0; done < len;) {
    const ssize_t put = send(fd, line + done, (size_t)(len - done), MSG_NOSIGNAL);
    if (put <= 0) return;
    done += (int)put;
  }
}

static void run_command(int fd, char* line) {
  char* rest = NULL;
  const char* word = strtok_r(line, " \t", &rest);
  if (!word) {
    answer(fd, "error empty command");
  } else if (strcmp(word, "ping") == 0) {
    answer(fd, "ok");
  } else if (strcmp(word, "delay") == 0) {
    const char* value = strtok_r(NULL, " \t", &rest);
    char* end = NULL;
    const unsigned long us = value ? strtoul(value, &end, 10) : 0;
    if (!value || *end || us > 60000000ul) {
      answer(fd, "error delay needs microseconds (at most 60000000)");
      return;
    }
    atomic_store(&delay_us, (unsigned)us);
    answer(fd, "ok");
  } else if (strcmp(word, "block") == 0) {
    const char* kind_word = strtok_r(NULL, " \t", &rest);
    // The name is the rest of the line, spaces and all.
    const char* name = rest && *rest ? rest : NULL;
    int kind = -1;
    for (int k = 0; kind_word && k < HOLD_KINDS; k++)
      if (strcmp(kind_word, hold_names[k]) == 0) kind = k;
    if (kind < 0) {
      answer(fd, "error block needs rename, unlink, rmdir, stat or readdir");
    } else if (!name && kind != HOLD_READDIR) {
      answer(fd, "error block %s needs a name", kind_word);
    } else if (!add_hold((enum hold_kind)kind, name)) {
      answer(fd, "error too many blocks");
    } else {
      answer(fd, "ok");
    }
  } else if (strcmp(word, "release") == 0) {
    release_all();
    answer(fd, "ok");
  } else if (strcmp(word, "blocked") == 0) {
    pthread_mutex_lock(&hold_lock);
    const int n = held_now;
    pthread_mutex_unlock(&hold_lock);
    answer(fd, "%d", n);
  } else if (strcmp(word, "counts") == 0) {
    char text[2000];
    size_t used = 0;
    for (int k = 0; k < OP_COUNT && used < sizeof text; k++)
      used += (size_t)snprintf(text + used, sizeof text - used, "%s%s=%lu", k ? " " : "", op_names[k],
                               atomic_load(&counts[k]));
    answer(fd, "%s", text);
  } else if (strcmp(word, "reset") == 0) {
    for (int k = 0; k < OP_COUNT; k++) atomic_store(&counts[k], 0);
    answer(fd, "ok");
  } else {
    answer(fd, "error unknown command '%s'", word);
  }
}

// One connection: commands until the peer closes it.
static void* serve_client(void* arg) {
  const int fd = (int)(intptr_t)arg;
  char buf[4096];
  size_t used = 0;
  for (;;) {
    const ssize_t got = recv(fd, buf + used, sizeof buf - 1 - used, 0);
    if (got <= 0) break;
    used += (size_t)got;
    char* start = buf;
    char* newline;
    while ((newline = memchr(start, '\n', used - (size_t)(start - buf)))) {
      *newline = '\0';
      if (newline > start && newline[-1] == '\r') newline[-1] = '\0';
      run_command(fd, start);
      start = newline + 1;
    }
    used -= (size_t)(start - buf);
    memmove(buf, start, used);
    if (used == sizeof buf - 1) {
      answer(fd, "error line too long");
      used = 0;
    }
  }
  close(fd);
  return NULL;
}

static void* serve_control(void* unused) {
  (void)unused;
  struct pollfd fds[2] = {{.fd = stop_pipe[0], .events = POLLIN}, {.fd = control_fd, .events = POLLIN}};
  const nfds_t nfds = control_fd >= 0 ? 2 : 1;
  for (;;) {
    if (poll(fds, nfds, -1) < 0) continue;
    if (fds[0].revents) {
      // Stopping: nothing may stay held, or the session could not end.
      pthread_mutex_lock(&hold_lock);
      shutting_down = 1;
      pthread_mutex_unlock(&hold_lock);
      release_all();
      return NULL;
    }
    if (nfds > 1 && (fds[1].revents & POLLIN)) {
      const int client = accept4(control_fd, NULL, NULL, SOCK_CLOEXEC);
      if (client < 0) continue;
      pthread_t thread;
      if (pthread_create(&thread, NULL, serve_client, (void*)(intptr_t)client) == 0)
        pthread_detach(thread);
      else
        close(client);
    }
  }
}

// Whether `path` is `folder` or lies under it, both resolved.
static int is_inside(const char* path, const char* folder) {
  char resolved_folder[PATH_MAX];
  if (!realpath(folder, resolved_folder)) return 0;
  const size_t len = strlen(resolved_folder);
  return strncmp(path, resolved_folder, len) == 0 && (path[len] == '/' || path[len] == '\0');
}

static int open_control_socket(const char* path) {
  // The socket's folder, resolved, decides where it really is.
  char* copy = strdup(path);
  char* slash = copy ? strrchr(copy, '/') : NULL;
  char resolved[PATH_MAX];
  const char* folder = slash ? (slash == copy ? "/" : (*slash = '\0', copy)) : ".";
  const int located = realpath(folder, resolved) != NULL;
  free(copy);
  if (!located) {
    fprintf(stderr, "qm-slowfs: no folder for the control socket %s: %s\n", path, strerror(errno));
    return -1;
  }
  if (is_inside(resolved, opt.backing) || is_inside(resolved, opt.mountpoint)) {
    fprintf(stderr, "qm-slowfs: the control socket must lie outside the backing folder and the mount\n");
    return -1;
  }
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (strlen(path) >= sizeof addr.sun_path) {
    fprintf(stderr, "qm-slowfs: control socket path too long: %s\n", path);
    return -1;
  }
  strcpy(addr.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  unlink(path);
  if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 16) != 0) {
    fprintf(stderr, "qm-slowfs: control socket %s: %s\n", path, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// ---- Start ----

static void raise_file_limit(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int main(int argc, char** argv) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &opt, option_spec, take_argument) != 0) {
    usage(stderr);
    return 2;
  }
  if (opt.help) {
    usage(stdout);
    return 0;
  }
  if (!opt.backing || !opt.mountpoint) {
    usage(stderr);
    return 2;
  }
  if (opt.threads < 2) opt.threads = 2;
  atomic_store(&delay_us, opt.delay_us);
  // The kernel has applied the caller's umask to every mode it sends.
  umask(0);
  raise_file_limit();

  root.fd = open(opt.backing, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (root.fd < 0 || stat_node_fd(root.fd, &st) != 0) {
    fprintf(stderr, "qm-slowfs: backing folder %s: %s\n", opt.backing, strerror(errno));
    return 1;
  }
  root.dev = st.st_dev;
  root.ino = st.st_ino;
  root.nlookup = 2;

  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  if (opt.control && (control_fd = open_control_socket(opt.control)) < 0) return 1;

  fuse_opt_add_arg(&args, "-oallow_other,default_permissions,fsname=qm-slowfs,subtype=qm-slowfs");
  session = fuse_session_new(&args, &operations, sizeof operations, NULL);
  if (!session) return 1;

  struct sigaction stop = {.sa_handler = on_stop_signal};
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, NULL);
  sigaction(SIGINT, &stop, NULL);
  sigaction(SIGHUP, &stop, NULL);
  signal(SIGPIPE, SIG_IGN);

  int status = 1;
  if (fuse_session_mount(session, opt.mountpoint) != 0) goto destroy;
  if (fuse_session_custom_io(session, &device_io, fuse_session_fd(session)) != 0) {
    fprintf(stderr, "qm-slowfs: could not install the device hooks\n");
    goto unmount;
  }

  // The control thread and its clients leave the stop signals to the main
  // thread, whose wait in the session loop they interrupt.
  sigset_t stops, old;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  pthread_t control_thread;
  const int control_started = pthread_create(&control_thread, NULL, serve_control, NULL) == 0;
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  if (!control_started) goto unmount;

  struct fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(loop, opt.threads);
  fuse_loop_cfg_set_idle_threads(loop, opt.threads);
  status = fuse_session_loop_mt(session, loop) == 0 ? 0 : 1;
  fuse_loop_cfg_destroy(loop);

  on_stop_signal(0);
  pthread_join(control_thread, NULL);
unmount:
  fuse_session_unmount(session);
destroy:
  fuse_session_destroy(session);
  if (control_fd >= 0) {
    close(control_fd);
    unlink(opt.control);
  }
  fuse_opt_free_args(&args);
  return status;
}
