// SPDX-License-Identifier: MIT
/*
 * xclose: does to a top-level window what a window manager does on a click
 * on its close button, for tests that run on a display without one.
 *
 *   xclose [--timeout SECONDS] TITLE
 *   xclose [--timeout SECONDS] --pid PID [TITLE]
 *   xclose [--timeout SECONDS] --move X Y TITLE
 *   xclose [--timeout SECONDS] --move X Y --pid PID [TITLE]
 *   xclose --list
 *
 * The window is found on $DISPLAY by its title (_NET_WM_NAME or WM_NAME,
 * compared byte for byte in UTF-8), by the process id it carries in
 * _NET_WM_PID, or by both.  Only mapped windows count.  Without --move the
 * window is sent the WM_DELETE_WINDOW message of the WM_PROTOCOLS
 * convention, which it must have announced in its WM_PROTOCOLS property;
 * with --move it is moved with XMoveWindow to the root position X, Y and
 * keeps its size.  When several windows match, the lowest in stacking
 * order is taken, which is the first one mapped when nothing restacks
 * them: the main window rather than a dialog in front of it.
 *
 * A window that is not there yet is looked for again every 50 ms for up to
 * SECONDS (default 5), so a test may call this right after starting the
 * program.  --list prints every mapped window that has a title or a pid.
 *
 * Exit status: 0 sent (or moved), 1 bad usage or no display, 2 not found.
 */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Atom atom_net_wm_name, atom_utf8_string, atom_net_wm_pid;
static Atom atom_wm_protocols, atom_wm_delete_window;

/* Windows may go away while we look at them; such errors are expected. */
static int ignore_x_errors(Display* dpy, XErrorEvent* ev) {
  (void)dpy;
  (void)ev;
  return 0;
}

/* The window's title in UTF-8, or NULL.  The caller frees it with free(). */
static char* window_title(Display* dpy, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(dpy, w, atom_net_wm_name, 0, 65536, False, atom_utf8_string, &type, &format, &count,
                         &after, &data) == Success &&
      data != NULL) {
    char* title = NULL;
    if (type == atom_utf8_string && format == 8) title = strndup((const char*)data, count);
    XFree(data);
    if (title != NULL) return title;
  }

  XTextProperty prop;
  if (!XGetWMName(dpy, w, &prop) || prop.value == NULL) return NULL;
  char* title = NULL;
  char** list = NULL;
  int n = 0;
  if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &n) >= Success && n > 0 && list != NULL)
    title = strdup(list[0]);
  else if (prop.format == 8)
    title = strndup((const char*)prop.value, prop.nitems);
  if (list != NULL) XFreeStringList(list);
  XFree(prop.value);
  return title;
}

/* The process id in _NET_WM_PID, or -1. */
static long window_pid(Display* dpy, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, atom_net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != NULL) {
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = (long)*(unsigned long*)data;
    XFree(data);
  }
  return pid;
}

static int window_takes_delete(Display* dpy, Window w) {
  Atom* protocols = NULL;
  int n = 0, found = 0;
  if (XGetWMProtocols(dpy, w, &protocols, &n)) {
    for (int i = 0; i < n; i++)
      if (protocols[i] == atom_wm_delete_window) found = 1;
    XFree(protocols);
  }
  return found;
}

static int window_mapped(Display* dpy, Window w) {
  XWindowAttributes attr;
  return XGetWindowAttributes(dpy, w, &attr) && attr.map_state == IsViewable;
}

struct query {
  const char* title; /* NULL: any */
  long pid;          /* -1: any */
  int need_delete;   /* must announce WM_DELETE_WINDOW */
};

/* One look for the window of a query. */
struct search {
  const struct query* q;
  int without_delete; /* a match that lacked WM_DELETE_WINDOW was seen */
};

/* Called for each window of the walk; nonzero ends the walk there. */
typedef int (*visit_fn)(Display* dpy, Window w, void* data);

/* Depth first, bottom of the stack first, so that with a window manager the
 * client windows inside their frames are found too.  The children of a
 * window the visitor stops at are not walked.  Returns that window, or 0. */
static Window walk(Display* dpy, Window parent, visit_fn visit, void* data) {
  Window root, up, *children = NULL;
  unsigned int n = 0;
  if (!XQueryTree(dpy, parent, &root, &up, &children, &n)) return 0;
  Window hit = 0;
  for (unsigned int i = 0; i < n && hit == 0; i++) {
    if (visit(dpy, children[i], data))
      hit = children[i];
    else
      hit = walk(dpy, children[i], visit, data);
  }
  if (children != NULL) XFree(children);
  return hit;
}

/* The match predicate: a mapped window with the title and pid asked for. */
static int matches(Display* dpy, Window w, void* data) {
  struct search* s = data;
  const struct query* q = s->q;
  if (!window_mapped(dpy, w)) return 0;
  if (q->pid >= 0 && window_pid(dpy, w) != q->pid) return 0;
  if (q->title != NULL) {
    char* title = window_title(dpy, w);
    int same = title != NULL && !strcmp(title, q->title);
    free(title);
    if (!same) return 0;
  }
  if (q->need_delete && !window_takes_delete(dpy, w)) {
    s->without_delete = 1;
    return 0;
  }
  return 1;
}

/* Prints a mapped window that has a title or a pid; never stops the walk. */
static int print_window(Display* dpy, Window w, void* data) {
  (void)data;
  if (!window_mapped(dpy, w)) return 0;
  char* title = window_title(dpy, w);
  long pid = window_pid(dpy, w);
  if (title != NULL || pid >= 0) {
    XWindowAttributes a;
    memset(&a, 0, sizeof a);
    Window child;
    int x = 0, y = 0;
    if (XGetWindowAttributes(dpy, w, &a)) XTranslateCoordinates(dpy, w, a.root, 0, 0, &x, &y, &child);
    printf("0x%lx pid %ld %dx%d+%d+%d \"%s\"\n", (unsigned long)w, pid, a.width, a.height, x, y,
           title ? title : "");
  }
  free(title);
  return 0;
}

static int parse_long(const char* s, long min, long max, long* out) {
  char* end;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || end == s || *end != '\0' || v < min || v > max) return 0;
  *out = v;
  return 1;
}

static int usage(void) {
  fputs(
      "usage: xclose [--timeout SECONDS] [--move X Y] TITLE\n"
      "       xclose [--timeout SECONDS] [--move X Y] --pid PID [TITLE]\n"
      "       xclose --list\n",
      stderr);
  return 1;
}

struct options {
  struct query q;
  int list;
  int move;
  long move_x, move_y;
  long timeout; /* seconds */
};

/* Reads one option at argv[*i] (with its values, moving *i past them).
 * Returns 0 on bad usage. */
static int parse_option(int argc, char** argv, int* i, struct options* o) {
  const char* opt = argv[*i];
  if (!strcmp(opt, "--list")) {
    o->list = 1;
    return 1;
  }
  if (!strcmp(opt, "--pid") && *i + 1 < argc) {
    *i += 1;
    return parse_long(argv[*i], 1, LONG_MAX, &o->q.pid);
  }
  if (!strcmp(opt, "--timeout") && *i + 1 < argc) {
    *i += 1;
    return parse_long(argv[*i], 0, 3600, &o->timeout);
  }
  if (!strcmp(opt, "--move") && *i + 2 < argc) {
    o->move = 1;
    *i += 2;
    return parse_long(argv[*i - 1], -32768, 32767, &o->move_x) &&
           parse_long(argv[*i], -32768, 32767, &o->move_y);
  }
  return 0;
}

/* Returns 0 on bad usage. */
static int parse_args(int argc, char** argv, struct options* o) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
    if (!strcmp(argv[i], "--")) {
      i++;
      break;
    }
    if (!parse_option(argc, argv, &i, o)) return 0;
  }
  if (i < argc) o->q.title = argv[i++];
  if (i < argc || (!o->list && o->q.title == NULL && o->q.pid < 0)) return 0;
  o->q.need_delete = !o->move;
  return 1;
}

static Display* open_display(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "xclose: cannot open display '%s'\n", XDisplayName(NULL));
    return NULL;
  }
  XSetErrorHandler(ignore_x_errors);
  atom_net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  atom_utf8_string = XInternAtom(dpy, "UTF8_STRING", False);
  atom_net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  atom_wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  atom_wm_delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  return dpy;
}

static double seconds_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static void report_not_found(const struct search* s) {
  const struct query* q = s->q;
  fprintf(stderr, "xclose: no mapped window");
  if (q->title != NULL) fprintf(stderr, " titled \"%s\"", q->title);
  if (q->pid >= 0) fprintf(stderr, " of pid %ld", q->pid);
  if (s->without_delete) fprintf(stderr, " that takes WM_DELETE_WINDOW");
  fprintf(stderr, " on %s\n", XDisplayName(NULL));
}

/* Looks for the window every 50 ms until it is there or `timeout` seconds
 * have passed.  Returns the window, or 0 after saying why on stderr. */
static Window wait_for_window(Display* dpy, const struct query* q, long timeout) {
  const struct timespec pause = {0, 50 * 1000 * 1000};
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    struct search s = {q, 0};
    Window w = walk(dpy, DefaultRootWindow(dpy), matches, &s);
    if (w != 0) return w;
    if (seconds_since(&start) >= (double)timeout) {
      report_not_found(&s);
      return 0;
    }
    nanosleep(&pause, NULL);
  }
}

/* What a window manager's close button does: the WM_DELETE_WINDOW message
 * of the WM_PROTOCOLS convention. */
static void send_delete(Display* dpy, Window w) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atom_wm_protocols;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)atom_wm_delete_window;
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
}

/* The action on the window found: a move, or the close request. */
static void act(Display* dpy, Window w, const struct options* o) {
  if (o->move)
    XMoveWindow(dpy, w, (int)o->move_x, (int)o->move_y);
  else
    send_delete(dpy, w);
  XSync(dpy, False);
}

int main(int argc, char** argv) {
  struct options o = {{NULL, -1, 1}, 0, 0, 0, 0, 5};
  if (!parse_args(argc, argv, &o)) return usage();

  setlocale(LC_ALL, "");
  Display* dpy = open_display();
  if (dpy == NULL) return 1;
  int status = 0;
  if (o.list) {
    walk(dpy, DefaultRootWindow(dpy), print_window, NULL);
  } else {
    Window w = wait_for_window(dpy, &o.q, o.timeout);
    if (w != 0)
      act(dpy, w, &o);
    else
      status = 2;
  }
  XCloseDisplay(dpy);
  return status;
}
