#!/usr/bin/env bash
# The write window against vemor-cli: the same tree (default 600 MB) burned onto a blank CD-R in
# the virtual recorder by vemor-window-burn (the command-line burn through the write window, on
# the offscreen platform unless a display is set) and by vemor-cli burn. Each runs three times and
# the best wall time counts.
#
# Goals: the window's wall time within 1.1x of the command's, and the window's longest event-loop
# stall during the burn under 50 ms (vemor-window-burn measures it with a 5 ms timer).
#   bench/window_burn.sh [megabytes] [build-dir]
set -euo pipefail
megabytes=${1:-600}
build=${2:-build}
. "$(dirname "$0")/recorder-env.sh"
window="$build/bin/vemor-window-burn"
[ -x "$window" ] || { echo "build vemor-window-burn first ($window not found)" >&2; exit 1; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"

echo "== making a tree of $megabytes MB"
tree="$work/tree"
make_data_tree "$tree" "$megabytes"

fresh_disc() {
  "$vdisc" eject vdrive0 >/dev/null 2>&1 || true
  "$vdisc" insert vdrive0 cd-r >/dev/null
}

# best NAME COMMAND...: the best wall time of three runs into wall_NAME; the last output in out_NAME.
best() {
  local name=$1; shift
  local best_wall="" out=""
  for run in 1 2 3; do
    fresh_disc
    sync
    local start end wall
    start=$(date +%s.%N)
    out=$("$@" 2>&1) || { echo "$name failed:" >&2; echo "$out" >&2; return 1; }
    end=$(date +%s.%N)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then best_wall=$wall; fi
    if [ "$name" = window ]; then
      stall=$(echo "$out" | awk '/longest event-loop stall/ { print $(NF - 1) }')
      if [ -z "${worst_stall:-}" ] || awk -v a="$stall" -v b="$worst_stall" 'BEGIN { exit !(a > b) }'; then
        worst_stall=$stall
      fi
    fi
  done
  printf "  %-8s wall %7.2f s\n" "$name" "$best_wall"
  eval "wall_$name=$best_wall"
}

echo "== best of three runs each"
best cli "$cli" burn "$tree"
best window "$window" "$tree"
echo "== window / command wall time (goal: 1.10 or less)"
awk -v w="$wall_window" -v c="$wall_cli" 'BEGIN { printf "  %.2f\n", w / c }'
echo "== the window's longest event-loop stall over the runs (goal: under 50 ms)"
echo "  $worst_stall ms"
