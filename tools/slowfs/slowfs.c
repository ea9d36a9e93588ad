// SPDX-License-Identifier: MIT
// qm-slowfs: a FUSE file system for tests and benchmarks that passes every
// operation through to a backing folder, slowly and under control. It can
// wait a set time in every request, list folders without file types, refuse
// rename's RENAME_NOREPLACE as sshfs does, fold the case of names as exFAT
// and SMB shares do, hold the rename, removal, status or listing (its
// first chunk, or the rest) of one named file until told to go on, and
// count the requests it receives by kind. It is run as root (the tests and CI are) and mounts
// with allow_other and default_permissions, so that an unprivileged user can
// use the mount and the kernel checks the backing files' modes.
//
// The code: slowfs.c (options, the device hooks, start), requests.c,
// nodes.c (the inode table), folding.c (case-insensitive names) and
// control.c (counts, delay, blocks, socket).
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
//   case_insensitive    a name finds the entry that equals it with ASCII
//                       letters folded; each spelling is an inode with a
//                       number of its own, listings carry no inode numbers,
//                       link is refused with EPERM, RENAME_NOREPLACE refuses
//                       a name that finds the source itself, and a plain
//                       rename replaces another file (as an SMB share
//                       through GVfs, or exFAT through FUSE with
//                       refuse_noreplace)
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
//   block readdir-first [NAME]
//                           hold the first listing request of a listing,
//                           before any entry is sent (of the folder NAME,
//                           or of any folder): a getdents64 that waits
//                           with nothing read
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
#include <errno.h>
#include <linux/fuse.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include "slowfs.h"

// ---- Options ----

struct options opt = {.threads = 64};

#define OPTION(t, p) \
  { t, offsetof(struct options, p), 1 }
static const struct fuse_opt option_spec[] = {
    OPTION("delay=%u", delay_us),
    OPTION("untyped", untyped),
    OPTION("refuse_noreplace", refuse_noreplace),
    OPTION("case_insensitive", case_insensitive),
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
      "  -o case_insensitive  names found with ASCII letters folded, an inode\n"
      "                       for each spelling, no hard links\n"
      "  -o entry_timeout=S   seconds the kernel may keep a looked-up name (0)\n"
      "  -o attr_timeout=S    seconds the kernel may keep attributes (0)\n"
      "  -o serial_dirops     no parallel lookups or listings in one folder\n"
      "  -o threads=N         the most handler threads at once (64)\n"
      "  -o control=PATH      Unix stream socket for control commands\n"
      "\n"
      "Control commands (one per line, one line answered):\n"
      "  ping | delay US | block rename NAME | block unlink NAME |\n"
      "  block rmdir NAME | block stat NAME | block readdir [NAME] |\n"
      "  block readdir-first [NAME] | release | blocked | counts | reset\n"
      "\n"
      "block readdir holds every listing request of a folder after its first\n"
      "chunk; block readdir-first holds the first one, before any entry is sent.\n"
      "Without NAME they hold the listings of every folder. release ends every\n"
      "block and lets the held requests go on.\n",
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

// ---- Start ----

static struct fuse_session* session;

static void on_stop_signal(int sig) {
  (void)sig;
  if (session) fuse_session_exit(session);
  control_stop();
}

static void on_connection_end(void) { control_stop(); }

static void raise_file_limit(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Reads the command line into `opt`: 0 to go on, or the exit status.
static int parse_command_line(struct fuse_args* args) {
  if (fuse_opt_parse(args, &opt, option_spec, take_argument) != 0) {
    usage(stderr);
    return 2;
  }
  if (opt.help) {
    usage(stdout);
    return -1;
  }
  if (!opt.backing || !opt.mountpoint) {
    usage(stderr);
    return 2;
  }
  if (opt.threads < 2) opt.threads = 2;
  return 0;
}

static void catch_stop_signals(void) {
  struct sigaction stop = {.sa_handler = on_stop_signal};
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, NULL);
  sigaction(SIGINT, &stop, NULL);
  sigaction(SIGHUP, &stop, NULL);
  signal(SIGPIPE, SIG_IGN);
}

// Mounts, serves requests until unmounted or stopped, and unmounts.
static int serve(void) {
  if (fuse_session_mount(session, opt.mountpoint) != 0) return 1;
  int status = 1;
  if (fuse_session_custom_io(session, &device_io, fuse_session_fd(session)) != 0) {
    fprintf(stderr, "qm-slowfs: could not install the device hooks\n");
  } else if (control_start() == 0) {
    struct fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, opt.threads);
    fuse_loop_cfg_set_idle_threads(loop, opt.threads);
    status = fuse_session_loop_mt(session, loop) == 0 ? 0 : 1;
    fuse_loop_cfg_destroy(loop);
  }
  control_finish();
  fuse_session_unmount(session);
  return status;
}

int main(int argc, char** argv) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  const int parsed = parse_command_line(&args);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  set_delay(opt.delay_us);
  // The kernel has applied the caller's umask to every mode it sends.
  umask(0);
  raise_file_limit();
  const int err = set_root(opt.backing);
  if (err) {
    fprintf(stderr, "qm-slowfs: backing folder %s: %s\n", opt.backing, strerror(err));
    return 1;
  }
  if (opt.control && control_open(opt.control) != 0) return 1;

  fuse_opt_add_arg(&args, "-oallow_other,default_permissions,fsname=qm-slowfs,subtype=qm-slowfs");
  session = fuse_session_new(&args, &slowfs_operations, sizeof slowfs_operations, NULL);
  int status = 1;
  if (session) {
    catch_stop_signals();
    status = serve();
    fuse_session_destroy(session);
  }
  control_finish();
  fuse_opt_free_args(&args);
  free(opt.backing);
  free(opt.mountpoint);
  free(opt.control);
  return status;
}
