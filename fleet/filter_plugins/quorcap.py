"""Filters the fleet playbooks use on the controller: start times, the GBK
messages quorcap prints, the meaning of its exit status and the arm lead read
from the simulated card's call log."""

import base64
import datetime
import re

DOCUMENTATION = ""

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
    """quorcap's exit status from an async_status result, or None when the job
    had not finished (or was ended at its time limit)."""
    if not isinstance(job, dict) or not int(job.get("finished", 0)) or job.get("rc") is None:
        return None
    return int(job["rc"])


def quorcap_outcome(job, messages):
    """What an exit status means, told apart by the last message as an
    operator at the console would."""
    rc = quorcap_rc(job)
    if rc is None:
        if isinstance(job, dict) and int(job.get("finished", 0)):
            return "ended without an exit status: " + str(job.get("msg", "unknown reason"))
        return "still running at collection time"
    last = messages[-1] if messages else ""
    if rc == 0:
        if last == "采集完成，退出":
            return "completed"
        return "exit 0 without the completion message"
    if rc == 1:
        if not messages:
            return "wrong argument count (nothing printed)"
        meaning = MESSAGES.get(last)
        if meaning and last not in ("开始打开采集板块", "采集板块打开成功"):
            return meaning
        return "exit 1 after: " + last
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


def quorcap_row(run):
    """One station's row of the fleet report, from what was fetched from it:
    the async job, the slurped stdout, stderr and call logs, the recordings
    found and the pre-flight warnings."""
    messages = quorcap_decode(run.get("stdout", {}).get("content", ""))
    outcome = quorcap_outcome(run.get("job"), messages)
    start = int(run["start"])
    return {
        "station": run["station"],
        "platform": run.get("platform", ""),
        "rehearsal": _truthy(run.get("rehearsal")),
        "command": run.get("command", ""),
        "start": start,
        "rc": quorcap_rc(run.get("job")),
        "outcome": outcome,
        "completed": outcome == "completed",
        "messages": messages,
        "stderr": quorcap_decode(run.get("stderr", {}).get("content", "")),
        "stamp": quorcap_stamp(messages),
        "recordings": quorcap_files(run.get("recordings")),
        "expected_data_bytes": int(run.get("expected_data_bytes", 0)),
        "arm_lead_ms": quorcap_arm_lead(quorcap_decode(run.get("calls", {}).get("content", "")), start),
        "warnings": list(run.get("warnings", [])),
    }


def quorcap_missing_row(station):
    """The row of a station that left the play before it had a result."""
    return {
        "station": station, "platform": "", "rehearsal": None, "command": "", "start": None, "rc": None,
        "outcome": "no result: unreachable, or a task failed on it", "completed": False, "messages": [],
        "stderr": [], "stamp": "", "recordings": [], "expected_data_bytes": 0, "arm_lead_ms": None, "warnings": [],
    }


def quorcap_summary(rows):
    """The fleet report: the rows and what they add up to."""
    leads = [row["arm_lead_ms"] for row in rows if row["arm_lead_ms"] is not None]
    starts = [row["start"] for row in rows if row["start"] is not None]
    rehearsals = [row["rehearsal"] for row in rows if row["rehearsal"] is not None]
    return {
        "start": starts[0] if starts else None,
        "start_utc": quorcap_utc(starts[0]) if starts else "",
        "rehearsal": rehearsals[0] if rehearsals else None,
        "stations": len(rows),
        "completed": sum(1 for row in rows if row["completed"]),
        "failed_stations": [row["station"] for row in rows if not row["completed"]],
        "arm_lead_ms_min": min(leads) if leads else None,
        "arm_lead_ms_max": max(leads) if leads else None,
        "arm_spread_ms": max(leads) - min(leads) if leads else None,
        "rows": rows,
    }


def quorcap_fleet(stations, hostvars):
    """The fleet report for these stations, from each one's quorcap_result."""
    rows = []
    for station in stations:
        result = hostvars[station].get("quorcap_result") if station in hostvars else None
        rows.append(dict(result) if result else quorcap_missing_row(station))
    return quorcap_summary(rows)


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
        }
