// SPDX-License-Identifier: MIT
// qm-sftp-relay: a stand-in for ssh that the benchmark gives sshfs as its
// ssh_command. It starts the SFTP server on this machine and passes the
// bytes between the two, holding every chunk for a delay in each direction,
// so that sshfs works as over a network of that round trip. The requests
// that go to the server are counted by SFTP packet type.
//
//   qm-sftp-relay [--state FILE] [--delay-us US] --server PROGRAM [SSH ARGS...]
//
// --state names a file of struct qm_relay_state (relay_state.h) that the
// caller made: the delay is read from it for every chunk, and the counts
// go into it. Without it the delay is --delay-us. Everything from the first
// argument that is none of these (what sshfs gives ssh) is ignored.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "relay_state.h"

#define SSH_FXP_EXTENDED 200
#define CHUNK_BYTES 65536
// A direction stops reading while this much waits in it.
#define QUEUE_LIMIT (4u << 20)

static struct qm_relay_state* state;
static uint32_t fixed_delay_us;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static uint32_t delay_us(void) {
  return state ? __atomic_load_n(&state->delay_us, __ATOMIC_RELAXED) : fixed_delay_us;
}

static void add_count(uint64_t* counter) {
  if (state) __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

// ---- Counting the requests ----
// An SFTP packet is a 4-byte big-endian length, then a type byte, then
// (but for INIT) a 4-byte request id; an extended request then names
// itself as a string (4-byte length, bytes). The first bytes of each
// packet are gathered, the rest skipped.

struct parser {
  unsigned char head[80];
  size_t have;    // bytes of `head` gathered
  uint32_t size;  // the packet's length, once known
  uint64_t skip;  // bytes of the packet still to pass over
};

static uint32_t be32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static int names(const unsigned char* name, size_t len, const char* word) {
  return len == strlen(word) && memcmp(name, word, len) == 0;
}

static void count_packet(const struct parser* p) {
  if (!state || p->have < 5) return;
  const unsigned type = p->head[4];
  add_count(&state->requests[type]);
  if (type != SSH_FXP_EXTENDED) return;
  enum qm_relay_extension kind = QM_RELAY_EXT_OTHER;
  if (p->have >= 13) {
    const unsigned char* name = p->head + 13;
    size_t len = be32(p->head + 9);
    if (len > p->have - 13) len = p->have - 13;
    if (names(name, len, "posix-rename@openssh.com"))
      kind = QM_RELAY_EXT_POSIX_RENAME;
    else if (names(name, len, "hardlink@openssh.com"))
      kind = QM_RELAY_EXT_HARDLINK;
    else if (names(name, len, "statvfs@openssh.com") || names(name, len, "fstatvfs@openssh.com"))
      kind = QM_RELAY_EXT_STATVFS;
    else if (names(name, len, "fsync@openssh.com"))
      kind = QM_RELAY_EXT_FSYNC;
  }
  add_count(&state->extended[kind]);
}

static void parse(struct parser* p, const unsigned char* bytes, size_t n) {
  while (n > 0) {
    if (p->skip > 0) {
      const size_t k = n < p->skip ? n : (size_t)p->skip;
      p->skip -= k;
      bytes += k;
      n -= k;
      continue;
    }
    p->head[p->have++] = *bytes++;
    n--;
    if (p->have == 4) {
      p->size = be32(p->head);
      if (p->size == 0) p->have = 0;
      continue;
    }
    if (p->have < 4) continue;
    const size_t body = p->have - 4;
    if (body == p->size) {
      count_packet(p);
      p->have = 0;
    } else if (p->have == sizeof p->head) {
      count_packet(p);
      p->skip = p->size - body;
      p->have = 0;
    }
  }
}

// ---- The two directions ----

struct chunk {
  struct chunk* next;
  uint64_t due_ns;
  size_t size, sent;
  unsigned char data[];
};

struct lane {
  int in, out;
  int reading;  // the input is still open
  struct chunk *head, *tail;
  size_t queued;
  struct parser* parser;  // the direction to the server counts its packets
};

// Reads one chunk and queues it to go out after the delay: 0, or -1 at the
// end of the input or on an error.
static int take_in(struct lane* l) {
  struct chunk* c = malloc(sizeof *c + CHUNK_BYTES);
  if (!c) return -1;
  ssize_t got;
  do got = read(l->in, c->data, CHUNK_BYTES);
  while (got < 0 && errno == EINTR);
  if (got <= 0) {
    free(c);
    return got < 0 && errno == EAGAIN ? 0 : -1;
  }
  if (l->parser) parse(l->parser, c->data, (size_t)got);
  c->next = NULL;
  c->size = (size_t)got;
  c->sent = 0;
  c->due_ns = now_ns() + (uint64_t)delay_us() * 1000u;
  if (l->tail)
    l->tail->next = c;
  else
    l->head = c;
  l->tail = c;
  l->queued += c->size;
  return 0;
}

// Writes what is due: 0, or -1 when the other side has gone.
static int give_out(struct lane* l, uint64_t now) {
  while (l->head && l->head->due_ns <= now) {
    struct chunk* c = l->head;
    const ssize_t put = write(l->out, c->data + c->sent, c->size - c->sent);
    if (put < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    c->sent += (size_t)put;
    if (c->sent < c->size) return 0;
    l->head = c->next;
    if (!l->head) l->tail = NULL;
    l->queued -= c->size;
    free(c);
  }
  return 0;
}

static int lane_done(const struct lane* l) { return !l->reading && !l->head; }

static void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

static int relay(struct lane* lanes) {
  for (;;) {
    const uint64_t now = now_ns();
    for (int i = 0; i < 2; i++) {
      if (lanes[i].out >= 0 && give_out(&lanes[i], now) != 0) return -1;
      if (lane_done(&lanes[i]) && lanes[i].out >= 0) {
        close(lanes[i].out);  // the end of the input goes on to the other side
        lanes[i].out = -1;
      }
    }
    if (lane_done(&lanes[0]) && lane_done(&lanes[1])) return 0;

    struct pollfd fds[4];
    struct lane* owner[4];
    int n = 0;
    int64_t wait_ns = -1;
    for (int i = 0; i < 2; i++) {
      struct lane* l = &lanes[i];
      if (l->reading && l->queued < QUEUE_LIMIT) {
        fds[n] = (struct pollfd){.fd = l->in, .events = POLLIN};
        owner[n++] = l;
      }
      if (l->head) {
        if (l->head->due_ns <= now) {
          fds[n] = (struct pollfd){.fd = l->out, .events = POLLOUT};
          owner[n++] = l;
        } else {
          const int64_t left = (int64_t)(l->head->due_ns - now);
          if (wait_ns < 0 || left < wait_ns) wait_ns = left;
        }
      }
    }
    struct timespec timeout = {.tv_sec = wait_ns / 1000000000, .tv_nsec = wait_ns % 1000000000};
    const int ready = ppoll(fds, (nfds_t)n, wait_ns >= 0 ? &timeout : NULL, NULL);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (int k = 0; k < n; k++) {
      if (fds[k].fd != owner[k]->in || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (take_in(owner[k]) != 0) owner[k]->reading = 0;
    }
  }
}

static int usage(void) {
  fprintf(stderr,
          "usage: qm-sftp-relay [--state FILE] [--delay-us US] --server PROGRAM [ignored ssh arguments]\n");
  return 2;
}

int main(int argc, char** argv) {
  const char* state_path = NULL;
  const char* server = NULL;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--state") == 0)
      state_path = argv[i + 1];
    else if (strcmp(argv[i], "--server") == 0)
      server = argv[i + 1];
    else if (strcmp(argv[i], "--delay-us") == 0)
      fixed_delay_us = (uint32_t)strtoul(argv[i + 1], NULL, 10);
    else
      break;
  }
  if (!server) return usage();
  if (state_path) {
    const int fd = open(state_path, O_RDWR | O_CLOEXEC);
    void* map = fd >= 0 ? mmap(NULL, sizeof *state, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    if (map == MAP_FAILED || ((struct qm_relay_state*)map)->magic != QM_RELAY_MAGIC) {
      fprintf(stderr, "qm-sftp-relay: %s is no relay state file\n", state_path);
      return 1;
    }
    state = map;
  }

  int to_server[2], from_server[2];
  if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) {
    perror("qm-sftp-relay: pipe");
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("qm-sftp-relay: fork");
    return 1;
  }
  if (child == 0) {
    dup2(to_server[0], 0);
    dup2(from_server[1], 1);
    execl(server, server, (char*)NULL);
    _exit(127);
  }
  close(to_server[0]);
  close(from_server[1]);
  signal(SIGPIPE, SIG_IGN);

  static struct parser requests;
  struct lane lanes[2] = {
      {.in = 0, .out = to_server[1], .reading = 1, .parser = &requests},
      {.in = from_server[0], .out = 1, .reading = 1},
  };
  for (int i = 0; i < 2; i++) {
    set_nonblocking(lanes[i].in);
    set_nonblocking(lanes[i].out);
  }
  const int failed = relay(lanes);
  for (int i = 0; i < 2; i++) {
    if (lanes[i].out >= 0) close(lanes[i].out);
  }
  close(from_server[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return failed ? 1 : WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
