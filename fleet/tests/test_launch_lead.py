"""The launch keeps its margin at any fleet size: the start is computed after
every per-host step but the launch itself, its default lead follows the
pre-flight's measured cost, and the forks are those the run really uses.
No station can hold the playbook: every task that reaches one is bounded.
Run: python3 -m unittest discover -s fleet/tests"""

import pathlib
import sys
import unittest

import yaml

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "filter_plugins"))
import quorcap_launch  # noqa: E402

TASKS = pathlib.Path(__file__).resolve().parents[1] / "roles" / "quorcap_capture" / "tasks"


def run_tasks():
    return yaml.safe_load((TASKS / "run.yml").read_text())


def start_index(tasks):
    return next(i for i, task in enumerate(tasks) if "__quorcap_start_epoch" in task.get("ansible.builtin.set_fact", {}))


class Lead(unittest.TestCase):
    def test_lead_follows_the_measured_preflight(self):
        # measured s, stations, forks, margin, least -> lead s
        cases = [
            (3.0, 4, 50, 10, 60, 60),       # a small fleet: the floor
            (81.0, 32, 50, 10, 60, 187),    # a loaded controller: 10 + 2 x 81 + 15
            (64.0, 32, 5, 10, 60, 153),     # 7 batches of 5: the floor is 150, the measure 153
            (10.0, 500, 50, 10, 60, 195),   # 10 batches: 60 + 9 x 15
            (0.0, 0, 0, 10, 60, 60),
            (20.5, 8, 50, 30, 60, 86),      # a larger margin counts
            (3.0, 4, 50, 2, 5, 23),         # a lower floor: the measure
            (0.0, 4, 50, 2, 5, 17),
            (3.0, 12, 5, 2, 5, 35),         # 3 batches of 5: 5 + 2 x 15
        ]
        for measured, stations, forks, margin, least, lead in cases:
            with self.subTest(measured=measured, stations=stations, forks=forks, margin=margin, least=least):
                self.assertEqual(quorcap_launch.quorcap_launch_lead(measured, stations, forks, margin, least), lead)

    def test_preflight_span_from_first_question_to_last_answer(self):
        hostvars = {"a": {"__quorcap_asked_at": "100.0", "__quorcap_answered_at": "103.5"},
                    "b": {"__quorcap_asked_at": "130.0", "__quorcap_answered_at": "181.0"},
                    "c": {}}
        self.assertAlmostEqual(quorcap_launch.quorcap_preflight_span(["a", "b", "c"], hostvars), 81.0)
        self.assertEqual(quorcap_launch.quorcap_preflight_span(["c"], hostvars), 0.0)


class Forks(unittest.TestCase):
    def test_the_command_lines_forks_win_over_the_configured_ones(self):
        cases = [({"forks": 2}, "50", 2), ({"forks": 100}, 50, 100), ({}, "50", 50), ({"forks": None}, "", 5)]
        for cliargs, configured, forks in cases:
            with self.subTest(cliargs=cliargs, configured=configured):
                self.assertEqual(quorcap_launch.quorcap_forks_in_use(configured, cliargs), forks)

    def test_the_start_computation_uses_the_forks_in_use_and_the_measure(self):
        tasks = run_tasks()
        text = yaml.safe_dump(tasks[start_index(tasks)])
        for needed in ("quorcap_forks_in_use", "quorcap_preflight_span", "quorcap_launch_lead"):
            with self.subTest(needed=needed):
                self.assertIn(needed, text)


class Order(unittest.TestCase):
    def test_the_start_is_computed_right_before_the_launch(self):
        tasks = run_tasks()
        self.assertEqual(tasks[start_index(tasks) + 1]["name"], "Launch",
                         "per-host steps between the start computation and the launch")

    def test_the_command_put_together_earlier_holds_no_start(self):
        args = next(task for task in run_tasks() if "__quorcap_args" in task.get("ansible.builtin.set_fact", {}))
        self.assertNotIn("__quorcap_start_epoch", yaml.safe_dump(args))
        for launch in ("launch_linux.yml", "launch_windows.yml"):
            with self.subTest(launch=launch):
                self.assertIn("__quorcap_start_epoch }} {{ __quorcap_args", (TASKS / launch).read_text())


# Tasks that stay on the controller: everything else reaches a station and needs a timeout.
CONTROLLER_ONLY = {"ansible.builtin.set_fact", "ansible.builtin.debug", "ansible.builtin.assert", "ansible.builtin.fail",
                   "ansible.builtin.pause", "ansible.builtin.import_tasks", "ansible.builtin.include_tasks",
                   "ansible.builtin.include_role", "ansible.builtin.import_role"}
KEYWORDS = {"name", "when", "vars", "register", "changed_when", "failed_when", "check_mode", "timeout", "loop",
            "run_once", "delegate_to", "notify", "tags", "ignore_errors", "no_log", "become", "args", "environment"}


def station_tasks(tasks):
    for task in tasks or []:
        for key in ("block", "rescue", "always"):
            yield from station_tasks(task.get(key))
        if "block" in task:
            continue
        module = next(key for key in task if key not in KEYWORDS)
        if module not in CONTROLLER_ONLY:
            yield module, task


class Bounds(unittest.TestCase):
    def test_every_task_that_reaches_a_station_is_bounded(self):
        seen = 0
        for path in sorted(TASKS.glob("*.yml")):
            for module, task in station_tasks(yaml.safe_load(path.read_text())):
                seen += 1
                with self.subTest(path=path.name, task=task["name"]):
                    self.assertIn("timeout", task, module)
        # The pre-flight, the clock, the launch and the collection on both platforms, and Windows' fetches.
        self.assertGreaterEqual(seen, 9)

    def test_each_steps_bound(self):
        # step, now, start, duration, margin, grace, stop_wait, station_timeout, wait -> seconds
        cases = [
            ("preflight", 1000, None, 0, 10, 30, 60, 120, True, 120),
            ("clock", 1000, 1100, 5, 10, 30, 60, 7, True, 7),
            ("launch", 1000.4, 1100, 5, 10, 30, 60, 120, True, 90),   # the start less the margin
            ("launch", 1095, 1100, 5, 10, 30, 60, 120, True, 1),      # past it: the station refuses anyway
            ("collect", 1106, 1100, 5, 10, 30, 60, 120, True, 209),   # deadline 1135 + 60 + 120
            ("collect", 1200, 1100, 5, 10, 30, 60, 120, True, 180),   # past the deadline: the stop wait and the answer
            ("collect", 1106, 1100, 5, 10, 30, 60, 120, "False", 120),  # collect.yml not waiting
            ("collect", 1000, None, 5, 10, 30, 60, 120, True, 86400 + 35 + 180),  # start unknown: the furthest allowed
        ]
        for step, now, start, duration, margin, grace, stop_wait, timeout, wait, bound in cases:
            with self.subTest(step=step, now=now, start=start, wait=wait):
                self.assertEqual(quorcap_launch.quorcap_bound(step, now, start, duration, margin, grace, stop_wait,
                                                              timeout, wait), bound)

    def test_a_step_cut_off_at_its_bound_says_so(self):
        cut = {"msg": "The ansible.builtin.script action failed to execute in the expected time frame (37) and was terminated"}
        cases = [
            (cut, "launch", "no answer within 37 s, the launch's bound, the start less the margin"),
            (cut, "preflight", "no answer within 37 s, the pre-flight's bound (quorcap_station_timeout)"),
            ({"msg": "non-zero return code"}, "collect", "non-zero return code"),
            ({}, "collect", "see the playbook output"),
        ]
        for result, step, said in cases:
            with self.subTest(step=step, msg=result.get("msg")):
                self.assertTrue(quorcap_launch.quorcap_past_bound(result, step).startswith(said))

if __name__ == "__main__":
    unittest.main()
