"""The Windows launch registers its scheduled task with the settings of the
task definition shipped to stations (scripts/station/quorcap-task.xml): a
change to one that misses the other fails here.
Run: python3 -m unittest discover -s fleet/tests"""

import pathlib
import re
import unittest
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]
XML = ROOT / "scripts" / "station" / "quorcap-task.xml"
LAUNCH = ROOT / "fleet" / "roles" / "quorcap_capture" / "tasks" / "launch_windows.yml"
NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}

# The definition's element, its value there, and what the launch's PowerShell
# must say for that value. ExecutionTimeLimit differs on purpose: the launch
# sets an hour past the run's deadline.
SETTINGS = [
    ("t:Settings/t:MultipleInstancesPolicy", "IgnoreNew", r"-MultipleInstances IgnoreNew\b"),
    ("t:Settings/t:DisallowStartIfOnBatteries", "false", r"-AllowStartIfOnBatteries\b"),
    ("t:Settings/t:StopIfGoingOnBatteries", "false", r"-DontStopIfGoingOnBatteries\b"),
    ("t:Settings/t:WakeToRun", "true", r"-WakeToRun\b"),
    ("t:Settings/t:Priority", "4", r"-Priority 4\b"),
    ("t:Settings/t:StartWhenAvailable", "false", r"\$settings\.StartWhenAvailable = \$false"),
    ("t:Principals/t:Principal/t:LogonType", "S4U", r"-LogonType S4U\b"),
    ("t:Actions/t:Exec/t:Command", r"%SystemRoot%\System32\cmd.exe", r'-Execute "\$env:SystemRoot\\System32\\cmd\.exe"'),
]


class WindowsTask(unittest.TestCase):
    def test_the_launch_uses_the_shipped_definitions_settings(self):
        task = ElementTree.parse(XML).getroot()
        launch = LAUNCH.read_text()
        for path, value, said in SETTINGS:
            with self.subTest(path):
                self.assertEqual(task.find(path, NS).text, value, "quorcap-task.xml changed: change the launch too")
                self.assertRegex(launch, said)

    def test_every_setting_of_the_definition_is_compared_or_a_default(self):
        # Settings the launch leaves at Task Scheduler's defaults, equal to the definition's.
        defaults = {"AllowHardTerminate": "true", "RunOnlyIfNetworkAvailable": "false", "AllowStartOnDemand": "true",
                    "Enabled": "true", "Hidden": "false", "RunOnlyIfIdle": "false", "IdleSettings": None,
                    "ExecutionTimeLimit": None, "DeleteExpiredTaskAfter": None}
        compared = {re.sub(r".*t:", "", path) for path, _, _ in SETTINGS}
        for element in ElementTree.parse(XML).getroot().find("t:Settings", NS):
            name = element.tag.split("}")[1]
            with self.subTest(name):
                self.assertTrue(name in compared or name in defaults, "a new setting in quorcap-task.xml: compare it")
                if defaults.get(name) is not None:
                    self.assertEqual(element.text, defaults[name])


if __name__ == "__main__":
    unittest.main()
