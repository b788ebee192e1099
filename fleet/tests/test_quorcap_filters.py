"""The controller-side filters: start times, GBK messages, exit meanings, the
arm lead and the fleet summary. Run: python3 -m unittest discover -s fleet/tests"""

import base64
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "filter_plugins"))
import quorcap  # noqa: E402

OPENING, OPEN, OPEN_FAILED, REJECTED = "开始打开采集板块", "采集板块打开成功", "采集板块打开失败", "采集参数设置失败"
WAITING, DONE, CANCELLED = "等待开始时间：20270105160000", "采集完成，退出", "采集已取消，退出"


def slurped(text, encoding="gbk"):
    return base64.b64encode(text.encode(encoding)).decode("ascii")


class StartTime(unittest.TestCase):
    def test_accepted_forms(self):
        cases = [
            (1799136000, 1799136000),
            ("1799136000", 1799136000),
            (" 1799136000 ", 1799136000),
            ("2027-01-05T08:00:00Z", 1799136000),
            ("2027-01-05T08:00:00z", 1799136000),
            ("2027-01-05T08:00:00+00:00", 1799136000),
            ("2027-01-05T16:00:00+08:00", 1799136000),
            # No offset: UTC, never the controller's zone.
            ("2027-01-05 08:00:00", 1799136000),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(quorcap.quorcap_epoch(given), expected)

    def test_refused_forms(self):
        for given in ["tomorrow", "2027-01-05T08:00:00.500Z", "2027-13-05T08:00:00Z", True, ""]:
            with self.subTest(given=given):
                with self.assertRaises(ValueError):
                    quorcap.quorcap_epoch(given)

    def test_utc_text_round_trips(self):
        self.assertEqual(quorcap.quorcap_utc(1799136000), "2027-01-05T08:00:00Z")
        self.assertEqual(quorcap.quorcap_epoch(quorcap.quorcap_utc(1799136000)), 1799136000)


class Messages(unittest.TestCase):
    def test_gbk_lines_are_decoded(self):
        text = "\n".join([OPENING, OPEN, WAITING, DONE]) + "\n"
        self.assertEqual(quorcap.quorcap_decode(slurped(text)), [OPENING, OPEN, WAITING, DONE])

    def test_windows_line_ends_and_blank_lines_are_dropped(self):
        self.assertEqual(quorcap.quorcap_decode(slurped(OPENING + "\r\n\r\n" + OPEN + "\r\n")), [OPENING, OPEN])

    def test_missing_log_gives_no_lines(self):
        self.assertEqual(quorcap.quorcap_decode(""), [])
        self.assertEqual(quorcap.quorcap_decode(None), [])

    def test_stamp_is_taken_from_the_wait_message(self):
        self.assertEqual(quorcap.quorcap_stamp([OPENING, OPEN, WAITING, DONE]), "20270105160000")
        self.assertEqual(quorcap.quorcap_stamp([OPENING, OPEN, REJECTED]), "")


class Outcome(unittest.TestCase):
    def test_exit_status_and_last_message(self):
        finished = lambda rc: {"finished": 1, "rc": rc}  # noqa: E731
        cases = [
            (finished(0), [OPENING, OPEN, WAITING, DONE], "completed"),
            (finished(0), [OPENING, OPEN, WAITING], "exit 0 without the completion message"),
            (finished(1), [], "refused before opening the card (nothing on stdout; see stderr, none: wrong argument count)"),
            (finished(1), [OPENING, OPEN_FAILED], "the board did not open"),
            (finished(1), [OPENING, OPEN, REJECTED], "the card library rejected the parameters"),
            (finished(1), [OPENING, OPEN, WAITING, CANCELLED], "cancelled"),
            (finished(1), [OPENING, OPEN], "exit 1 after: " + OPEN),
            (finished(127), [], "did not start (127: the program or its card library was not found)"),
            (finished(-9), [OPENING], "killed by signal 9"),
            (finished(143), [OPENING], "killed by signal 15"),
            ({"finished": 0}, [OPENING, OPEN, WAITING], "still running at collection time"),
            ({"finished": 1, "msg": "Job reached maximum time limit of 60 seconds."}, [OPENING],
             "ended without an exit status: Job reached maximum time limit of 60 seconds."),
            (None, [], "still running at collection time"),
        ]
        for job, messages, expected in cases:
            with self.subTest(job=job, messages=messages):
                self.assertEqual(quorcap.quorcap_outcome(job, messages), expected)

    def test_only_a_finished_job_has_an_exit_status(self):
        self.assertEqual(quorcap.quorcap_rc({"finished": 1, "rc": "0"}), 0)
        self.assertIsNone(quorcap.quorcap_rc({"finished": 0, "rc": 0}))
        self.assertIsNone(quorcap.quorcap_rc({"finished": 1}))


class ArmLead(unittest.TestCase):
    LOG = [
        "1799135999100 createDevice_c",
        "1799135999120 openDev_c handle=0x56430001",
        "1799135999569 apply_datas_c handle=0x56430001 mask=0x3",
        "1799136000570 apply_datas_c handle=0x56430001 mask=0x3",
        "1799136001600 callback finished=1",
    ]

    def test_first_arm_against_the_start_second(self):
        self.assertEqual(quorcap.quorcap_arm_lead(self.LOG, 1799136000), 431)

    def test_late_arm_is_negative(self):
        self.assertEqual(quorcap.quorcap_arm_lead(self.LOG, 1799135999), -569)

    def test_no_arm_in_the_log(self):
        self.assertIsNone(quorcap.quorcap_arm_lead(self.LOG[:2], 1799136000))
        self.assertIsNone(quorcap.quorcap_arm_lead([], 1799136000))


class FleetReport(unittest.TestCase):
    def row(self, station, rc, messages, calls):
        return quorcap.quorcap_row({
            "station": station, "platform": "linux", "rehearsal": "true", "command": "quorcap ...",
            "start": "1799136000", "job": {"finished": 1, "rc": rc},
            "stdout": {"content": slurped("\n".join(messages))}, "stderr": {"content": ""},
            "calls": {"content": slurped("\n".join(calls))},
            "recordings": {"files": [{"path": "/d/run_ch1.sigmf-data", "size": 2000000},
                                     {"path": "/d/run_ch0.sigmf-data", "size": "2000000"}]},
            "expected_data_bytes": "2000000", "warnings": [],
        })

    def test_rows_are_typed_for_the_json_report(self):
        row = self.row("a", 0, [OPENING, OPEN, WAITING, DONE], ["1799135999560 apply_datas_c handle=0x1 mask=0x3"])
        self.assertEqual((row["rc"], row["start"], row["arm_lead_ms"], row["rehearsal"]), (0, 1799136000, 440, True))
        self.assertTrue(row["completed"])
        self.assertEqual([r["path"] for r in row["recordings"]], ["/d/run_ch0.sigmf-data", "/d/run_ch1.sigmf-data"])
        self.assertEqual(row["recordings"][0]["size"], 2000000)

    def test_summary_names_failed_and_missing_stations(self):
        hostvars = {
            "a": {"quorcap_result": self.row("a", 0, [OPENING, OPEN, WAITING, DONE],
                                             ["1799135999560 apply_datas_c handle=0x1 mask=0x3"])},
            "b": {"quorcap_result": self.row("b", 1, [OPENING, OPEN, REJECTED], [])},
            "c": {"quorcap_result": self.row("c", 0, [OPENING, OPEN, WAITING, DONE],
                                             ["1799135999531 apply_datas_c handle=0x1 mask=0x3"])},
            "d": {},
        }
        report = quorcap.quorcap_fleet(["a", "b", "c", "d"], hostvars)
        self.assertEqual((report["stations"], report["completed"]), (4, 2))
        self.assertEqual(report["failed_stations"], ["b", "d"])
        self.assertEqual((report["arm_lead_ms_min"], report["arm_lead_ms_max"], report["arm_spread_ms"]), (440, 469, 29))
        self.assertEqual(report["start_utc"], "2027-01-05T08:00:00Z")
        self.assertEqual(report["rows"][3]["outcome"], "no result: unreachable, or a task failed on it")



class Twins(unittest.TestCase):
    def test_names_that_reach_one_station_and_install_are_named_together(self):
        def at(address, home="/opt/quorcap"):
            return {"__quorcap_station": {"address": address, "home": home}}
        # hostvars -> {station: the other names its refusal gives}
        cases = [
            ("distinct stations", {"a": at("10.0.0.1:"), "b": at("10.0.0.2:")}, {}),
            ("one address, two installs", {"a": at("10.0.0.1:"), "b": at("10.0.0.1:", "/opt/q2")}, {}),
            ("one address and install", {"a": at("10.0.0.1:"), "b": at("10.0.0.1:")}, {"a": ["b"], "b": ["a"]}),
            ("the address's case, a trailing slash", {"a": at("St1.lab:"), "b": at("st1.LAB:", "/opt/quorcap/")},
             {"a": ["b"], "b": ["a"]}),
            ("one port each", {"a": at("gw:2201"), "b": at("gw:2202")}, {}),
            ("three names, one install", {"a": at("the controller"), "b": at("the controller"), "c": at("the controller"),
                                          "d": at("h:")}, {"a": ["b", "c"], "b": ["a", "c"], "c": ["a", "b"]}),
        ]
        for name, hostvars, twins in cases:
            with self.subTest(name):
                found = quorcap.quorcap_twins(sorted(hostvars), hostvars)
                self.assertEqual(sorted(found), sorted(twins))
                for station, others in twins.items():
                    self.assertTrue(found[station].startswith("%s reaches the same station and install as %s ("
                                                              % (station, ", ".join(others))), found[station])

if __name__ == "__main__":
    unittest.main()


LATE_ARM = ("quorcap: acquisition armed 9415 ms after the start second 20270105160000; "
            "the capture starts at least one second late")
START_PASSED = ("quorcap: start time 20270105160000 had passed 0.312 s before the wait began; "
                "armed at once, the capture starts late")
FULL = 2000000


def station(name="a", rc=0, messages=(OPENING, OPEN, WAITING, DONE), stderr=(), arm_ms=1799135999560,
            sizes=(FULL, FULL), rehearsal=True, job=None, launch=None, channels=2):
    """A station's fetched results, as the capture role hands them to quorcap_row."""
    files = [{"path": "/d/%s/run_ch%d.sigmf-data" % (name, i), "size": size} for i, size in enumerate(sizes)]
    files += [{"path": "/d/%s/run_ch%d.sigmf-meta" % (name, i), "size": 865} for i in range(len(sizes))]
    return {
        "station": name, "platform": "linux", "rehearsal": rehearsal, "command": "quorcap ...",
        "start": 1799136000, "launch": launch or {"launched": True},
        "job": job if job is not None else {"finished": True, "rc": rc, "stopped": False},
        "stdout": {"content": slurped("\n".join(messages))}, "stderr": {"content": slurped("\n".join(stderr))},
        "calls": {"content": slurped("%d apply_datas_c handle=0x1 mask=0x3" % arm_ms) if arm_ms else ""},
        "recordings": {"files": files}, "channels": channels, "expected_data_bytes": FULL, "warnings": [],
    }


class Verdict(unittest.TestCase):
    """completed only when quorcap exited 0, on time, without a card-library
    error, with whole recordings; everything else its own status and reason."""

    def test_status_and_first_reason(self):
        cases = [
            ("on time and whole", station(), "completed", None),
            ("late arm warned", station(stderr=[LATE_ARM], arm_ms=1799136009415), "late", LATE_ARM),
            ("start had passed", station(stderr=[START_PASSED]), "late", START_PASSED),
            ("late arm in the call log, not warned", station(arm_ms=1799136000300), "late",
             "armed 300 ms after the start second (card's call log)"),
            ("disk full", station(sizes=(1600000, 1500000), stderr=["store: No space left on device"]),
             "incomplete", "store: No space left on device"),
            ("short recording, silent", station(sizes=(FULL, 1500000)), "incomplete",
             "run_ch1.sigmf-data has 1500000 bytes, expected 2000000"),
            ("a channel missing", station(sizes=(FULL,)), "incomplete", "1 data recordings, expected 2"),
            ("recordings of an earlier 4-channel capture left over", station(sizes=(FULL,) * 4), "incomplete",
             "4 data recordings, expected 2"),
            ("armed exactly at the start second in the call log", station(arm_ms=1799136000000), "late",
             "armed 0 ms after the start second (card's call log)"),
            ("card library error", station(stderr=["quorcap: card library: setFilePath returned 3 for channel 1; "
                                                   "that channel may not be recorded"]),
             "incomplete", "quorcap: card library: setFilePath returned 3 for channel 1; "
                           "that channel may not be recorded"),
            ("rejected", station(rc=1, messages=(OPENING, OPEN, REJECTED), sizes=()), "failed",
             "the card library rejected the parameters"),
            ("hung, stopped cleanly", station(rc=1, messages=(OPENING, OPEN, WAITING, CANCELLED),
                                              job={"finished": True, "rc": 1, "stopped": True}),
             "no completion", "no completion; stopped, card released"),
            ("hung, still running after the stop", station(job={"finished": False, "stopped": True}),
             "no completion", None),
            ("refused at launch", station(launch={"launched": False, "reason": "start 3 s ahead, margin 10 s"}),
             "not launched", "start 3 s ahead, margin 10 s"),
        ]
        for name, run, status, reason in cases:
            with self.subTest(name):
                row = quorcap.quorcap_row(run)
                self.assertEqual(row["status"], status)
                self.assertEqual(row["completed"], status == "completed")
                if reason is not None:
                    self.assertEqual(row["reasons"][0], reason)
                else:
                    self.assertEqual(bool(row["reasons"]), status != "completed")

    def test_arm_lead_outside_the_window_is_flagged(self):
        cases = [(361, True), (399, True), (400, False), (499, False), (500, True), (-9415, True)]
        for lead, flagged in cases:
            with self.subTest(lead=lead):
                row = quorcap.quorcap_row(station(arm_ms=1799136000000 - lead))
                self.assertEqual(bool(row["flags"]), flagged)
        report = quorcap.quorcap_summary([quorcap.quorcap_row(station(arm_ms=1799136000000 - 361))])
        self.assertEqual(report["arm_leads_outside_window"], 1)


class FleetVerdict(unittest.TestCase):
    def summary(self, runs):
        return quorcap.quorcap_summary([quorcap.quorcap_row(run) for run in runs])

    def test_a_fleet_with_late_stations_is_not_completed(self):
        # 32 stations, 14 armed late: the report must not read "32 of 32".
        runs = [station("s%02d" % i) for i in range(18)]
        runs += [station("s%02d" % i, stderr=[LATE_ARM], arm_ms=1799136000000 + 300 + i * 100) for i in range(18, 32)]
        report = self.summary(runs)
        self.assertEqual((report["verdict"], report["completed"], report["counts"]["late"]), ("not completed", 18, 14))
        self.assertEqual(len(report["failed_stations"]), 14)

    def test_real_run_recordings_must_agree_across_stations(self):
        runs = [station(n, rehearsal=False) for n in "abc"]
        runs.append(station("d", rehearsal=False, sizes=(1600000, 1500000)))
        report = self.summary(runs)
        rows = {row["station"]: row for row in report["rows"]}
        self.assertEqual([rows[n]["status"] for n in "abcd"], ["completed"] * 3 + ["incomplete"])
        self.assertIn("the other stations' recordings 2000000", rows["d"]["reasons"][0])

    def test_nothing_launched_has_a_verdict_of_its_own(self):
        refused = {"launched": False, "reason": "pre-flight: quorcap not found"}
        report = self.summary([station(n, launch=refused) for n in "ab"])
        self.assertEqual(report["verdict"], "nothing launched")
        self.assertEqual(report["launched_stations"], [])

    def test_all_completed(self):
        report = self.summary([station(n) for n in "abcd"])
        self.assertEqual((report["verdict"], report["completed"], report["failed_stations"]), ("completed", 4, []))
