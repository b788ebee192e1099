"""How the fleet report reads a station's job that did not simply run and
end: a launch cut short before quorcap started, a station restarted under
its job, and Windows exit statuses, which are no signals.
Run: python3 -m unittest discover -s fleet/tests"""

import base64
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "filter_plugins"))
import quorcap  # noqa: E402


def gbk(*lines):
    return {"content": base64.b64encode("\n".join(lines).encode("gbk")).decode()}


def run(job, launch=None, platform="linux", messages=("开始打开采集板块",)):
    return {"station": "a", "platform": platform, "rehearsal": True, "command": "quorcap ...", "start": 1799136000,
            "launch": launch or {"launched": True}, "job": job, "stdout": gbk(*messages), "stderr": gbk(),
            "calls": gbk(), "recordings": {"files": []}, "channels": 2, "expected_data_bytes": 2000000}


class JobStates(unittest.TestCase):
    def test_a_restarted_station_is_no_completion(self):
        row = quorcap.quorcap_row(run({"finished": False, "stopped": False, "restarted": True,
                                       "msg": "station restarted after the launch; quorcap did not run to its end there"}))
        self.assertEqual(row["status"], "no completion")
        self.assertTrue(row["reasons"][0].startswith("station restarted"), row["reasons"])

    def test_a_launch_cut_short_is_not_launched(self):
        reason = "the launch was cut short before quorcap started; nothing ran, and the station has forgotten the job"
        row = quorcap.quorcap_row(run({"finished": False}, launch={"launched": False, "reason": reason}))
        self.assertEqual((row["status"], row["reasons"]), ("not launched", [reason]))


class WindowsExitStatus(unittest.TestCase):
    def test_windows_statuses_are_not_signals(self):
        cases = [
            (0xC000013A, "ended from outside: Ctrl+C, a closed console or a logoff (0xC000013A)"),
            (-1073741510, "ended from outside: Ctrl+C, a closed console or a logoff (0xC000013A)"),
            (0xC0000135, "did not start: a DLL was not found (0xC0000135)"),
            (0x41303, "its scheduled task never ran (0x41303)"),
            (0xE0434352, "ended with Windows status 0xE0434352"),
            (143, "unexpected exit status 143"),
            (9009, "did not start (9009: cmd.exe did not find the program)"),
        ]
        for rc, expected in cases:
            with self.subTest(rc=rc):
                outcome = quorcap.quorcap_outcome({"finished": True, "rc": rc, "windows": True}, ["开始打开采集板块"])
                self.assertEqual(outcome, expected)
                self.assertNotIn("signal", outcome)

    def test_quorcaps_own_statuses_read_alike_on_windows(self):
        for rc, messages, expected in [(0, ["采集完成，退出"], "completed"), (1, ["采集已取消，退出"], "cancelled")]:
            with self.subTest(rc=rc):
                self.assertEqual(quorcap.quorcap_outcome({"finished": True, "rc": rc, "windows": True}, messages),
                                 expected)

    def test_a_linux_status_above_128_is_still_a_signal(self):
        self.assertEqual(quorcap.quorcap_outcome({"finished": True, "rc": 143}, ["x"]), "killed by signal 15")


TASKS = pathlib.Path(__file__).resolve().parents[1] / "roles" / "quorcap_capture" / "tasks"


class WindowsPreflight(unittest.TestCase):
    """The Windows pre-flight cannot run here; its script is read instead."""

    def script(self):
        import yaml
        tasks = yaml.safe_load((TASKS / "preflight_windows.yml").read_text())
        return next(t["ansible.windows.win_powershell"]["script"] for t in tasks if "ansible.windows.win_powershell" in t)

    def test_it_writes_no_file(self):
        script = self.script()
        for writer in ("WriteAllText", "Remove-Item", "New-Item", "Set-Content", "Out-File", "Add-Content",
                       "-RedirectStandardError", "-RedirectStandardOutput", "$env:TEMP"):
            with self.subTest(writer=writer):
                self.assertNotIn(writer, script)

    def test_a_task_not_yet_running_counts_as_pending(self):
        pending = next(line for line in self.script().splitlines() if "$r.pending" in line)
        block = self.script()[self.script().index(pending):].split("$r.running")[0]
        self.assertNotIn("Running", block, "only running tasks count as pending")


if __name__ == "__main__":
    unittest.main()
