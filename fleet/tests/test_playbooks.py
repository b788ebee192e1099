"""The playbooks end to end on two stations of this machine (local
connections, no network), with a stand-in for quorcap that writes its run
record: the report reads the record, a --check writes a check report in place
of an earlier verdict, and the collect command the report prints works as
printed and adds to the capture's report without erasing a known result.
Run: python3 -m unittest discover -s fleet/tests"""

import json
import os
import re
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

FLEET = pathlib.Path(__file__).resolve().parents[1]
MARGIN = 2
SLOW_SECONDS = 1
ODD_FOLDER = "out 'q' \"d\" $HOME ${PATH} `id` naïve 数据"

# quorcap's stand-in: no arguments, exit 1 in silence (the library loads).
# Otherwise waits for the start, writes its recordings (FAKE_BYTES each, or
# the full 2 bytes per sample), its GBK messages and its run record.
FAKE = r'''#!/usr/bin/env python3
import json, os, sys, time
if len(sys.argv) == 1:
    sys.exit(1)
start, samples, channels, path = int(sys.argv[1]), int(sys.argv[5]) * 1000000, int(sys.argv[7]), sys.argv[9]
out = sys.stdout.buffer
def say(text):
    out.write((text + "\n").encode("gbk")); out.flush()
say("开始打开采集板块"); say("采集板块打开成功"); say("等待开始时间：" + time.strftime("%Y%m%d%H%M%S", time.localtime(start)))
while time.time() < start - 0.45:
    time.sleep(0.02)
armed = int(time.time() * 1000)
size = int(os.environ.get("FAKE_BYTES", samples * 2))
for channel in range(channels):
    with open("%s_ch%d.sigmf-data" % (path, channel), "wb") as data:
        data.write(b"\0" * size)
    with open("%s_ch%d.sigmf-meta" % (path, channel), "w") as meta:
        meta.write("{}")
cut = size < samples * 2
if cut:
    sys.stderr.write("card: cannot write %s_ch0.sigmf-data: File too large\n" % path)
say("采集完成，退出")
record = os.environ.get("QUORCAP_RECORD")
if record:
    with open(record + ".tmp", "w") as f:
        json.dump({"record_version": 1, "outcome": "completed", "exit_status": 0, "start_time": start,
                   "armed_at_ms": armed, "arm_returned_ms": armed + 1, "arm_lead_ms": start * 1000 - armed,
                   "completed_at_ms": int(time.time() * 1000), "clock": {"synchronized": None, "max_error_ms": None},
                   "warnings": [], "recording_cut_short": cut, "card_released": True, "library": "lib",
                   "simulated": os.environ.get("FAKE_SIMULATED") == "1", "channels": channels, "file_path": path,
                   "pid": os.getpid()}, f)
    os.rename(record + ".tmp", record)
'''


@unittest.skipUnless(shutil.which("ansible-playbook") and sys.platform.startswith("linux"),
                     "needs ansible-playbook on Linux")
class Playbooks(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="quorcap-playbook-test."))
        self.reports = self.dir / "reports"

    def tearDown(self):
        # A hung station's shell and its sleep, by the pids it wrote: the shell first, so that it never goes on.
        pids = self.dir / "hung.pids"
        for pid in (pids.read_text().split() if pids.is_file() else []):
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(["rm", "-rf", str(self.dir)], check=False)

    def install(self, simulated):
        for name in ("st01", "st02"):
            home = self.dir / name / "opt"
            (home / "bin").mkdir(parents=True, exist_ok=True)
            (home / "lib").mkdir(parents=True, exist_ok=True)
            (home / "bin" / "quorcap").write_text(FAKE)
            (home / "bin" / "quorcap").chmod(0o755)
            marker = b"quorcap-simulated-card" if simulated else b"vendor-card-library"
            (home / "lib" / "libVelmor_ADCardx64.so").write_bytes(b"\0ELF " + marker + b"\0")

    def inventory(self, env=None, slow=None, folder="captures", hang=None, home="{{ inventory_hostname }}"):
        """slow: a station whose every command waits SLOW_SECONDS more (its shell sleeps first).
        hang: {station: step}: that station's shell never answers the job script's step
        (preflight, launch, collect), as over a hung NFS output folder.
        home: the station folder whose install every name uses (st01: both names reach one install)."""
        lines = ["stations:", "  hosts:"]
        for name in ("st01", "st02"):
            lines += ["    %s:" % name, "      ansible_connection: local"]
            if name == slow:
                shell = self.dir / "slow-shell"
                shell.write_text("#!/bin/sh\nsleep %s\nexec /bin/sh \"$@\"\n" % SLOW_SECONDS)
                shell.chmod(0o755)
                lines += ["      ansible_shell_executable: %s" % shell]
            if name in (hang or {}):
                shell = self.dir / ("hung-shell-" + name)
                shell.write_text("#!/bin/sh\ncase \"$*\" in *\"quorcap-job.sh %s \"*)\n"
                                 "    echo $$ >> %s; sleep 900 & echo $! >> %s; wait $!;;\nesac\nexec /bin/sh \"$@\"\n"
                                 % (hang[name], self.dir / "hung.pids", self.dir / "hung.pids"))
                shell.chmod(0o755)
                lines += ["      ansible_shell_executable: %s" % shell]
        lines += ["  vars:", "    ansible_python_interpreter: %s" % sys.executable,
                  "    quorcap_home: %s/%s/opt" % (self.dir, home),
                  "    quorcap_output_root: %s" % json.dumps("%s/{station}/%s" % (self.dir, folder)),
                  "    quorcap_station_env: %s" % json.dumps(env or {})]
        path = self.dir / "inventory.yml"
        path.write_text("\n".join(lines) + "\n")
        return path

    def playbook(self, *args):
        env = dict(os.environ, ANSIBLE_CONFIG=str(FLEET / "ansible.cfg"), ANSIBLE_NOCOLOR="1",
                   ANSIBLE_LOCAL_TEMP=str(self.dir / "tmp"), ANSIBLE_REMOTE_TEMP=str(self.dir / "tmp"))
        return subprocess.run(["ansible-playbook", *map(str, args)], capture_output=True, text=True, env=env,
                              timeout=900, cwd=str(self.dir))

    def capture(self, name, *args, rehearsal=True):
        # The default start, at least 10 s ahead: its lead grows with the measured pre-flight on a loaded machine.
        return self.playbook("-i", self.dir / "inventory.yml", FLEET / "capture.yml", "-e", "quorcap_rehearsal=%s" % rehearsal,
                             "-e", "quorcap_capture_name=" + name, "-e", "quorcap_start_in=0", "-e", "quorcap_lead_min=10",
                             "-e", "quorcap_margin=%d" % MARGIN,
                             "-e", "quorcap_clock_check=warn", "-e", "quorcap_grace=5", "-e", "quorcap_stop_wait=5",
                             "-e", "quorcap_report_dir=%s" % self.reports, *args)

    def report(self):
        return json.loads((self.reports / "fleet-report.json").read_text())

    def statuses(self):
        return {row["station"]: row["status"] for row in self.report()["rows"]}

    def test_real_card_stations_cut_short_alike_one_slow_station_sets_the_lead(self):
        # The default lead, measured: st02 answers every command SLOW_SECONDS late,
        # so the pre-flight and the launch take as long again, and the lead must grow with them.
        self.install(simulated=False)
        # Every character of the output path and of an environment value is kept as it is, on both sides.
        self.inventory(env={"FAKE_BYTES": "1000000", "FAKE_WORDS": "two words"}, slow="st02", folder=ODD_FOLDER)
        done = self.capture("cut", "-e", "quorcap_lead_min=5", rehearsal=False)
        self.assertNotEqual(done.returncode, 0, done.stdout[-3000:])
        note = re.search(r"start (\d+) s ahead \(default\); pre-flight took ([0-9.]+) s for 2 stations", done.stdout)
        self.assertIsNotNone(note, done.stdout[-3000:])
        lead, measured = int(note.group(1)), float(note.group(2))
        # The slow station's script and its two clock readings, at least.
        self.assertGreaterEqual(measured, 3 * SLOW_SECONDS)
        self.assertLessEqual(abs(lead - (MARGIN + 2 * measured + 15)), 1.2)
        report = self.report()
        self.assertEqual((report["verdict"], self.statuses()), ("not completed", {"st01": "incomplete", "st02": "incomplete"}))
        if shutil.which("gnuplot"):
            self.assertTrue((self.reports / "fleet-report.png").is_file())
            self.assertIn("](fleet-report.png)", (self.reports / "fleet-report.md").read_text())
        for row in report["rows"]:
            self.assertEqual(len(row["recordings"]), 4, row["reasons"])
            self.assertTrue(row["recordings"][0]["path"].startswith("%s/%s/%s/" % (self.dir, row["station"], ODD_FOLDER)))
            self.assertTrue(row["record"]["recording_cut_short"])
            self.assertEqual(row["arm_lead_source"], "run record")
            self.assertIsNotNone(row["clock_after"]["offset_s"])

    def test_no_report_is_lost_and_collect_works_as_printed(self):
        self.install(simulated=True)
        self.inventory(env={"FAKE_SIMULATED": "1"})
        done = self.capture("run1", "--limit", "st01")
        self.assertEqual(done.returncode, 0, done.stdout[-3000:])
        self.assertEqual((self.report()["verdict"], self.statuses()), ("completed", {"st01": "completed"}))
        self.assertEqual(self.report()["rows"][0]["record"]["outcome"], "completed")

        # The printed collect command, run as printed: it keeps --limit, and st01's result stays.
        command = self.report()["collect_command"]
        self.assertIn("--limit st01", command)
        collected = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=900, cwd="/",
                                   env=dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP=str(self.dir / "tmp")))
        self.assertNotIn("is undefined", collected.stdout)
        self.assertEqual(collected.returncode, 0, collected.stdout[-3000:])
        self.assertEqual((self.report()["verdict"], self.statuses()), ("completed", {"st01": "completed"}))

        # The same capture again, refused (its recordings exist): its report goes beside.
        again = self.capture("run1", "--limit", "st01")
        self.assertEqual(again.returncode, 2, again.stdout[-3000:])
        refused = json.loads((self.reports / "fleet-report-refused.json").read_text())
        self.assertEqual(refused["verdict"], "nothing launched")
        self.assertEqual((self.report()["verdict"], self.statuses()), ("completed", {"st01": "completed"}))

        # A refused pre-flight in --check: a check report beside, the capture's report untouched.
        self.install(simulated=False)
        checked = self.capture("run2", "--check")
        self.assertEqual(checked.returncode, 2, checked.stdout[-3000:])
        check = json.loads((self.reports / "fleet-report-check.json").read_text())
        self.assertEqual((check["check"], check["capture"], check["verdict"]), (True, "run2", "nothing launched"))
        self.assertIn("pre-flight only, --check", (self.reports / "fleet-report-check.md").read_text())
        self.assertEqual((self.report()["capture"], self.report()["verdict"]), ("run1", "completed"))

        # Another capture, refused: it takes the folder's report, run1's is kept under its name.
        other = self.capture("run2")
        self.assertEqual(other.returncode, 2, other.stdout[-3000:])
        self.assertEqual((self.report()["capture"], self.report()["verdict"]), ("run2", "nothing launched"))
        kept = json.loads((self.reports / "fleet-report-run1.json").read_text())
        self.assertEqual((kept["capture"], kept["verdict"]), ("run1", "completed"))
        self.assertIn("Verdict: **completed**", (self.reports / "fleet-report-run1.md").read_text())

    def test_a_hung_station_is_cut_off_at_its_bound_and_reported(self):
        # hung steps -> verdict, {station: (status, start of its reason)}
        cases = [
            ("pre-flight", {"st02": "preflight"}, "nothing launched",
             {"st01": ("not launched", "not launched: the pre-flight refused st02"),
              "st02": ("not launched", "refused in pre-flight: a pre-flight check failed: no answer within 5 s, "
                                       "the pre-flight's bound")}),
            ("launch and collection", {"st01": "collect", "st02": "launch"}, "not completed",
             {"st01": ("failed", "ended without an exit status: collection failed: no answer within "),
              "st02": ("not launched", "the launch failed: no answer within ")}),
        ]
        self.install(simulated=True)
        for name, hang, verdict, rows in cases:
            with self.subTest(name):
                self.inventory(env={"FAKE_SIMULATED": "1"}, hang=hang)
                done = self.capture("hung" + str(len(name)), "-e", "quorcap_station_timeout=5")
                self.assertEqual(done.returncode, 2, done.stdout[-3000:])
                report = self.report()
                self.assertEqual(report["verdict"], verdict)
                got = {row["station"]: (row["status"], row["reasons"][0]) for row in report["rows"]}
                for station, (status, reason) in rows.items():
                    self.assertEqual(got[station][0], status, got)
                    self.assertTrue(got[station][1].startswith(reason), got)
                self.assertIn(rows["st02"][1], (self.reports / "fleet-report.md").read_text())
                if verdict != "nothing launched":
                    # A result cut off is not lost: the report prints the command that collects it.
                    self.assertIn("st01", report["results_unseen"])

    def test_two_names_of_one_station_and_install_are_refused_and_never_share_a_run(self):
        self.install(simulated=True)
        self.inventory(env={"FAKE_SIMULATED": "1"}, home="st01")
        refused = self.capture("twins")
        self.assertEqual(refused.returncode, 2, refused.stdout[-3000:])
        report = self.report()
        self.assertEqual(report["verdict"], "nothing launched")
        for row, other in zip(report["rows"], ("st02", "st01")):
            self.assertIn("%s reaches the same station and install as %s" % (row["station"], other), row["reasons"][0])
        self.assertIn("st02 reaches the same station and install as st01", refused.stdout)

        # A job launched for st01 (as the launch leaves it) and collected under both names: it is st01's run only.
        start, path = int(time.time()) + 3, self.dir / "st01" / "captures" / "one"
        program = self.dir / "st01" / "opt" / "bin" / "quorcap"
        launched = subprocess.run(
            ["/bin/sh", str(FLEET / "roles" / "quorcap_capture" / "files" / "quorcap-job.sh"), "launch",
             str(self.dir / "st01" / "opt" / "jobs"), "one", str(start), "1", str(start + 30), "%s.stdout.log" % path,
             "%s.stderr.log" % path, "-", "FAKE_SIMULATED=1", "--", str(program), str(start), "1", "2", "1", "1", "0", "2",
             "0", str(path)], capture_output=True, text=True, timeout=60, env=dict(os.environ, QUORCAP_JOB_STATION="st01"))
        self.assertIn("launched=yes", launched.stdout, launched.stderr)
        collected = self.playbook("-i", self.dir / "inventory.yml", FLEET / "collect.yml", "-e", "quorcap_capture_name=one",
                                  "-e", "quorcap_collect_wait=true", "-e", "quorcap_rehearsal=true",
                                  "-e", "quorcap_report_dir=%s" % self.reports)
        self.assertEqual(collected.returncode, 2, collected.stdout[-3000:])
        rows = {row["station"]: row for row in self.report()["rows"]}
        self.assertEqual((rows["st01"]["status"], rows["st02"]["status"]), ("completed", "not launched"), rows)
        self.assertEqual(rows["st02"]["recordings"], [])
        self.assertEqual(self.report()["completed"], 1)

if __name__ == "__main__":
    unittest.main()
