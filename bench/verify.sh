#!/usr/bin/env bash
# Verification after a burn against plain file comparison: vemor-cli burn --verify onto a blank
# DVD+R (and burn-iso --verify of the same tree's image) at no speed limit, versus `cmp` of the
# disc exported by vemor-vdisc with a copy of it. Verification reads every sector back from the
# recorder with READ (10) and compares it with the header and the source files read again; cmp
# reads two files of the same size and compares them, with the page cache warm for both.
# The goal is verification at no less than the recorder's read speed, that is a ratio of about 1;
# the rate of `vemor-vdisc export-image` (the recorder's own sector store read out) is shown too.
# Every run is repeated three times and the best counts. The tree (default 512 MB) is a few large
# files and a folder of many small ones, made from /dev/urandom in a scratch folder.
#   bench/verify.sh [megabytes] [build-dir]
set -euo pipefail
megabytes=${1:-512}
build=${2:-build}
. "$(dirname "$0")/recorder-env.sh"

echo "== making a tree of $megabytes MB"
tree="$work/tree"
make_data_tree "$tree" "$megabytes"

# best_rate COMMAND...: the best "(R MB/s)" of the "verified:" line over three runs, each on a
# newly inserted blank DVD+R.
best_rate() {
  local best=0 out rate
  for run in 1 2 3; do
    "$vdisc" eject vdrive0 >/dev/null 2>&1 || true
    "$vdisc" insert vdrive0 dvd+r >/dev/null
    out=$("$@" 2>&1) || { echo "failed: $*" >&2; echo "$out" >&2; return 1; }
    rate=$(echo "$out" | awk '/^verified:/ { gsub(/[()]/, ""); for (i = 1; i <= NF; i++) if ($i == "MB/s") r = $(i - 1) } END { print r + 0 }')
    best=$(awk -v a="$rate" -v b="$best" 'BEGIN { print (a > b ? a : b) }')
  done
  echo "$best"
}

# best_seconds COMMAND...: the best wall time of three runs.
best_seconds() {
  local best="" start end s
  for run in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s.%N)
    s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
  done
  echo "$best"
}

echo "== best of three runs each"
verify_burn=$(best_rate "$cli" burn --verify "$tree")
"$cli" mkiso -o "$work/tree.iso" "$tree" >/dev/null
verify_iso=$(best_rate "$cli" burn-iso --verify "$work/tree.iso")
rm -f "$work/tree.iso"

# The disc of the last burn, exported, and a copy to compare it with.
"$vdisc" export-image vdrive0 "$work/disc.iso" >/dev/null
cp "$work/disc.iso" "$work/copy.iso"
bytes=$(stat -c %s "$work/disc.iso")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
cat "$work/disc.iso" "$work/copy.iso" > /dev/null
cmp_s=$(best_seconds cmp "$work/disc.iso" "$work/copy.iso")
export_s=$(best_seconds "$vdisc" export-image vdrive0 "$work/export.iso")
cmp_rate=$(awk -v b="$mb" -v s="$cmp_s" 'BEGIN { printf "%.1f", b / s }')
export_rate=$(awk -v b="$mb" -v s="$export_s" 'BEGIN { printf "%.1f", b / s }')
printf "  %-28s %8.1f MB/s\n" "burn --verify" "$verify_burn" "burn-iso --verify" "$verify_iso" \
  "cmp disc.iso copy.iso" "$cmp_rate" "vemor-vdisc export-image" "$export_rate"

echo "== verification / cmp of the exported disc ($mb MB; goal: about 1 or more)"
awk -v v="$verify_burn" -v i="$verify_iso" -v c="$cmp_rate" -v e="$export_rate" 'BEGIN {
  printf "  burn --verify       %.2f   (/ export-image: %.2f)\n", v / c, v / e
  printf "  burn-iso --verify   %.2f   (/ export-image: %.2f)\n", i / c, i / e }'
