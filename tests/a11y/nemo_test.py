#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Quillmark as Nemo's bulk renamer: F2 on two files selected in Nemo opens
Quillmark's window on their folder with exactly them selected.

Usage (on a display of its own and in a D-Bus session of its own):
  tools/with-xvfb 96 dbus-run-session -- /usr/bin/python3 nemo_test.py \
      --program build/quillmark

Nemo (Debian's package, which tools/install-deps test-peers installs) runs
with a home folder of the test's own, whose settings are GSettings'
keyfile backend there, so that no dconf is needed: its bulk-rename setting
names the built program.  Nemo opens a folder of four files; real key
presses (XTest) select the first two and press F2.  Nemo then runs the
setting's command with the two files' URIs.  Through AT-SPI the check reads
Quillmark's window: its folder, its rows, which are selected, and (from the
Rename prompt's text) the current entry.

Exits 77 (skipped) where Nemo is not installed; otherwise prints one line
per check and "N passed, N failed", and exits 0 only when every check
passed.
"""

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_test import (  # noqa: E402  (the shared helpers of the other AT-SPI tests)
    LIST_ROLES,
    Checks,
    children,
    descendants,
    list_rows,
    pyatspi,
    top_windows,
    wait_for,
)
from files_given_test import current_entry  # noqa: E402

FILES = ["a.txt", "b.txt", "c.txt", "d.txt"]
XK_HOME, XK_RIGHT, XK_F2, XK_SHIFT_L = 0xFF50, 0xFF53, 0xFFBF, 0xFFE1


class Keyboard:
    """Real key presses on the display, through the XTest extension."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the display")

    def point_at(self, x, y):
        # With no window manager the keys go to the window under the pointer.
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def press(self, keysym, held=()):
        codes = [self.x11.XKeysymToKeycode(self.display, k) for k in held]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, True, 0)
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, True, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, False, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, False, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.3)  # Nemo takes each key before the next one means something


def find_application(name):
    return next((a for a in children(pyatspi.Registry.getDesktop(0)) if a.name == name), None)


def focused_icon(frame):
    for acc in descendants(frame):
        try:
            if acc.getRole() == pyatspi.ROLE_ICON and acc.getState().contains(pyatspi.STATE_FOCUSED):
                return acc.name
        except Exception:
            pass
    return None


def run_checks(checks, program, tmp, env):
    photos = os.path.join(tmp, "photos")
    os.mkdir(photos)
    for name in FILES:
        with open(os.path.join(photos, name), "w") as f:
            f.write(name)
    # Nemo's setting is a byte string: the command to which it appends the
    # selected files' URIs.
    setting = subprocess.run(["gsettings", "set", "org.nemo.preferences", "bulk-rename-tool",
                              f"b'{os.path.abspath(program)}'"], env=env, capture_output=True, text=True)
    if not checks.check(setting.returncode == 0, "Nemo's bulk-rename setting names the program", setting.stderr):
        return
    keyfile = os.path.join(env["XDG_CONFIG_HOME"], "glib-2.0", "settings", "keyfile")
    checks.check(os.path.exists(keyfile), "the setting is kept in the test's own keyfile, not in dconf")

    log = open(os.path.join(tmp, "nemo.log"), "w")
    nemo = subprocess.Popen(["nemo", "--geometry=640x480+0+0", photos], env=env, cwd=tmp, stdout=log,
                            stderr=subprocess.STDOUT)
    try:
        nemo_app = wait_for(lambda: find_application("nemo"), timeout=30)
        frame = nemo_app and wait_for(lambda: next(iter(top_windows(nemo_app, (pyatspi.ROLE_FRAME,))), None))
        if not checks.check(frame is not None, "Nemo shows its window"):
            return
        keys = Keyboard()
        keys.point_at(320, 240)
        wait_for(lambda: len([a for a in descendants(frame) if a.getRole() == pyatspi.ROLE_ICON]) >= len(FILES))
        keys.press(XK_HOME)
        keys.press(XK_RIGHT, held=(XK_SHIFT_L,))
        checks.check(wait_for(lambda: focused_icon(frame) == "b.txt", timeout=5) is not None,
                     "Shift+Right after Home moves Nemo's cursor to the second file", f"on {focused_icon(frame)!r}")
        keys.press(XK_F2)
        check_quillmark(checks, photos)
    finally:
        nemo.kill()
        nemo.wait()
        log.close()


def check_quillmark(checks, photos):
    app = wait_for(lambda: find_application("quillmark"), timeout=20)
    if not checks.check(app is not None, "F2 starts Quillmark"):
        return
    pid = app.get_process_id()
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")[1:-1]
        uris = [f"file://{photos}/{n}".encode() for n in FILES[:2]]
        checks.check(argv == uris, "Nemo hands over the two files' URIs", f"{argv!r}")
        frame = wait_for(lambda: next(iter(top_windows(app, (pyatspi.ROLE_FRAME,))), None))
        if not checks.check(frame is not None, "Quillmark's window opens"):
            return
        controls = {a.name: a for a in descendants(frame, LIST_ROLES) if a.name in ("Files", "Folder", "Rename")}
        text = controls["Folder"].queryText()
        shown = text.getText(0, text.characterCount)
        checks.check(shown == photos, "its folder is theirs", f"{shown!r}")
        rows = list_rows(controls["Files"])
        checks.check(rows == FILES, "it lists the folder's files", f"{rows!r}")
        selected = list(controls["Files"].queryTable().getSelectedRows())
        checks.check(selected == [0, 1], "exactly the two files are selected", f"{selected!r}")
        current = current_entry(app, controls["Rename"])
        checks.check(current == FILES[0], "the first of them is the current file", f"{current!r}")
    finally:
        os.kill(pid, 9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    if shutil.which("nemo") is None:
        print("nemo_test: Nemo is not installed (tools/install-deps test-peers could not install it); skipped")
        return 77
    if "DISPLAY" not in os.environ or "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("nemo_test: needs a display and a D-Bus session of its own", file=sys.stderr)
        return 2
    tmp = tempfile.mkdtemp(prefix="qm-nemo.")
    home = os.path.join(tmp, "home")
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               GSETTINGS_BACKEND="keyfile", LC_ALL="C.UTF-8", GTK_MODULES="gail:atk-bridge")
    for name in ("NO_AT_BRIDGE", "LANGUAGE", "XDG_DATA_DIRS"):
        env.pop(name, None)
    os.makedirs(env["XDG_DATA_HOME"])
    checks = Checks()
    try:
        run_checks(checks, args.program, tmp, env)
    except Exception as e:  # a failure of the harness itself counts as a failed check
        checks.check(False, "the checks ran to their end", f"{type(e).__name__}: {e}")
    finally:
        if checks.failed:
            try:
                with open(os.path.join(tmp, "nemo.log")) as f:
                    print("nemo's output:\n" + f.read().strip())
            except OSError:
                pass
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
