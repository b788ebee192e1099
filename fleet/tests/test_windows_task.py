"""The Windows launch registers its scheduled task from the task definition
shipped to stations (scripts/station/quorcap-task.xml), filling the same
marks as register-quorcap-task.ps1 and setting nothing of its own but the time
limit and the description; the definition holds the settings the launch
relies on. A change to one that misses the other fails here.
Run: python3 -m unittest discover -s fleet/tests"""

import pathlib
import re
import unittest
import xml.etree.ElementTree as ElementTree

import yaml

ROOT = pathlib.Path(__file__).resolve().parents[2]
XML = ROOT / "scripts" / "station" / "quorcap-task.xml"
REGISTER = ROOT / "scripts" / "station" / "register-quorcap-task.ps1"
TASKS = ROOT / "fleet" / "roles" / "quorcap_capture" / "tasks"
NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
MARK = re.compile(r"\{\{([A-Z_]+)\}\}")


def launch_task():
    tasks = yaml.safe_load((TASKS / "launch_windows.yml").read_text())
    return next(t["ansible.windows.win_powershell"] for t in tasks if "ansible.windows.win_powershell" in t)


def filled_marks(script):
    """The names a $values = @{ ... } table of a PowerShell script fills."""
    table = re.search(r"\$values = @\{(.*?)\n\s*\}", script, re.S).group(1)
    return set(re.findall(r"^\s*([A-Z_]+)\s*=", table, re.M))


class WindowsTask(unittest.TestCase):
    def test_registered_from_the_stations_definition_with_no_settings_of_its_own(self):
        task = launch_task()
        script = task["script"]
        self.assertTrue(task["parameters"]["Definition"].endswith("\\quorcap-task.xml"))
        self.assertIn("Get-Content -Raw -Encoding UTF8 -LiteralPath $Definition", script)
        self.assertRegex(script, r"Register-ScheduledTask -TaskName \$Name -Xml \$text\b")
        for built in ("New-ScheduledTaskSettingsSet", "New-ScheduledTaskAction", "New-ScheduledTaskPrincipal",
                      "New-ScheduledTaskTrigger", "-Settings", "-Action", "-Principal", "-Trigger"):
            with self.subTest(built=built):
                self.assertNotIn(built, script)

    def test_the_launch_fills_every_mark_of_the_definition_as_the_register_script_does(self):
        marks = set(MARK.findall(XML.read_text()))
        self.assertEqual(filled_marks(launch_task()["script"]), marks)
        self.assertEqual(filled_marks(REGISTER.read_text()), marks)

    def test_only_the_time_limit_and_the_description_are_its_own(self):
        script = launch_task()["script"]
        changed = re.findall(r"\$task\.Task\.([A-Za-z.]+) =", script)
        self.assertEqual(sorted(changed), ["RegistrationInfo.Description", "Settings.ExecutionTimeLimit"])
        root = ElementTree.parse(XML).getroot()
        for path in changed:
            with self.subTest(path):
                self.assertIsNotNone(root.find("/".join("t:" + part for part in path.split(".")), NS))

    def test_the_definition_holds_what_the_launch_relies_on(self):
        # element, value: why the launch needs it
        needed = [
            ("t:Settings/t:AllowStartOnDemand", "true"),       # the launch starts the task itself
            ("t:Settings/t:StartWhenAvailable", "false"),      # its trigger, in the past, must not run it again
            ("t:Settings/t:MultipleInstancesPolicy", "IgnoreNew"),
            ("t:Settings/t:Enabled", "true"),
            ("t:Settings/t:Priority", "4"),
            ("t:Settings/t:WakeToRun", "true"),
            ("t:Settings/t:DisallowStartIfOnBatteries", "false"),
            ("t:Settings/t:StopIfGoingOnBatteries", "false"),
            ("t:Principals/t:Principal/t:LogonType", "S4U"),   # runs whether or not the account is logged on
            ("t:Actions/t:Exec/t:Command", r"%SystemRoot%\System32\cmd.exe"),  # the arguments are cmd's
            ("t:Triggers/t:TimeTrigger/t:StartBoundary", "{{LAUNCH_UTC}}"),
        ]
        root = ElementTree.parse(XML).getroot()
        for path, value in needed:
            with self.subTest(path):
                self.assertEqual(root.find(path, NS).text, value, "quorcap-task.xml changed: check the Windows launch")
        self.assertTrue(launch_task()["script"].count("ARGUMENTS  = '/c \"'"), "the launch's arguments are cmd's")


if __name__ == "__main__":
    unittest.main()
