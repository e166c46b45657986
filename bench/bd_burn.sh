#!/usr/bin/env bash
# A large data burn onto a BD-R on the virtual recorder at the disc's top speed: the recorder takes
# each write as long as a drive writing at 8x BD (35960 kB/s) takes, and its 2 MB write buffer
# drains at that speed, so a burner that cannot keep up starves the drive (the progress lines'
# "Buffer:" figure falls, and the drive is not kept busy).
# The tree (default 2048 MB; pass 20480 for a 20 GB burn, which needs twice that on the scratch
# disk: the tree and the disc's sectors) is four large files and a folder of small ones.
#
# Prints the wall time, the data phase's speed against the drive's 35.1 MB/s (the goal: 0.9 or
# more), the lowest and the mean buffer figure the progress showed while writing (the goal: it
# never falls to 0 once writing has begun), and the burner's peak memory, which must not grow
# with the size of the burn (run with a small and a large size to compare).
#   bench/bd_burn.sh [megabytes] [build-dir]
set -euo pipefail
megabytes=${1:-2048}
build=${2:-build}
. "$(dirname "$0")/recorder-env.sh"

printf '{"drives": [{"name": "vdrive0", "faults": {"write_speed": 35960}}]}\n' > "$VEMOR_VDRIVE_DIR/drives.json"
"$vdisc" insert vdrive0 bd-r --size 25 > /dev/null

echo "== making a tree of $megabytes MB"
tree="$work/tree"
make_data_tree "$tree" "$megabytes"

echo "== burning it onto a 25 GB BD-R at 8x"
sync
start=$(date +%s.%N)
/usr/bin/time -f "%M" -o "$work/peak" "$cli" burn "$tree" > "$work/out" 2>&1 ||
  { echo "the burn failed:" >&2; tail -20 "$work/out" >&2; exit 1; }
end=$(date +%s.%N)
wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
rate=$(awk '/^data written/ { gsub(/[()]/, ""); for (i = 1; i <= NF; i++) if ($i == "MB/s") r = $(i - 1) } END { print r + 0 }' "$work/out")
# The buffer figures of the progress lines while blocks are written (the first line, before the
# first block, and the closing ones are left out).
read -r low mean count < <(tr '\r' '\n' < "$work/out" | awk '
  /^Writing/ && /Buffer:/ { for (i = 1; i <= NF; i++) if ($i == "Buffer:") { v = $(i + 1) + 0; n++; if (n > 1) { s += v; c++; if (min == "" || v < min) min = v } } }
  END { if (c == 0) print "- - 0"; else printf "%d %.0f %d\n", min, s / c, c }')
peak=$(cat "$work/peak")

"$vdisc" status vdrive0 | grep -E "^(medium|status|track 1)" | sed 's/^/   /'
printf "  wall time          %8.1f s\n" "$wall"
printf "  data phase         %8.1f MB/s  (%.2f of the drive's 35.1 MB/s; goal 0.9 or more)\n" "$rate" \
  "$(awk -v r="$rate" 'BEGIN { print r / 35.1 }')"
printf "  buffer while writing: lowest %s%%, mean %s%% over %s progress lines (goal: never 0)\n" "$low" "$mean" "$count"
printf "  peak memory        %8d KB  (goal: the same for 2 GB and 20 GB)\n" "$peak"
printf "  disc's sectors file %s on disk for %s MB burned (sparse)\n" \
  "$(du -h "$VEMOR_VDRIVE_DIR/vdrive0/sectors.dat" | cut -f1)" "$megabytes"
