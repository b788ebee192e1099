#!/usr/bin/env python3
"""Draws a fleet report (its JSON) as a PNG with gnuplot: one row per station
on a time axis around the start second, in seconds: the arming window shaded,
when each station armed and completed, its status by colour, and a cross for
every station that did not complete. Prints "drawn" or why not; exits 0 either way.
Usage: fleet-plot.py REPORT.json OUT.png"""

import json
import shutil
import subprocess
import sys

COLOURS = {"completed": "#2e7d32", "late": "#f9a825", "clock off": "#ef6c00", "incomplete": "#c62828",
           "failed": "#b71c1c", "no completion": "#6a1b9a", "unreachable": "#455a64", "not launched": "#9e9e9e"}


def main(source, target):
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        print("not drawn: gnuplot is not installed on the controller")
        return
    report = json.load(open(source, encoding="utf-8"))
    rows = report.get("rows") or []
    start = report.get("start")
    lines = []
    for index, row in enumerate(rows):
        lead = row.get("arm_lead_ms")
        armed = -lead / 1000.0 if isinstance(lead, (int, float)) else None
        done = ((row.get("record") or {}).get("completed_at_ms"))
        ended = done / 1000.0 - start if isinstance(done, (int, float)) and start else None
        colour = COLOURS.get(row.get("status"), "#000000")
        lines.append('%d "%s" %s %s %s %d "%s"' % (
            index, ("%s: %s" % (row["station"], row.get("status", ""))).replace('"', "'"), "NaN" if armed is None else "%.3f" % armed,
            "NaN" if ended is None else "%.3f" % ended, 0 if row.get("completed") else 1,
            int(colour[1:], 16), row.get("status", "")))
    height = max(240, 60 + 22 * len(rows))
    script = """
set terminal pngcairo size 1000,%d noenhanced font "sans,9"
set output '%s'
set title "quorcap capture %s: stations around the start second %s"
set xlabel "seconds from the start second"
set yrange [-1:%d]
set ytics ()
set grid xtics
set key outside right
set object 1 rect from -0.5, graph 0 to -0.4, graph 1 fillcolor rgb "#bbdefb" fillstyle solid 0.6 noborder behind
$rows << EOD
%s
EOD
plot $rows using 3:1:6:ytic(2) with points pointtype 7 pointsize 1.2 lc rgb variable title "armed (window shaded)", \\
     $rows using 4:1:6 with points pointtype 5 pointsize 1.2 lc rgb variable title "completed", \\
     $rows using (($5) > 0 ? 0 : NaN):1 with points pointtype 2 pointsize 2 lc rgb "black" title "not completed"
""" % (height, target.replace("'", "''"), str(report.get("capture", "")).replace('"', "'"), report.get("start_utc") or "(none)",
       len(rows), "\n".join(lines) or '0 "none" NaN NaN 0 0 ""')
    done = subprocess.run([gnuplot], input=script, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        print("not drawn: gnuplot failed: " + " ".join(done.stderr.split())[:300])
        return
    print("drawn")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
