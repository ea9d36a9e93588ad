// SPDX-License-Identifier: MIT
// qm-slowfs's run-time control: the counters of the requests received, the
// delay of every request, the blocks that hold named requests until a
// release, and the Unix socket that takes the commands that set them.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "slowfs.h"

// ---- Counters and the delay ----

static const char* const op_names[OP_COUNT] = {
    "lookup",  "forget",      "getattr",    "setattr",  "readlink",         "mknod",          "mkdir",
    "unlink",  "rmdir",       "symlink",    "rename",   "rename_noreplace", "rename_refused", "link",
    "open",    "read",        "write",      "flush",    "release",          "fsync",          "opendir",
    "readdir", "readdirplus", "releasedir", "fsyncdir", "statfs",           "access",         "create",
};

// Indexed by enum op, like op_names. The counters are atomic, so requests on several threads can
// count without a lock.
static atomic_ulong counts[OP_COUNT];
static atomic_uint delay_us;

void set_delay(unsigned us) { atomic_store(&delay_us, us); }

// n is above 1 when one message carries several requests, as in sf_forget_multi.
void count(enum op kind, unsigned long n) { atomic_fetch_add(&counts[kind], n); }

void begin(enum op kind) {
  count(kind, 1);
  const unsigned us = atomic_load(&delay_us);
  if (us == 0) return;
  // 2500000 microseconds become 2 seconds and 500000 * 1000 = 500000000 nanoseconds, below the
  // full second that nanosleep would reject.
  struct timespec t = {.tv_sec = us / 1000000, .tv_nsec = (long)(us % 1000000) * 1000};
  // nanosleep writes the time left back into t, so a signal neither cuts the delay short nor
  // starts it again.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// ---- Held requests ----

static const char* const hold_names[HOLD_KINDS] = {"rename", "unlink",  "rmdir",
                                                   "stat",   "readdir", "readdir-first"};

struct hold {
  enum hold_kind kind;
  char* name;  // NULL: any name (listings only)
};

#define MAX_HOLDS 64
// Guards the table of holds, its count, the generation, held_now and shutting_down; hold_released
// is waited on with it.
static pthread_mutex_t hold_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t hold_released = PTHREAD_COND_INITIALIZER;
static struct hold holds[MAX_HOLDS];
static int hold_count;
// Goes up by one at each release. A waiting request compares it with the value it saw on arrival,
// so it needs no link to the entry in holds that stopped it, which the release frees.
static unsigned long release_generation;
static int held_now;
static int shutting_down;

static void unlock_hold_lock(void* unused) {
  (void)unused;
  pthread_mutex_unlock(&hold_lock);
}

// Waits here while a block of this kind matches the name. A NULL name matches only a block without
// a name. Requests call this after begin and before they touch the backing file, so a held request
// has changed nothing yet.
void hold_if_blocked(enum hold_kind kind, const char* name) {
  pthread_mutex_lock(&hold_lock);
  // pthread_cond_wait is a cancellation point and takes the mutex again before a cancelled thread
  // unwinds; without this handler the mutex would stay locked for good.
  pthread_cleanup_push(unlock_hold_lock, NULL);
  int match = 0;
  for (int i = 0; i < hold_count && !match; i++)
    match = holds[i].kind == kind && (!holds[i].name || (name && strcmp(holds[i].name, name) == 0));
  if (match && !shutting_down) {
    // The generation, not hold_count, decides when to go on. If it was 3 on arrival and a release
    // makes it 4, the request leaves even when a new block for the same name is added before this
    // thread wakes.
    const unsigned long generation = release_generation;
    held_now++;
    while (generation == release_generation) pthread_cond_wait(&hold_released, &hold_lock);
    held_now--;
  }
  // The argument 1 runs the handler on the normal path too, and this is where the mutex is
  // unlocked.
  pthread_cleanup_pop(1);
}

// Drops every block and wakes every waiter in one locked step, so a request either sees the blocks
// and is woken, or arrives later and finds none.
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
    // The name points into the client's line buffer, which the next command overwrites, so the
    // table keeps a copy that release_all frees.
    holds[hold_count].name = name ? strdup(name) : NULL;
    hold_count++;
  }
  pthread_mutex_unlock(&hold_lock);
  return ok;
}

// ---- Commands ----

static void answer(int fd, const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (len < 0) len = 0;
  // A longer text was cut by vsnprintf to 2046 characters; len is brought back to that, which
  // leaves index 2046 for the newline.
  if (len > (int)sizeof line - 2) len = (int)sizeof line - 2;
  line[len++] = '\n';
  for (int done = 0; done < len;) {
    // send may take only part of the line, so the loop goes on from done. MSG_NOSIGNAL turns a
    // closed peer into an error here instead of a SIGPIPE that would end the process.
    const ssize_t put = send(fd, line + done, (size_t)(len - done), MSG_NOSIGNAL);
    if (put <= 0) return;
    done += (int)put;
  }
}

// Each command gets the rest of its line after the command word.
static void command_ping(int fd, char* rest) {
  (void)rest;
  answer(fd, "ok");
}

static void command_delay(int fd, char* rest) {
  char* end = NULL;
  const unsigned long us = strtoul(rest, &end, 10);
  // Refuses an empty argument (end has not moved), trailing characters as in "5ms", and more than
  // a minute. The limit also keeps the value within unsigned for the cast.
  if (end == rest || *end || us > 60000000ul) {
    answer(fd, "error delay needs microseconds (at most 60000000)");
    return;
  }
  set_delay((unsigned)us);
  answer(fd, "ok");
}

static void command_block(int fd, char* rest) {
  // For "block rename my file", rest arrives as "rename my file"; this cuts off "rename" and
  // leaves rest at "my file".
  const char* kind_word = strtok_r(rest, " \t", &rest);
  // The name is the rest of the line, spaces and all.
  const char* name = rest && *rest ? rest : NULL;
  int kind = -1;
  for (int k = 0; kind_word && k < HOLD_KINDS; k++)
    if (strcmp(kind_word, hold_names[k]) == 0) kind = k;
  if (kind < 0)
    answer(fd, "error block needs rename, unlink, rmdir, stat, readdir or readdir-first");
  else if (!name && kind != HOLD_READDIR && kind != HOLD_READDIR_FIRST)
    answer(fd, "error block %s needs a name", kind_word);
  else if (!add_hold((enum hold_kind)kind, name))
    answer(fd, "error too many blocks");
  else
    answer(fd, "ok");
}

static void command_release(int fd, char* rest) {
  (void)rest;
  release_all();
  answer(fd, "ok");
}

static void command_blocked(int fd, char* rest) {
  (void)rest;
  pthread_mutex_lock(&hold_lock);
  // Counts requests waiting at this moment, not blocks set, so a caller can poll until its request
  // has really reached the block.
  const int n = held_now;
  pthread_mutex_unlock(&hold_lock);
  answer(fd, "%d", n);
}

static void command_counts(int fd, char* rest) {
  (void)rest;
  char text[2000];
  size_t used = 0;
  // snprintf returns the length it wanted, so used can pass the end of text after a cut; the loop
  // condition then stops before the size left would wrap around.
  for (int k = 0; k < OP_COUNT && used < sizeof text; k++)
    used += (size_t)snprintf(text + used, sizeof text - used, "%s%s=%lu", k ? " " : "", op_names[k],
                             atomic_load(&counts[k]));
  answer(fd, "%s", text);
}

static void command_reset(int fd, char* rest) {
  (void)rest;
  // Each counter is cleared on its own, so a request running meanwhile may be counted before or
  // after its counter is cleared.
  for (int k = 0; k < OP_COUNT; k++) atomic_store(&counts[k], 0);
  answer(fd, "ok");
}

// run_command compares whole words, case included. A new command needs a handler and a row here.
static const struct {
  const char* word;
  void (*run)(int fd, char* rest);
} commands[] = {
    {"ping", command_ping},       {"delay", command_delay},     {"block", command_block},
    {"release", command_release}, {"blocked", command_blocked}, {"counts", command_counts},
    {"reset", command_reset},
};

static void run_command(int fd, char* line) {
  char* rest = NULL;
  const char* word = strtok_r(line, " \t", &rest);
  if (!word) {
    answer(fd, "error empty command");
    return;
  }
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++) {
    if (strcmp(word, commands[i].word) == 0) {
      commands[i].run(fd, rest ? rest : (char*)"");
      return;
    }
  }
  answer(fd, "error unknown command '%s'", word);
}

// ---- The socket ----

static int control_fd = -1;
static char* control_path;
static int stop_pipe[2] = {-1, -1};
static pthread_t control_thread;
static int control_running;

// One connection: commands until the peer closes it.
static void* serve_client(void* arg) {
  // The descriptor travels in the pointer itself, so there is no memory to hand over or free.
  const int fd = (int)(intptr_t)arg;
  char buf[4096];
  size_t used = 0;
  for (;;) {
    const ssize_t got = recv(fd, buf + used, sizeof buf - 1 - used, 0);
    if (got <= 0) break;
    used += (size_t)got;
    char* start = buf;
    char* newline;
    // One recv may bring several commands or part of one. After "ping\nrel", ping runs and the 3
    // bytes "rel" move to the front of buf to wait for the rest.
    while ((newline = memchr(start, '\n', used - (size_t)(start - buf)))) {
      *newline = '\0';
      // The check against start keeps an empty line from looking at the byte before it.
      if (newline > start && newline[-1] == '\r') newline[-1] = '\0';
      run_command(fd, start);
      start = newline + 1;
    }
    used -= (size_t)(start - buf);
    memmove(buf, start, used);
    // A full buffer without a newline must be emptied: the next recv would ask for 0 bytes, get 0
    // and look like a closed connection.
    if (used == sizeof buf - 1) {
      answer(fd, "error line too long");
      used = 0;
    }
  }
  close(fd);
  return NULL;
}

static void accept_client(void) {
  const int client = accept4(control_fd, NULL, NULL, SOCK_CLOEXEC);
  if (client < 0) return;
  pthread_t thread;
  if (pthread_create(&thread, NULL, serve_client, (void*)(intptr_t)client) == 0)
    pthread_detach(thread);
  else
    close(client);
}

static void* serve_control(void* unused) {
  (void)unused;
  struct pollfd fds[2] = {{.fd = stop_pipe[0], .events = POLLIN}, {.fd = control_fd, .events = POLLIN}};
  // Without a socket the thread still runs and waits for the stop byte alone.
  const nfds_t nfds = control_fd >= 0 ? 2 : 1;
  for (;;) {
    if (poll(fds, nfds, -1) < 0) continue;
    if (fds[0].revents) {
      // Stopping: nothing may stay held, or the session could not end.
      pthread_mutex_lock(&hold_lock);
      // Set before release_all, so that a block added by a client after the release can no longer
      // hold a request.
      shutting_down = 1;
      pthread_mutex_unlock(&hold_lock);
      release_all();
      return NULL;
    }
    if (nfds > 1 && (fds[1].revents & POLLIN)) accept_client();
  }
}

// Whether the resolved `path` is `folder` or lies under it.
static int is_inside(const char* path, const char* folder) {
  char resolved_folder[PATH_MAX];
  if (!realpath(folder, resolved_folder)) return 0;
  const size_t len = strlen(resolved_folder);
  // The character after the prefix must end a path component: "/srv/ab" begins with "/srv/a" but
  // is not inside it.
  return strncmp(path, resolved_folder, len) == 0 && (path[len] == '/' || path[len] == '\0');
}

// Whether the socket's folder, resolved, is outside the mount's tree.
static int outside_the_mount(const char* path) {
  char* copy = strdup(path);
  char* slash = copy ? strrchr(copy, '/') : NULL;
  char resolved[PATH_MAX];
  // The folder of "/run/x" is "/run", of "/x" it is "/", and of a bare "x" the current folder.
  const char* folder = slash ? (slash == copy ? "/" : (*slash = '\0', copy)) : ".";
  const int located = realpath(folder, resolved) != NULL;
  free(copy);
  if (!located) {
    fprintf(stderr, "qm-slowfs: no folder for the control socket %s: %s\n", path, strerror(errno));
    return 0;
  }
  if (is_inside(resolved, opt.backing) || is_inside(resolved, opt.mountpoint)) {
    fprintf(stderr, "qm-slowfs: the control socket must lie outside the backing folder and the mount\n");
    return 0;
  }
  return 1;
}

// Must come before control_start, because the control thread reads control_fd once, when it
// begins.
int control_open(const char* path) {
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (strlen(path) >= sizeof addr.sun_path) {
    fprintf(stderr, "qm-slowfs: control socket path too long: %s\n", path);
    return -1;
  }
  if (!outside_the_mount(path)) return -1;
  strcpy(addr.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind fails on a path that exists, such as a socket left by an earlier run.
  unlink(path);
  if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 16) != 0) {
    fprintf(stderr, "qm-slowfs: control socket %s: %s\n", path, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  control_fd = fd;
  control_path = strdup(path);
  return 0;
}

int control_start(void) {
  if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  // The control threads leave the stop signals to the main thread, whose
  // wait in the session loop they interrupt.
  sigset_t stops, old;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  // A new thread inherits the mask of its creator, so the signals are blocked before
  // pthread_create and the old mask is put back after it. Client threads inherit the blocked mask
  // in turn.
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  control_running = pthread_create(&control_thread, NULL, serve_control, NULL) == 0;
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  return control_running ? 0 : -1;
}

// Does nothing but a write to a non-blocking pipe, so it neither takes a lock nor waits for the
// control thread.
void control_stop(void) {
  const char byte = 's';
  if (stop_pipe[1] >= 0 && write(stop_pipe[1], &byte, 1) < 0) {
    // The pipe is full: a stop is on its way already.
  }
}

void control_finish(void) {
  if (control_running) {
    control_stop();
    // The listening socket is closed only after the join, since the thread polls and accepts on it
    // until then.
    pthread_join(control_thread, NULL);
    control_running = 0;
  }
  if (control_fd >= 0) {
    close(control_fd);
    unlink(control_path);
    control_fd = -1;
  }
  free(control_path);
  control_path = NULL;
}
