// SPDX-License-Identifier: MIT
// What the parts of qm-slowfs share: its options, the request counters and
// the delay, the held requests, the inode table, the request handlers and
// the control socket. The build defines _GNU_SOURCE and FUSE_USE_VERSION.
#pragma once

#include <fuse_lowlevel.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

// ---- Options (slowfs.c) ----

struct options {
  char* backing;
  char* mountpoint;
  char* control;
  unsigned delay_us;
  int untyped;
  int refuse_noreplace;
  int case_insensitive;
  int serial_dirops;
  unsigned threads;
  double entry_timeout;
  double attr_timeout;
  int help;
};

extern struct options opt;

// ---- Counters and the delay (control.c) ----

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

// What every request does first: it is counted, then it waits the delay.
void begin(enum op kind);
// Counts without a delay.
void count(enum op kind, unsigned long n);
void set_delay(unsigned us);

// ---- Held requests (control.c) ----

enum hold_kind {
  HOLD_RENAME,
  HOLD_UNLINK,
  HOLD_RMDIR,
  HOLD_STAT,
  HOLD_READDIR,
  HOLD_READDIR_FIRST,
  HOLD_KINDS
};

// Waits while a block set for `kind` matches `name`, until a release.
void hold_if_blocked(enum hold_kind kind, const char* name);

// ---- The control socket (control.c) ----

// Makes the socket, outside the backing folder and the mount: 0, or -1
// with the reason printed.
int control_open(const char* path);
// Starts the thread that serves the socket: 0 or -1.
int control_start(void);
// Asks that thread to let every held request go and to end; safe in a
// signal handler.
void control_stop(void);
// Waits for it, and removes the socket.
void control_finish(void);

// ---- Inodes (nodes.c) ----
// Each inode the kernel knows is an O_PATH descriptor of the backing file.

struct node {
  struct node* next;
  int fd;
  dev_t dev;
  ino_t ino;        // of the backing file
  ino_t shown_ino;  // the inode number the kernel is told
  uint64_t nlookup;
  char* name;  // the last name it was looked up or renamed by; with
               // case_insensitive, the spelling it stands for
};

// The backing folder as the root: 0, or an errno value.
int set_root(const char* backing);
struct node* node_of(fuse_ino_t ino);
// The node's last name, copied (the caller frees it), or NULL for the root.
char* name_of(struct node* n);
// Looks `name` up in `parent` and gives the kernel a reference to it:
// 0 or an errno value.
int look_up(struct node* parent, const char* name, struct fuse_entry_param* e);
void forget_node(struct node* n, uint64_t nlookup);
// After a rename the file that now has `name` in `parent` keeps that name;
// with case_insensitive, the node of the spelling `old_name` becomes the
// node of `name`.
void rename_node(struct node* parent, const char* old_name, const char* name);
int stat_node_fd(int fd, struct stat* st);
// The node's status as the kernel is told it: the backing file's, with the
// node's inode number.
int stat_node(struct node* n, struct stat* st);
// /proc/self/fd/FD, which opens the file an O_PATH descriptor stands for.
void proc_path(char* out, size_t size, int fd);

// ---- Case-insensitive names (folding.c) ----
// With the case_insensitive option a name finds the backing entry that
// equals it with ASCII letters folded, as on exFAT or an SMB share; each
// spelling is an inode of its own, with its own number, and there are no
// hard links.

// The backing name in `folder` that `name` finds, into `found` (NAME_MAX
// + 1 bytes): 0, or an errno value (ENOENT where none).
int find_spelling(int folder_fd, const char* name, char* found);
// rename(2) on such names: RENAME_NOREPLACE refuses any name that finds an
// entry, the source's own included; a plain rename replaces another file,
// and onto the source's own other spelling changes only its case. 0 or an
// errno value.
int rename_folding(struct node* from, const char* name, struct node* to, const char* newname, unsigned flags);

// ---- Requests (requests.c) ----

extern const struct fuse_lowlevel_ops slowfs_operations;
