#!/usr/bin/env bash
# A burn whose first 1,000 writes are answered NOT READY, LONG WRITE IN PROGRESS (2/04/08), as a
# recorder with a full buffer answers, against the same burn undisturbed. The writer sends such a
# write again after a pause that starts at a few milliseconds; a fixed pause of hundreds of
# milliseconds would let a real drive's buffer run dry and add minutes here.
#
# vemor-cli burn-iso of an image (default 64 MB) onto a blank CD-R in the virtual recorder, each
# way three times; the best wall time counts. Prints both times, the difference and the ratio.
# The goal: the disturbed burn within a few seconds of the undisturbed one.
#   bench/busy_writes.sh [megabytes] [build-dir]
set -euo pipefail
megabytes=${1:-64}
build=${2:-build}
. "$(dirname "$0")/recorder-env.sh"

echo "== making an image of $megabytes MB"
mkdir -p "$work/tree"
head -c $((megabytes * 1048576)) /dev/urandom > "$work/tree/data.bin"
"$cli" mkiso -o "$work/image.iso" "$work/tree" > /dev/null

# drives.json with the given faults object; the buffer drains at the write speed in use (48x).
configure() {
  printf '{"drives": [{"name": "vdrive0", "immed_busy_ms": 200, "faults": %s}]}\n' "$1" > "$VEMOR_VDRIVE_DIR/drives.json"
}

# best_of NAME FAULTS: three burns with that configuration; prints and returns the best wall time.
best_of() {
  local name=$1 faults=$2 best=""
  for run in 1 2 3; do
    configure "$faults"
    "$vdisc" eject vdrive0 > /dev/null 2>&1 || true
    "$vdisc" insert vdrive0 cd-r > /dev/null 2>&1
    sync
    local start end out
    start=$(date +%s.%N)
    out=$("$cli" burn-iso "$work/image.iso" 2>&1) || { echo "$name failed:" >&2; echo "$out" >&2; exit 1; }
    end=$(date +%s.%N)
    local wall
    wall=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc)" = 1 ]; then best=$wall; fi
  done
  printf "%-28s %8.2f s\n" "$name" "$best" >&2
  echo "$best"
}

echo "== burn-iso of $megabytes MB onto a CD-R, best of three"
quiet=$(best_of "undisturbed" '{}')
busy=$(best_of "first 1000 writes 2/04/08" '{"buffer_full_writes": 1000}')
echo "== the 1,000 refused writes cost (goal: a few seconds)"
printf "difference: %.2f s   ratio: %.2f\n" "$(echo "$busy - $quiet" | bc)" "$(echo "$busy / $quiet" | bc -l)"
