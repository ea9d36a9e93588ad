#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A short `make bench`, and its report and README figures checked against its results file.

    short_bench_test.py SOURCE_DIR BUILD_DIR

Runs bench/make-bench, as `make bench` does, with the benchmark's smallest
folders and two rounds, into a folder of its own: the results file, the
report and a copy of the project's README. Then the report and the README's
marked block must agree with the results (check_agreement.py), the README
must be unchanged outside its block, and the run must have measured some
rows and some headline rows. Nothing here depends on how fast anything was.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_agreement  # noqa: E402


def outside_block(text):
    lines = text.split("\n")
    return lines[:lines.index(check_agreement.BEGIN)], lines[lines.index(check_agreement.END):]


def main(source, build):
    folder = tempfile.mkdtemp(prefix="short-bench-test.")
    try:
        results, report, readme = (os.path.join(folder, n) for n in ("results.json", "benchmarks.md", "README.md"))
        shutil.copyfile(os.path.join(source, "README.md"), readme)
        run = subprocess.run([os.path.join(source, "bench", "make-bench"), build, results, report, readme,
                              "--smallest", "--runs", "2", "--slow-runs", "1", "--root", os.path.join(folder, "folders")])
        if run.returncode != 0:
            print(f"FAILED: make-bench exited with {run.returncode}")
            return 1
        with open(results, encoding="utf-8") as f:
            measured = json.load(f)
        texts = []
        for path in (report, readme):
            with open(path, encoding="utf-8") as f:
                texts.append(f.read())
        problems = check_agreement.check(measured, *texts)
        with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
            original = f.read()
        if check_agreement.BEGIN in original and outside_block(original) != outside_block(texts[1]):
            problems.append("make-bench changed the README outside its block")
        if not measured["rows"] or not any(r["headline"] for r in measured["rows"]):
            problems.append("the short run measured no rows, or no headline row")
        for p in problems:
            print("FAILED:", p)
        print(f"short bench: {len(measured['rows'])} rows; "
              + ("the report and the README agree with the results" if not problems else f"{len(problems)} problems"))
        return 1 if problems else 0
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
