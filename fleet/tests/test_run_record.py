"""The verdict from each station's run record, the sizes of a real card's
recordings, clocks compared per station and after the capture, and one report
per capture merged station by station.
Run: python3 -m unittest discover -s fleet/tests"""

import base64
import json
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "filter_plugins"))
import quorcap  # noqa: E402

OPENING, OPEN, WAITING, DONE = "开始打开采集板块", "采集板块打开成功", "等待开始时间：20270105160000", "采集完成，退出"
REJECTED = "采集参数设置失败"
START = 1799136000
FULL = 2000000
TOO_LARGE = "Velmor_ADCardx64 (simulated): cannot write capture/run_ch0.sigmf-data: File too large"


def slurped(text):
    return base64.b64encode(text.encode("gbk")).decode("ascii")


def record(**changes):
    """A run record as quorcap writes it at the end of a completed run."""
    base = {
        "record_version": 1, "outcome": "completed", "exit_status": 0, "start_time": START,
        "armed_at_ms": START * 1000 - 460, "arm_returned_ms": START * 1000 - 459, "arm_lead_ms": 460,
        "completed_at_ms": START * 1000 + 1100, "clock": {"synchronized": True, "max_error_ms": 12.5},
        "warnings": [], "recording_cut_short": False, "card_released": True,
        "library": "/opt/quorcap/lib/libVelmor_ADCardx64.so", "simulated": False, "channels": 2,
        "file_path": "/data/run", "pid": 4242,
    }
    base.update(changes)
    return base


def station(name, sizes=(FULL, FULL), rec=None, rc=0, messages=(OPENING, OPEN, WAITING, DONE), stderr=(),
            rehearsal=False, calls="", clock_after=None, launch=None, job=None, encode=True):
    files = [{"path": "/d/%s/run_ch%d.sigmf-data" % (name, i), "size": size} for i, size in enumerate(sizes)]
    run = {
        "station": name, "platform": "linux", "rehearsal": rehearsal,
        "command": "/opt/quorcap/bin/quorcap %d 1 2 1 1 0 2 0 /d/%s/run" % (START, name),
        "start": START, "launch": launch or {"launched": True},
        "job": job if job is not None else {"finished": True, "rc": rc, "stopped": False},
        "stdout": {"content": slurped("\n".join(messages))}, "stderr": {"content": slurped("\n".join(stderr))},
        "calls": {"content": slurped(calls) if calls else ""},
        "recordings": {"files": files}, "channels": len(sizes) if sizes else 2,
        "expected_data_bytes": FULL if rehearsal else 0, "warnings": [],
        "record": (base64.b64encode(json.dumps(rec).encode()).decode() if encode else rec) if rec is not None else "",
    }
    if clock_after is not None:
        run["clock_after"] = clock_after
    return run


def summary(runs, capture="run1"):
    return quorcap.quorcap_summary([quorcap.quorcap_row(run) for run in runs], capture=capture)


def statuses(report):
    return {row["station"]: row["status"] for row in report["rows"]}


class RecordFirst(unittest.TestCase):
    def test_record_is_read_from_base64_or_text(self):
        rec = record()
        cases = [
            (base64.b64encode(json.dumps(rec).encode()).decode(), rec),
            (json.dumps(rec), rec),
            (rec, rec),
            ("", None),
            (None, None),
            ("{not json", "unreadable"),
            ("[1, 2]", "unreadable"),
        ]
        for given, expected in cases:
            with self.subTest(given=str(given)[:20]):
                got = quorcap.quorcap_record(given)
                if expected == "unreadable":
                    self.assertIn("unreadable", got)
                else:
                    self.assertEqual(got, expected)

    def test_stations_cut_short_alike_are_not_completed(self):
        # Three stations under the same file-size limit: every recording stops at
        # the same size, so the sizes agree and only the record or stderr tells.
        cases = [
            ("record says cut short", dict(rec=record(recording_cut_short=True), stderr=[TOO_LARGE])),
            ("record cannot tell", dict(rec=record(recording_cut_short=None))),
            ("record's warning", dict(rec=record(warnings=["cannot write /d/run_ch0.sigmf-data: File too large"]))),
            ("no record, stderr says File too large", dict(stderr=[TOO_LARGE])),
            ("no record, stderr says the disk is full", dict(stderr=["store: No space left on device"])),
        ]
        for name, given in cases:
            with self.subTest(name):
                report = summary([station(s, sizes=(1000000, 1000000), **given) for s in ("a", "b", "c")])
                self.assertEqual(report["verdict"], "not completed")
                self.assertEqual(report["completed"], 0)
                self.assertEqual(set(statuses(report).values()), {"incomplete"})

    def test_the_records_cut_short_key_is_read_as_written(self):
        # A quorcap from before the key wrote no recording_cut_short: such a
        # record is judged as it was then, by its warnings and the sizes.
        without_key = record()
        del without_key["recording_cut_short"]
        cases = [
            ("cut short", record(recording_cut_short=True), "incomplete"),
            ("cannot tell", record(recording_cut_short=None), "incomplete"),
            ("whole", record(recording_cut_short=False), "completed"),
            ("no such key", without_key, "completed"),
        ]
        for name, rec, status in cases:
            with self.subTest(name):
                report = summary([station(s, rec=rec) for s in ("a", "b")])
                self.assertEqual(set(statuses(report).values()), {status}, report["rows"][0]["reasons"])

    def test_record_outcome_decides_over_stdout(self):
        cases = [
            ("parameters_rejected", 1, (OPENING, OPEN, REJECTED), "the card library rejected the parameters (run record)"),
            ("refused", 1, (), "refused before opening the card (the card lock or the output path) (run record)"),
            ("error", 1, (OPENING,), "ended on an unexpected error (run record)"),
            ("open_failed", 1, (OPENING,), "the board did not open (run record)"),
        ]
        for outcome, rc, messages, reason in cases:
            with self.subTest(outcome):
                row = quorcap.quorcap_row(station("a", rc=rc, messages=messages, sizes=(),
                                                  rec=record(outcome=outcome, exit_status=rc)))
                self.assertEqual((row["status"], row["reasons"][0]), ("failed", reason))

    def test_late_warning_in_the_record(self):
        late = "acquisition armed 9415 ms after the start second 20270105160000; the capture starts at least one second late"
        row = quorcap.quorcap_row(station("a", rec=record(warnings=[late], arm_lead_ms=-9415)))
        self.assertEqual((row["status"], row["reasons"][0]), ("late", "quorcap: " + late))

    def test_arm_lead_of_a_real_card_comes_from_the_record(self):
        # A real card writes no call log: the record is the only source.
        cases = [
            ("on time", record(arm_lead_ms=470), "", 470, "run record", "completed"),
            ("armed late", record(arm_lead_ms=-120), "", -120, "run record", "late"),
            ("no arm", record(arm_lead_ms=None, armed_at_ms=None), "", None, "", "completed"),
            ("the record before the call log", record(arm_lead_ms=455),
             "%d apply_datas_c handle=0x1 mask=0x3" % (START * 1000 - 431), 455, "run record", "completed"),
            ("no record, call log", None, "%d apply_datas_c handle=0x1 mask=0x3" % (START * 1000 - 431), 431,
             "card's call log", "completed"),
        ]
        for name, rec, calls, lead, source, status in cases:
            with self.subTest(name):
                report = summary([station("a", rec=rec, calls=calls), station("b", rec=rec, calls=calls)])
                row = report["rows"][0]
                self.assertEqual((row["arm_lead_ms"], row["arm_lead_source"], row["status"]), (lead, source, status))
                self.assertEqual(report["arm_lead_ms_min"], lead)

    def test_no_field_of_a_record_that_is_not_this_runs_is_used(self):
        # An earlier capture's record, on time and without warnings, and this
        # run armed 1.3 s late by the call log: the old record must not win.
        late_calls = "%d apply_datas_c handle=0x1 mask=0x3" % (START * 1000 + 1300)
        job = {"finished": True, "rc": 0, "stopped": False, "pid": "4242"}
        cut = json.dumps(record())[:len(json.dumps(record())) // 2]
        cases = [
            ("another start second", record(start_time=START - 86400), job, late_calls, "late",
             "armed 1300 ms after the start second (card's call log)", "a run record of another run"),
            ("another process", record(pid=777), job, late_calls, "late",
             "armed 1300 ms after the start second (card's call log)", "a run record of another process"),
            ("this run's, the pid unknown (Windows)", record(), dict(job, pid=""), late_calls, "completed", None,
             None),
            ("still running after the job ended", record(outcome="running"), dict(job, rc=137), "", "failed",
             "killed by signal 9", None),
            ("still running, exit 0", record(outcome="running"), job, "", "failed",
             quorcap.RECORD_STILL_RUNNING, None),
            ("cut to half its length", cut, job, "", "incomplete",
             "nothing else proves the recordings whole", None),
        ]
        for name, rec, run_job, calls, status, reason, flag in cases:
            with self.subTest(name):
                row = quorcap.quorcap_row(station("a", rec=rec, job=run_job, calls=calls, stderr=("old",),
                                                  encode=not isinstance(rec, str)))
                self.assertEqual(row["status"], status, row["reasons"])
                if reason is not None:
                    self.assertTrue(any(reason in r for r in row["reasons"]), row["reasons"])
                if flag is not None:
                    self.assertIsNone(row["record"])
                    self.assertTrue(any(f.startswith(flag) for f in row["flags"]), row["flags"])
                if status == "failed" and "running" in name:
                    self.assertIn(quorcap.RECORD_STILL_RUNNING, row["reasons"])

    def test_a_running_record_of_a_job_still_running_is_kept(self):
        # quorcap writes "running" at the start: while its job runs, that is
        # the truth, not a record it never finished.
        row = quorcap.quorcap_row(station("a", rec=record(outcome="running"), job={"finished": False, "pid": "4242"}))
        self.assertEqual(row["status"], "no completion")
        self.assertEqual(row["reasons"], ["still running at collection time"])
        self.assertEqual(row["record_problem"], "")
        self.assertEqual((row["record"] or {}).get("outcome"), "running")
        self.assertFalse(any("ended without a record" in f for f in row["flags"]), row["flags"])

    def test_an_unreadable_record_is_said_and_a_rehearsal_can_prove_itself_whole(self):
        cut = json.dumps(record(simulated=True))[:100]
        real = quorcap.quorcap_row(station("a", rec=cut, encode=False))
        self.assertEqual(real["status"], "incomplete")
        self.assertTrue(real["reasons"][0].startswith("run record unreadable (not JSON"), real["reasons"])
        rehearsal = quorcap.quorcap_row(station("a", rec=cut, encode=False, rehearsal=True))
        self.assertEqual(rehearsal["status"], "completed", rehearsal["reasons"])

    def test_a_clock_stepped_during_the_run_is_clock_off(self):
        # The job runner's "wall_ms monotonic_ms" at the run's start and end; the clock set
        # back before the collection, so that the collection's comparison sees nothing.
        begun = "%d 5000000" % (START * 1000 - 5000)
        cases = [
            ("no step", begun, "%d 5007000" % (START * 1000 + 2000), "completed", None),
            ("stepped +30 s", begun, "%d 5007000" % (START * 1000 + 32000), "clock off", "clock off: stepped +30.0 s"),
            ("stepped -5 s", begun, "%d 5007000" % (START * 1000 - 3000), "clock off", "clock off: stepped -5.0 s"),
            ("within the allowed offset", begun, "%d 5007000" % (START * 1000 + 3500), "completed", None),
            ("no readings (Windows, an older job)", "", "", "completed", None),
        ]
        for name, start, end, status, reason in cases:
            with self.subTest(name):
                job = {"finished": True, "rc": 0, "stopped": False, "clock_start": start, "clock_end": end}
                row = quorcap.quorcap_row(dict(station("a", rec=record(), job=job), clock_offset_max=2))
                self.assertEqual(row["status"], status, row["reasons"])
                if reason:
                    self.assertTrue(row["reasons"][0].startswith(reason), row["reasons"])
                    # Judged alike when merged from the JSON report.
                    merged = quorcap.quorcap_merge(quorcap.quorcap_summary([row], capture="run1"),
                                                   json.loads(json.dumps(quorcap.quorcap_summary([row], capture="run1"))))
                    self.assertEqual(merged["rows"][0]["status"], "clock off")

    def test_rehearsal_is_taken_from_the_record_when_not_given(self):
        run = station("a", rec=record(simulated=True))
        run["rehearsal"] = None
        self.assertTrue(quorcap.quorcap_row(run)["rehearsal"])


class RealCardSizes(unittest.TestCase):
    def test_the_largest_recording_is_the_reference(self):
        cases = [
            ("two cut, one whole", [(1000000, 1000000), (1000000, 1000000), (FULL, FULL)],
             ["incomplete", "incomplete", "completed"]),
            ("one cut of three", [(FULL, FULL), (FULL, FULL), (1000000, FULL)], ["completed", "completed", "incomplete"]),
            ("all alike", [(FULL, FULL)] * 3, ["completed"] * 3),
            ("tie", [(1000000, 1000000), (FULL, FULL)], ["incomplete", "completed"]),
        ]
        for name, sizes, expected in cases:
            with self.subTest(name):
                report = summary([station("s%d" % i, sizes=s, rec=record()) for i, s in enumerate(sizes)])
                self.assertEqual([row["status"] for row in report["rows"]], expected)
                for row in report["rows"]:
                    self.assertTrue(row["size_check"].startswith("checked against"), row["size_check"])

    def test_parameters_that_differ_are_not_compared(self):
        a, b = station("a", sizes=(1000000, 1000000), rec=record()), station("b", rec=record())
        b["command"] = b["command"].replace(" 1 1 0 2 0 ", " 1 2 0 2 0 ")
        report = summary([a, b, station("c", sizes=(1000000, 1000000), rec=record())])
        self.assertEqual(statuses(report), {"a": "completed", "b": "completed", "c": "completed"})
        self.assertIn("b", report["sizes_not_checked"])

    def test_a_lone_real_card_says_its_sizes_were_not_checked(self):
        report = summary([station("a", rec=record())])
        row = report["rows"][0]
        self.assertEqual(row["status"], "completed")
        self.assertTrue(row["size_check"].startswith("not checked"))
        self.assertTrue(any("not checked" in flag for flag in row["flags"]))
        self.assertEqual(report["sizes_not_checked"], ["a"])
        # Its channels are still compared with each other.
        self.assertEqual(summary([station("a", sizes=(FULL, 1000000), rec=record())])["rows"][0]["status"],
                         "incomplete")

    def test_a_rehearsal_checks_the_expected_size(self):
        report = summary([station("a", rehearsal=True, rec=record(simulated=True))])
        self.assertEqual(report["sizes_not_checked"], [])
        self.assertTrue(report["rows"][0]["size_check"].startswith("checked: "))


class Clocks(unittest.TestCase):
    def probe(self, station_now, asked_at=1000.0, round_trip=0.2):
        return {"station_now": station_now, "asked_at": asked_at, "answered_at": asked_at + round_trip}

    def test_each_station_against_its_own_round_trip(self):
        # The controller asked at 1000.0; the answer came round_trip later.
        cases = [
            ("in step", self.probe(1000.1), 0.0, "", ""),
            ("3 s ahead", self.probe(1003.1), 2.9, "clock +2.9 s off", ""),
            ("3 s behind", self.probe(997.1), -2.9, "clock -2.9 s off", ""),
            ("1.5 s ahead, allowed", self.probe(1001.6), 1.4, "", ""),
            # Another station's slow answer does not widen this one's window.
            ("3 s ahead, 1 s round trip", self.probe(1004.0, round_trip=1.0), 3.0, "clock +3.0 s off", ""),
            # Under load: a round trip too long to tell is never passed silently.
            ("a long round trip", self.probe(1006.5, round_trip=7.0), 0.0, "", "clock compared only to within"),
            ("no reading", {"msg": "unreachable"}, None, "clock not compared: unreachable", ""),
        ]
        for name, probe, offset, problem, uncertain in cases:
            with self.subTest(name):
                got = quorcap.quorcap_clock_compare(probe, 2)
                if offset is None:
                    self.assertIsNone(got["offset_s"])
                else:
                    self.assertAlmostEqual(got["offset_s"], offset, places=3)
                self.assertTrue(got["problem"].startswith(problem) if problem else got["problem"] == "", got["problem"])
                self.assertTrue(got["uncertain"].startswith(uncertain) if uncertain else got["uncertain"] == "",
                                got["uncertain"])

    def test_a_clock_off_when_collected_is_not_completed(self):
        off = quorcap.quorcap_clock_compare(self.probe(1005.1), 2)
        cases = [
            ("clock off", dict(clock_after=off), "clock off"),
            ("clock off and late", dict(clock_after=off, rec=record(arm_lead_ms=-40)), "clock off"),
            ("clock off and cut short", dict(clock_after=off, rec=record(recording_cut_short=True)), "incomplete"),
            ("clock in step", dict(clock_after=quorcap.quorcap_clock_compare(self.probe(1000.1), 2)), "completed"),
        ]
        for name, given, status in cases:
            with self.subTest(name):
                report = summary([station("a", **given), station("b")])
                row = report["rows"][0]
                self.assertEqual(row["status"], status)
                self.assertFalse(row["completed"] and status != "completed")
                self.assertEqual(report["verdict"], "completed" if status == "completed" else "not completed")
                if status != "completed":
                    self.assertTrue(any("clock +4.9 s off" in r for r in row["reasons"]) or status == "incomplete")

    def test_a_clock_that_cannot_be_told_is_flagged(self):
        unsure = quorcap.quorcap_clock_compare(self.probe(1003.0, round_trip=6.0), 2)
        row = summary([station("a", clock_after=unsure), station("b")])["rows"][0]
        self.assertEqual(row["status"], "completed")
        self.assertTrue(any(flag.startswith("clock compared only to within") for flag in row["flags"]), row["flags"])


class OneReportPerCapture(unittest.TestCase):
    def json_round_trip(self, report):
        return json.loads(json.dumps(report, ensure_ascii=False))

    def not_collected(self, name, capture="run1"):
        return station(name, launch={"launched": False, "reason": "no job of %s on this station: never launched, "
                                                                   "or collected before" % capture}, sizes=())

    def test_a_later_collection_never_erases_a_known_result(self):
        limited = self.json_round_trip(summary([station("st01", rec=record())]))
        collected = summary([self.not_collected(n) for n in ("st01", "st02", "st03", "st04")])
        self.assertEqual(collected["verdict"], "nothing launched")
        merged = quorcap.quorcap_merge(collected, limited)
        self.assertEqual((merged["verdict"], statuses(merged)), ("completed", {"st01": "completed"}))

    def test_a_station_lost_at_launch_is_completed_by_the_collection(self):
        lost = quorcap.quorcap_missing_row("b")
        capture = self.json_round_trip(quorcap.quorcap_summary([quorcap.quorcap_row(station("a", rec=record())), lost],
                                                               capture="run1"))
        self.assertEqual(statuses(capture), {"a": "completed", "b": "unreachable"})
        collected = summary([self.not_collected("a"), station("b", rec=record())])
        self.assertEqual(statuses(collected), {"a": "not launched", "b": "completed"})
        merged = quorcap.quorcap_merge(collected, capture)
        self.assertEqual((merged["verdict"], statuses(merged)), ("completed", {"a": "completed", "b": "completed"}))
        # Merged rows are judged again together: sizes are compared across all of them.
        self.assertTrue(merged["rows"][0]["size_check"].startswith("checked against the largest recording of 2"))

    def test_a_failed_launch_is_replaced_by_what_the_collection_found(self):
        failed = station("b", launch={"launched": False, "reason": "the launch failed: Connection reset"}, sizes=())
        capture = self.json_round_trip(summary([station("a", rec=record()), failed]))
        merged = quorcap.quorcap_merge(summary([self.not_collected("a"), station("b", rec=record())]), capture)
        self.assertEqual(statuses(merged), {"a": "completed", "b": "completed"})

    def test_a_new_result_replaces_an_old_one(self):
        before = self.json_round_trip(summary([station("a", rec=record()), station("b", rec=record())]))
        after = summary([station("a", rec=record(), sizes=(1000000, 1000000)), station("b", rec=record())])
        self.assertEqual(statuses(quorcap.quorcap_merge(after, before)), {"a": "incomplete", "b": "completed"})

    def test_other_captures_and_checks_are_not_merged(self):
        old = self.json_round_trip(summary([station("a", rec=record())], capture="run0"))
        new = summary([self.not_collected("a")], capture="run1")
        self.assertIs(quorcap.quorcap_merge(new, old), new)
        self.assertIs(quorcap.quorcap_merge(new, None), new)
        self.assertIs(quorcap.quorcap_merge(new, ""), new)
        check = quorcap.quorcap_summary([quorcap.quorcap_row(self.not_collected("a"))], capture="run0", check=True)
        self.assertIs(quorcap.quorcap_merge(check, old), check)


class ReportSays(unittest.TestCase):
    def refused(self, name):
        return station(name, launch={"launched": False, "reason": "not launched: the pre-flight refused b"}, sizes=())

    def test_nothing_launched_anywhere_is_no_result_unseen_and_no_start(self):
        report = quorcap.quorcap_summary([quorcap.quorcap_missing_row("b"), quorcap.quorcap_row(self.refused("a"))])
        self.assertEqual((report["verdict"], report["results_unseen"], report["start"], report["start_utc"]),
                         ("nothing launched", [], None, ""))
        launched = quorcap.quorcap_summary([quorcap.quorcap_missing_row("b"), quorcap.quorcap_row(station("a"))])
        self.assertEqual((launched["results_unseen"], launched["start"]), (["b"], START))

    def test_a_station_launched_then_cut_off_counts_as_launched(self):
        hostvars = {"a": {"quorcap_result": quorcap.quorcap_row(station("a", rec=record()))},
                    "b": {"__quorcap_launch": {"launched": True, "reason": ""}},
                    "c": {"__quorcap_launch": {"launched": False, "reason": "refused"}}}
        report = quorcap.quorcap_fleet(["a", "b", "c"], hostvars, capture="run1")
        self.assertEqual(report["launched_stations"], ["a", "b"])
        self.assertEqual(statuses(report), {"a": "completed", "b": "unreachable", "c": "unreachable"})
        merged = quorcap.quorcap_merge(quorcap.quorcap_fleet(["a", "b", "c"], hostvars, capture="run1"),
                                       json.loads(json.dumps(report)))
        self.assertEqual(statuses(merged)["b"], "unreachable")

    def test_a_card_lock_refusal_has_one_reason(self):
        held = "quorcap: the card is in use by another quorcap run (process 77); not started"
        row = quorcap.quorcap_row(station("a", rc=1, messages=(), stderr=(held,), sizes=(),
                                          rec=record(outcome="refused", exit_status=1)))
        self.assertEqual((row["status"], row["reasons"]),
                         ("failed", ["refused before opening the card (the card lock or the output path) (run record)"]))
        self.assertNotIn("wrong argument count", row["outcome"])


class Picture(unittest.TestCase):
    PLOT = pathlib.Path(__file__).resolve().parents[1] / "roles" / "quorcap_report" / "files" / "fleet-plot.py"

    def test_drawn_with_gnuplot_and_one_line_without(self):
        import os
        import shutil
        import subprocess
        import tempfile
        folder = pathlib.Path(tempfile.mkdtemp(prefix="quorcap-plot-test."))
        try:
            (folder / "r.json").write_text(json.dumps(summary([station("a", rec=record()), station("b", sizes=(1,))])))
            cases = [("without gnuplot", "/nonexistent", "not drawn: gnuplot is not installed on the controller")]
            if shutil.which("gnuplot"):
                cases.append(("with gnuplot", os.environ["PATH"], "drawn"))
            for name, path, said in cases:
                with self.subTest(name):
                    png = folder / (name.replace(" ", "-") + ".png")
                    done = subprocess.run([sys.executable, str(self.PLOT), str(folder / "r.json"), str(png)],
                                          capture_output=True, text=True, env=dict(os.environ, PATH=path), timeout=60)
                    self.assertEqual((done.returncode, done.stdout.strip()), (0, said), done.stderr)
                    self.assertEqual(png.exists(), said == "drawn")
                    if said == "drawn":
                        self.assertEqual(png.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        finally:
            shutil.rmtree(folder)


def plot_module():
    """fleet-plot.py's functions, loaded without running it as a program."""
    import runpy
    import types
    return types.SimpleNamespace(**runpy.run_path(str(Picture.PLOT), run_name="fleet_plot"))


def synthetic_report(n):
    """A report of n stations, most armed in the window about 60 s before
    completing; every 37th row from the 6th on is one of: armed seconds early,
    armed past the axis after the start, late, unreachable, failed, incomplete."""
    rows = []
    for i in range(n):
        lead, status, reasons, done = 440 + i % 30, "completed", [], START * 1000 + 60000 + 7 * (i % 40)
        kind = i % 37 if n > 1 else -1
        if kind == 5:
            lead = 3100 + i
        elif kind == 11:
            lead = -380
        elif kind == 17:
            lead, status, reasons = -60, "late", ["armed 60 ms after the start second"]
        elif kind == 23:
            lead, status, reasons, done = None, "unreachable", ["no result: unreachable, or a task failed on it"], None
        elif kind == 29:
            status, reasons, done = "failed", ["exit 3: the board did not open"], None
        elif kind == 31:
            status, reasons = "incomplete", ["run_ch1.sigmf-data has 100 bytes, the other stations' recordings 2000000"]
        rows.append({"station": "station-%03d" % (i + 1), "status": status, "completed": status == "completed",
                     "reasons": reasons, "arm_lead_ms": lead,
                     "record": {"completed_at_ms": done} if done is not None else None})
    return {"capture": "synthetic-%d" % n, "start": START, "start_utc": quorcap.quorcap_utc(START), "rows": rows}


class PictureLayout(unittest.TestCase):
    def test_an_arm_outside_the_axis_is_drawn_at_its_edge_and_keeps_its_value(self):
        plot = plot_module()
        low, high = plot.ARM_AXIS_MS
        # arm lead (ms before the start) -> drawn at, clamped
        cases = [
            (460, -460, ""),
            (-low, low, ""),
            (-low + 1, low, "early"),
            (3000, low, "early"),
            (-150, 150, ""),
            (-high, high, ""),
            (-high - 1, high, "late"),
            (None, None, ""),
        ]
        for lead, drawn, clamped in cases:
            with self.subTest(lead=lead):
                report = {"start": START, "rows": [{"station": "a", "status": "completed", "completed": True,
                                                    "arm_lead_ms": lead}]}
                row = plot.layout(report)["rows"][0]
                self.assertEqual((row["arm_x"], row["clamped"], row["armed_ms"]),
                                 (drawn, clamped, -lead if lead is not None else None))

    def test_readable_at_1_64_and_500_stations(self):
        plot = plot_module()
        low, high = plot.ARM_AXIS_MS
        # stations -> rows named, failures labelled one by one, clamped arms labelled one by one
        cases = [(1, True, 0, 0), (64, True, 6, 4), (500, False, 0, 0)]
        for n, named, failure_labels, clamp_labels in cases:
            with self.subTest(stations=n):
                report = synthetic_report(n)
                plan = plot.layout(report)
                rows = plan["rows"]
                self.assertEqual([r["y"] for r in rows], list(range(n)))
                self.assertEqual(plan["named"], named)
                self.assertEqual((len(plan["failure_labels"]), len(plan["clamp_labels"])),
                                 (failure_labels, clamp_labels))
                # Every drawn arm is on the fixed axis, and each one moved there is marked.
                for r in rows:
                    if r["arm_x"] is not None:
                        self.assertTrue(low <= r["arm_x"] <= high, r)
                        self.assertEqual(r["clamped"] != "", r["arm_x"] != r["armed_ms"], r)
                # A station that did not complete has its margin text; none is drawn at an arm time it lacks.
                for r, given in zip(rows, report["rows"]):
                    self.assertEqual(bool(r["failure"]), not given["completed"], r)
                    self.assertTrue(r["failure"].startswith(r["status"]) if r["failure"] else True, r)
                    if given["arm_lead_ms"] is None:
                        self.assertIsNone(r["arm_x"])
                # Completions have their own axis, fitted to them.
                ends = [r["ended_s"] for r in rows if r["ended_s"] is not None]
                self.assertTrue(plan["ended_range"][0] <= min(ends) <= max(ends) <= plan["ended_range"][1])
                self.assertGreater(min(ends), 59)
                self.assertLessEqual(plan["height"], 170 + plot.MAX_PLOT_HEIGHT)
                self.assertGreaterEqual(plan["pitch"], plot.MIN_PITCH)
                failed = [r for r in rows if r["failure"]]
                if not named:
                    self.assertEqual(plan["failure_summary"][0], "%d of %d not completed" % (len(failed), n))
                    self.assertIn("and %d more (see the table)" % (len(failed) - plot.LISTED_FAILURES),
                                  plan["failure_summary"])
                    early = [r for r in rows if r["clamped"] == "early"]
                    self.assertTrue(any(note.startswith("%d armed before" % len(early))
                                        for note in plan["clamped_notes"]), plan["clamped_notes"])
                else:
                    self.assertEqual(plan["failure_summary"], [])

    def test_drawn_at_1_64_and_500_stations(self):
        import os
        import shutil
        import subprocess
        import tempfile
        if not shutil.which("gnuplot"):
            self.skipTest("gnuplot is not installed")
        folder = pathlib.Path(tempfile.mkdtemp(prefix="quorcap-plot-test."))
        try:
            for n in (1, 64, 500):
                with self.subTest(stations=n):
                    source, png = folder / ("r%d.json" % n), folder / ("r%d.png" % n)
                    source.write_text(json.dumps(synthetic_report(n)))
                    done = subprocess.run([sys.executable, str(Picture.PLOT), str(source), str(png)],
                                          capture_output=True, text=True, env=dict(os.environ), timeout=120)
                    self.assertEqual((done.returncode, done.stdout.strip()), (0, "drawn"), done.stderr)
                    self.assertEqual(png.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        finally:
            shutil.rmtree(folder)


class ReportFiles(unittest.TestCase):
    def test_no_report_of_a_launch_is_overwritten_by_one_that_knows_less(self):
        launched = {"capture": "run1", "verdict": "completed", "launched_stations": ["a"]}
        refused = {"capture": "run1", "verdict": "nothing launched", "launched_stations": []}
        # this report, the folder's report -> file written, name the folder's report is kept under
        cases = [
            ("first report", dict(launched), None, "fleet-report", ""),
            ("a collection of the same capture", dict(launched), launched, "fleet-report", ""),
            ("the same capture refused", dict(refused), launched, "fleet-report-refused", ""),
            ("the same capture refused twice", dict(refused), refused, "fleet-report", ""),
            ("a pre-flight alone", dict(refused, check=True), launched, "fleet-report-check", ""),
            ("another capture", dict(launched, capture="run2"), launched, "fleet-report", "fleet-report-run1"),
            ("another capture refused", dict(refused, capture="run2"), launched, "fleet-report", "fleet-report-run1"),
            ("another capture's check", dict(refused, capture="run2", check=True), launched, "fleet-report-check", ""),
        ]
        for name, report, previous, written, aside in cases:
            with self.subTest(name):
                self.assertEqual(quorcap.quorcap_report_name(report, previous), written)
                self.assertEqual(quorcap.quorcap_report_aside(report, previous), aside)


if __name__ == "__main__":
    unittest.main()
