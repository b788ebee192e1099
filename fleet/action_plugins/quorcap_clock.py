"""Reads a station's clock with the controller's clock read just before the
question and just after the answer, for this station alone: each station's
comparison is bounded by its own round trip, however many stations the
controller talks to at once and however loaded it is."""

import time

from ansible.plugins.action import ActionBase

DOCUMENTATION = """
module: quorcap_clock
short_description: A station's clock reading between two of the controller's
description:
  - Runs a command on the station that prints its clock in milliseconds since 1970, twice, and keeps the
    reading with the shorter round trip. Returns station_now, asked_at and answered_at in seconds.
options:
  command:
    description: The command printing the station's clock in ms (date +%s%3N on Linux).
    type: str
    default: date +%s%3N
"""

SAMPLES = 2


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(("command",))
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        command = self._task.args.get("command", "date +%s%3N")
        best = None
        for _ in range(SAMPLES):
            asked_at = time.time()
            done = self._low_level_execute_command(command, sudoable=False)
            answered_at = time.time()
            lines = [line.strip() for line in done.get("stdout", "").splitlines() if line.strip()]
            if done.get("rc") != 0 or not lines or not lines[-1].lstrip("-").isdigit():
                result.update(failed=True, msg="cannot read the station's clock with %r: exit %s, %s"
                              % (command, done.get("rc"), (done.get("stderr") or done.get("stdout") or "").strip()[:300]))
                return result
            sample = (answered_at - asked_at, asked_at, answered_at, int(lines[-1]) / 1000.0)
            if best is None or sample[0] < best[0]:
                best = sample
        result.update(changed=False, asked_at=best[1], answered_at=best[2], station_now=best[3])
        return result
