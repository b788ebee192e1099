#!/bin/sh
# A Linux station's side of a fleet capture: pre-flight, launch, collect. Each
# prints key=value lines for the capture role to judge. The capture runs as a
# job of the station's own (a transient systemd unit where systemd runs the
# station, else a setsid daemon), so that it outlives the controller's
# connection; it is only ever stopped with SIGTERM, which quorcap answers by
# cancelling and releasing the card.
#
#   quorcap-job.sh preflight JOBS PROGRAM LIBRARY DIR BASE
#   quorcap-job.sh launch JOBS RUN START MARGIN DEADLINE STDOUT STDERR CALLS [NAME=VALUE...] -- PROGRAM ARG...
#   quorcap-job.sh collect JOBS RUN [STOP_WAIT]
#   quorcap-job.sh run JOBDIR STDOUT STDERR -- COMMAND...     (the job itself; used by launch)
#
# JOBS holds one folder per pending run: pid, start, deadline, method, rc, and
# record.json, the run record quorcap writes there (QUORCAP_RECORD) as it ends
# (collect moves it beside the logs, <capture>.record.json, for the controller),
# and "pid start-time boot-id" of the launcher, the runner and quorcap
# (launcher.id, runner.id, pid.id). A folder appears whole (built beside it
# under a dot name, then renamed), so a half-made one is never mistaken for a job.
set -u

boot_id() { cat /proc/sys/kernel/random/boot_id 2>/dev/null; }

# A process's start time in clock ticks since boot (field 22 of /proc/PID/stat;
# the name in parentheses may hold blanks); empty when there is no such process.
proc_start() {
    sed -n 's/^.*) //p' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}

# Identity of process $1, as the .id files hold it.
proc_id() {
    echo "$1 $(proc_start "$1") $(boot_id)"
}

# True when the process an .id file names still runs: same pid, same start
# time, same boot. A pid reused after a reboot or by another program is not it.
same_process() {
    [ -f "$1" ] || return 1
    read -r id_pid id_start id_boot <"$1" || return 1
    [ -n "$id_start" ] && [ "$id_boot" = "$(boot_id)" ] && [ "$(proc_start "$id_pid")" = "$id_start" ]
}

# A job folder's state: finished (rc written), running, restarted (the station
# booted since the runner started), lost (its runner died without writing rc),
# starting (the launch is still under way) or never-started (the launch was
# cut short before the runner began: nothing ran, nothing to collect).
job_state() {
    if [ -f "$1/rc" ]; then echo finished
    elif [ -f "$1/runner.id" ]; then
        if same_process "$1/runner.id"; then echo running
        elif [ "$(cut -d' ' -f3 "$1/runner.id")" != "$(boot_id)" ]; then echo restarted
        else echo lost
        fi
    elif [ -f "$1/runner.pid" ]; then echo lost
    elif same_process "$1/launcher.id"; then echo starting
    else echo never-started
    fi
}

# systemd's user manager stops a user's units when their last session closes,
# unless lingering is enabled: a capture there would be cancelled with the SSH session.
user_units_survive_logout() {
    [ -e "/var/lib/systemd/linger/$(id -un)" ] \
        || [ "$(loginctl show-user "$(id -un)" -p Linger --value 2>/dev/null)" = yes ]
}

preflight() {
    jobs=$1 program=$2 library=$3 dir=$4 base=$5

    [ -x "$program" ] && echo program=yes || echo program=no
    if [ -f "$library" ]; then
        echo library=yes
        # The simulated library carries this word in its file; size says nothing.
        grep -a -q -F quorcap-simulated-card "$library" && echo simulated=yes || echo simulated=no
    else
        echo library=no
        echo simulated=no
    fi
    # quorcap with no arguments loads the card library and exits 1 without a
    # word; LD_BIND_NOW makes a library without the eight functions fail here
    # and not at the start second.
    if [ -x "$program" ]; then
        load_err=$(LD_BIND_NOW=1 "$program" 2>&1 >/dev/null </dev/null)
        load_rc=$?
        if [ "$load_rc" -eq 1 ] && [ -z "$load_err" ]; then
            echo loads=yes
        else
            echo loads=no
            echo "load_error=exit $load_rc: $(printf '%s' "$load_err" | tr '\n' ' ' | cut -c1-300)"
        fi
    fi

    # Another capture of this install: a job not yet collected (running, or
    # ended with its results still to fetch), or a quorcap started from this
    # very program by other means. Other installs on the station are other cards.
    # A launch cut short before quorcap started left nothing to collect: it is
    # named apart, and the next launch of that name clears it.
    busy='' stale=''
    for job in "$jobs"/*/; do
        [ -d "$job" ] || continue
        state=$(job_state "$job")
        if [ "$state" = never-started ]; then
            stale="$stale $(basename "$job")"
        else
            busy="$busy $(basename "$job")($state)"
        fi
    done
    echo "pending=${busy# }"
    echo "never_started=${stale# }"
    running=
    real_program=$(readlink -f -- "$program" 2>/dev/null || echo "$program")
    # One find for every process, not a readlink each: a station runs hundreds.
    # The program's path as a pattern that matches only itself.
    pattern=$(printf '%s\n' "$real_program" | sed 's/[][*?\\]/\\&/g')
    for exe in $(find /proc/[0-9]*/exe -maxdepth 0 -lname "$pattern" 2>/dev/null); do
        pid=${exe#/proc/}; running="$running ${pid%/exe}"
    done
    echo "running=${running# }"

    # Nothing is created here: a pre-flight that refuses leaves no folder behind.
    probe_dir=$dir
    while [ ! -d "$probe_dir" ] && [ "$probe_dir" != / ] && [ "$probe_dir" != . ]; do
        probe_dir=$(dirname -- "$probe_dir")
    done
    if [ -w "$probe_dir" ] && [ -x "$probe_dir" ]; then
        echo writable=yes
        echo "free=$(df -B1 --output=avail -- "$probe_dir" | tail -n 1 | tr -d ' ')"
        if [ -d "$dir" ]; then
            echo "existing=$(find "$dir" -maxdepth 1 -name "${base}_ch*.sigmf-*" | wc -l)"
        else
            echo existing=0
        fi
    else
        echo writable=no
        echo "dir_error=$probe_dir, the nearest existing folder of $dir, is not writable for $(id -un)"
    fi

    ntp=$(timedatectl show -p NTPSynchronized --value 2>/dev/null) || ntp=
    echo "timedatectl=${ntp:-unavailable}"
    leap=$(chronyc tracking 2>/dev/null | sed -n 's/^Leap status *: *//p')
    echo "chrony=${leap:-unavailable}"

    # Last, so that the controller compares clocks with the least delay.
    echo "now=$(date +%s.%N)"
}

launch() {
    jobs=$1 run=$2 start=$3 margin=$4 deadline=$5 out=$6 err=$7 calls=$8
    shift 8
    job=$jobs/$run
    mkdir -p -- "$jobs" || { echo launched=no; echo "reason=cannot create $jobs"; return 0; }
    # Leftovers of launches killed while building their folder.
    for old in "$jobs"/.new.*; do
        [ -d "$old" ] && ! same_process "$old/launcher.id" && rm -rf -- "$old"
    done
    if [ -d "$job" ] && [ "$(job_state "$job")" = never-started ]; then
        rm -rf -- "$job"
    fi
    if [ -d "$job" ]; then
        echo launched=no
        echo "reason=a capture named $run is already pending on this station ($(job_state "$job")); collect it first"
        return 0
    fi
    # The margin again, by this station's clock, as close to the launch as it gets.
    now=$(date +%s)
    if [ $((start - now)) -lt "$margin" ]; then
        echo launched=no
        echo "reason=start is $((start - now)) s ahead by this station's clock at launch, less than the margin of $margin s; not launched"
        return 0
    fi

    # The folder is built under a dot name and renamed whole: the rename is the
    # lock against a second capture of the same name.
    tmp=$(mktemp -d "$jobs/.new.$run.XXXXXX") || { echo launched=no; echo "reason=cannot write in $jobs"; return 0; }
    trap 'rm -rf -- "$tmp"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    proc_id $$ >"$tmp/launcher.id"
    echo "$start" >"$tmp/start"
    echo "$deadline" >"$tmp/deadline"
    echo "$out" >"$tmp/stdout.path"
    echo "$err" >"$tmp/stderr.path"
    # The inventory name the job was launched for: no other name collects it.
    [ -z "${QUORCAP_JOB_STATION:-}" ] || printf '%s\n' "$QUORCAP_JOB_STATION" >"$tmp/station"
    cp -- "$0" "$tmp/job.sh"
    mkdir -p -- "$(dirname -- "$out")" || { echo launched=no; echo "reason=cannot create $(dirname -- "$out")"; return 0; }
    # An earlier run's record must not pass for this one's.
    rm -f -- "${out%.stdout.log}.record.json"
    if [ "$calls" != - ] && ! (: >"$calls") 2>/dev/null; then
        echo launched=no
        echo "reason=cannot write $calls"
        return 0
    fi
    if ! mv -T -- "$tmp" "$job" 2>/dev/null; then
        echo launched=no
        echo "reason=a capture named $run is already pending on this station; collect it first"
        return 0
    fi
    # From here the folder is the job's. Cut short before the runner writes
    # runner.id, it reads as never-started (this launcher gone, no runner).
    trap - EXIT

    # NAME=VALUE words, --, the program and its arguments: the -- is dropped and
    # every word is kept whole for env, whatever spaces or quotes it holds.
    seen=
    for word do
        shift
        if [ -z "$seen" ] && [ "$word" = -- ]; then seen=1; continue; fi
        set -- "$@" "$word"
    done

    if [ -d /run/systemd/system ] && systemd-run --version >/dev/null 2>&1 \
        && { [ "$(id -u)" -eq 0 ] || { systemctl --user show-environment >/dev/null 2>&1 && user_units_survive_logout; }; }; then
        user=
        [ "$(id -u)" -eq 0 ] || user=--user
        # KillMode=mixed: a stop sends SIGTERM to the runner only, which passes it on to quorcap.
        # shellcheck disable=SC2086
        systemd-run $user --quiet --collect --unit="quorcap-$run" -p KillMode=mixed -p TimeoutStopSec=120 \
            -p WorkingDirectory="$(dirname -- "$out")" \
            /bin/sh "$job/job.sh" run "$job" "$out" "$err" -- env "$@" >/dev/null 2>"$job/launch.err" \
            && echo "systemd unit quorcap-$run" >"$job/method"
    fi
    if [ ! -f "$job/method" ]; then
        (cd -- "$(dirname -- "$out")" && setsid -f /bin/sh "$job/job.sh" run "$job" "$out" "$err" -- env "$@" \
            </dev/null >/dev/null 2>>"$job/launch.err") && echo "setsid, pid file $job/runner.pid" >"$job/method"
    fi
    i=0
    while [ ! -f "$job/pid" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    if [ -f "$job/pid" ]; then
        echo launched=yes
        echo "pid=$(cat "$job/pid")"
        echo "method=$(cat "$job/method")"
        echo "now=$now"
    else
        echo launched=no
        echo "reason=the job did not start: $(tr '\n' ' ' <"$job/launch.err" 2>/dev/null)"
        [ -f "$job/runner.id" ] || rm -rf -- "$job"
    fi
}

# "wall_ms monotonic_ms": the wall clock beside the time since boot, which no
# clock step moves; their difference changing between two readings is a step.
clock_pair() {
    wall=$(date +%s%3N)
    read -r up _ </proc/uptime
    echo "$wall $(echo "$up" | tr -d .)0"
}

# The job: quorcap with its output in files (stdout is GBK bytes, which only a
# file keeps intact), its exit status written when it ends. SIGTERM to the job
# reaches quorcap, never anything harder.
run_job() {
    job=$1 out=$2 err=$3
    shift 3
    [ "${1:-}" = -- ] && shift
    proc_id $$ >"$job/runner.id"
    echo $$ >"$job/runner.pid"
    clock_pair >"$job/clock.start"
    QUORCAP_RECORD=$job/record.json "$@" >"$out" 2>"$err" </dev/null &
    child=$!
    proc_id "$child" >"$job/pid.id"
    echo "$child" >"$job/pid"
    # A signal to the runner (systemctl stop) interrupts wait: pass it on, then wait again for quorcap's own status.
    trap 'trapped=1; kill -TERM "$child" 2>/dev/null' TERM INT HUP
    while :; do
        trapped=
        wait "$child"
        rc=$?
        [ -n "$trapped" ] || break
    done
    clock_pair >"$job/clock.end"
    echo "$rc" >"$job/rc.new" && mv -f -- "$job/rc.new" "$job/rc"
}

# Waits for the job until its deadline by this station's clock; a job still
# running then is stopped with SIGTERM and given STOP_WAIT seconds to cancel.
# Only the job's own quorcap is signalled: a pid that now names another process
# (reused after a reboot) is left alone. A folder with nothing more to give
# (finished, lost, restarted, never started) is removed once its record is printed.
collect() {
    jobs=$1 run=$2 stop_wait=${3:-60} until=${4:-wait}
    job=$jobs/$run
    if [ ! -d "$job" ]; then
        echo job=none
        return 0
    fi
    # Launched for another inventory name of this station and install: that
    # name's row holds it; this one leaves the folder alone.
    owner=$(cat "$job/station" 2>/dev/null)
    if [ -n "${QUORCAP_JOB_STATION:-}" ] && [ -n "$owner" ] && [ "$owner" != "$QUORCAP_JOB_STATION" ]; then
        echo job=other
        echo "station=$owner"
        return 0
    fi
    i=0
    while [ "$(job_state "$job")" = starting ] && [ $i -lt 30 ]; do sleep 1; i=$((i + 1)); done
    deadline=$(cat "$job/deadline" 2>/dev/null || echo 0)
    # now: a run still before its deadline is left to run, and said so.
    if [ "$until" = now ] && [ "$(job_state "$job")" = running ] && [ "$(date +%s)" -lt "$deadline" ]; then
        echo job=yes
        echo state=waiting
        echo "start=$(cat "$job/start" 2>/dev/null)"
        echo "deadline=$deadline"
        return 0
    fi
    while [ "$(job_state "$job")" = running ] && [ "$(date +%s)" -lt "$deadline" ]; do sleep 1; done
    stopped=no
    if [ "$(job_state "$job")" = running ]; then
        stopped=yes
        if same_process "$job/pid.id"; then
            kill -TERM "$(cat "$job/pid")" 2>/dev/null
        elif same_process "$job/runner.id"; then
            # quorcap not started yet, or gone: the runner passes the stop on.
            kill -TERM "$(cut -d' ' -f1 "$job/runner.id")" 2>/dev/null
        fi
        i=0
        while [ "$(job_state "$job")" = running ] && [ $i -lt "$stop_wait" ]; do sleep 1; i=$((i + 1)); done
    fi
    state=$(job_state "$job")
    echo job=yes
    echo "state=$state"
    echo "stopped=$stopped"
    echo "pid=$(cat "$job/pid" 2>/dev/null)"
    echo "method=$(cat "$job/method" 2>/dev/null)"
    echo "start=$(cat "$job/start" 2>/dev/null)"
    echo "stdout=$(cat "$job/stdout.path" 2>/dev/null)"
    echo "stderr=$(cat "$job/stderr.path" 2>/dev/null)"
    [ "$state" != finished ] || echo "rc=$(cat "$job/rc")"
    echo "clock_start=$(cat "$job/clock.start" 2>/dev/null)"
    echo "clock_end=$(cat "$job/clock.end" 2>/dev/null)"
    out=$(cat "$job/stdout.path" 2>/dev/null)
    if [ -f "$job/record.json" ] && [ -n "$out" ] && cp -f -- "$job/record.json" "${out%.stdout.log}.record.json"; then
        echo "record=${out%.stdout.log}.record.json"
    else
        echo record=
    fi
    # The logs and the recordings, read here by the path the job was given: the
    # controller never names them again, so no character of it is read twice.
    if [ -n "$out" ]; then
        base=${out%.stdout.log}
        for part in stdout:"$out" stderr:"$(cat "$job/stderr.path" 2>/dev/null)" calls:"$base.calls.log" \
            record:"$base.record.json"; do
            file=${part#*:}
            [ -f "$file" ] && echo "log_${part%%:*}=$(base64 -w0 <"$file")"
        done
        n=0
        for file in "$base"_ch*.sigmf-*; do
            [ -f "$file" ] || continue
            echo "recording_$n=$(stat -c %s -- "$file") $file"
            n=$((n + 1))
        done
    fi
    # A lost, restarted or never-started job has nothing more to give either.
    case $state in finished|lost|restarted|never-started) rm -rf -- "$job" ;; esac
}

command=${1:-}
[ $# -gt 0 ] && shift
case $command in
    preflight) preflight "$@" ;;
    launch) launch "$@" ;;
    run) run_job "$@" ;;
    collect) collect "$@" ;;
    *) echo "usage: quorcap-job.sh preflight|launch|collect ..." >&2; exit 2 ;;
esac
