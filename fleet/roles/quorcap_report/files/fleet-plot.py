#!/usr/bin/env python3
"""Draws a fleet report (its JSON) as a PNG with gnuplot, one row per station
in three panels side by side:
- armed: when each station armed, in ms from the start second, on a fixed
  axis with the design window (400 to 500 ms before the start) shaded; an arm
  outside the axis is drawn at its edge as a triangle and labelled with its value;
- completed: when each station's run completed, in seconds after the start,
  on an axis of its own fitted to the completions;
- not completed: a margin for the stations that did not complete, with their
  status and first reason, so that they never sit over the others' dots.
Above 64 stations the rows are thin: station names give way to row numbers,
and clamped arms and failures are summed up in text rather than labelled one
by one. Prints "drawn" or why not; exits 0 either way.
Usage: fleet-plot.py REPORT.json OUT.png"""

import json
import shutil
import subprocess
import sys

COLOURS = {"completed": "#2e7d32", "late": "#f9a825", "clock off": "#ef6c00", "incomplete": "#c62828",
           "failed": "#b71c1c", "no completion": "#6a1b9a", "unreachable": "#455a64", "not launched": "#9e9e9e"}

# The arm axis, ms from the start second: the whole second before it and a
# little after, so that a late arm shows on the right of the start line.
ARM_AXIS_MS = (-1000, 200)
# The design window of the arm lead (ms before the start): [low, high).
ARM_WINDOW_MS = (400, 500)
# Up to this many stations each row is named and each outlier and failure
# labelled; above it the rows are numbered and outliers and failures summed up.
NAMED_ROWS = 64
# Row pitch in pixels when named, and the plot area's height beyond which
# rows get thinner (at least MIN_PITCH) rather than the picture taller.
NAMED_PITCH, MAX_PLOT_HEIGHT, MIN_PITCH = 22, 1800, 3
# Failures listed by name in the margin's summary before "and N more".
LISTED_FAILURES = 12
REASON_CHARS = 48


def _number(value):
    return value if isinstance(value, (int, float)) and not isinstance(value, bool) else None


def _text(value):
    return str(value).replace('"', "'").replace("\\", "/").replace("\n", " ")


def _short(text, limit=REASON_CHARS):
    text = " ".join(str(text).split())
    return text if len(text) <= limit else text[:limit - 1] + "…"


def layout(report):
    """What the picture shows and where, decided from the report alone.
    Each row: y (0 at the top), station, status, colour, armed_ms (ms from
    the start, as measured), arm_x (where it is drawn: clamped to the axis),
    clamped ("early", "late" or ""), ended_s (s after the start) and failure
    (the margin's text, "" for a completed station)."""
    rows = report.get("rows") or []
    start = _number(report.get("start"))
    low, high = ARM_AXIS_MS
    named = len(rows) <= NAMED_ROWS
    out = []
    for index, row in enumerate(rows):
        lead = _number(row.get("arm_lead_ms"))
        armed = -lead if lead is not None else None
        arm_x, clamped = armed, ""
        if armed is not None and armed < low:
            arm_x, clamped = low, "early"
        elif armed is not None and armed > high:
            arm_x, clamped = high, "late"
        done = _number((row.get("record") or {}).get("completed_at_ms"))
        ended = done / 1000.0 - start if done is not None and start else None
        status = str(row.get("status") or "")
        failure = ""
        if not row.get("completed"):
            reasons = row.get("reasons") or []
            failure = _short("%s: %s" % (status, reasons[0]) if reasons else status or "not completed")
        out.append({"y": index, "station": str(row.get("station", "")), "status": status,
                    "colour": COLOURS.get(status, "#000000"), "armed_ms": armed, "arm_x": arm_x,
                    "clamped": clamped, "ended_s": ended, "failure": failure})
    ends = [r["ended_s"] for r in out if r["ended_s"] is not None]
    if ends:
        first, last = min(ends), max(ends)
        pad = max((last - first) * 0.05, 0.5)
        ended_range = (max(0.0, first - pad) if first >= 0 else first - pad, last + pad)
    else:
        ended_range = (0.0, 1.0)
    count = max(1, len(out))
    pitch = NAMED_PITCH if named else max(MIN_PITCH, min(NAMED_PITCH, MAX_PLOT_HEIGHT / count))
    failed = [r for r in out if r["failure"]]
    by_status = {}
    for r in failed:
        by_status[r["status"]] = by_status.get(r["status"], 0) + 1
    summary = []
    if not named and failed:
        summary.append("%d of %d not completed" % (len(failed), len(out)))
        summary += ["%s: %d" % item for item in sorted(by_status.items(), key=lambda kv: -kv[1])]
        summary += [r["station"] for r in failed[:LISTED_FAILURES]]
        if len(failed) > LISTED_FAILURES:
            summary.append("and %d more (see the table)" % (len(failed) - LISTED_FAILURES))
    clamped_notes = []
    for side, edge in (("early", "before %d ms" % low), ("late", "after +%d ms" % high)):
        sides = [r["armed_ms"] for r in out if r["clamped"] == side]
        if sides:
            clamped_notes.append("%d armed %s (%s to %s ms)" % (len(sides), edge, "%+d" % min(sides), "%+d" % max(sides)))
    return {
        "rows": out,
        "named": named,
        "pitch": pitch,
        "height": int(170 + pitch * count),
        "arm_range": ARM_AXIS_MS,
        "window": (-ARM_WINDOW_MS[1], -ARM_WINDOW_MS[0]),
        "ended_range": ended_range,
        # Each clamped arm gets its own label only while rows are named.
        "clamp_labels": [r for r in out if r["clamped"]] if named else [],
        "clamped_notes": clamped_notes,
        "failure_labels": failed if named else [],
        "failure_summary": summary,
        "no_completion": not ends,
    }


def script(report, plan, target):
    """The gnuplot script drawing plan into target."""
    rows = plan["rows"]
    n = max(1, len(rows))
    low, high = plan["arm_range"]
    data = []
    for r in rows:
        data.append('%d "%s" %s %s %d %s %d' % (
            r["y"], _text(r["station"]), "NaN" if r["arm_x"] is None else "%.3f" % r["arm_x"],
            "NaN" if r["ended_s"] is None else "%.3f" % r["ended_s"], int(r["colour"][1:], 16),
            {"early": "-1", "late": "1"}.get(r["clamped"], "0"), 1 if r["failure"] else 0))
    if not data:
        data.append('0 "none" NaN NaN 0 0 0')
    point = 1.1 if plan["named"] else max(0.5, min(1.1, plan["pitch"] / 10.0))
    # The rows' top and bottom margins in screen fractions, so that all three
    # panels put station y at the same height.
    height = plan["height"]
    top, bottom = 1 - 95.0 / height, 75.0 / height
    lines = [
        'set terminal pngcairo size 1400,%d noenhanced font "sans,9"' % height,
        "set output '%s'" % target.replace("'", "''"),
        "set multiplot title \"quorcap capture %s: %d station%s, start %s\" font \"sans,11\"" % (
            _text(report.get("capture", "")), len(rows), "" if len(rows) == 1 else "s",
            _text(report.get("start_utc") or "(none)")),
        "set tmargin at screen %.4f" % top,
        "set bmargin at screen %.4f" % bottom,
        "set yrange [%f:-0.5]" % (n - 0.5),
        "unset key",
        "$rows << EOD", *data, "EOD",
    ]
    if plan["named"]:
        ytics = "set ytics (%s) font \"sans,8\"" % ", ".join('"%s" %d' % (_text(r["station"]), r["y"]) for r in rows)
        ylabel = ""
    else:
        step = next(s for s in (10, 25, 50, 100, 250, 500, 1000, 10 ** 9) if n / s <= 25)
        ytics = "set ytics 0, %d" % step
        ylabel = 'set ylabel "row (station number in the table)"'
    # Panel 1: the arm times on a fixed axis.
    lines += [
        "set lmargin at screen %.3f" % (0.11 if plan["named"] else 0.06),
        "set rmargin at screen 0.50",
        ytics, ylabel,
        "set xrange [%d:%d]" % (low, high),
        "set xtics 100 out",
        "set mxtics 2",
        "set grid xtics",
        'set xlabel "armed: ms from the start second (window %d to %d ms shaded)"' % plan["window"],
        # Arms beyond the axis are drawn at its edge; the title says how many and how far.
        "set title \"armed%s\" tc rgb \"#000000\"" % "".join("\\n" + _text(note) for note in plan["clamped_notes"]),
        'set object 1 rect from %d, graph 0 to %d, graph 1 fillcolor rgb "#90caf9" fillstyle solid 0.5 noborder behind'
        % plan["window"],
        'set arrow 1 from 0, graph 0 to 0, graph 1 nohead lc rgb "#424242" dt 2 back',
    ]
    for r in plan["clamp_labels"]:
        lines.append('set label "%+d ms" at %d, %d %s offset %d,0 font "sans,8" tc rgb "#c62828" front' % (
            r["armed_ms"], r["arm_x"], r["y"], "left" if r["clamped"] == "early" else "right",
            1 if r["clamped"] == "early" else -1))
    lines += [
        "plot $rows using (($6) == 0 ? $3 : NaN):1:5 with points pointtype 7 pointsize %.2f lc rgb variable, \\" % point,
        "     $rows using (($6) < 0 ? $3 : NaN):1:5 with points pointtype 11 pointsize %.2f lc rgb variable, \\"
        % (point * 1.4),
        "     $rows using (($6) > 0 ? $3 : NaN):1:5 with points pointtype 9 pointsize %.2f lc rgb variable"
        % (point * 1.4),
        "unset object 1", "unset arrow 1", "unset label", "unset ylabel",
    ]
    # Panel 2: the completions on their own axis.
    first, last = plan["ended_range"]
    lines += [
        "set lmargin at screen 0.53",
        "set rmargin at screen 0.73",
        "set ytics 1 format \"\" scale 0" if plan["named"] else "unset ytics",
        "set grid ytics lc rgb \"#eeeeee\"" if plan["named"] else "set grid noytics",
        "set xrange [%f:%f]" % (first, last),
        "set xtics autofreq out",
        "unset mxtics",
        'set xlabel "completed: s after the start"',
        "set title \"completed\"",
    ]
    if plan["no_completion"]:
        lines.append('set label "no completion recorded" at graph 0.5, graph 0.5 center')
    lines += [
        "plot $rows using 4:1:5 with points pointtype 5 pointsize %.2f lc rgb variable" % point,
        "unset label",
    ]
    # Panel 3: the margin of the stations that did not complete.
    lines += [
        "set lmargin at screen 0.75",
        "set rmargin at screen 0.99",
        "set xrange [0:1]",
        "unset xtics", "unset ytics", "unset grid",
        'set xlabel ""',
        "set title \"not completed\" tc rgb \"#b71c1c\"",
        "set border 0",
    ]
    for r in plan["failure_labels"]:
        lines.append('set label "%s" at 0.06, %d left font "sans,8" tc rgb "%s" front' % (
            _text(r["failure"]), r["y"], r["colour"]))
    for i, text in enumerate(plan["failure_summary"]):
        lines.append('set label "%s" at graph 0.12, graph %.3f left font "sans,%d" tc rgb "#212121" front' % (
            _text(text), 1 - (14.0 + 15 * i) / (height * (top - bottom)), 9 if i == 0 else 8))
    if not any(r["failure"] for r in rows):
        lines.append('set label "none: every station completed" at graph 0.06, graph 0.985 left tc rgb "#2e7d32"')
    lines += [
        "plot $rows using (($7) > 0 ? 0.02 : NaN):1:5 with points pointtype 13 pointsize %.2f lc rgb variable" % point,
        "unset multiplot",
    ]
    return "\n".join(lines) + "\n"


def main(source, target):
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        print("not drawn: gnuplot is not installed on the controller")
        return
    with open(source, encoding="utf-8") as handle:
        report = json.load(handle)
    done = subprocess.run([gnuplot], input=script(report, layout(report), target), capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        print("not drawn: gnuplot failed: " + " ".join(done.stderr.split())[:300])
        return
    print("drawn")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
