#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that a benchmark report and a README's figures say what the results file says.

    check_agreement.py RESULTS.json REPORT.md README.md

It reads the Markdown as a reader would, not through the report writer: every
table is split into cells and every number read back, and each must match
its figure in the results within the rounding of the digits shown. Every row
of the results must be in the report once, and no row may be there that the
results do not hold; the README's block must hold exactly the headline rows.
The run's facts (date, commit, kernel, processors, load before and after)
must be in both. Prints what disagrees and exits 1, or exits 0.
"""

import json
import re
import sys

BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"


def tables(text):
    """Every Markdown table of `text`, as a list of {header: cell} rows."""
    found, lines = [], text.split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and re.fullmatch(r"\|(-+\|)+", lines[i + 1]):
            header = split_row(lines[i])
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                cells = split_row(lines[i])
                rows.append(dict(zip(header, cells)) if len(cells) == len(header) else {"?": lines[i]})
                i += 1
            found.append((header, rows))
        else:
            i += 1
    return found


def split_row(line):
    cells = re.split(r"(?<!\\)\|", line.strip())[1:-1]
    return [c.strip().replace("\\|", "|") for c in cells]


def close(shown, exact):
    """Whether the number shown (a string) is `exact` rounded to the digits shown."""
    if exact is None:
        return False
    decimals = len(shown.split(".")[1]) if "." in shown else 0
    return abs(float(shown) - exact) <= 0.5 * 10 ** -decimals * (1 + 1e-9) + 1e-12


class Checker:
    def __init__(self):
        self.problems = []

    def expect(self, condition, what):
        if not condition:
            self.problems.append(what)
        return condition

    def figure(self, where, shown, spread, unit):
        """'0.0530 s [0.0500–0.109]' or '0.0530 s' against {median, min, max}."""
        if spread is None:
            return self.expect(shown == "", f"{where}: shows {shown!r} where the results have nothing")
        m = re.fullmatch(r"([\d.]+) (\S+)(?: \[([\d.]+)–([\d.]+)\])?", shown)
        if not self.expect(m, f"{where}: {shown!r} is not a figure"):
            return False
        median, shown_unit, low, high = m.groups()
        self.expect(shown_unit == unit, f"{where}: unit {shown_unit}, the results say {unit}")
        self.expect(close(median, spread["median"]), f"{where}: median {median}, results {spread['median']}")
        if low is None:
            self.expect(spread["min"] == spread["max"], f"{where}: no range shown for {spread}")
            low = high = median
        self.expect(close(low, spread["min"]), f"{where}: smallest {low}, results {spread['min']}")
        self.expect(close(high, spread["max"]), f"{where}: largest {high}, results {spread['max']}")
        return True

    def number(self, where, shown, exact):
        if exact is None:
            return self.expect(shown == "", f"{where}: shows {shown!r} where the results have none")
        return self.expect(re.fullmatch(r"[\d.]+", shown) and close(shown, exact),
                           f"{where}: shows {shown!r}, the results {exact}")

    def target(self, where, row, shown_target, shown_met):
        t = row["target"]
        if t is None:
            self.expect(shown_target == "" and shown_met == "", f"{where}: a target where there is none")
            return
        unit = row["unit"] if t["on"] == "value" else None
        m = re.fullmatch(r"≤ ([\d.]+)(?: (\S+))?", shown_target)
        if self.expect(m, f"{where}: target {shown_target!r}"):
            self.expect(close(m.group(1), t["bound"]) and m.group(2) == unit,
                        f"{where}: target {shown_target!r}, results {t}")
        # What the figures say, not only what the results file says.
        measured = row["ours"]["median"] if t["on"] == "value" else row["ratio"]
        self.expect(row["met"] == (measured is not None and measured <= t["bound"]),
                    f"{where}: 'met' is {row['met']} for {measured} against {t['bound']}")
        wanted = "met" if row["met"] else "**missed**"
        self.expect(shown_met == wanted, f"{where}: shows {shown_met!r} for {wanted!r}")


def key(measure, locale, count, reference):
    return (measure, locale, int(count.replace(",", "")), reference)


def check_report(c, results, report):
    rows = [(h, r) for h, t in tables(report) if "Quillmark, median [min–max]" in h for r in t]
    shown = {}
    for header, r in rows:
        shown.setdefault(key(r["measure"], r["locale"], r["entries"], r.get("reference", "")), []).append(r)
    c.expect(len(rows) == len(results["rows"]),
             f"the report has {len(rows)} rows, the results {len(results['rows'])}")
    for row in results["rows"]:
        k = (row["measure"], row["locale"], row["entries"], row["reference"] or "")
        if not c.expect(shown.get(k), f"row {k} is not in the report"):
            continue
        r = shown[k].pop(0)
        where = f"report, {k}"
        c.figure(where + ", ours", r["Quillmark, median [min–max]"], row["ours"], row["unit"])
        c.expect(r["rounds"] == str(row["ours"]["rounds"]), f"{where}: rounds {r['rounds']}")
        c.figure(where + ", reference", r.get("reference, median [min–max]", ""), row["reference_figure"], "s")
        c.number(where + ", ratio", r.get("ratio", ""), row["ratio"])
        c.expect(r.get("floor", "") == (row["floor_what"] or ""), f"{where}: floor {r.get('floor')!r}")
        c.figure(where + ", floor", r.get("floor, median [min–max]", ""), row["floor"], "s")
        level = r.get("floor's ratio", "")
        if row["target"] is not None and row["target"]["on"] == "value" and row["floor_level"] is not None:
            c.figure(where + ", floor's level", level, {"median": row["floor_level"], "min": row["floor_level"],
                                                        "max": row["floor_level"]}, row["unit"])
        else:
            c.number(where + ", floor's ratio", level, row["floor_level"])
        c.number(where + ", × floor", r.get("× floor", ""), row["floor_ratio"])
        c.target(where, row, r.get("target", ""), r.get("met", ""))
        # The ratios are those of the medians beside them.
        for name, to in (("ratio", "reference_figure"), ("floor_ratio", "floor")):
            if row[name] is not None:
                c.expect(abs(row[name] * row[to]["median"] - row["ours"]["median"]) <= 1e-6 * row["ours"]["median"],
                         f"{where}: {name} {row[name]} is not {row['ours']['median']} / {row[to]['median']}")
    requests = [r for h, t in tables(report) if h[:2] == ["measure", "whose"] for r in t]
    c.expect(len(requests) == len(results["requests"]),
             f"the report has {len(requests)} request rows, the results {len(results['requests'])}")
    for note, r in zip(results["requests"], requests):
        where = f"requests of {note['measure']}, {note['who']}"
        c.expect((r["measure"], r["whose"]) == (note["measure"], note["who"]), f"{where}: shown as {r}")
        c.number(where, r["round trips"], note["round_trips"])
        kinds = dict(re.fullmatch(r"(\S+) ([\d.]+)", k).groups() for k in r["by kind"].split(", ") if k)
        c.expect(kinds.keys() == note["per_file"].keys(), f"{where}: kinds {list(kinds)}")
        for kind, n in note["per_file"].items():
            c.number(f"{where}, {kind}", kinds.get(kind, ""), n)
    for row in results["rows"]:
        if row.get("why_missed"):
            c.expect(f": {row['why_missed']}" in report, f"the report does not say why {row['measure']} missed")
    for text in results["notes"] + results["left_out"]:
        c.expect(text in report, f"the report leaves out {text!r}")


def load_texts(values):
    return [f"{v:.2f}" for v in values if v is not None]


def check_facts(c, results, text, where, short):
    date = results["started"][0:10]
    year, month, day = int(date[0:4]), int(date[5:7]), int(date[8:10])
    months = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
              "October", "November", "December"]
    c.expect(f"{day} {months[month - 1]} {year}" in text, f"{where}: no date {date}")
    commit = results["commit"][:12] if short else results["commit"]
    c.expect(commit in text, f"{where}: no commit {commit}")
    kernel = " ".join(results["kernel"].split()[:2]) if short else results["kernel"]
    c.expect(kernel in text, f"{where}: no kernel {kernel}")
    c.expect(f"{results['processors']} processors" in text, f"{where}: no number of processors")
    for when in ("load_before", "load_after"):
        loads = load_texts(results[when][:1] if short else results[when])
        c.expect(", ".join(loads) in text, f"{where}: no {when} {loads}")


def check_readme(c, results, readme):
    lines = readme.split("\n")
    if not c.expect(lines.count(BEGIN) == 1 and lines.count(END) == 1, "the README has no one marked block"):
        return
    block = "\n".join(lines[lines.index(BEGIN) + 1:lines.index(END)])
    check_facts(c, results, block, "README", short=True)
    rows = [r for h, t in tables(block) if "its time" in h for r in t]
    headline = [r for r in results["rows"] if r["headline"]]
    c.expect(len(rows) == len(headline), f"the README has {len(rows)} rows, the results {len(headline)} headlines")
    shown = {key(r["measure"], r["locale"], r["files"], r["against"]): r for r in rows}
    for row in headline:
        k = (row["measure"], row["locale"], row["entries"], row["reference"])
        if not c.expect(k in shown, f"headline {k} is not in the README"):
            continue
        r = shown[k]
        c.figure(f"README, {k}, ours", r["Quillmark"], {**row["ours"], "min": row["ours"]["median"],
                                                        "max": row["ours"]["median"]}, row["unit"])
        ref = row["reference_figure"]
        c.figure(f"README, {k}, its time", r["its time"], {**ref, "min": ref["median"], "max": ref["median"]}, "s")
        c.number(f"README, {k}, ratio", r["ratio"], row["ratio"])


def check(results, report, readme):
    c = Checker()
    check_facts(c, results, report, "report", short=False)
    check_report(c, results, report)
    check_readme(c, results, readme)
    return c.problems


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8") as f:
        results = json.load(f)
    texts = []
    for path in argv[1:]:
        with open(path, encoding="utf-8") as f:
            texts.append(f.read())
    problems = check(results, *texts)
    for p in problems:
        print("disagrees:", p)
    print(f"{len(results['rows'])} rows, {sum(r['headline'] for r in results['rows'])} headlines: "
          + ("the report and the README agree with the results" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
