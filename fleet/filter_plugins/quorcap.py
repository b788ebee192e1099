"""Filters the fleet playbooks use on the controller: start times, the GBK
messages quorcap prints, the meaning of its exit status and the arm lead read
from the simulated card's call log."""

import base64
import datetime
import json
import re

DOCUMENTATION = """
name: quorcap
short_description: The fleet report's filters for quorcap captures
description:
  - quorcap_epoch and quorcap_utc convert start times (UTC seconds, ISO-8601).
  - quorcap_decode turns a slurped GBK log into lines; quorcap_stamp, quorcap_rc and quorcap_outcome read them.
  - quorcap_row builds one station's row and its status (completed, late, incomplete, failed, no completion,
    not launched, unreachable) with reasons; quorcap_fleet and quorcap_summary add the rows up into the report.
  - quorcap_fields reads the key=value lines of the stations' job script; quorcap_default_lead gives the default
    start's lead for a number of stations and forks; quorcap_refusals names the stations a pre-flight refused.
  - quorcap_windows_task_problems says what keeps a Windows station's task line from its files.
  - quorcap_twins finds inventory names that reach the same station and install.
options:
  _input:
    description: See each filter's docstring.
    type: raw
    required: true
"""

# quorcap's fixed messages (GBK on the station) and what each one means.
MESSAGES = {
    "开始打开采集板块": "opening the board",
    "采集板块打开成功": "board open",
    "采集板块打开失败": "the board did not open",
    "采集参数设置失败": "the card library rejected the parameters",
    "采集完成，退出": "completed",
    "采集已取消，退出": "cancelled",
}
WAIT_PREFIX = "等待开始时间："
REFUSED_BEFORE_OPENING = "refused before opening the card"
STILL_WAITING = ("still waiting for its start or its end, left to run; collect again after the deadline, "
                 "or wait for it: -e quorcap_collect_wait=true")


def quorcap_epoch(value):
    """UTC seconds from an integer, a string of digits or an ISO-8601 time.

    A time without an offset is read as UTC, so that a station's or the
    controller's time zone never moves the start."""
    if isinstance(value, bool):
        raise ValueError("start time: expected seconds or an ISO-8601 UTC time, got %r" % value)
    if isinstance(value, int):
        return value
    text = str(value).strip()
    if re.fullmatch(r"[+-]?\d+", text):
        return int(text)
    if text.endswith(("Z", "z")):
        text = text[:-1] + "+00:00"
    try:
        parsed = datetime.datetime.fromisoformat(text)
    except ValueError:
        raise ValueError("start time %r: expected seconds since 1970 or an ISO-8601 UTC time "
                         "such as 2027-01-05T08:00:00Z" % value) from None
    if parsed.tzinfo is None:
        parsed = parsed.replace(tzinfo=datetime.timezone.utc)
    if parsed.microsecond:
        raise ValueError("start time %r: quorcap starts on a whole second" % value)
    return int(parsed.timestamp())


def quorcap_utc(epoch):
    """An epoch as 2027-01-05T08:00:00Z, for the report."""
    return datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def quorcap_decode(content, encoding="gbk"):
    """Lines of a slurped (base64) log; stdout is GBK, stderr is read the same
    way since the card library's lines are ASCII."""
    if not content:
        return []
    text = base64.b64decode(content).decode(encoding, errors="replace")
    return [line.rstrip("\r") for line in text.split("\n") if line.strip("\r")]


def quorcap_stamp(messages):
    """The announced local start stamp (YYYYMMDDhhmmss), or an empty string."""
    for line in messages:
        if line.startswith(WAIT_PREFIX):
            return line[len(WAIT_PREFIX):]
    return ""


def quorcap_rc(job):
    """quorcap's exit status from the station's job record, or None when the
    job had not finished."""
    if not isinstance(job, dict) or not _truthy(job.get("finished", 0)) or job.get("rc") in (None, ""):
        return None
    return int(job["rc"])


# Windows exit statuses that are no exit of quorcap's own: NTSTATUS codes of a
# process ended from outside or unable to start, and cmd.exe's "not found".
WINDOWS_STATUSES = {
    0xC000013A: "ended from outside: Ctrl+C, a closed console or a logoff (0xC000013A)",
    0xC0000005: "crashed: access violation (0xC0000005)",
    0xC0000409: "crashed: stack buffer overrun (0xC0000409)",
    0xC0000135: "did not start: a DLL was not found (0xC0000135)",
    0xC000007B: "did not start: a DLL is 32-bit or damaged (0xC000007B)",
    0xC0000139: "did not start: the card library lacks a function (0xC0000139)",
    0xC0000142: "did not start: a DLL failed to initialise (0xC0000142)",
    9009: "did not start (9009: cmd.exe did not find the program)",
    0x00041303: "its scheduled task never ran (0x41303)",
    0x800710E0: "its scheduled task was refused by Task Scheduler (0x800710E0)",
}


def _windows_outcome(rc):
    code = rc & 0xFFFFFFFF
    if code in WINDOWS_STATUSES:
        return WINDOWS_STATUSES[code]
    if code > 0xFFFF:
        return "ended with Windows status 0x%08X" % code
    return "unexpected exit status %d" % code


def quorcap_outcome(job, messages):
    """What an exit status means, told apart by the last message as an
    operator at the console would."""
    rc = quorcap_rc(job)
    if rc is None:
        if isinstance(job, dict) and _truthy(job.get("finished", 0)):
            return "ended without an exit status: " + str(job.get("msg", "unknown reason"))
        if isinstance(job, dict) and _truthy(job.get("restarted")):
            return str(job.get("msg") or "station restarted after the launch")
        if isinstance(job, dict) and _truthy(job.get("waiting")):
            return STILL_WAITING
        return "still running at collection time"
    last = messages[-1] if messages else ""
    if rc == 0:
        if last == "采集完成，退出":
            return "completed"
        return "exit 0 without the completion message"
    if rc == 1:
        if not messages:
            # Refused before the card was opened; the stderr column says why
            # (no card library, another run holding the card, a bad path).
            return REFUSED_BEFORE_OPENING + " (nothing on stdout; see stderr, none: wrong argument count)"
        meaning = MESSAGES.get(last)
        if meaning and last not in ("开始打开采集板块", "采集板块打开成功"):
            return meaning
        return "exit 1 after: " + last
    if isinstance(job, dict) and _truthy(job.get("windows")):
        # No signals on Windows: a large status is an NTSTATUS code, not 128 + N.
        return _windows_outcome(rc)
    if rc == 127:
        return "did not start (127: the program or its card library was not found)"
    if rc < 0 or rc > 128:
        signal = -rc if rc < 0 else rc - 128
        return "killed by signal %d" % signal
    return "unexpected exit status %d" % rc


def quorcap_arm_lead(calls, start):
    """Milliseconds between arming (the first apply_datas_c in the call log)
    and the start second; None when the log has no such line."""
    for line in calls:
        fields = line.split()
        if len(fields) >= 2 and fields[1] == "apply_datas_c" and fields[0].isdigit():
            return int(start) * 1000 - int(fields[0])
    return None


def quorcap_files(find_result):
    """Recordings found on a station, as path and size, sorted by path."""
    files = find_result.get("files", []) if isinstance(find_result, dict) else []
    return sorted(({"path": f["path"], "size": int(f["size"])} for f in files), key=lambda f: f["path"])


def _truthy(value):
    if isinstance(value, str):
        return value.strip().lower() in ("1", "true", "yes", "on")
    return bool(value)


# quorcap's own stderr lines that make a run with exit status 0 something less
# than a completed capture.
LATE_MARKERS = (" after the start second ", "had passed")
CARD_LIBRARY_PREFIX = "quorcap: card library: "
# A recording the file system cut short: full, over quota, or over the file-size limit.
DISK_MARKERS = ("No space left on device", "Disk quota exceeded", "File too large")

# The design window of the arm lead, in ms: [low, high).
ARM_WINDOW = (400, 500)

# Statuses, worst first: a fleet's verdict names the worst it saw.
STATUSES = ("not launched", "unreachable", "no completion", "failed", "incomplete", "clock off", "late", "completed")

# The run record's outcomes that are not a completed run, as the report says them.
RECORD_OUTCOMES = {
    "cancelled": "cancelled",
    "open_failed": "the board did not open",
    "parameters_rejected": "the card library rejected the parameters",
    "refused": "refused before opening the card (the card lock or the output path)",
    "error": "ended on an unexpected error",
    "library_unusable": "the card library is missing or not usable",
    "force_quit": "force quit with the card still held",
    "running": "still running, or killed (the record was never finished)",
}


def _data_files(row):
    return [r for r in row["recordings"] if r["path"].endswith(".sigmf-data")]


def _basename(path):
    return path.rsplit("/", 1)[-1].rsplit("\\", 1)[-1]


def _warning_lines(row):
    """The run's warnings as printed: the run record's when there is one (its
    lines lack the prefix), else quorcap's stderr."""
    record = row.get("record")
    if record and isinstance(record.get("warnings"), list):
        return ["quorcap: " + str(w) for w in record["warnings"]]
    return list(row["stderr"])


# A record still saying "running" once the job has ended: quorcap wrote it at
# the start and never got to write its end.
RECORD_STILL_RUNNING = "ended without a record: the run record still says running"


def quorcap_verdict(row):
    """A row's status and the reasons for it, from the station's run record
    first (outcome, warnings, a recording cut short, the arm lead) and from
    stdout, stderr and the recordings to explain. completed only when quorcap
    exited 0, warned of no late start or arm, the card library reported no
    error, nothing was cut short, the recordings are all there with the
    expected sizes (checked here for a rehearsal, across the fleet by
    quorcap_summary otherwise) and the clock still agreed when collected."""
    launch = row.get("launch") or {}
    if not _truthy(launch.get("launched", True)):
        return "not launched", [launch.get("reason") or "not launched"]
    job = row.get("job") or {}
    record = row.get("record") or None
    if not _truthy(job.get("finished", 0)):
        if _truthy(job.get("stopped")):
            return "no completion", ["no completion by the deadline; stop requested, still running: "
                                     "stop it on the station (kill -TERM, or the stop event on Windows)"]
        return "no completion", [row["outcome"]]
    if _truthy(job.get("stopped")):
        cancelled = row["messages"][-1:] == ["采集已取消，退出"] or (record or {}).get("outcome") == "cancelled"
        return "no completion", ["no completion; stopped, card released" if cancelled
                                 else "no completion; stopped, exit " + str(row["rc"]) + ": " + row["outcome"]]
    problem = row.get("record_problem") or ""
    if problem == RECORD_STILL_RUNNING:
        return "failed", ([row["outcome"]] if row["outcome"] != "completed" else []) + [problem]
    if record and record.get("outcome") not in (None, "completed"):
        outcome = record["outcome"]
        reason = RECORD_OUTCOMES.get(outcome, "outcome " + str(outcome))
        # stdout's guess at a refusal says less than the record does.
        said = row["outcome"] != reason and not (outcome == "refused" and row["outcome"].startswith(REFUSED_BEFORE_OPENING))
        return "failed", [reason + " (run record)"] + ([row["outcome"]] if said else [])
    if row["rc"] != 0 or (row["outcome"] != "completed" and not record):
        return "failed", [row["outcome"]]
    incomplete, late = [], []
    if record and _truthy(record.get("recording_cut_short")):
        incomplete.append("recording cut short: a file-size limit or a full file system (run record)")
    elif record and "recording_cut_short" in record and record["recording_cut_short"] is None:
        # quorcap could not tell: the file system came close to full, or its room could not be read.
        incomplete.append("recording may be cut short: quorcap cannot tell, check it (run record)")
    for line in _warning_lines(row) + ([line for line in row["stderr"] if any(m in line for m in DISK_MARKERS)]
                                       if record else []):
        if line in incomplete or line in late:
            continue
        if line.startswith(CARD_LIBRARY_PREFIX) or any(m in line for m in DISK_MARKERS):
            incomplete.append(line)
        elif line.startswith("quorcap: ") and any(m in line for m in LATE_MARKERS):
            late.append(line)
    lead = row.get("arm_lead_ms")
    if lead is not None and lead <= 0 and not late:
        late.append("armed %d ms after the start second (%s)" % (-lead, row.get("arm_lead_source") or "card's call log"))
    data = _data_files(row)
    channels = row.get("channels")
    if channels is not None and len(data) != int(channels):
        incomplete.append("%d data recordings, expected %d" % (len(data), int(channels)))
    if row.get("rehearsal") and row.get("expected_data_bytes"):
        for r in data:
            if r["size"] != row["expected_data_bytes"]:
                incomplete.append("%s has %d bytes, expected %d" % (_basename(r["path"]), r["size"],
                                                                    row["expected_data_bytes"]))
    clock = row.get("clock_after") or {}
    off = [clock["problem"] + " when the results were collected; the capture's timing is uncertain"] \
        if clock.get("problem") else []
    stepped = row.get("clock_stepped_s")
    if stepped is not None and abs(stepped) > float(row.get("clock_offset_max", 2)):
        off.insert(0, "clock off: stepped %+.1f s during the run (the station's wall clock against its monotonic clock, "
                      "read by the job runner at the run's start and end); the capture's timing is uncertain" % stepped)
    if problem.startswith("run record unreadable") and not incomplete and not _proven_whole(row):
        incomplete.append(problem + "; nothing else proves the recordings whole")
    if incomplete:
        return "incomplete", incomplete + late + off
    if off:
        return "clock off", off + late
    if late:
        return "late", late
    return "completed", []


def _proven_whole(row):
    """Without a run record: a rehearsal whose recordings all have the size the
    simulated card writes, after the completion message and exit 0."""
    return bool(row["rc"] == 0 and row["outcome"] == "completed" and row.get("rehearsal")
                and row.get("expected_data_bytes") and _data_files(row))


def _this_runs_record(record, start, job):
    """Why a readable record is not this run's (its start second or its
    process differs from the job's), or "" when it is."""
    start_time = record.get("start_time")
    if start is not None and start_time != start:
        return "a run record of another run (start_time %s, this run's %s) was left there; judged without it" % (
            start_time, start)
    pid = str((job or {}).get("pid") or "").strip()
    if pid.isdigit() and isinstance(record.get("pid"), int) and record["pid"] != int(pid):
        return "a run record of another process (pid %s, this run's %s) was left there; judged without it" % (
            record["pid"], pid)
    return ""


def quorcap_flags(row):
    """Notes that do not change the status: a run record unreadable or of
    another run (named whatever the verdict, unless a reason says it already),
    an arm lead outside the design window, recording sizes nobody could check,
    a clock the run found unsynchronized."""
    problem = str(row.get("record_problem") or "")
    flags = [problem] if problem and not any(problem in str(reason) for reason in row.get("reasons") or []) else []
    lead = row.get("arm_lead_ms")
    low, high = ARM_WINDOW
    if lead is not None and not low <= lead < high:
        flags.append("arm lead %d ms, outside [%d, %d) ms" % (lead, low, high))
    if row.get("size_check", "").startswith("not checked"):
        flags.append("recording sizes " + row["size_check"])
    if (row.get("clock_after") or {}).get("uncertain"):
        flags.append(row["clock_after"]["uncertain"] + " when the results were collected")
    clock = (row.get("record") or {}).get("clock") or {}
    if clock.get("synchronized") is False:
        flags.append("the station's clock was not synchronized during the run (run record)")
    return flags


def quorcap_judge(row):
    """A row judged again, after its launch record changed."""
    return _judge(dict(row))


def _judge(row):
    row["status"], row["reasons"] = quorcap_verdict(row)
    row["completed"] = row["status"] == "completed"
    row["flags"] = quorcap_flags(row)
    return row


def quorcap_record(content):
    """A station's run record: the JSON object quorcap wrote, given as text or
    base64 (the station script prints it so); None when there is none, and
    {"unreadable": why} when it is not a JSON object."""
    if isinstance(content, dict):
        return content or None
    text = str(content or "").strip()
    if not text:
        return None
    if not text.startswith("{"):
        try:
            text = base64.b64decode(text, validate=True).decode("utf-8", errors="replace")
        except ValueError:
            return {"unreadable": "neither JSON nor base64"}
    try:
        record = json.loads(text)
    except ValueError as error:
        return {"unreadable": "not JSON: %s" % error}
    return record if isinstance(record, dict) else {"unreadable": "not a JSON object"}


def quorcap_clock_stepped(start, end):
    """Seconds the wall clock was stepped between two "wall_ms monotonic_ms"
    readings of the station's job runner (at the run's start and end): how
    much more the wall clock moved than the time since boot; None when either
    reading is missing."""
    try:
        wall_start, mono_start = (int(x) for x in str(start).split())
        wall_end, mono_end = (int(x) for x in str(end).split())
    except ValueError:
        return None
    return round(((wall_end - wall_start) - (mono_end - mono_start)) / 1000.0, 1)


def _record_lead(record):
    lead = (record or {}).get("arm_lead_ms")
    return int(lead) if isinstance(lead, (int, float)) and not isinstance(lead, bool) else None


def quorcap_row(run):
    """One station's row of the fleet report, from what was fetched from it:
    the launch and job records, the run record quorcap wrote, the slurped
    stdout, stderr and call logs, the recordings found, the clock compared
    when collecting and the pre-flight warnings."""
    messages = quorcap_decode((run.get("stdout") or {}).get("content", ""))
    outcome = quorcap_outcome(run.get("job"), messages)
    start = int(run["start"]) if str(run.get("start", "")).strip() not in ("", "None") else None
    channels = run.get("channels")
    job = dict(run.get("job") or {})
    record = quorcap_record(run.get("record"))
    # Not a field of a record is used before it is known to be this run's.
    record_problem = ""
    if record and "unreadable" in record:
        record_problem, record = "run record unreadable (%s)" % record["unreadable"], None
    elif record:
        record_problem = _this_runs_record(record, start, job)
        if not record_problem and record.get("outcome") == "running" and _truthy(job.get("finished", 0)):
            record_problem = RECORD_STILL_RUNNING
        if record_problem:
            record = None
    rehearsal = run.get("rehearsal")
    if rehearsal in (None, "") and record and isinstance(record.get("simulated"), bool):
        rehearsal = record["simulated"]
    calls_lead = quorcap_arm_lead(quorcap_decode((run.get("calls") or {}).get("content", "")), start) \
        if start is not None else None
    lead = _record_lead(record)
    stderr = quorcap_decode((run.get("stderr") or {}).get("content", ""))
    if outcome.startswith(REFUSED_BEFORE_OPENING) and stderr:
        outcome = REFUSED_BEFORE_OPENING + " (nothing on stdout; see stderr)"
    row = {
        "station": run["station"],
        "platform": run.get("platform", ""),
        "rehearsal": _truthy(rehearsal),
        "command": run.get("command", ""),
        "start": start,
        "launch": dict(run.get("launch") or {"launched": True}),
        "job": job,
        "record": record,
        "record_problem": record_problem,
        "rc": quorcap_rc(run.get("job")),
        "outcome": outcome,
        "messages": messages,
        "stderr": stderr,
        "stamp": quorcap_stamp(messages),
        "recordings": quorcap_files(run.get("recordings")),
        "channels": int(channels) if channels not in (None, "") else None,
        "expected_data_bytes": int(run.get("expected_data_bytes", 0)),
        "arm_lead_ms": lead if lead is not None else calls_lead,
        "arm_lead_source": "run record" if lead is not None else ("card's call log" if calls_lead is not None else ""),
        "clock_after": dict(run.get("clock_after") or {}),
        "clock_stepped_s": quorcap_clock_stepped(job.get("clock_start"), job.get("clock_end")),
        "clock_offset_max": float(run.get("clock_offset_max", 2)),
        "size_check": "",
        "warnings": list(run.get("warnings", [])),
    }
    if row["rehearsal"] and row["expected_data_bytes"]:
        row["size_check"] = "checked: %d bytes per channel expected (simulated card)" % row["expected_data_bytes"]
    return _judge(row)


def quorcap_missing_row(station, reason="no result: unreachable, or a task failed on it"):
    """The row of a station that left the play before it had a result."""
    return {
        "station": station, "platform": "", "rehearsal": None, "command": "", "start": None,
        "launch": {}, "job": {}, "record": None, "record_problem": "", "rc": None, "outcome": reason, "status": "unreachable",
        "reasons": [reason], "completed": False, "flags": [], "messages": [], "stderr": [], "stamp": "",
        "recordings": [], "channels": None, "expected_data_bytes": 0, "arm_lead_ms": None, "arm_lead_source": "",
        "clock_after": {}, "clock_stepped_s": None, "clock_offset_max": 2.0, "size_check": "", "warnings": [],
    }


def _parameters(row):
    """The arguments that set a recording's size: the command without its path."""
    return " ".join(str(row.get("command", "")).split()[1:-1])


def _size_candidate(row):
    record = row.get("record") or {}
    return not row["rehearsal"] and row["rc"] == 0 and record.get("outcome", "completed") == "completed"


def _agree_on_sizes(rows):
    """The vendor's format has no size known here, but a file cannot grow past
    what the card wrote: among stations that captured with the same
    parameters, the largest data recording is the reference, and a station
    with a smaller one is incomplete. A lone station's sizes are not checked,
    and its row says so."""
    groups = {}
    for row in rows:
        if _size_candidate(row) and _data_files(row):
            groups.setdefault(_parameters(row), []).append(row)
    for group in groups.values():
        largest = max(r["size"] for row in group for r in _data_files(row))
        holder = next(row["station"] for row in group if any(r["size"] == largest for r in _data_files(row)))
        for row in group:
            row["size_check"] = ("checked against the largest recording of %d stations, %d bytes" % (len(group), largest)
                                 if len(group) > 1 else
                                 "not checked: no other station's recording of these parameters to compare with"
                                 " (real card; only its channels were compared)")
            row["flags"] = quorcap_flags(row)
            short = [r for r in _data_files(row) if r["size"] < largest]
            if not short:
                continue
            row["reasons"] = ["%s has %d bytes, the other stations' recordings %d (%s): a recording cannot grow past "
                              "what the card wrote" % (_basename(r["path"]), r["size"], largest, holder)
                              for r in short] + row["reasons"]
            if row["status"] in ("completed", "late", "clock off"):
                row["status"] = "incomplete"
            row["completed"] = False


def quorcap_summary(rows, launched=True, capture="", check=False):
    """The fleet report of one capture: the rows and what they add up to.
    verdict is completed, not completed, nothing launched, or pre-flight
    passed (--check); check marks a report of a pre-flight alone."""
    _agree_on_sizes(rows)
    leads = [row["arm_lead_ms"] for row in rows if row["arm_lead_ms"] is not None]
    starts = [row["start"] for row in rows if row["start"] is not None]
    rehearsals = [row["rehearsal"] for row in rows if row["rehearsal"] is not None]
    counts = {status: sum(1 for row in rows if row["status"] == status) for status in STATUSES}
    launched_any = any(_truthy((row.get("launch") or {}).get("launched", False)) for row in rows)
    # A start second nobody launched for was never used.
    starts = starts if launched_any else []
    if rows and counts["completed"] == len(rows):
        verdict = "completed"
    elif rows and all(str((row.get("launch") or {}).get("reason", "")).startswith("pre-flight only") for row in rows):
        verdict = "pre-flight passed"
    elif not launched_any:
        verdict = "nothing launched"
    else:
        verdict = "not completed"
    low, high = ARM_WINDOW
    sources = sorted({row.get("arm_lead_source") or "" for row in rows if row["arm_lead_ms"] is not None})
    return {
        "capture": capture,
        "check": bool(check),
        "verdict": verdict,
        "start": starts[0] if starts else None,
        "start_utc": quorcap_utc(starts[0]) if starts else "",
        "rehearsal": rehearsals[0] if rehearsals else None,
        "stations": len(rows),
        "completed": counts["completed"],
        "counts": {status: count for status, count in counts.items() if count},
        "failed_stations": [row["station"] for row in rows if not row["completed"]],
        "launched_stations": [row["station"] for row in rows
                              if _truthy((row.get("launch") or {}).get("launched", False))],
        "arm_lead_ms_min": min(leads) if leads else None,
        "arm_lead_ms_max": max(leads) if leads else None,
        "arm_spread_ms": max(leads) - min(leads) if leads else None,
        "arm_leads_outside_window": sum(1 for lead in leads if not low <= lead < high),
        "arm_lead_sources": sources,
        "sizes_not_checked": [row["station"] for row in rows if row.get("size_check", "").startswith("not checked")],
        # Nothing launched anywhere: nobody can have captured.
        "results_unseen": [row["station"] for row in rows if launched_any and not _knows(row)
                           and not str((row.get("launch") or {}).get("reason", "")).startswith("no job of ")],
        "rows": rows,
    }


def quorcap_fleet(stations, hostvars, capture="", check=False):
    """The fleet report for these stations, from each one's quorcap_result."""
    rows = []
    for station in stations:
        facts = hostvars[station] if station in hostvars else {}
        result = facts.get("quorcap_result")
        if result:
            rows.append(dict(result))
            continue
        row = quorcap_missing_row(station)
        # Launched, then cut off: it counts among the launched.
        if _truthy((facts.get("__quorcap_launch") or {}).get("launched", False)):
            row["launch"] = {"launched": True, "reason": ""}
        rows.append(row)
    return quorcap_summary(rows, capture=capture, check=check)


# Reasons that say a row knows nothing of its station's run: it may have
# happened all the same, and a later collection can tell.
UNKNOWN_REASONS = ("no result: ", "the launch failed", "collection failed", "no job of ", "still waiting for its start")


def _knows(row):
    """1 when a row holds its station's result (or a refusal), 0 when it only
    says the result was not seen."""
    if row.get("status") == "unreachable":
        return 0
    said = list(row.get("reasons") or []) + [str((row.get("launch") or {}).get("reason", ""))]
    return 0 if any(marker in reason for reason in said for marker in UNKNOWN_REASONS) else 1


def _rejudged(row):
    if not row.get("job") and (not row.get("launch") or row.get("status") == "unreachable"):
        return dict(row)
    row = dict(row)
    for key, empty in (("record", None), ("record_problem", ""), ("clock_after", {}), ("clock_stepped_s", None),
                       ("size_check", ""), ("arm_lead_source", ""),
                       ("warnings", []), ("stderr", []), ("messages", []), ("recordings", [])):
        row.setdefault(key, empty)
    row["size_check"] = row["size_check"] if row["size_check"].startswith("checked: ") else ""
    return _judge(row)


def quorcap_merge(report, previous):
    """One report per capture: a report of the same capture written before
    (previous, the JSON read back; None or empty when there is none) merged
    station by station with this one. A station's row is replaced only by one
    that knows at least as much, so that a later collection adds what it
    learns and never erases a known result; a station the earlier report did
    not cover is added only when this one found its run."""
    if not isinstance(previous, dict) or not previous.get("rows") or report.get("check") or previous.get("check") \
            or previous.get("capture") != report.get("capture") or not report.get("capture"):
        return report
    if None not in (previous.get("start"), report.get("start")) and previous["start"] != report["start"]:
        return report
    new = {row["station"]: row for row in report["rows"]}
    rows = []
    for old in previous["rows"]:
        row = new.pop(old["station"], None)
        rows.append(row if row is not None and _knows(row) >= _knows(old) else old)
    rows += [row for row in new.values() if _knows(row)]
    return quorcap_summary([_rejudged(row) for row in rows], capture=report["capture"])


def quorcap_report_name(report, previous):
    """The file name, without .md or .json, a report (merged with the
    folder's) is written to: the folder's fleet-report, unless that holds this
    capture's report of a launch and this one still says nothing was launched
    (a refusal); a pre-flight alone goes beside it always. No report of a
    launch is overwritten by one that knows less."""
    if report.get("check"):
        return "fleet-report-check"
    if report.get("verdict") == "nothing launched" and isinstance(previous, dict) \
            and previous.get("capture") == report.get("capture") and previous.get("launched_stations"):
        return "fleet-report-refused"
    return "fleet-report"


def quorcap_report_aside(report, previous):
    """The name the folder's earlier report of another capture is kept under
    before this one takes its place ("" when there is nothing to keep)."""
    if not isinstance(previous, dict) or not previous.get("capture") or previous.get("check"):
        return ""
    if previous["capture"] == report.get("capture") or quorcap_report_name(report, previous) != "fleet-report":
        return ""
    return "fleet-report-" + re.sub(r"[^A-Za-z0-9._-]", "_", str(previous["capture"]))


def quorcap_content(value):
    """A log printed by the job script (base64, maybe absent) as slurp gives one."""
    return {"content": "" if value is None else str(value)}


def quorcap_listed_recordings(fields):
    """The recordings the job script listed (recording_N=size path), as find gives them."""
    files = []
    for key, value in (fields or {}).items():
        if key.startswith("recording_") and " " in value:
            size, path = value.split(" ", 1)
            if size.isdigit():
                files.append({"path": path, "size": int(size)})
    return {"files": files}


def quorcap_preflight_check(lines):
    """A Linux station's pre-flight answer (quorcap-job.sh preflight's key=value
    lines) as the checks the judgement reads; computed where it is judged, so
    that summing it up costs no task per station."""
    found = quorcap_fields(lines)

    def number(key, kind):
        try:
            return kind(found.get(key) or 0)
        except ValueError:
            return kind(0)

    return {
        "program": found.get("program") == "yes",
        "library": found.get("library") == "yes",
        "loads": found.get("loads", "no") == "yes",
        "load_error": found.get("load_error", ""),
        "simulated": found.get("simulated") == "yes",
        "pending": found.get("pending", ""),
        "never_started": found.get("never_started", ""),
        "running": found.get("running", ""),
        "writable": found.get("writable") == "yes",
        "dir_error": found.get("dir_error", ""),
        "free": number("free", int),
        "existing": number("existing", int),
        "clock_synced": found.get("timedatectl") == "yes" or found.get("chrony") == "Normal",
        "clock_detail": "timedatectl NTPSynchronized=%s, chronyc leap status %s" % (found.get("timedatectl", ""),
                                                                                    found.get("chrony", "")),
        "now": number("now", float),
    }


def quorcap_fields(lines):
    """key=value lines printed by a station's script, as a dict (the first = splits)."""
    fields = {}
    for line in lines or []:
        if "=" in line:
            key, value = line.split("=", 1)
            fields[key.strip()] = value
    return fields


def quorcap_default_lead(stations, forks=5):
    """Seconds from now to the default start: 60, and 15 more for every batch of
    forks stations beyond the first, since the controller reaches that many at once."""
    forks = max(int(forks or 5), 1)
    batches = -(-max(int(stations), 1) // forks)
    return 60 + 15 * (batches - 1)


def quorcap_clock_offset(station_now, asked_at, answered_at):
    """How far a station's clock is off the controller's, in seconds: its
    reading must fall between the controller's readings before the question
    and after the answer; outside, by how much (negative: the station is behind)."""
    station_now, asked_at, answered_at = float(station_now), float(asked_at), float(answered_at)
    if station_now < asked_at:
        return station_now - asked_at
    return max(station_now - answered_at, 0.0)


def quorcap_clock_compare(probe, allowed):
    """A station's clock against the controller's, from one probe: the
    station's reading and the controller's own readings just before the
    question and just after the answer, for this station alone. The true
    offset lies between the reading less the answer's time and the reading
    less the question's: a problem when all of that range is beyond the
    allowed seconds (the clock is off, whatever the load), uncertain when the
    round trip is too long to tell. offset_s is the smallest offset the
    readings allow (0 when the range holds 0)."""
    probe = probe or {}
    allowed = float(allowed)
    try:
        station_now = float(probe["station_now"])
        asked_at, answered_at = float(probe["asked_at"]), float(probe["answered_at"])
    except (KeyError, TypeError, ValueError):
        return {"offset_s": None, "round_trip_s": None, "range_s": None, "uncertain": "",
                "problem": "clock not compared: " + str(probe.get("msg") or "no reading from the station")}
    low, high = station_now - max(answered_at, asked_at), station_now - asked_at
    offset = low if low > 0 else (high if high < 0 else 0.0)
    round_trip = high - low
    problem = uncertain = ""
    if abs(offset) > allowed:
        problem = ("clock %+.1f s off the controller clock (at least; %+.1f to %+.1f s over a round trip of %.2f s), "
                   "more than the allowed %g s; synchronize both clocks" % (offset, low, high, round_trip, allowed))
    elif low < -allowed or high > allowed:
        uncertain = ("clock compared only to within %+.1f to %+.1f s of the controller's (round trip %.2f s), wider "
                     "than the allowed %g s: the controller was too loaded to tell" % (low, high, round_trip, allowed))
    return {"offset_s": round(offset, 3), "round_trip_s": round(round_trip, 3), "range_s": [round(low, 3), round(high, 3)],
            "uncertain": uncertain, "problem": problem}


def quorcap_clock_judged(check, probe, mode="require", allowed=2):
    """The pre-flight's clock findings for one station: problems (refusing it)
    and warnings. An unsynchronized clock refuses under require and is warned
    of under warn, unless the station is refused for its clock's offset all
    the same: then it is said with that refusal, not as "not required"."""
    check = check or {}
    compared = quorcap_clock_compare(probe, allowed)
    unsynced = "" if _truthy(check.get("clock_synced")) else \
        "clock not synchronized (%s)" % (check.get("clock_detail") or "no detail")
    problems, warnings = [], []
    if unsynced and mode == "require":
        problems.append(unsynced)
    if compared["problem"]:
        problems.append(compared["problem"] + ("; it is not synchronized either (%s)" % check.get("clock_detail")
                                               if unsynced and mode != "require" else ""))
    elif unsynced and mode != "require":
        warnings.append("pre-flight: " + unsynced + "; not required in this run")
    if compared["uncertain"]:
        warnings.append("pre-flight: " + compared["uncertain"])
    return {"problems": problems, "warnings": warnings}


def quorcap_default_name(epoch):
    """The capture's name when none is given: run- and the UTC time it was
    planned, such as run-20270105T075830Z."""
    return "run-" + datetime.datetime.fromtimestamp(int(float(epoch)), datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def quorcap_twins(stations, hostvars):
    """Inventory names that reach the same station and install: the same
    address (the controller itself for a local connection; ansible_host, else
    the name, and the port) and the same quorcap_home, from each station's
    __quorcap_station (address, home). They would launch and collect one job
    and count it twice, so each is refused, naming the others: {station: why}.
    One pass over the stations."""
    groups = {}
    for station in stations:
        key = (hostvars.get(station) or {}).get("__quorcap_station") or {}
        address = str(key.get("address") or station).strip().lower()
        home = str(key.get("home") or "").rstrip("/\\")
        groups.setdefault((address, home), []).append(station)
    twins = {}
    for (address, home), names in groups.items():
        if len(names) < 2:
            continue
        for station in names:
            others = [name for name in names if name != station]
            twins[station] = ("%s reaches the same station and install as %s (%s, quorcap_home %s): one inventory name "
                              "per station and install, or one run would be counted under both"
                              % (station, ", ".join(others), address, home))
    return twins


def quorcap_refusals(stations, hostvars):
    """One line per refused station: its name and its reasons."""
    lines = []
    for station in stations:
        problems = (hostvars.get(station) or {}).get("__quorcap_problems")
        reason = "; ".join(problems) if problems else "unreachable, or a check could not run (see above)"
        lines.append("%s: %s" % (station, reason))
    return lines


# A UNC path (\\server\share, \\?\UNC\...); \\?\D:\ and \\.\D:\ name a local drive.
# The same pattern as register-quorcap-task.ps1's.
WINDOWS_UNC = re.compile(r"^[\\/]{2}(?![?.][\\/][a-z]:)", re.I)


def quorcap_windows_task_problems(home, output_dir, environment=None):
    """What keeps a Windows station's scheduled task from its files, one line
    each, naming the setting. The task runs cmd.exe, which expands %NAME% even
    inside quotes: a % in the install folder, the output folder or the
    station's environment (names and values) would put the capture elsewhere
    than its record and collect.yml look. The task logs on by S4U, which
    reaches local disks only: from a UNC folder the capture never starts."""
    problems = []
    for setting, value in (("quorcap_home", home), ("quorcap_output_root", output_dir)):
        text = str(value)
        if "%" in text:
            problems.append("%s %s holds %%: the task runs cmd.exe, which would expand %%NAME%% in it even inside "
                            "quotes; choose a path without %%" % (setting, text))
        if WINDOWS_UNC.match(text):
            problems.append("%s %s is not on a drive of the station: the task logs on by S4U, which reaches local "
                            "disks only, so the capture would never start; choose a folder on a local disk"
                            % (setting, text))
    for name, value in sorted((environment or {}).items(), key=lambda item: str(item[0])):
        if "%" in str(name) or "%" in str(value):
            problems.append("quorcap_station_env %s holds %%: the task runs cmd.exe, which would expand %%NAME%% in "
                            "it; set it without %%" % name)
    return problems


class FilterModule:
    def filters(self):
        return {
            "quorcap_epoch": quorcap_epoch,
            "quorcap_utc": quorcap_utc,
            "quorcap_decode": quorcap_decode,
            "quorcap_stamp": quorcap_stamp,
            "quorcap_rc": quorcap_rc,
            "quorcap_outcome": quorcap_outcome,
            "quorcap_files": quorcap_files,
            "quorcap_row": quorcap_row,
            "quorcap_missing_row": quorcap_missing_row,
            "quorcap_summary": quorcap_summary,
            "quorcap_fleet": quorcap_fleet,
            "quorcap_arm_lead": quorcap_arm_lead,
            "quorcap_verdict": quorcap_verdict,
            "quorcap_fields": quorcap_fields,
            "quorcap_judge": quorcap_judge,
            "quorcap_default_lead": quorcap_default_lead,
            "quorcap_refusals": quorcap_refusals,
            "quorcap_twins": quorcap_twins,
            "quorcap_clock_judged": quorcap_clock_judged,
            "quorcap_default_name": quorcap_default_name,
            "quorcap_clock_offset": quorcap_clock_offset,
            "quorcap_clock_compare": quorcap_clock_compare,
            "quorcap_clock_stepped": quorcap_clock_stepped,
            "quorcap_record": quorcap_record,
            "quorcap_merge": quorcap_merge,
            "quorcap_content": quorcap_content,
            "quorcap_preflight_check": quorcap_preflight_check,
            "quorcap_listed_recordings": quorcap_listed_recordings,
            "quorcap_report_name": quorcap_report_name,
            "quorcap_report_aside": quorcap_report_aside,
            "quorcap_windows_task_problems": quorcap_windows_task_problems,
        }
