"""A given start far ahead: warned of past one bound, refused past a larger
one unless confirmed; and collect.yml says at once that a run is still
waiting instead of blocking until its deadline.
Run: python3 -m unittest discover -s fleet/tests"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "filter_plugins"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import quorcap  # noqa: E402
import quorcap_launch  # noqa: E402
import test_playbooks  # noqa: E402

HOUR = 3600


class FarStart(unittest.TestCase):
    def test_warned_refused_or_confirmed(self):
        now = 1799136000.7
        # seconds ahead, warn after, refuse after, confirmed -> refused, warned
        cases = [
            (60, 4 * HOUR, 24 * HOUR, False, False, False),
            (4 * HOUR, 4 * HOUR, 24 * HOUR, False, False, False),
            (4 * HOUR + 1, 4 * HOUR, 24 * HOUR, False, False, True),
            (24 * HOUR, 4 * HOUR, 24 * HOUR, False, False, True),
            (48 * HOUR, 4 * HOUR, 24 * HOUR, False, True, False),
            (48 * HOUR, 4 * HOUR, 24 * HOUR, "false", True, False),
            (48 * HOUR, 4 * HOUR, 24 * HOUR, True, False, True),
            (48 * HOUR, 4 * HOUR, 24 * HOUR, "true", False, True),
            (40, "10", "20", False, True, False),      # bounds as -e gives them
            (-5, 4 * HOUR, 24 * HOUR, False, False, False),
        ]
        for ahead, warn_after, refuse_after, confirmed, refused, warned in cases:
            with self.subTest(ahead=ahead, warn_after=warn_after, refuse_after=refuse_after, confirmed=confirmed):
                far = quorcap_launch.quorcap_far_start(int(now) + ahead, now, warn_after, refuse_after, confirmed)
                self.assertEqual(far["ahead"], ahead)
                self.assertEqual((bool(far["refuse"]), bool(far["warn"])), (refused, warned), far)
        far = quorcap_launch.quorcap_far_start(1799136000 + 48 * HOUR, 1799136000, 4 * HOUR, 24 * HOUR, False)
        self.assertIn("start 2027-01-07T08:00:00Z is 172800 s (48.0 h) ahead", far["refuse"])
        self.assertIn("-e quorcap_start_far=true", far["refuse"])


@unittest.skipUnless(shutil.which("ansible-playbook") and sys.platform.startswith("linux"),
                     "needs ansible-playbook on Linux")
class FarStartPlaybooks(unittest.TestCase):
    # The two stations, the stand-in for quorcap and the playbook runs of the playbook tests.
    install = test_playbooks.Playbooks.install
    inventory = test_playbooks.Playbooks.inventory
    playbook = test_playbooks.Playbooks.playbook
    capture = test_playbooks.Playbooks.capture
    report = test_playbooks.Playbooks.report
    statuses = test_playbooks.Playbooks.statuses

    def setUp(self):
        test_playbooks.Playbooks.setUp(self)
        self.install(simulated=True)
        self.inventory()

    def tearDown(self):
        # The stand-ins still waiting for their start: this test's own, found by its folder.
        for pid in [int(p) for p in os.listdir("/proc") if p.isdigit()]:
            try:
                cmdline = pathlib.Path("/proc/%d/cmdline" % pid).read_bytes()
            except OSError:
                continue
            if str(self.dir).encode() in cmdline and pid != os.getpid():
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        test_playbooks.Playbooks.tearDown(self)

    def test_a_start_two_days_ahead_is_refused_before_anything_is_touched(self):
        done = self.capture("far", "-e", "quorcap_start=%d" % (time.time() + 48 * HOUR))
        self.assertNotEqual(done.returncode, 0, done.stdout[-3000:])
        self.assertIn("Confirm with -e quorcap_start_far=true", done.stdout)
        self.assertIn("48.0 h) ahead", done.stdout)
        self.assertFalse(any((self.dir / name / "opt" / "jobs").exists() for name in ("st01", "st02")))

    def test_a_confirmed_far_start_is_warned_of_and_collect_does_not_wait(self):
        # Bounds lowered to seconds: warned past 30 s, refused past 60 s unless confirmed. The start is
        # far enough for a loaded machine's pre-flight, launch and collection to end before it.
        start = int(time.time()) + 1200
        env = dict(os.environ, ANSIBLE_CONFIG=str(test_playbooks.FLEET / "ansible.cfg"), ANSIBLE_NOCOLOR="1",
                   ANSIBLE_LOCAL_TEMP=str(self.dir / "tmp"), ANSIBLE_REMOTE_TEMP=str(self.dir / "tmp"))
        args = ["-e", "quorcap_start=%d" % start, "-e", "quorcap_start_warn_after=30",
                "-e", "quorcap_start_refuse_after=60", "-e", "quorcap_start_far=true"]
        command = ["ansible-playbook", "-i", str(self.dir / "inventory.yml"), str(test_playbooks.FLEET / "capture.yml"),
                   "-e", "quorcap_rehearsal=true", "-e", "quorcap_capture_name=far", "-e", "quorcap_margin=2",
                   "-e", "quorcap_clock_check=warn", "-e", "quorcap_report_dir=%s" % self.reports, *args]
        # The capture playbook would wait until the start: it is stopped once it has launched.
        playbook = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                                    cwd=str(self.dir), start_new_session=True)
        seen = []
        try:
            for line in playbook.stdout:
                seen.append(line)
                if "Wait until the start second plus" in line:
                    break
        finally:
            os.killpg(playbook.pid, signal.SIGTERM)
            playbook.wait(timeout=60)
            playbook.stdout.close()
        output = "".join(seen)
        self.assertIn("Wait until the start second plus", output, output[-3000:])
        self.assertIn("warning: start %s is 0.3 h ahead" % quorcap.quorcap_utc(start), output)

        # Well before the start: collect.yml says so at once, and the runs go on.
        collected = self.playbook("-i", self.dir / "inventory.yml", test_playbooks.FLEET / "collect.yml",
                                  "-e", "quorcap_capture_name=far", "-e", "quorcap_report_dir=%s" % self.reports)
        self.assertLess(time.time(), start, "collect.yml waited for the start")
        self.assertNotEqual(collected.returncode, 0, collected.stdout[-3000:])
        self.assertEqual(self.statuses(), {"st01": "no completion", "st02": "no completion"})
        for row in self.report()["rows"]:
            self.assertEqual(row["reasons"], [quorcap.STILL_WAITING])
        self.assertIn("may have captured", (self.reports / "fleet-report.md").read_text())


if __name__ == "__main__":
    unittest.main()
