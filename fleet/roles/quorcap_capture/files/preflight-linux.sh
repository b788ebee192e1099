#!/bin/sh
# A Linux station's pre-flight in one round trip, so that it ends close to the
# launch: prints key=value lines for the capture role to judge.
# Usage: preflight-linux.sh PROGRAM LIBRARY OUTPUT_DIR OUTPUT_BASE
program=$1 library=$2 dir=$3 base=$4

[ -x "$program" ] && echo program=yes || echo program=no
if [ -f "$library" ]; then
    echo library=yes
    # The simulated library carries this word in its file; size says nothing.
    grep -a -q -F quorcap-simulated-card "$library" && echo simulated=yes || echo simulated=no
else
    echo library=no
    echo simulated=no
fi

[ -d "$dir" ] && echo created=no || echo created=yes
if err=$(mkdir -p -- "$dir" 2>&1) && probe=$(mktemp "$dir/.quorcap-preflight-XXXXXX" 2>/dev/null); then
    rm -f -- "$probe"
    echo writable=yes
    echo "free=$(df -B1 --output=avail -- "$dir" | tail -n 1 | tr -d ' ')"
    echo "existing=$(find "$dir" -maxdepth 1 -name "${base}_ch*.sigmf-*" | wc -l)"
else
    echo writable=no
    echo "dir_error=$(echo "${err:-cannot create a file there}" | head -n 1)"
fi

ntp=$(timedatectl show -p NTPSynchronized --value 2>/dev/null) || ntp=
echo "timedatectl=${ntp:-unavailable}"
leap=$(chronyc tracking 2>/dev/null | sed -n 's/^Leap status *: *//p')
echo "chrony=${leap:-unavailable}"

# Last, so that the margin is judged as close to the launch as possible.
echo "now=$(date +%s)"
