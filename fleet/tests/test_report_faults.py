"""What the fleet report says beside the statuses: no "may have captured"
when nothing was launched, the launched count, the start shown only when it
was used, one reason for a card-lock refusal, the pre-flight's clock wording,
an unreadable or foreign run record named whatever the verdict, and the
default capture name said alike everywhere.
Run: python3 -m unittest discover -s fleet/tests"""

import json
import os
import pathlib
import re
import sys
import unittest

import jinja2

FLEET = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(FLEET / "filter_plugins"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import quorcap  # noqa: E402
from test_run_record import START, record, station  # noqa: E402
from test_run_record import FULL  # noqa: E402

TEMPLATE = FLEET / "roles" / "quorcap_report" / "templates" / "fleet-report.md.j2"
COLLECT = "ansible-playbook collect.yml -e quorcap_capture_name=run1"


def markdown(report):
    """fleet-report.md as the report role writes it."""
    env = jinja2.Environment(trim_blocks=True, undefined=jinja2.StrictUndefined)
    env.filters["basename"] = os.path.basename
    env.filters["zip"] = zip
    text = env.from_string(TEMPLATE.read_text()).render(quorcap_fleet_report=report,
                                                        quorcap_report_collect_command=COLLECT)
    return text


def refused(name, reason="not launched: the pre-flight refused b"):
    return {"quorcap_result": quorcap.quorcap_row(station(name, launch={"launched": False, "reason": reason},
                                                         sizes=()))}


def completed(name):
    return {"quorcap_result": quorcap.quorcap_row(station(name, rec=record()))}


CHECKED = "pre-flight only (--check): passed, nothing launched"


class ReportText(unittest.TestCase):
    def test_what_the_report_says_of_launches_results_and_the_start(self):
        # hostvars, --check -> lines the Markdown holds, texts it must not hold, the JSON's start
        cases = [
            ("a station unreachable at the pre-flight, nothing launched",
             {"a": refused("a"), "b": {}}, False,
             ["- Launched: 0 of 2", "- Start: none used (nothing was launched)", "- Verdict: **nothing launched**"],
             ["may have captured"], None),
            ("launched, then one station cut off",
             {"a": completed("a"), "b": {"__quorcap_launch": {"launched": True, "reason": ""}}, "c": completed("c")},
             False, ["- Launched: 3 of 3", "- No result seen from b: they may have captured all the same", COLLECT],
             [], START),
            ("a pre-flight alone (--check)",
             {"a": refused("a", CHECKED), "b": refused("b", CHECKED)}, True,
             ["- Start: none used (nothing was launched)", "- Verdict: **pre-flight passed**", "- Launched: 0 of 2"],
             ["2027-01-05T08:00:00Z", "may have captured"], None),
            ("refused",
             {"a": refused("a"), "b": refused("b", "refused in pre-flight: quorcap not found at /opt/quorcap/bin/quorcap")},
             False, ["- Start: none used (nothing was launched)", "- Launched: 0 of 2"],
             ["2027-01-05T08:00:00Z", "may have captured"], None),
        ]
        for name, hostvars, check, said, unsaid, start in cases:
            with self.subTest(name):
                report = quorcap.quorcap_fleet(sorted(hostvars), hostvars, capture="run1", check=check)
                text = markdown(report)
                lines = text.splitlines()
                for line in said:
                    self.assertTrue(any(line in shown for shown in lines), "%r not in:\n%s" % (line, text))
                for words in unsaid:
                    self.assertNotIn(words, text)
                self.assertEqual(report["start"], start)


class CardLockRefusal(unittest.TestCase):
    HELD = "quorcap: the card is in use by another quorcap run (process 77); not started"

    def test_one_reason_and_no_argument_count(self):
        cases = [
            ("with its run record", record(outcome="refused", exit_status=1),
             ["refused before opening the card (the card lock or the output path) (run record)"]),
            ("without a run record", None, ["refused before opening the card (nothing on stdout; see stderr)"]),
        ]
        for name, rec, reasons in cases:
            with self.subTest(name):
                row = quorcap.quorcap_row(station("a", rc=1, messages=(), stderr=(self.HELD,), sizes=(), rec=rec))
                self.assertEqual((row["status"], row["reasons"]), ("failed", reasons))
                self.assertNotIn("argument count", " ".join(row["reasons"] + [row["outcome"]]))
                self.assertEqual(row["stderr"], [self.HELD])


class PreflightClock(unittest.TestCase):
    SYNCED = {"clock_synced": True, "clock_detail": "timedatectl NTPSynchronized=yes"}
    UNSYNCED = {"clock_synced": "False", "clock_detail": "timedatectl NTPSynchronized=no"}
    CLOSE = {"station_now": 100.2, "asked_at": 100.0, "answered_at": 100.1}
    OFF = {"station_now": 105.0, "asked_at": 100.0, "answered_at": 100.1}
    SLOW = {"station_now": 100.5, "asked_at": 100.0, "answered_at": 105.0}

    def test_problems_and_warnings(self):
        not_synced = "clock not synchronized (timedatectl NTPSynchronized=no)"
        # check, probe, quorcap_clock_check -> problems (start of each), warnings (start of each)
        cases = [
            ("synchronized and close", self.SYNCED, self.CLOSE, "require", [], []),
            ("not synchronized, required", self.UNSYNCED, self.CLOSE, "require", [not_synced], []),
            ("not synchronized, not required", self.UNSYNCED, self.CLOSE, "warn", [],
             ["pre-flight: " + not_synced + "; not required in this run"]),
            ("not synchronized, not required, refused for its offset", self.UNSYNCED, self.OFF, "warn",
             ["clock +4.9 s off the controller clock"], []),
            ("not synchronized and off, required", self.UNSYNCED, self.OFF, "require",
             [not_synced, "clock +4.9 s off the controller clock"], []),
            ("synchronized and off", self.SYNCED, self.OFF, "require", ["clock +4.9 s off the controller clock"], []),
            ("too slow a round trip to tell", self.SYNCED, self.SLOW, "require", [],
             ["pre-flight: clock compared only to within"]),
        ]
        for name, check, probe, mode, problems, warnings in cases:
            with self.subTest(name):
                judged = quorcap.quorcap_clock_judged(check, probe, mode, 2)
                self.assertEqual(len(judged["problems"]), len(problems), judged)
                self.assertEqual(len(judged["warnings"]), len(warnings), judged)
                for said, expected in zip(judged["problems"] + judged["warnings"], problems + warnings):
                    self.assertTrue(said.startswith(expected), (said, expected))
                # "Not required" only of a station that is not refused for its clock.
                if judged["problems"]:
                    self.assertNotIn("not required", " ".join(judged["problems"] + judged["warnings"]))

    def test_the_offset_refusal_says_the_clock_is_not_synchronized_either(self):
        judged = quorcap.quorcap_clock_judged(self.UNSYNCED, self.OFF, "warn", 2)
        self.assertIn("not synchronized either (timedatectl NTPSynchronized=no)", judged["problems"][0])


class RecordProblemNamed(unittest.TestCase):
    """A run record that cannot be read, or is another run's, is named in its
    station's row (the JSON's reasons or flags, and the Markdown table's
    line) whatever the verdict, and only once."""

    JOB = {"finished": True, "rc": 0, "stopped": False, "pid": "4242"}
    CUT = json.dumps(record(simulated=True))[:len(json.dumps(record(simulated=True))) // 2]
    LATE_CALLS = "%d apply_datas_c handle=0x1 mask=0x3" % (START * 1000 + 1300)

    def test_the_row_names_the_record_whatever_the_verdict(self):
        # station's run -> the status it gets, the start of the note that must be in its row
        cases = [
            ("cut in half, a rehearsal whose sizes prove it whole",
             station("a", rec=self.CUT, encode=False, rehearsal=True, job=self.JOB), "completed",
             "run record unreadable (not JSON"),
            ("cut in half, real card, nothing else proves it whole",
             station("a", rec=self.CUT, encode=False, job=self.JOB), "incomplete", "run record unreadable (not JSON"),
            ("neither JSON nor base64, a rehearsal proven whole",
             station("a", rec="[1, 2]", encode=False, rehearsal=True, job=self.JOB), "completed",
             "run record unreadable (neither JSON nor base64)"),
            ("another run's, rehearsal proven whole",
             station("a", rec=record(start_time=START - 86400), rehearsal=True, job=self.JOB), "completed",
             "a run record of another run"),
            ("another process's, armed late by the call log",
             station("a", rec=record(pid=777), job=self.JOB, calls=self.LATE_CALLS), "late",
             "a run record of another process"),
            ("cut in half, a rehearsal with a recording short",
             station("a", rec=self.CUT, encode=False, rehearsal=True, job=self.JOB, sizes=(FULL, 1000)), "incomplete",
             "run record unreadable (not JSON"),
            ("cut in half, the run stopped at its deadline",
             station("a", rec=self.CUT, encode=False, rehearsal=True, job=dict(self.JOB, rc=1, stopped=True)),
             "no completion", "run record unreadable (not JSON"),
        ]
        for name, run, status, note in cases:
            with self.subTest(name):
                report = quorcap.quorcap_summary([quorcap.quorcap_row(run)], capture="run1")
                row = report["rows"][0]
                self.assertEqual(row["status"], status, row["reasons"])
                said = [line for line in row["reasons"] + row["flags"] if note in line]
                self.assertEqual(len(said), 1, (row["reasons"], row["flags"]))
                # The JSON as written: the note survives the round trip.
                written = json.loads(json.dumps(report, ensure_ascii=False))["rows"][0]
                self.assertTrue(any(note in line for line in written["reasons"] + written["flags"]))
                # The Markdown table's line of this station, filled from the real template.
                lines = [line for line in markdown(report).splitlines() if line.startswith("| a |")]
                self.assertEqual(len(lines), 1, markdown(report))
                self.assertEqual(lines[0].count(note), 1, lines[0])


class DefaultCaptureName(unittest.TestCase):
    """One name: the filter the playbook uses, and the example every text gives."""

    def test_the_texts_give_the_name_the_playbook_makes(self):
        example = quorcap.quorcap_default_name(START - 90)
        self.assertEqual(example, "run-20270105T075830Z")
        self.assertIn("quorcap_default_name", (FLEET / "roles" / "quorcap_capture" / "tasks" / "plan.yml").read_text())
        texts = [FLEET / "README.md", FLEET / "roles" / "quorcap_capture" / "defaults" / "main.yml",
                 FLEET / "roles" / "quorcap_capture" / "meta" / "argument_specs.yml"]
        for path in texts:
            with self.subTest(path.name):
                # Comments read as one line.
                text = re.sub(r"\s+", " ", re.sub(r"\n\s*#", " ", path.read_text()))
                self.assertIn(example, text)
                self.assertNotRegex(text, r"run-<(the )?start", "another default name")
                for said in re.findall(r"run-<[^>]*>", text):
                    self.assertRegex(said, r"UTC time (it was )?planned")


if __name__ == "__main__":
    unittest.main()
