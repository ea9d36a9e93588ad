#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark report, made from the results file that run-bench writes.

    bench_report.py RESULTS.json --markdown OUT.md [--readme README.md]

OUT.md gets every row of the run (both sides' medians, ranges and rounds,
the ratio, the target and whether it was met), the requests per file on
the slow mounts, what was left out, and the run's own facts: when, at which
commit, on what machine, under what load. It is replaced as a whole.

In README.md only the lines between "<!-- bench:begin -->" and
"<!-- bench:end -->" are replaced: the run's headline rows, one short table.

Plain Python 3, no module beyond its own library.
"""

import argparse
import json
import math
import os
import shlex
import sys

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"

GROUP_TITLES = {
    "fill": "Fills: the folder read into the list",
    "memory": "Memory",
    "ops": "Commands on a local folder",
    "slow": "Commands on slow mounts (qm-slowfs)",
    "sshfs": "Commands on sshfs",
    "volumes": "Commands on an SMB share and on exFAT",
}

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]


def significant(x, digits=3):
    """x in fixed notation with `digits` significant digits: 0.0530, 15.8, 1234."""
    if x == 0:
        return "0"
    magnitude = math.floor(math.log10(abs(x)))
    # Rounding can carry into one more digit (0.09996 -> 0.100).
    if math.floor(math.log10(abs(float(f"{x:.{digits - 1}e}")))) > magnitude:
        magnitude += 1
    decimals = max(0, digits - 1 - magnitude)
    return f"{x:.{decimals}f}"


def value(x, unit):
    """A figure in its unit: seconds and ratios to three digits, bytes and ms to one decimal."""
    if unit in ("B/entry", "ms"):
        return f"{x:.1f} {unit}"
    return f"{significant(x)} {unit}"


def spread(s, unit):
    if s is None:
        return ""
    if s["rounds"] == 1 and s["min"] == s["max"] == s["median"]:
        return value(s["median"], unit)
    number = (lambda x: f"{x:.1f}") if unit in ("B/entry", "ms") else significant
    return f"{value(s['median'], unit)} [{number(s['min'])}–{number(s['max'])}]"


def rounds(row):
    # Ours and the reference are taken in the same rounds, in turn.
    return str(row["ours"]["rounds"])


def target(row):
    t = row["target"]
    if t is None:
        return ""
    if t["on"] == "value":
        return f"≤ {t['bound']:g} {row['unit']}"
    # A target set from a floor measured in the run has the digits of a ratio.
    return f"≤ {significant(t['bound'])}"


def met(row):
    return {None: "", True: "met", False: "**missed**"}[row["met"]]


def cell(text):
    return str(text).replace("|", "\\|")


def entries(n):
    return f"{n:,}"


def ratio(x):
    return "" if x is None else significant(x)


def table(header, rows):
    """A Markdown table, without the columns that are empty in every row."""
    keep = [i for i in range(len(header)) if any(r[i] != "" for r in rows)]
    lines = ["| " + " | ".join(header[i] for i in keep) + " |",
             "|" + "---|" * len(keep)]
    for r in rows:
        lines.append("| " + " | ".join(cell(r[i]) for i in keep) + " |")
    return lines


ROW_HEADER = ["measure", "locale", "entries", "Quillmark, median [min–max]", "rounds", "reference",
              "reference, median [min–max]", "ratio", "floor", "floor, median [min–max]", "floor's ratio",
              "× floor", "target", "met"]

# How far over its floor a target may lie.
FLOOR_MARGIN = 1.1


def floor_level(row):
    """The floor in the target's terms: a ratio to the reference, or a value in the row's unit."""
    level = row["floor_level"]
    if level is None:
        return ""
    if row["target"] is not None and row["target"]["on"] == "value":
        return value(level, row["unit"])
    return ratio(level)


def row_cells(row):
    return [row["measure"], row["locale"], entries(row["entries"]), spread(row["ours"], row["unit"]),
            rounds(row), row["reference"] or "", spread(row["reference_figure"], "s"),
            ratio(row["ratio"]), row["floor_what"] or "", spread(row["floor"], "s"), floor_level(row),
            ratio(row["floor_ratio"]), target(row), met(row)]


def misplaced_targets(rows):
    """Each row whose target is not at its floor: under it, more than a tenth over it, or a
    target on a ratio that names no floor at all."""
    faults = []
    for r in rows:
        t = r["target"]
        if t is None:
            continue
        where = f"{r['measure']} ({r['locale']}, {entries(r['entries'])} entries)"
        level = r["floor_level"]
        if level is None:
            if t["on"] == "ratio":
                faults.append(f"{where}: its target {target(r)} names no floor")
            continue
        # Both are written with nine digits: their rounding is no fault.
        if t["bound"] < level * (1 - 1e-6):
            faults.append(f"{where}: its target {target(r)} is under its floor {floor_level(r)}")
        elif t["bound"] > FLOOR_MARGIN * level * (1 + 1e-6):
            faults.append(f"{where}: its target {target(r)} is more than {FLOOR_MARGIN:g} times its "
                          f"floor {floor_level(r)}")
    return faults


def when(results):
    """'18 December 2026, 07:30 to 09:02 UTC' from the run's start and end."""
    start, end = results["started"], results["finished"]
    day = f"{int(start[8:10])} {MONTHS[int(start[5:7]) - 1]} {start[0:4]}"
    if end[0:10] == start[0:10]:
        return f"{day}, {start[11:16]} to {end[11:16]} UTC"
    end_day = f"{int(end[8:10])} {MONTHS[int(end[5:7]) - 1]} {end[0:4]}"
    return f"{day}, {start[11:16]} UTC, to {end_day}, {end[11:16]} UTC"


def load(values):
    if any(v is None for v in values):
        return "unknown"
    return ", ".join(f"{v:.2f}" for v in values)


def exfat_rounds(results):
    """The exFAT rows' own rounds, where the run gave them."""
    rounds = results.get("exfat_rounds")
    return f", {rounds} on exFAT" if rounds else ""


def machine(results):
    parts = []
    if results["processor"]:
        parts.append(results["processor"])
    parts.append(f"{results['processors']} processors")
    if results["memory_bytes"] is not None:
        parts.append(f"{results['memory_bytes'] / 2**30:.1f} GiB of memory")
    return ", ".join(parts)


def kernel_release(results):
    words = results["kernel"].split()
    return " ".join(words[:2]) if len(words) >= 2 else results["kernel"]


def facts(results):
    run = shlex.join(["run-bench"] + results["arguments"])
    return [
        f"- Date: {when(results)}",
        f"- Commit: {results['commit']}",
        f"- Machine: {machine(results)}",
        f"- Kernel: {results['kernel']}",
        f"- Load average (1, 5, 15 min): {load(results['load_before'])} before; "
        f"{load(results['load_after'])} after",
        f"- Rounds: {results['rounds']} for each figure, {results['slow_rounds']} on slow and network "
        f"mounts{exfat_rounds(results)}, each taken in turn with its reference",
        f"- Bench folders: {results['root']} ({results['root_file_system']})",
        f"- Command: `{run}`",
    ]


def targets_summary(rows):
    judged = [r for r in rows if r["met"] is not None]
    missed = [r for r in judged if r["met"] is False]
    if not judged:
        return ["No row of this run has a target."]
    if not missed:
        return [f"Every target met ({len(judged)} rows with a target)."]
    lines = [f"**{len(missed)} of {len(judged)} targets missed**, marked in the tables below:", ""]
    for r in missed:
        figure = (value(r["ours"]["median"], r["unit"]) if r["target"]["on"] == "value"
                  else f"ratio {ratio(r['ratio'])}")
        why = f": {r['why_missed']}" if r["why_missed"] else ""
        lines.append(f"- {cell(r['measure'])} ({r['locale']}, {entries(r['entries'])} entries): "
                     f"{figure}, target {target(r)}{cell(why)}")
    return lines


def per_file(n):
    """Two decimals, or four below 0.01 (a listing's few requests per file)."""
    return f"{n:.4f}" if 0 < n < 0.01 else f"{n:.2f}"


def requests(results):
    if not results["requests"]:
        return []
    rows = []
    for r in results["requests"]:
        kinds = ", ".join(f"{kind} {per_file(n)}" for kind, n in r["per_file"].items())
        trips = "" if r["round_trips"] is None else f"{r['round_trips']:.2f}"
        rows.append([r["measure"], r["who"], trips, kinds])
    return ["## Requests per file", "",
            "Median of the runs: qm-slowfs's own counts, and on sshfs the SFTP requests that the "
            "relay passed on.", ""] + table(["measure", "whose", "round trips", "by kind"], rows) + [""]


def bullets(title, items):
    if not items:
        return []
    return [f"## {title}", ""] + [f"- {cell(i)}" for i in items] + [""]


def markdown(results):
    rows = results["rows"]
    out = ["<!-- Written by `make bench` (bench/bench_report.py) from build/bench/results.json; "
           "run it again rather than editing this file. -->",
           "# Benchmark results", ""]
    out += facts(results) + [""]
    out += targets_summary(rows) + [""]
    out += ["Each figure is the median of its rounds, with the smallest and the largest in "
            "brackets. The ratio is our median over the reference's. The floor is the least that a "
            "safe way of doing the same can take there: a plain loop of the safe route in the same "
            "order, or the toolkit's own calls alone, measured in the same run and taken in turn "
            "with ours; or, where no such loop can be timed, the reference itself. Its ratio is its "
            "median over the reference's, and × floor is ours over the floor's. A target bounds "
            "the ratio, at most a tenth over the floor's ratio and never under it; where it names "
            "a unit, it bounds the figure itself, and without a floor it is a budget of what a "
            "user notices (a ping answer, a frame, the memory of a big folder).", ""]
    groups = []
    for r in rows:
        if r["group"] not in groups:
            groups.append(r["group"])
    for g in groups:
        out += [f"## {GROUP_TITLES.get(g, g)}", ""]
        out += table(ROW_HEADER, [row_cells(r) for r in rows if r["group"] == g]) + [""]
    out += requests(results)
    out += bullets("Notes", results["notes"])
    out += bullets("Left out", results["left_out"])
    return "\n".join(out).rstrip("\n") + "\n"


def readme_block(results):
    commit = results["commit"]
    short = commit[:12] + commit[40:] if len(commit) >= 40 else commit
    day = when(results).split(",")[0]
    lines = [f"Measured by `make bench` on {day} at commit {short}, on {machine(results)}, "
             f"{kernel_release(results)}; load average {load(results['load_before'][:1])} before "
             f"and {load(results['load_after'][:1])} after. A ratio under 1 means Quillmark took "
             "less time than what it is measured against. Every row, with its range, its rounds "
             "and its target, is in [doc/benchmarks.md](doc/benchmarks.md).", ""]
    groups = []
    for r in results["rows"]:
        if r["group"] not in groups:
            groups.append(r["group"])
    headline = [r for g in groups for r in results["rows"] if r["headline"] and r["group"] == g]
    if not headline:
        return lines + ["(This run measured none of the headline rows.)"]
    return lines + table(["measure", "locale", "files", "Quillmark", "against", "its time", "ratio"], [
        [r["measure"], r["locale"], entries(r["entries"]), value(r["ours"]["median"], r["unit"]),
         r["reference"], value(r["reference_figure"]["median"], "s"), ratio(r["ratio"])]
        for r in headline])


def replace_block(text, block):
    lines = text.split("\n")
    if lines.count(BEGIN) != 1 or lines.count(END) != 1 or lines.index(BEGIN) > lines.index(END):
        raise SystemExit(f"bench_report: the README needs one line {BEGIN} and, below it, one {END}")
    start, end = lines.index(BEGIN), lines.index(END)
    return "\n".join(lines[:start + 1] + block + lines[end:])


def write(path, text):
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(partial, path)


def main(argv):
    parser = argparse.ArgumentParser(description="The benchmark report from run-bench's results file.")
    parser.add_argument("results")
    parser.add_argument("--markdown", required=True, help="the report, replaced as a whole")
    parser.add_argument("--readme", help="a README whose marked block gets the headline rows")
    args = parser.parse_args(argv)
    with open(args.results, encoding="utf-8") as f:
        results = json.load(f)
    faults = misplaced_targets(results["rows"])
    if faults:
        raise SystemExit("bench_report: targets not set at their floors:\n" + "\n".join(f"  {f}" for f in faults))
    readme = None
    if args.readme:
        # Checked first, so that a README without its markers leaves both files as they were.
        with open(args.readme, encoding="utf-8") as f:
            readme = replace_block(f.read(), readme_block(results))
    write(args.markdown, markdown(results))
    if readme is not None:
        write(args.readme, readme)


if __name__ == "__main__":
    main(sys.argv[1:])
