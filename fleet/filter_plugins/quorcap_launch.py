"""Filters for the launch's timing: the forks the controller really runs
with, and the default start's lead from the launch cost measured in this very
run's pre-flight."""

import datetime
import math
import re

DOCUMENTATION = """
name: quorcap_launch
short_description: The default start's lead for a quorcap fleet capture
description:
  - quorcap_forks_in_use gives the forks of this run (ansible-playbook -f, else the configured value).
  - quorcap_preflight_span measures how long the pre-flight took across the fleet.
  - quorcap_launch_lead gives the default start's lead from that measure, the stations, forks and margin.
  - quorcap_far_start says whether a given start is far enough ahead to be warned of, or refused.
  - quorcap_bound gives the seconds a step may take on a station; quorcap_past_bound says why a step failed,
    naming its bound when it was cut off there.
options:
  _input:
    description: See each filter's docstring.
    type: raw
    required: true
"""


def quorcap_forks_in_use(configured=5, cliargs=None):
    """The forks this run uses: -f on the command line wins over ansible.cfg,
    which a playbook's config lookup alone would report. cliargs stands in
    for ansible-playbook's parsed command line (tests)."""
    if cliargs is None:
        try:
            from ansible import context
            cliargs = context.CLIARGS
        except ImportError:  # outside Ansible
            cliargs = {}
    try:
        return max(int(cliargs.get("forks") or configured or 5), 1)
    except (TypeError, ValueError):
        return 5


def quorcap_preflight_span(stations, hostvars):
    """Seconds from the first station's question to the last station's answer
    in the pre-flight: one round trip per station, batched by the forks, the
    same work the launch does. 0 when no station answered."""
    asked, answered = [], []
    for station in stations:
        facts = hostvars.get(station) or {}
        if "__quorcap_asked_at" in facts and "__quorcap_answered_at" in facts:
            asked.append(float(facts["__quorcap_asked_at"]))
            answered.append(float(facts["__quorcap_answered_at"]))
    return max(answered) - min(asked) if asked else 0.0


def quorcap_launch_lead(measured, stations, forks=5, margin=10, least=60):
    """Seconds from the start computation to the default start. The launch
    costs about what the pre-flight did, and a loaded controller varies: twice
    the measured pre-flight, plus the stations' margin, plus 15 s; never less
    than least (60 s) and 15 s for every further batch of forks."""
    forks = max(int(forks or 5), 1)
    batches = -(-max(int(stations), 1) // forks)
    floor = max(int(least), 0) + 15 * (batches - 1)
    needed = int(margin) + 2 * max(float(measured), 0.0) + 15
    return max(floor, int(math.ceil(needed)))


def quorcap_far_start(start, now, warn_after=14400, refuse_after=86400, confirmed=False):
    """A given start against the controller's clock: ahead (whole seconds),
    refuse (why, unless confirmed) and warn (a start beyond warn_after that
    is not refused), each "" when it does not apply. quorcap holds the card from
    the launch, and the capture playbook waits, all the time until the start."""
    ahead = int(start) - int(float(now))
    when = datetime.datetime.fromtimestamp(int(start), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    refuse = warn = ""
    if ahead > int(refuse_after) and not _truthy(confirmed):
        refuse = ("start %s is %d s (%.1f h) ahead, more than quorcap_start_refuse_after (%d s): quorcap would hold "
                  "the card and this playbook wait all that time. Confirm with -e quorcap_start_far=true"
                  % (when, ahead, ahead / 3600, int(refuse_after)))
    elif ahead > int(warn_after):
        warn = ("warning: start %s is %.1f h ahead (more than quorcap_start_warn_after, %d s): quorcap holds the card "
                "from the launch, and this playbook waits until the start; stopping the playbook after the launch and "
                "running collect.yml later is safe" % (when, ahead / 3600, int(warn_after)))
    return {"ahead": ahead, "refuse": refuse, "warn": warn}


# Ansible's words for a task cut off by its timeout keyword.
TIMED_OUT = "failed to execute in the expected time frame"

BOUND_WORDS = {
    "preflight": "the pre-flight's bound (quorcap_station_timeout)",
    "launch": "the launch's bound, the start less the margin",
    "collect": "the collection's bound, the deadline plus the stop wait and quorcap_station_timeout",
    "clock": "the clock reading's bound (quorcap_station_timeout)",
}


def quorcap_bound(step, now, start=None, duration=0, margin=10, grace=30, stop_wait=60, station_timeout=120,
                  wait=True, furthest=86400):
    """Whole seconds a step may take on one station, so that no station can
    hold the playbook: the pre-flight (and a clock reading) station_timeout;
    the launch until the start less the margin, when the station would refuse
    to launch anyway; the collection until the deadline (start + acquisition
    time + grace) plus the stop wait, plus station_timeout for the station's
    answer. A collection that does not wait, or whose start is unknown
    (collect.yml: the station's job knows it, at most furthest ahead) is
    bounded alike. Never less than 1."""
    now, station_timeout = float(now), max(int(station_timeout), 1)
    if step == "launch":
        bound = (int(start) - int(margin) - now) if start not in (None, "") else station_timeout
    elif step == "collect":
        if not _truthy(wait):
            bound = station_timeout
        else:
            deadline = (int(start) if start not in (None, "") else now + int(furthest)) + int(duration) + int(grace)
            bound = max(deadline - now, 0) + int(stop_wait) + station_timeout
    else:
        bound = station_timeout
    return max(int(math.ceil(bound)), 1)


def quorcap_past_bound(result, step):
    """A failed step's reason: "no answer within N s (its bound)" when the
    task was cut off by its timeout (Ansible's message gives N), else the
    failure's own message."""
    msg = str((result or {}).get("msg") or "see the playbook output")
    if TIMED_OUT in msg:
        bound = re.search(r"\((\d+)\)", msg)
        return "no answer within %s s, %s: the station is hung or too slow" % (
            bound.group(1) if bound else "its", BOUND_WORDS.get(step, step))
    return msg


def _truthy(value):
    if isinstance(value, str):
        return value.strip().lower() in ("1", "true", "yes", "on")
    return bool(value)


class FilterModule:
    def filters(self):
        return {
            "quorcap_forks_in_use": quorcap_forks_in_use,
            "quorcap_preflight_span": quorcap_preflight_span,
            "quorcap_launch_lead": quorcap_launch_lead,
            "quorcap_far_start": quorcap_far_start,
            "quorcap_bound": quorcap_bound,
            "quorcap_past_bound": quorcap_past_bound,
        }
