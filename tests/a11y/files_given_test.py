#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Files handed over on Quillmark's command line, as a process, read as a
screen reader reads the window.

Usage (on a display of its own and in a D-Bus session of its own):
  tools/with-xvfb 96 dbus-run-session -- /usr/bin/python3 files_given_test.py \
      --program build/quillmark

For each case the program starts with the case's arguments in a working
folder of its own, beside a folder of files made for it.  Through AT-SPI
the check reads the chooser's text, the list's rows and which of them are
selected; it presses Rename to read the current entry from the prompt's
text (or sees the error report where there is none) and cancels it; then
it presses Close, which must end the program with status 1 and write the
chooser's text, byte for byte, into Quillmark.ini.  Standard error must
hold the case's one line, or nothing.

Prints one line per check and "N passed, N failed" at the end; exits 0 only
when every check passed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_test import (  # noqa: E402  (the shared helpers of the other AT-SPI test)
    DIALOG_ROLES,
    LIST_ROLES,
    TIMEOUT,
    Checks,
    children,
    descendants,
    list_rows,
    press,
    pyatspi,
    showing,
    top_windows,
    wait_for,
)

NOT_UTF8 = b"caf\xe9.txt"
# The folder p holds these files (listed in this order in C.UTF-8), a
# hidden one and a folder; q holds one file.
P_FILES = [b"a.txt", b"b c.txt", NOT_UTF8, b"d.txt"]
P_ROWS = ["a.txt", "b c.txt", "caf\ufffd.txt", "d.txt"]  # as the window shows them


def case(name, args, folder, rows, selected, current, error=b"", cwd=b"work"):
    """One start: `args` and `folder` (the chooser's bytes) with @ for the
    test's folder; `rows` and `selected` as the list shows them; `current`
    the current entry's text, or None; `error` the line on standard error,
    with @ as above; `cwd` the working folder under the test's folder."""
    return dict(name=name, args=args, folder=folder, rows=rows, selected=selected, current=current,
                error=error, cwd=cwd)


CASES = [
    case("two paths", [b"@/p/a.txt", b"@/p/d.txt"], b"@/p", P_ROWS, [0, 3], "a.txt"),
    case("the first given is current", [b"@/p/d.txt", b"@/p/a.txt"], b"@/p", P_ROWS, [0, 3], "d.txt"),
    case("URIs with a blank and a byte that is not UTF-8", [b"file://@/p/b%20c.txt", b"file://@/p/caf%E9.txt"],
         b"@/p", P_ROWS, [1, 2], "b c.txt"),
    case("a path and a URI", [b"@/p/d.txt", b"file://@/p/b%20c.txt"], b"@/p", P_ROWS, [1, 3], "d.txt"),
    case("a name that is not UTF-8", [b"@/p/" + NOT_UTF8], b"@/p", P_ROWS, [2], "caf\ufffd.txt"),
    case("a blank in a path", [b"@/p/b c.txt"], b"@/p", P_ROWS, [1], "b c.txt"),
    case("relative paths", [b"p/d.txt", b"./p/b c.txt"], b"p", P_ROWS, [1, 3], "d.txt", cwd=b""),
    case("bare names in the working folder", [b"a.txt", b"d.txt"], b".", P_ROWS, [0, 3], "a.txt", cwd=b"p"),
    case("files from two folders", [b"@/p/a.txt", b"@/q/x.txt", b"@/p/d.txt"], b"@/p", P_ROWS, [0, 3], "a.txt",
         b'quillmark: 1 of the 3 given is not selected (1 not in "@/p")\n'),
    case("a missing file", [b"@/p/gone.txt", b"@/p/b c.txt"], b"@/p", P_ROWS, [1], "b c.txt",
         b"quillmark: 1 of the 2 given is not selected (1 not found)\n"),
    case("a hidden file", [b"@/p/.hidden", b"@/p/a.txt"], b"@/p", P_ROWS, [0], "a.txt",
         b"quillmark: 1 of the 2 given is not selected (1 hidden or not a plain file)\n"),
    case("folders among files", [b"@/q", b"@/p/d.txt", b"@/p/sub"], b"@/p", P_ROWS, [3], "d.txt",
         b"quillmark: 2 of the 3 given are not selected (2 folders)\n"),
    case("nothing of them listed", [b"@/p/gone.txt", b"@/p/.hidden"], b"@/p", P_ROWS, [], None,
         b"quillmark: 2 of the 2 given are not selected (1 not found, 1 hidden or not a plain file)\n"),
    case("only folders: the first", [b"@/q", b"@/p"], b"@/q", ["x.txt"], [], None,
         b"quillmark: 1 of the 2 given is not selected (1 folder)\n"),
    case("one folder, as before", [b"@/q"], b"@/q", ["x.txt"], [], None),
    case("one path that names nothing, as before", [b"@/p/gone"], b"@/p/gone", [], [], None),
]


def make_fixture(tmp):
    p = os.path.join(tmp, b"p")
    q = os.path.join(tmp, b"q")
    for folder in (p, q, os.path.join(p, b"sub"), os.path.join(tmp, b"work")):
        os.mkdir(folder)
    for name in P_FILES + [b".hidden"]:
        with open(os.path.join(p, name), "wb") as f:
            f.write(name)
    with open(os.path.join(q, b"x.txt"), "wb") as f:
        f.write(b"x")


def find_own_application(pid):
    for app in children(pyatspi.Registry.getDesktop(0)):
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def current_entry(app, rename):
    """The text the Rename prompt offers (the current entry's), or None
    when the error report says there is no current entry; either is left
    with its Cancel or OK."""
    press(rename)
    box = wait_for(lambda: next(iter(top_windows(app, DIALOG_ROLES)), None))
    if box is None:
        raise AssertionError("Rename opened no dialog")
    fields = [a for a in descendants(box) if a.getRole() == pyatspi.ROLE_TEXT]
    buttons = {b.name: b for b in descendants(box) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(b)}
    if box.name == "Input" and fields:
        text = fields[0].queryText()
        value = text.getText(0, text.characterCount)
        press(buttons["Cancel"])
    else:
        value = None
        press(buttons["OK"])
    wait_for(lambda: not showing(box))
    return value


def run_case(checks, program, env, c):
    tmp = tempfile.mkdtemp(prefix="qm-files.").encode()
    try:
        make_fixture(tmp)
        at = lambda text: text.replace(b"@", tmp)  # noqa: E731
        cwd = os.path.join(tmp, c["cwd"]) if c["cwd"] else tmp
        err_path = os.path.join(tmp, b"stderr")
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([os.path.abspath(program).encode()] + [at(a) for a in c["args"]], cwd=cwd, env=env,
                                    stdout=subprocess.DEVNULL, stderr=err)
        try:
            check_window(checks, proc, c, at)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        status = proc.returncode
        checks.check(status == 1, f"{c['name']}: Close ends it with status 1", f"status {status}")
        try:
            with open(os.path.join(cwd, b"Quillmark.ini"), "rb") as f:
                saved = f.read()
        except OSError:
            saved = None
        checks.check(saved == at(c["folder"]) + b"\n", f"{c['name']}: the chooser's text is the folder, as bytes",
                     f"Quillmark.ini holds {saved!r}")
        with open(err_path, "rb") as f:
            error = f.read()
        checks.check(error == at(c["error"]), f"{c['name']}: standard error", f"{error!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def check_window(checks, proc, c, at):
    name = c["name"]
    app = wait_for(lambda: find_own_application(proc.pid))
    if not checks.check(app is not None, f"{name}: the program is on the accessibility bus"):
        return
    frame = wait_for(lambda: next(iter(top_windows(app, (pyatspi.ROLE_FRAME,))), None))
    if not checks.check(frame is not None, f"{name}: the window opens"):
        return
    controls = {a.name: a for a in descendants(frame, LIST_ROLES) if a.name in ("Files", "Folder", "Rename", "Close")}
    lst, field = controls["Files"], controls["Folder"]
    rows = wait_for(lambda: list_rows(lst) if len(list_rows(lst)) == len(c["rows"]) else None, timeout=2)
    rows = list_rows(lst)
    checks.check(rows == c["rows"], f"{name}: the rows", f"{rows!r}")
    selected = list(lst.queryTable().getSelectedRows())
    checks.check(selected == c["selected"], f"{name}: the selected rows", f"{selected!r}")
    text = field.queryText()
    shown = text.getText(0, text.characterCount)
    wanted = at(c["folder"]).decode("utf-8", "replace")
    checks.check(shown == wanted, f"{name}: the chooser shows the folder", f"{shown!r}")
    current = current_entry(app, controls["Rename"])
    checks.check(current == c["current"], f"{name}: the current entry", f"{current!r}")
    press(controls["Close"])
    try:
        proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    if "DISPLAY" not in os.environ or "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("files_given_test: needs a display and a D-Bus session of its own", file=sys.stderr)
        return 2
    home = tempfile.mkdtemp(prefix="qm-files-home.")
    env = dict(os.environ)
    env.update(HOME=home, GTK_MODULES="gail:atk-bridge", LC_ALL="C.UTF-8")
    env.pop("NO_AT_BRIDGE", None)
    env.pop("LANGUAGE", None)
    checks = Checks()
    try:
        for c in CASES:
            try:
                run_case(checks, args.program, env, c)
            except Exception as e:  # a failure of the harness itself counts as a failed check
                checks.check(False, f"{c['name']}: the checks ran to their end", f"{type(e).__name__}: {e}")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
