#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Quillmark as a screen reader sees it, through AT-SPI.

Usage (on a display of its own and in a D-Bus session of its own):
  tools/with-xvfb 96 dbus-run-session -- /usr/bin/python3 a11y_test.py \
      --program build/quillmark --xclose build/tests/xclose

Starts the program with the GTK 2 accessibility bridge in a fresh working
folder whose Quillmark.ini names a folder of three files, then checks what
the accessibility tree shows: the window's name, the accessible name and
description of each control, the rows of the list, and the text and buttons
of every dialog.  Controls are pressed through their Action interface, as a
screen reader does.  Ends the program as the window manager would and
expects exit status 0.

Runs with Debian's own python3 (/usr/bin/python3), which has pyatspi.
Prints one line per check and "N passed, N failed" at the end; exits 0 only
when every check passed.
"""

import argparse
import faulthandler
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

TIMEOUT = 20.0  # seconds to wait for anything that the program shows
WATCHDOG = 180.0  # seconds for the whole run: a call that never returns ends it

FIXTURE_FILES = ["alpha.txt", "beta.txt", "gamma.txt"]
ADDED_FILE = "delta.txt"  # created before Refresh is pressed

CHOOSER_HINT = "Select folder"
# (role, accessible name, description) of each control of the main window.
CONTROLS = [
    (pyatspi.ROLE_TEXT, "Folder", CHOOSER_HINT),
    (pyatspi.ROLE_PUSH_BUTTON, "Choose folder", CHOOSER_HINT),
    ("list", "Files", "Click to select"),
    (pyatspi.ROLE_PUSH_BUTTON, "About", "Author and date"),
    (pyatspi.ROLE_PUSH_BUTTON, "Close", "Terminate & save directory name"),
    (pyatspi.ROLE_PUSH_BUTTON, "Delete", "Delete selected files"),
    (pyatspi.ROLE_PUSH_BUTTON, "Find & replace", "Replace text in selected items"),
    (pyatspi.ROLE_PUSH_BUTTON, "lower case", "Set selected filenames to lower case"),
    (pyatspi.ROLE_PUSH_BUTTON, "Open Document", "Open selected file"),
    (pyatspi.ROLE_PUSH_BUTTON, "Refresh", "Read the directory and list filenames"),
    (pyatspi.ROLE_PUSH_BUTTON, "Rename", "Change name of a selected item"),
    (pyatspi.ROLE_PUSH_BUTTON, "Select all", "Select all items in the list"),
    (pyatspi.ROLE_PUSH_BUTTON, "UPPER CASE", "Set selected filenames to upper case"),
]
LIST_ROLES = (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_LIST)
DIALOG_ROLES = (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT, pyatspi.ROLE_FILE_CHOOSER)

# The dialogs, each opened by pressing a main-window button and answered
# through its own buttons.  For each step: the dialog's accessible name,
# which is its title where it has one (None: not checked), texts that its
# labels must show, its buttons from left to right (None: not checked, only
# those in `must_have`), and the button that answers it.
DIALOGS = [
    {
        # The About box has no title: its name is the toolkit's word for
        # an information box.
        "opened_by": "About",
        "steps": [
            {
                "title": None,
                "texts": [", 4 April 2021.", "Close button saves directory name"],
                "buttons": ["OK"],
                "answer": "OK",
            }
        ],
    },
    {
        "opened_by": "Delete",
        "steps": [
            {
                "title": "Delete selected files?",
                "texts": ["Really?"],
                "buttons": ["Cancel", "No", "Yes"],
                "answer": "Cancel",
            }
        ],
    },
    {
        "opened_by": "Find & replace",
        "steps": [
            {"title": "Find", "texts": ["Text to find:"], "buttons": ["Cancel", "OK"], "answer": "Cancel"},
            {"title": "Replace", "texts": ["New text:"], "buttons": ["Cancel", "OK"], "answer": "Cancel"},
        ],
    },
    {
        # No entry is current after a fill, so Rename fails and the error
        # report shows the failure.
        "opened_by": "Rename",
        "steps": [
            {
                "title": "quillmark",
                "texts": ["Press OK to ignore and risk data corruption.", "Press Abort to kill the program."],
                "buttons": ["Abort", "OK"],
                "answer": "OK",
            }
        ],
    },
    {
        "opened_by": "Choose folder",
        "steps": [
            {
                "title": None,
                "texts": [],
                "buttons": None,
                "must_have": ["Cancel", "Open"],
                "answer": "Cancel",
            }
        ],
    },
]


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok      {what}")
        else:
            self.failed += 1
            print(f"FAILED  {what}" + (f": {detail}" if detail else ""))
        sys.stdout.flush()
        return ok


def wait_for(probe, timeout=TIMEOUT, interval=0.1):
    """Calls probe until it returns something true; returns that or None."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = probe()
        except Exception:  # the tree changes under us while we look
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def children(acc):
    try:
        count = acc.childCount
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            out.append(child)
    return out


def descendants(acc, skip_roles=()):
    """Every descendant, depth first; the contents of skip_roles are not entered."""
    stack = list(reversed(children(acc)))
    while stack:
        node = stack.pop()
        yield node
        if node.getRole() not in skip_roles:
            stack.extend(reversed(children(node)))


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def role_matches(acc, role):
    if role == "list":
        return acc.getRole() in LIST_ROLES
    return acc.getRole() == role


def find_application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app.name == name:
            return app
    return None


def top_windows(app, roles):
    return [w for w in children(app) if w.getRole() in roles and showing(w)]


def press(acc):
    """Presses a control through its Action interface, as a screen reader does."""
    action = acc.queryAction()
    if action.nActions < 1 or action.getName(0) != "click":
        raise AssertionError(f"{acc.name!r}: first action is not 'click'")
    action.doAction(0)


def list_rows(lst):
    """The texts of the list's rows, through its Table interface."""
    table = lst.queryTable()
    rows = []
    for r in range(table.nRows):
        cell = table.getAccessibleAt(r, 0)
        rows.append(cell.name if cell is not None else None)
    return rows


def list_cells(lst):
    """The texts of the list's cells, as its children show them."""
    return [c.name for c in children(lst) if c.getRole() == pyatspi.ROLE_TABLE_CELL]


def left_to_right(buttons):
    def x(acc):
        return acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x

    return [b.name for b in sorted(buttons, key=x)]


class HeldMount:
    """qm-slowfs over a backing folder whose sub-folder "held" has its first
    listing held until release(); None from start() where the machine cannot
    mount it (no FUSE device, qm-slowfs not built, not root)."""

    def __init__(self, program, tmp):
        self.program = program
        self.backing = os.path.join(tmp, "slow-backing")
        self.mount = os.path.join(tmp, "slow-mnt")
        self.control = os.path.join(tmp, "slow.sock")
        self.held = os.path.join(self.mount, "held")
        self.proc = None

    def start(self):
        if not (os.path.exists("/dev/fuse") and os.access(self.program, os.X_OK) and os.geteuid() == 0):
            return None
        os.makedirs(os.path.join(self.backing, "held"))
        os.mkdir(self.mount)
        for name in FIXTURE_FILES:
            open(os.path.join(self.backing, "held", name), "w").close()
        self.proc = subprocess.Popen([self.program, "-o", f"control={self.control}", self.backing, self.mount],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.ismount(self.mount) and self.command("ping") == "ok"):
            self.stop()
            return None
        return self

    def command(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.control)
            s.sendall((line + "\n").encode())
            return s.makefile().readline().strip()

    def stop(self):
        if self.proc is None:
            return
        try:
            self.command("release")
        except OSError:
            pass
        subprocess.run(["fusermount3", "-u", self.mount], stderr=subprocess.DEVNULL)
        self.proc.terminate()
        self.proc.wait()
        self.proc = None


def check_list_during_held_fill(checks, frame, field, tmp, args):
    """While a fill waits on a listing that the file system holds, the list
    is in the tree, under its name, with a list's role, and empty."""
    slowfs = os.path.join(os.path.dirname(os.path.abspath(args.program)), "tools", "qm-slowfs")
    mount = HeldMount(slowfs, tmp).start()
    if mount is None:
        print("skipped the list during a held fill: qm-slowfs cannot be mounted here")
        return
    try:
        checks.check(mount.command("block readdir-first held") == "ok", "the mount holds the folder's listing")
        field.queryEditableText().setTextContents(mount.held)
        held = wait_for(lambda: mount.command("blocked") not in ("0", ""))
        checks.check(bool(held), "the fill waits on the held listing")

        def the_list():
            found = [a for a in descendants(frame, LIST_ROLES) if a.name == "Files"]
            return found[0] if len(found) == 1 and found[0].getRole() in LIST_ROLES else None

        lst = wait_for(the_list, timeout=2.0)
        roles = [a.getRoleName() for a in descendants(frame, LIST_ROLES) if a.name == "Files"]
        checks.check(lst is not None, "during the held fill the list is in the tree as a list named 'Files'",
                     f"named 'Files': {roles}")
        if lst is not None:
            checks.check(lst.queryTable().nRows == 0, "during the held fill the list is empty",
                         f"{lst.queryTable().nRows} rows")
        checks.check(mount.command("blocked") not in ("0", ""), "the listing was still held while the tree was read")
        mount.command("release")
        rows = wait_for(lambda: list_rows(lst) if lst is not None and list_rows(lst) == FIXTURE_FILES else None)
        checks.check(rows == FIXTURE_FILES, "once released, the fill lists the folder's files",
                     f"read {list_rows(lst) if lst is not None else None!r}")
    finally:
        mount.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--xclose", required=True)
    args = parser.parse_args()

    checks = Checks()
    if "DISPLAY" not in os.environ or "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("a11y_test: needs a display and a D-Bus session of its own", file=sys.stderr)
        return 2

    tmp = tempfile.mkdtemp(prefix="qm-a11y.")
    folder = os.path.join(tmp, "folder")
    work = os.path.join(tmp, "work")
    os.mkdir(folder)
    os.mkdir(work)
    for name in FIXTURE_FILES:
        with open(os.path.join(folder, name), "w") as f:
            f.write(name + "\n")
    with open(os.path.join(work, "Quillmark.ini"), "w") as f:
        f.write(folder + "\n")

    home = os.path.join(tmp, "home")  # the toolkit's files of the user stay apart
    os.makedirs(os.path.join(home, ".local", "share"))
    env = dict(os.environ)
    env["HOME"] = home
    env.pop("NO_AT_BRIDGE", None)
    env.pop("LANGUAGE", None)
    env["GTK_MODULES"] = "gail:atk-bridge"
    env["LC_ALL"] = "C.UTF-8"  # the toolkit's own button labels in English
    log_path = os.path.join(tmp, "program.log")
    log = open(log_path, "w")
    proc = subprocess.Popen([args.program], cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)

    def give_up():
        # A call into the accessibility bus that never returns: say where,
        # stop the program, and fail.
        print(f"a11y_test: no end after {WATCHDOG:.0f}s; where it waits:", flush=True)
        faulthandler.dump_traceback(file=sys.stdout, all_threads=True)
        proc.kill()
        print(f"{checks.passed} passed, {checks.failed + 1} failed", flush=True)
        os._exit(1)

    watchdog = threading.Timer(WATCHDOG, give_up)
    watchdog.daemon = True
    watchdog.start()
    try:
        run_checks(checks, proc, folder, tmp, args)
    except Exception as e:  # a failure of the harness itself counts as a failed check
        checks.check(False, "the checks ran to their end", f"{type(e).__name__}: {e}")
    finally:
        watchdog.cancel()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
        with open(log_path) as f:
            output = f.read().strip()
        if output:
            print("program output:\n" + output)
        shutil.rmtree(tmp, ignore_errors=True)

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


def run_checks(checks, proc, folder, tmp, args):
    app = wait_for(lambda: find_application("quillmark"))
    if not checks.check(app is not None, "the application 'quillmark' is on the accessibility bus"):
        return

    frame = wait_for(lambda: next(iter(top_windows(app, (pyatspi.ROLE_FRAME,))), None))
    if not checks.check(frame is not None, "the application shows a frame"):
        return
    checks.check(frame.name == "Quillmark", "the frame is named 'Quillmark'", f"named {frame.name!r}")

    # The list's cells are not controls: the search does not enter the list.
    found = {}
    for role, name, description in CONTROLS:
        matches = [a for a in descendants(frame, LIST_ROLES) if a.name == name and role_matches(a, role)]
        what = f"one control named {name!r}"
        if checks.check(len(matches) == 1, what, f"found {len(matches)}"):
            acc = matches[0]
            found[name] = acc
            checks.check(acc.description == description, f"{name!r} is described as {description!r}",
                         f"described as {acc.description!r}")
    unnamed = [a.getRoleName() for a in descendants(frame, LIST_ROLES)
               if a.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TEXT) and not a.name]
    checks.check(not unnamed, "no button or text field is without a name", f"unnamed: {unnamed}")

    lst = found.get("Files")
    if lst is not None:
        rows = wait_for(lambda: list_rows(lst) if len(list_rows(lst)) == len(FIXTURE_FILES) else None)
        checks.check(rows == FIXTURE_FILES, "the list's rows read the three file names in name order",
                     f"read {list_rows(lst)!r}")
        cells = list_cells(lst)
        checks.check(cells == FIXTURE_FILES, "the list's cells, as children, read the same names",
                     f"read {cells!r}")

    field = found.get("Folder")
    if field is not None:
        text = field.queryText()
        shown = text.getText(0, text.characterCount)
        checks.check(shown == folder, "the folder field reads the remembered folder", f"reads {shown!r}")

    refresh = found.get("Refresh")
    if refresh is not None and lst is not None:
        with open(os.path.join(folder, ADDED_FILE), "w") as f:
            f.write("new\n")
        press(refresh)
        expected = sorted(FIXTURE_FILES + [ADDED_FILE])
        rows = wait_for(lambda: list_rows(lst) if list_rows(lst) == expected else None)
        checks.check(rows == expected, "Refresh, pressed through its action, lists the added file",
                     f"read {list_rows(lst)!r}")
        checks.check(proc.poll() is None, "the program is still running after Refresh",
                     f"exit status {proc.returncode}")

    for dialog in DIALOGS:
        opener = found.get(dialog["opened_by"])
        if opener is None:
            checks.check(False, f"the dialog of {dialog['opened_by']!r} can be opened", "no such control")
            continue
        check_dialog(checks, app, proc, opener, dialog)

    checks.check(sorted(os.listdir(folder)) == sorted(FIXTURE_FILES + [ADDED_FILE]),
                 "answering the dialogs left the folder's files as they were", f"{sorted(os.listdir(folder))}")

    if field is not None:
        check_list_during_held_fill(checks, frame, field, tmp, args)

    # The window manager's close request ends the program with status 0.
    closed = subprocess.run([args.xclose, "--pid", str(proc.pid), "Quillmark"]).returncode
    checks.check(closed == 0, "the window takes the window manager's close request", f"xclose said {closed}")
    try:
        status = proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        status = None
    checks.check(status == 0, "the program ends with status 0 when its window is closed", f"status {status}")


def check_dialog(checks, app, proc, opener, dialog):
    opened_by = dialog["opened_by"]
    press(opener)
    for step in dialog["steps"]:
        label = f"{opened_by!r} dialog" + (f" {step['title']!r}" if step["title"] else "")
        box = wait_for(lambda: next(iter(top_windows(app, DIALOG_ROLES)), None))
        if not checks.check(box is not None, f"{label} opens and is seen", "no dialog"):
            return
        if step["title"] is not None:
            checks.check(box.name == step["title"], f"{label} is named after its title", f"named {box.name!r}")
        texts = [a.name for a in descendants(box) if a.getRole() == pyatspi.ROLE_LABEL]
        for wanted in step["texts"]:
            checks.check(any(wanted in t for t in texts), f"{label} reads {wanted!r}", f"labels read {texts!r}")
        buttons = [a for a in descendants(box) if a.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(a)]
        names = [b.name for b in buttons]
        if step["buttons"] is not None:
            order = left_to_right(buttons)
            checks.check(order == step["buttons"], f"{label} has the buttons {step['buttons']} from left to right",
                         f"has {order!r}")
        for wanted in step.get("must_have", []):
            checks.check(wanted in names, f"{label} has a button {wanted!r}", f"has {names!r}")
        answer = [b for b in buttons if b.name == step["answer"]]
        if not checks.check(len(answer) == 1, f"{label} can be answered with {step['answer']!r}", f"has {names!r}"):
            return
        press(answer[0])
        gone = wait_for(lambda: not showing(box))
        checks.check(bool(gone), f"{label} closes when answered {step['answer']!r}")
    checks.check(proc.poll() is None, f"the program is still running after the {opened_by!r} dialog",
                 f"exit status {proc.returncode}")


if __name__ == "__main__":
    sys.exit(main())
