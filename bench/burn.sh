#!/usr/bin/env bash
# Data burning to the virtual recorder at no speed limit against writing the same tree as an image
# file: vemor-cli burn onto a blank DVD+R (and a CD-R when the tree fits) versus vemor-cli mkiso.
# The tree (default 1024 MB) is a few large files and a folder of many small ones, made from
# /dev/urandom in a scratch folder; the recorder keeps its disc in the same scratch folder.
# Every run is repeated three times and the best counts.
#
# Prints, for each, the wall time of the whole command and the speed of its data phase: mkiso's
# "done" line (the image pipeline writing the file) and burn's "data written" line (from the first
# block sent to the drive to the last). The goal is a burn data phase within 1.5x of mkiso's, that
# is a ratio of 0.67 or more. The burn's wall time also holds the drive's fixed waits (the writer
# polls for a ready drive before and after writing, about 7 s in all), which no tree size changes.
#   bench/burn.sh [megabytes] [build-dir]
set -euo pipefail
megabytes=${1:-1024}
build=${2:-build}
. "$(dirname "$0")/recorder-env.sh"

echo "== making a tree of $megabytes MB"
tree="$work/tree"
make_data_tree "$tree" "$megabytes"
printf "   %s MB in %s files\n" "$(du -sm "$tree" | cut -f1)" "$(find "$tree" -type f | wc -l)"

# best_of NAME PATTERN COMMAND...: runs the command three times; the best wall time and the best
# data-phase speed from the line its output starts with PATTERN.
best_of() {
  local name=$1 pattern=$2; shift 2
  local best_wall="" best_rate=""
  for run in 1 2 3; do
    [ -n "${prepare:-}" ] && eval "$prepare"
    sync
    local start end out rate
    start=$(date +%s.%N)
    out=$("$@" 2>&1) || { echo "$name failed:" >&2; echo "$out" >&2; return 1; }
    end=$(date +%s.%N)
    # mkiso: "done: FILE, N bytes in S s"; burn: "data written in S s (R MB/s)".
    rate=$(echo "$out" | awk -v p="^$pattern" '
      $0 ~ p { for (i = 1; i <= NF; i++) { if ($i == "bytes") b = $(i - 1); if ($i == "in") s = $(i + 1) } }
      END { printf "%.1f", (s > 0 ? b / 1048576 / s : 0) }')
    local wall
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    # A write too short for mkiso's tenths of a second is timed by the whole command instead.
    if [ "$rate" = "0.0" ]; then
      rate=$(echo "$out" | awk -v w="$wall" '/^done:/ { for (i = 1; i <= NF; i++) if ($i == "bytes") b = $(i - 1) }
        END { printf "%.1f", b / 1048576 / w }')
    fi
    if [ "$pattern" = "data written" ]; then
      rate=$(echo "$out" | awk '/^data written/ { gsub(/[()]/, ""); for (i = 1; i <= NF; i++) if ($i == "MB/s") r = $(i - 1) } END { print r + 0 }')
    fi
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then best_wall=$wall; fi
    if [ -z "$best_rate" ] || awk -v a="$rate" -v b="$best_rate" 'BEGIN { exit !(a > b) }'; then best_rate=$rate; fi
  done
  printf "  %-12s wall %7.2f s   data phase %7.1f MB/s\n" "$name" "$best_wall" "$best_rate"
  eval "wall_$name=$best_wall rate_$name=$best_rate"
}

echo "== best of three runs each"
prepare="rm -f '$work/out.iso'"
best_of mkiso "done:" "$cli" mkiso -o "$work/out.iso" "$tree"
rm -f "$work/out.iso"
prepare="'$vdisc' eject vdrive0 >/dev/null 2>&1 || true; '$vdisc' insert vdrive0 dvd+r >/dev/null"
best_of burn_dvd "data written" "$cli" burn "$tree"
kinds="burn_dvd"
if [ "$megabytes" -le 640 ]; then
  prepare="'$vdisc' eject vdrive0 >/dev/null 2>&1 || true; '$vdisc' insert vdrive0 cd-r >/dev/null"
  best_of burn_cd "data written" "$cli" burn "$tree"
  kinds="$kinds burn_cd"
fi

echo "== data-phase speed of the burn / of mkiso (goal: 0.67 or more)"
for k in $kinds; do
  eval "r=\$rate_$k w=\$wall_$k"
  awk -v n="$k" -v r="$r" -v m="$rate_mkiso" -v w="$w" -v mw="$wall_mkiso" \
    'BEGIN { printf "  %-12s %.2f   (wall time mkiso / burn: %.2f)\n", n, r / m, mw / w }'
done
