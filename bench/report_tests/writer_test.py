#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The report writer on a small fixed results file, and the agreement check on its output.

    writer_test.py

bench_report.py, run as make-bench runs it, must write exactly
expected-benchmarks.md from fixture.json and turn readme-before.md into
expected-readme.md; a README without its markers must make it fail and leave
both files alone, and so must results where a target is not at its floor
(under it, more than a tenth over it, or on a ratio with none). check_agreement.py must accept the expected files and find
each fault of a table planted into them, so that the short bench's test can
fail.
"""

import copy
import difflib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.path.join(HERE, "..", "bench_report.py")
sys.path.insert(0, HERE)
import check_agreement  # noqa: E402

failures = []


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def same(what, got, expected):
    if got != expected:
        diff = difflib.unified_diff(expected.splitlines(True), got.splitlines(True), "expected", "written")
        failures.append(f"{what} differs:\n" + "".join(diff))


def write_report(folder, readme_text):
    report, readme = os.path.join(folder, "benchmarks.md"), os.path.join(folder, "README.md")
    with open(readme, "w", encoding="utf-8") as f:
        f.write(readme_text)
    run = subprocess.run([sys.executable, WRITER, os.path.join(HERE, "fixture.json"), "--markdown", report,
                          "--readme", readme], capture_output=True, text=True)
    return run, report, readme


def test_writes_the_expected_files(folder):
    run, report, readme = write_report(folder, read(os.path.join(HERE, "readme-before.md")))
    if run.returncode != 0:
        failures.append(f"the writer failed: {run.stderr}")
        return
    same("the report", read(report), read(os.path.join(HERE, "expected-benchmarks.md")))
    same("the README", read(readme), read(os.path.join(HERE, "expected-readme.md")))


def test_refuses_a_readme_without_its_markers(folder):
    cases = {
        "no end marker": read(os.path.join(HERE, "readme-before.md")).replace("<!-- bench:end -->\n", ""),
        "the end above the beginning": "<!-- bench:end -->\nx\n<!-- bench:begin -->\n",
        "two blocks": "<!-- bench:begin -->\n<!-- bench:end -->\n" * 2,
    }
    for what, text in cases.items():
        with open(os.path.join(folder, "benchmarks.md"), "w", encoding="utf-8") as f:
            f.write("an older report\n")
        run, report, readme = write_report(folder, text)
        if run.returncode == 0:
            failures.append(f"{what}: the writer did not fail")
        same(f"{what}: the README", read(readme), text)
        same(f"{what}: the older report", read(report), "an older report\n")


# Faults planted into the expected files, each of which the agreement check must find.
FAULTS = [
    ("a row dropped from the report", "report", "| peak memory, program |", "| (dropped) |"),
    ("a median changed", "report", "| 0.823 s [0.801–1.05] |", "| 0.833 s [0.801–1.05] |"),
    ("a range dropped", "report", "19.8 s [19.8–20.0]", "19.8 s"),
    ("ours over the floor changed", "report", "| 1.06 |", "| 1.60 |"),
    ("the floor's ratio changed", "report", "| 2.00 | 0.976 |", "| 2.20 | 0.976 |"),
    ("the floor's figure changed", "report", "| 20.3 s [20.1–20.6] |", "| 20.8 s [20.1–20.6] |"),
    ("another floor named", "report", "| renameat2 NOREPLACE loop, same order |", "| rename() loop |"),
    ("a missed target shown as met", "report", "| ≤ 1.12 | **missed** |", "| ≤ 1.12 | met |"),
    ("a target moved off its floor", "report", "| ≤ 0.295 |", "| ≤ 0.5 |"),
    ("a missed row's reason left out", "report", ": each rename waits for the one before it", ""),
    ("the rounds changed", "report", "| 1.61 s [1.58–1.72] | 5 |", "| 1.61 s [1.58–1.72] | 3 |"),
    ("a request count changed", "report", "lstat 2.00, remove", "lstat 3.00, remove"),
    ("a left-out group not said", "report", "- slowfs refuses NOREPLACE: no /dev/fuse", "-"),
    ("the load after changed", "report", "1.20, 0.95, 0.81 after", "1.02, 0.95, 0.81 after"),
    ("the kernel left out", "report", "- Kernel: Linux", "- Kernel: unknown"),
    ("a headline dropped from the README", "readme", "| core fill | C.UTF-8 |", "| (dropped) | C.UTF-8 |"),
    ("a ratio changed in the README", "readme", "| 10.2 s | 1.95 |", "| 10.2 s | 1.59 |"),
    ("an older commit in the README", "readme", "0123456789ab", "fedcba987654"),
    ("the README's end marker lost", "readme", "<!-- bench:end -->", ""),
]


# Results whose targets are not set at their floors, which the writer must refuse: each
# changes one row of the fixture.
MISPLACED = [
    ("a target under its floor", "UPPER CASE, selected", {"target": {"bound": 1.01, "on": "ratio"}}),
    ("a target more than a tenth over its floor", "Undo, sshfs, 2 ms round trip",
     {"target": {"bound": 2.5, "on": "ratio"}}),
    ("a target on a ratio with no floor", "Delete, slowfs typed", {"floor_what": None, "floor_level": None}),
    ("a value target under its floor", "journal bytes over its names' bytes",
     {"target": {"bound": 0.9, "on": "value"}}),
]


def test_refuses_targets_off_their_floors(folder):
    fixture = json.loads(read(os.path.join(HERE, "fixture.json")))
    for what, measure, change in MISPLACED:
        results = copy.deepcopy(fixture)
        rows = [r for r in results["rows"] if r["measure"] == measure]
        if len(rows) != 1:
            failures.append(f"{what}: no one row {measure!r} in the fixture")
            continue
        rows[0].update(change)
        path = os.path.join(folder, "misplaced.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(results, f)
        report = os.path.join(folder, "benchmarks.md")
        with open(report, "w", encoding="utf-8") as f:
            f.write("an older report\n")
        run = subprocess.run([sys.executable, WRITER, path, "--markdown", report], capture_output=True, text=True)
        if run.returncode == 0:
            failures.append(f"{what}: the writer did not fail")
        elif measure not in run.stderr:
            failures.append(f"{what}: the writer's message does not name the row: {run.stderr}")
        same(f"{what}: the older report", read(report), "an older report\n")


def test_agreement_check_finds_each_fault():
    results = check_agreement.json.loads(read(os.path.join(HERE, "fixture.json")))
    texts = {"report": read(os.path.join(HERE, "expected-benchmarks.md")),
             "readme": read(os.path.join(HERE, "expected-readme.md"))}
    problems = check_agreement.check(results, texts["report"], texts["readme"])
    if problems:
        failures.append(f"the check finds faults in the expected files: {problems}")
    for what, which, old, new in FAULTS:
        if texts[which].count(old) != 1:
            failures.append(f"{what}: {old!r} is not once in the expected {which}")
            continue
        planted = dict(texts, **{which: texts[which].replace(old, new)})
        if not check_agreement.check(results, planted["report"], planted["readme"]):
            failures.append(f"the check does not find {what}")


def main():
    folder = tempfile.mkdtemp(prefix="bench-report-test.")
    try:
        test_writes_the_expected_files(folder)
        test_refuses_a_readme_without_its_markers(folder)
        test_refuses_targets_off_their_floors(folder)
        test_agreement_check_finds_each_fault()
    finally:
        shutil.rmtree(folder)
    for f in failures:
        print("FAILED:", f)
    print("bench report: " + ("passed" if not failures else f"{len(failures)} failures"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
