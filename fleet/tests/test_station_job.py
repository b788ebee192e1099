"""The station's side of a capture (roles/quorcap_capture/files/quorcap-job.sh)
run here against a stand-in for quorcap: the pre-flight changes nothing and
sees other captures and a library that does not load; the launch re-checks the
margin by the station's clock and locks the capture's name; the job outlives
the launch, and an overdue job is stopped with SIGTERM only.
Run: python3 -m unittest discover -s fleet/tests"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "filter_plugins"))
import quorcap  # noqa: E402

JOB = pathlib.Path(__file__).resolve().parents[1] / "roles" / "quorcap_capture" / "files" / "quorcap-job.sh"

# quorcap's stand-in: no arguments, exit 1 in silence (the library loads);
# otherwise wait SECONDS, then complete; SIGTERM cancels. It names the signal
# it got, so that a test can tell SIGTERM from anything harder.
FAKE = """#!/bin/sh
[ $# -eq 0 ] && { [ -n "${FAKE_LOAD_ERROR:-}" ] && { echo "$FAKE_LOAD_ERROR" >&2; exit 127; }; exit 1; }
trap 'echo cancelled; echo TERM >"$0.signal"; exit 1' TERM
echo waiting
sleep "$1" & wait $!
echo done
[ -z "${FAKE_WORDS:-}" ] || echo "env $FAKE_WORDS"
[ -z "${QUORCAP_RECORD:-}" ] || echo '{"record_version": 1, "outcome": "completed"}' >"$QUORCAP_RECORD"
"""


@unittest.skipUnless(sys.platform.startswith("linux"), "the station script is for Linux stations")
class StationJob(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="quorcap-job-test."))
        self.program = self.dir / "quorcap"
        self.program.write_text(FAKE)
        self.program.chmod(0o755)
        self.jobs = self.dir / "jobs"
        self.out = self.dir / "out"

    def tearDown(self):
        for pid_file in self.jobs.glob("*/runner.pid"):
            try:
                os.kill(int(pid_file.read_text()), 15)
            except (ProcessLookupError, ValueError):
                pass
        subprocess.run(["rm", "-rf", str(self.dir)], check=False)

    def job(self, *args, env=None):
        done = subprocess.run(["/bin/sh", str(JOB), *map(str, args)], capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, **(env or {})))
        self.assertEqual(done.returncode, 0, done.stderr)
        return quorcap.quorcap_fields(done.stdout.splitlines())

    def launch(self, run, ahead, margin=2, seconds=30, overdue_after=60):
        now = int(time.time())
        return self.job("launch", self.jobs, run, now + ahead, margin, now + overdue_after,
                        self.out / (run + ".stdout.log"), self.out / (run + ".stderr.log"), "-", "A=1", "--",
                        self.program, seconds)

    def test_preflight_changes_nothing_and_reads_the_station(self):
        fields = self.job("preflight", self.jobs, self.program, self.dir / "missing.so", self.out / "deep", "run1")
        self.assertFalse(self.out.exists(), "the pre-flight created the output folder")
        self.assertFalse(self.jobs.exists(), "the pre-flight created the jobs folder")
        expected = {"program": "yes", "library": "no", "loads": "yes", "pending": "", "writable": "yes", "existing": "0"}
        self.assertEqual({key: fields.get(key) for key in expected}, expected)
        self.assertAlmostEqual(float(fields["now"]), time.time(), delta=5)

    def test_preflight_fails_a_library_that_does_not_load(self):
        error = "quorcap: cannot load the card library /opt/quorcap/lib/libVelmor_ADCardx64.so: undefined symbol"
        fields = self.job("preflight", self.jobs, self.program, self.program, self.out, "run1",
                          env={"FAKE_LOAD_ERROR": error})
        self.assertEqual(fields["loads"], "no")
        self.assertIn(error, fields["load_error"])

    def test_launch_refuses_a_start_inside_the_margin(self):
        fields = self.launch("late", ahead=1, margin=10)
        self.assertEqual(fields["launched"], "no")
        self.assertIn("less than the margin of 10 s", fields["reason"])
        self.assertEqual(list(self.jobs.iterdir()), [])

    def test_a_launch_that_cannot_start_leaves_no_lock(self):
        now = int(time.time())
        fields = self.job("launch", self.jobs, "run1", now + 30, 2, now + 60, self.out / "run1.stdout.log",
                          self.out / "run1.stderr.log", self.dir / "no" / "such" / "folder" / "calls.log", "--",
                          self.program, 0)
        self.assertEqual(fields["launched"], "no")
        self.assertEqual(list(self.jobs.iterdir()), [], "a failed launch left its lock behind")

    def test_a_pending_capture_locks_its_name_and_shows_in_the_preflight(self):
        self.assertEqual(self.launch("run1", ahead=30)["launched"], "yes")
        second = self.launch("run1", ahead=30)
        self.assertEqual(second["launched"], "no")
        self.assertIn("already pending", second["reason"])
        fields = self.job("preflight", self.jobs, self.program, self.program, self.out, "run2")
        self.assertEqual(fields["pending"], "run1(running)")

    def test_a_quorcap_started_by_other_means_shows_in_the_preflight(self):
        # A real program: a script's process is its shell's. The folder's name is a
        # pattern that matches the bystander's folder and not itself.
        programs = []
        for folder in ("st[12] *", "st1 x"):
            (self.dir / folder).mkdir()
            programs.append(self.dir / folder / "quorcap")
            shutil.copy("/bin/sleep", programs[-1])
        ours, bystander = (subprocess.Popen([str(program), "60"]) for program in programs)
        try:
            fields = self.job("preflight", self.jobs, programs[0], self.program, self.out, "run1")
        finally:
            for process in (ours, bystander):
                process.kill()
                process.wait()
        self.assertEqual(fields["running"], str(ours.pid))

    def test_job_completes_by_itself_and_collect_leaves_nothing(self):
        self.assertEqual(self.launch("run1", ahead=30, seconds=0)["launched"], "yes")
        fields = self.job("collect", self.jobs, "run1", 10)
        self.assertEqual((fields["state"], fields["rc"], fields["stopped"]), ("finished", "0", "no"))
        self.assertEqual((self.out / "run1.stdout.log").read_text(), "waiting\ndone\n")
        self.assertEqual(list(self.jobs.iterdir()), [], "the job's folder was left on the station")

    def test_the_runner_reads_both_clocks_at_the_runs_start_and_end(self):
        self.assertEqual(self.launch("run1", ahead=30, seconds=1)["launched"], "yes")
        fields = self.job("collect", self.jobs, "run1", 10)
        for key in ("clock_start", "clock_end"):
            self.assertRegex(fields[key], r"^\d{13} \d+$", key)
        # No step here: well within the allowed offset, however loaded the machine.
        self.assertLess(abs(quorcap.quorcap_clock_stepped(fields["clock_start"], fields["clock_end"])), 2)

    def test_the_run_record_is_written_in_the_job_and_left_beside_the_logs(self):
        stale = self.out / "run1.record.json"
        self.out.mkdir()
        stale.write_text('{"outcome": "an earlier run"}')
        self.assertEqual(self.launch("run1", ahead=30, seconds=0)["launched"], "yes")
        self.assertFalse(stale.exists(), "an earlier run's record was left to pass for this one's")
        fields = self.job("collect", self.jobs, "run1", 10)
        self.assertEqual(fields["record"], str(stale))
        self.assertEqual(quorcap.quorcap_record(stale.read_text()), {"record_version": 1, "outcome": "completed"})
        self.assertEqual(list(self.jobs.iterdir()), [])

    def test_any_output_path_and_environment_value_work(self):
        # Each character the station's shell or the controller could read twice.
        names = ["with space", "quote's \"double\"", "dollar $HOME ${PATH}", "back`id`tick", "naïve 数据 (x)"]
        for i, name in enumerate(names):
            with self.subTest(name):
                run, out = "p%d" % i, self.dir / name / "sub"
                now = int(time.time())
                launched = self.job("launch", self.jobs, run, now + 30, 2, now + 60, out / (run + ".stdout.log"),
                                    out / (run + ".stderr.log"), "-", "FAKE_WORDS=" + name, "--", self.program, 0)
                self.assertEqual(launched["launched"], "yes", launched)
                (out / (run + "_ch0.sigmf-data")).write_bytes(b"\0" * 7)
                fields = self.job("collect", self.jobs, run, 10)
                self.assertEqual((fields["state"], fields["rc"]), ("finished", "0"))
                self.assertEqual(quorcap.quorcap_decode(quorcap.quorcap_content(fields["log_stdout"])["content"], "utf-8"),
                                 ["waiting", "done", "env " + name])
                self.assertEqual(quorcap.quorcap_listed_recordings(fields),
                                 {"files": [{"path": str(out / (run + "_ch0.sigmf-data")), "size": 7}]})

    def test_a_job_is_collected_only_by_the_name_it_was_launched_for(self):
        # launched for, collected as -> job, the folder left on the station
        cases = [
            ("st01", "st02", "other", True),
            ("st01", "st01", "yes", False),
            ("st01", None, "yes", False),     # a controller that does not say its name
            (None, "st02", "yes", False),     # a folder launched before the name was kept
        ]
        for i, (launched_for, collected_as, job, left) in enumerate(cases):
            with self.subTest(launched_for=launched_for, collected_as=collected_as):
                run, now = "twin%d" % i, int(time.time())
                launched = self.job("launch", self.jobs, run, now + 30, 2, now + 60, self.out / (run + ".stdout.log"),
                                    self.out / (run + ".stderr.log"), "-", "--", self.program, 0,
                                    env={"QUORCAP_JOB_STATION": launched_for} if launched_for else None)
                self.assertEqual(launched["launched"], "yes", launched)
                fields = self.job("collect", self.jobs, run, 10,
                                  env={"QUORCAP_JOB_STATION": collected_as} if collected_as else None)
                self.assertEqual(fields["job"], job, fields)
                self.assertEqual((self.jobs / run).is_dir(), left)
                if left:
                    self.assertEqual(fields["station"], launched_for)
                    self.assertNotIn("log_stdout", fields)
                    self.assertEqual(self.job("collect", self.jobs, run, 10,
                                              env={"QUORCAP_JOB_STATION": launched_for})["state"], "finished")

    def test_collect_now_says_still_waiting_and_leaves_the_job_running(self):
        self.assertEqual(self.launch("far", ahead=30, seconds=30)["launched"], "yes")
        began = time.monotonic()
        fields = self.job("collect", self.jobs, "far", 10, "now")
        self.assertLess(time.monotonic() - began, 20, "collect waited for the run")
        self.assertEqual((fields["job"], fields["state"]), ("yes", "waiting"))
        self.assertEqual(self.job("preflight", self.jobs, self.program, self.program, self.dir, "x")["pending"],
                         "far(running)")
        row = quorcap.quorcap_row({"station": "a", "start": "1", "job": {"finished": False, "waiting": True}})
        self.assertEqual((row["status"], row["reasons"]), ("no completion", [quorcap.STILL_WAITING]))

    def test_an_overdue_job_is_stopped_with_sigterm(self):
        self.assertEqual(self.launch("hung", ahead=30, seconds=600, overdue_after=1)["launched"], "yes")
        fields = self.job("collect", self.jobs, "hung", 20)
        self.assertEqual((fields["state"], fields["stopped"], fields["rc"]), ("finished", "yes", "1"))
        self.assertEqual((self.out / "hung.stdout.log").read_text(), "waiting\ncancelled\n")
        self.assertEqual(pathlib.Path(str(self.program) + ".signal").read_text(), "TERM\n")

    def test_a_stop_sent_to_the_runner_reaches_quorcap_and_keeps_its_status(self):
        # systemctl stop signals the unit's main process, the runner.
        self.assertEqual(self.launch("run1", ahead=30, seconds=600)["launched"], "yes")
        os.kill(int((self.jobs / "run1" / "runner.pid").read_text()), 15)
        fields = self.job("collect", self.jobs, "run1", 10)
        self.assertEqual((fields["state"], fields["rc"]), ("finished", "1"))
        self.assertEqual((self.out / "run1.stdout.log").read_text(), "waiting\ncancelled\n")

    def interrupted_launch(self, run):
        """A launch cut short by Ctrl+C on the controller while it starts the job."""
        stubs = self.dir / "stubs"
        stubs.mkdir(exist_ok=True)
        (stubs / "setsid").write_text("#!/bin/sh\nexec sleep 30\n")
        (stubs / "setsid").chmod(0o755)
        now = int(time.time())
        launch = subprocess.Popen(
            ["/bin/sh", str(JOB), "launch", str(self.jobs), run, str(now + 60), "2", str(now + 90),
             str(self.out / (run + ".stdout.log")), str(self.out / (run + ".stderr.log")), "-", "--",
             str(self.program), "30"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
            env=dict(os.environ, PATH="%s:%s" % (stubs, os.environ["PATH"])),
            # As a terminal's Ctrl+C finds it, however this test was started: a
            # SIGINT ignored here would stay ignored in the launcher, past its trap.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        deadline = time.time() + 20
        while time.time() < deadline and not (self.jobs / run / "method").exists() \
                and "sleep" not in self.session_members(launch.pid):
            time.sleep(0.05)
        os.killpg(launch.pid, 2)
        launch.communicate(timeout=20)

    @staticmethod
    def session_members(sid):
        """Names of the processes of session sid."""
        found = []
        for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
            try:
                text = stat.read_text()
            except OSError:
                continue
            if int(text[text.rindex(")") + 2:].split()[3]) == sid:
                found.append(text[text.index("(") + 1:text.rindex(")")])
        return found

    def test_an_interrupted_launch_is_told_from_a_running_job(self):
        self.interrupted_launch("intr")
        self.assertEqual([p.name for p in self.jobs.iterdir() if p.name.startswith(".")], [],
                         "the interrupted launch left its half-made folder")
        fields = self.job("preflight", self.jobs, self.program, self.program, self.out, "next")
        self.assertEqual(fields["pending"], "", "an interrupted launch blocks every later pre-flight")
        fields = self.job("collect", self.jobs, "intr", 5)
        self.assertEqual((fields["job"], fields["state"]), ("yes", "never-started"))
        self.assertEqual(list(self.jobs.iterdir()), [], "collect left the never-started job behind")

    def test_a_never_started_job_gives_its_name_back_to_the_next_launch(self):
        self.interrupted_launch("intr")
        self.assertEqual(self.launch("intr", ahead=30, seconds=0)["launched"], "yes")
        self.assertEqual(self.job("collect", self.jobs, "intr", 10)["state"], "finished")

    def test_a_half_made_folder_is_not_a_job(self):
        # What a launch killed outright while building the folder leaves behind.
        half = self.jobs / ".new.run1.abc123"
        half.mkdir(parents=True)
        (half / "start").write_text("1\n")
        (half / "launcher.id").write_text("999999999 1 %s\n" % BOOT)
        fields = self.job("preflight", self.jobs, self.program, self.program, self.out, "run2")
        self.assertEqual((fields["pending"], fields["never_started"]), ("", ""))
        self.assertEqual(self.job("collect", self.jobs, "run1")["job"], "none")
        self.assertEqual(self.launch("run1", ahead=30, seconds=0)["launched"], "yes")
        self.assertFalse(half.exists(), "the next launch did not clear the leftover")

    def stale_job(self, run, boot, pid, start_ticks):
        """A job folder whose runner and quorcap pids now name another process."""
        job = self.jobs / run
        job.mkdir(parents=True)
        now = int(time.time())
        for name, value in (("start", now - 100), ("deadline", now - 50), ("pid", pid), ("runner.pid", pid),
                            ("stdout.path", self.out / "x.stdout.log"), ("stderr.path", self.out / "x.stderr.log")):
            (job / name).write_text("%s\n" % value)
        for name in ("runner.id", "pid.id"):
            (job / name).write_text("%d %s %s\n" % (pid, start_ticks, boot))

    def test_a_stale_pid_is_never_signalled(self):
        cases = [("rebooted", "00000000-0000-0000-0000-000000000000", None, "restarted"),
                 ("reused", BOOT, "1", "lost")]
        for run, boot, ticks, state in cases:
            with self.subTest(run=run):
                bystander = subprocess.Popen(["sleep", "60"])
                try:
                    self.stale_job(run, boot, bystander.pid, ticks or start_ticks(bystander.pid))
                    fields = self.job("collect", self.jobs, run, 3)
                    self.assertEqual((fields["state"], fields["stopped"]), (state, "no"))
                    self.assertIsNone(bystander.poll(), "collect signalled a process that is not the job's quorcap")
                    self.assertFalse((self.jobs / run).exists())
                finally:
                    bystander.kill()
                    bystander.wait()

    def test_a_job_whose_pid_is_its_own_quorcap_is_still_stopped(self):
        self.assertEqual(self.launch("hung", ahead=30, seconds=600, overdue_after=1)["launched"], "yes")
        self.assertEqual(len((self.jobs / "hung" / "pid.id").read_text().split()), 3)
        fields = self.job("collect", self.jobs, "hung", 20)
        self.assertEqual((fields["state"], fields["stopped"], fields["rc"]), ("finished", "yes", "1"))


def start_ticks(pid):
    text = pathlib.Path("/proc/%d/stat" % pid).read_text()
    return text[text.rindex(")") + 2:].split()[19]


BOOT = pathlib.Path("/proc/sys/kernel/random/boot_id").read_text().strip() if sys.platform.startswith("linux") else ""


class Defaults(unittest.TestCase):
    def test_default_lead_grows_with_batches_of_forks(self):
        cases = [(4, 50, 60), (32, 50, 60), (32, 5, 150), (500, 50, 195), (0, 0, 60)]
        for stations, forks, lead in cases:
            with self.subTest(stations=stations, forks=forks):
                self.assertEqual(quorcap.quorcap_default_lead(stations, forks), lead)

    def test_refusals_name_one_station_a_line(self):
        hostvars = {"a": {"__quorcap_problems": ["quorcap not found at /opt/quorcap/bin/quorcap", "clock off"]}, "b": {}}
        self.assertEqual(quorcap.quorcap_refusals(["a", "b"], hostvars), [
            "a: quorcap not found at /opt/quorcap/bin/quorcap; clock off",
            "b: unreachable, or a check could not run (see above)"])

    def test_clock_offset_against_the_controllers_readings(self):
        # The controller asked at 100.0 and had the answer at 101.5.
        cases = [(100.0, 0.0), (101.5, 0.0), (100.7, 0.0), (55.0, -45.0), (146.5, 45.0), (99.0, -1.0)]
        for station_now, offset in cases:
            with self.subTest(station_now=station_now):
                self.assertAlmostEqual(quorcap.quorcap_clock_offset(station_now, 100.0, 101.5), offset)

    def test_a_passed_check_has_a_verdict_of_its_own(self):
        row = quorcap.quorcap_missing_row("a")
        row["launch"] = {"launched": False, "reason": "pre-flight only (--check): passed, nothing launched"}
        self.assertEqual(quorcap.quorcap_summary([row])["verdict"], "pre-flight passed")

    def test_fields_split_on_the_first_equals_sign(self):
        self.assertEqual(quorcap.quorcap_fields(["a=1", "reason=x=y", "noise"]), {"a": "1", "reason": "x=y"})


if __name__ == "__main__":
    unittest.main()
