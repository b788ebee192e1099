"""The Windows launch registers its scheduled task from the task definition
shipped to stations (scripts/station/quorcap-task.xml), filling the same
marks as register-quorcap-task.ps1 and setting nothing of its own but the time
limit and the description; the definition holds the settings the launch
relies on. A change to one that misses the other fails here. No PowerShell
runs here: the register script's refusals are patterns, read from it and run
on hostile paths; the launch's refusal is its own Jinja, rendered with the
filter it calls.
Run: python3 -m unittest discover -s fleet/tests"""

import pathlib
import re
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import jinja2
import yaml

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "filter_plugins"))
import quorcap  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
XML = ROOT / "scripts" / "station" / "quorcap-task.xml"
REGISTER = ROOT / "scripts" / "station" / "register-quorcap-task.ps1"
TASKS = ROOT / "fleet" / "roles" / "quorcap_capture" / "tasks"
NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
MARK = re.compile(r"\{\{([A-Z_]+)\}\}")


def launch_task():
    tasks = yaml.safe_load((TASKS / "launch_windows.yml").read_text())
    return next(t["ansible.windows.win_powershell"] for t in tasks if "ansible.windows.win_powershell" in t)


def single_quoted(text):
    """A PowerShell '...' string's value."""
    return text.replace("''", "'")


def register_refusals():
    """The register script's refusals, (pattern, why) in its order, and its
    drive pattern, compiled as PowerShell's -match does (any letter case)."""
    script = REGISTER.read_text()
    table = re.search(r"^\$refusals = @\((.*?)^\)", script, re.S | re.M).group(1)
    pairs = re.findall(r"Pattern = '((?:[^']|'')*)'\s*Why\s*= '((?:[^']|'')*)'", table)
    drive = re.search(r"^\$drive = '((?:[^']|'')*)'", script, re.M).group(1)
    return ([(re.compile(single_quoted(p), re.I), single_quoted(w)) for p, w in pairs],
            re.compile(single_quoted(drive), re.I))


def register_refuses(path):
    """What the register script says of a path: the first refusal it matches, else None."""
    refusals, _ = register_refusals()
    return next((why for pattern, why in refusals if pattern.search(path)), None)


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


# Paths an operator may give, and the start of what the register script says
# of each (None: accepted).
REGISTER_PATHS = [
    (r"D:\captures\0105\run", None),
    (r"\\?\D:\captures\0105\run", None),                # the long-path form of a local drive
    (r"\\.\d:\captures\run", None),
    (r"C:\quorcap\quorcap.exe", None),
    (r"D:\captures\R&D <b> 'quoted'\run", None),
    (r"D:\captures\0105--rerun\run", None),
    ("E:\\采集\\run", None),
    (r"\\server\share\run", "is not on a drive of this computer"),
    ("//server/share/run", "is not on a drive of this computer"),
    (r"\\?\UNC\server\share\run", "is not on a drive of this computer"),
    (r"\\.\UNC\server\share\run", "is not on a drive of this computer"),
    (r"\\192.168.1.5\d$\captures\run", "is not on a drive of this computer"),
    (r"\\?\Volume{0b7ae33a-5a4b-4d2f-9f6a-3a0e4a1c1e11}\run", "is not on a drive of this computer"),
    ("D:\\captures\\run\\", "ends in \\"),
    ("D:/captures/run/", "ends in \\"),
    ("\\\\?\\D:\\captures\\run\\", "ends in \\"),
    (r"D:\captures\r%USERNAME%n", "holds %"),
    (r"\\server\share\r%TEMP%n", "holds %"),
]


class RegisterScriptRefusals(unittest.TestCase):
    def test_each_path_is_accepted_or_refused_saying_why(self):
        for path, said in REGISTER_PATHS:
            with self.subTest(path=path):
                why = register_refuses(path)
                if said is None:
                    self.assertIsNone(why)
                else:
                    self.assertIsNotNone(why)
                    self.assertTrue(why.startswith(said), why)

    def test_every_refusal_says_what_to_do(self):
        refusals, _ = register_refusals()
        self.assertEqual(len(refusals), 3)
        for pattern, why in refusals:
            with self.subTest(pattern=pattern.pattern):
                self.assertRegex(why, r"; .*(choose|give) ")

    def test_a_network_drive_is_told_by_its_type(self):
        _, drive = register_refusals()
        for path, letter in [(r"Z:\run", "Z"), (r"\\?\z:\run", "z"), ("//?/Y:/run", "Y"), (r"\\server\share\run", None),
                             ("run", None)]:
            with self.subTest(path=path):
                found = drive.search(path)
                self.assertEqual(found.group(1) if found else None, letter)
        script = REGISTER.read_text()
        self.assertRegex(script, r"\$path -match \$drive -and \[IO\.DriveInfo\]::new\(\$Matches\[1\] \+ ':\\'\)"
                                 r"\.DriveType -eq \[IO\.DriveType\]::Network\)")

    def test_both_paths_are_checked_before_anything_is_made_or_registered(self):
        script = REGISTER.read_text()
        checks = script.index("foreach ($path in @($FilePath, $program))")
        self.assertIn("foreach ($refusal in $refusals) {\n        if ($path -match $refusal.Pattern) {", script)
        for later in ("New-Item", "Register-ScheduledTask -TaskName", "schtasks /Create /TN", "Write-Output $xml"):
            with self.subTest(later=later):
                self.assertLess(checks, script.index(later))
        # Each refusal ends the script with status 1 after its line.
        self.assertEqual(script.count('Write-Error "register-quorcap-task: the path $path'), 2)
        self.assertEqual(len(re.findall(r'Write-Error "register-quorcap-task: the path \$path[^\n]*\n\s*exit 1\n', script)), 2)


def launch_refusal():
    """The launch's first task: an assert over what its problems expression gives."""
    tasks = yaml.safe_load((TASKS / "launch_windows.yml").read_text())
    return tasks[0]


def launch_problems(home, output_dir, environment):
    """The launch's refusal as Ansible renders it, with the filter it calls."""
    environment_ = jinja2.Environment()
    environment_.filters.update(quorcap.FilterModule().filters())
    expression = launch_refusal()["vars"]["problems"]
    text = environment_.from_string(expression.replace("{{", "{{ (").replace("}}", ") | tojson }}")).render(
        quorcap_home=home, __quorcap_dir=output_dir, quorcap_station_env=environment)
    return yaml.safe_load(text)


# Settings of a Windows station and the start of each problem the launch names.
LAUNCH_SETTINGS = [
    ("AllPlain", r"C:\quorcap", r"D:\captures\st-1", {"QUORCAP_TRACE": "1"}, []),
    ("HomeWithPercent", r"C:\q%USERNAME%", r"D:\captures\st-1", {}, [r"quorcap_home C:\q%USERNAME% holds %"]),
    ("OutputWithPercent", r"C:\quorcap", r"D:\captures\%TEMP%", {}, [r"quorcap_output_root D:\captures\%TEMP% holds %"]),
    ("EnvironmentValueWithPercent", r"C:\quorcap", r"D:\c", {"QUORCAP_TAG": "%COMPUTERNAME%"},
     ["quorcap_station_env QUORCAP_TAG holds %"]),
    ("EnvironmentNameWithPercent", r"C:\quorcap", r"D:\c", {"A%PATH%": "1"}, ["quorcap_station_env A%PATH% holds %"]),
    ("OutputOnAShare", r"C:\quorcap", r"\\nas\captures\st-1", {},
     [r"quorcap_output_root \\nas\captures\st-1 is not on a drive of the station"]),
    ("OutputLongPathOnAShare", r"C:\quorcap", r"\\?\UNC\nas\captures", {},
     [r"quorcap_output_root \\?\UNC\nas\captures is not on a drive of the station"]),
    ("OutputLongPathOnADrive", r"C:\quorcap", r"\\?\D:\captures", {}, []),
    ("HomeOnAShare", r"\\nas\quorcap", r"D:\c", {}, [r"quorcap_home \\nas\quorcap is not on a drive of the station"]),
    ("Everything", r"\\nas\q%X%", r"D:\%Y%", {"B": "%Z%", "A": "%W%"},
     [r"quorcap_home \\nas\q%X% holds %", r"quorcap_home \\nas\q%X% is not on a drive",
      r"quorcap_output_root D:\%Y% holds %", "quorcap_station_env A holds %", "quorcap_station_env B holds %"]),
]


class LaunchRefusals(unittest.TestCase):
    def test_the_launch_refuses_before_it_reaches_the_station(self):
        task = launch_refusal()
        self.assertEqual(task["ansible.builtin.assert"]["that"], "problems | length == 0")
        self.assertEqual(task["ansible.builtin.assert"]["fail_msg"], "{{ problems | join('; ') }}")

    def test_each_setting_is_refused_saying_why(self):
        for name, home, output_dir, environment, said in LAUNCH_SETTINGS:
            with self.subTest(name):
                problems = launch_problems(home, output_dir, environment)
                self.assertEqual(len(problems), len(said), problems)
                for problem, start in zip(problems, said):
                    self.assertTrue(problem.startswith(start), problem)
                    self.assertRegex(problem, r"; (choose|set) ")

    def test_the_pre_flight_refuses_the_same_on_windows_stations(self):
        judge = (TASKS / "judge.yml").read_text()
        self.assertIn("quorcap_home | quorcap_windows_task_problems(__quorcap_dir, quorcap_station_env)\n"
                      "            if __quorcap_platform == 'windows' else []", judge)
        self.assertIn("if check.network | default(false) | bool", judge)
        self.assertIn("$r.network = ($drive.DriveType -eq [System.IO.DriveType]::Network)",
                      (TASKS / "preflight_windows.yml").read_text())

    def test_the_launch_and_the_register_script_tell_a_unc_path_alike(self):
        script_pattern = re.search(r"Pattern = '(\^\[[^']*)'", REGISTER.read_text()).group(1)
        self.assertEqual(single_quoted(script_pattern), quorcap.WINDOWS_UNC.pattern)


if __name__ == "__main__":
    unittest.main()
