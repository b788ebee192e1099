"""The launch keeps its margin at any fleet size: the start is computed after
every per-host step but the launch itself, its default lead follows the
pre-flight's measured cost, and the forks are those the run really uses.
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


if __name__ == "__main__":
    unittest.main()
