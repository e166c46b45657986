#!/usr/bin/env bash
# Adding one folder that holds many sub-folders to a compilation: the scan time that `vemor-cli
# mkiso` reports (best of 3) for 2,500, 10,000 and 40,000 empty sub-folders, and the time per
# sub-folder, which stays flat when adding is linear (a folder's name check and its sorting used to
# make it grow with the count). The image itself holds at most 8,191 folders; the rest are listed
# as left out, which the scan figure does not include.
#   bench/folder_add.sh [build-dir]
set -euo pipefail
build=${1:-build}
cli="$build/bin/vemor-cli"
[ -x "$cli" ] || { echo "build vemor-cli first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"

printf '%10s %12s %16s\n' folders "scan ms" "us per folder"
for count in ${COUNTS:-2500 10000 40000}; do
  python3 - "$work/f$count/top" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
for i in range(count):
    os.mkdir(os.path.join(root, "folder %06d" % i))
PY
  best=""
  for _ in 1 2 3; do
    # Status 3: written, without the folders past the 8,191 an image holds.
    s=$({ "$cli" mkiso -o "$work/out.iso" "$work/f$count/top" 2>/dev/null || [ $? -eq 3 ]; } |
        sed -n 's/.*(scan \([0-9.]*\) s.*/\1/p')
    rm -f "$work/out.iso"
    [ -n "$s" ] || { echo "mkiso reported no scan time" >&2; exit 1; }
    ms=$(awk -v s="$s" 'BEGIN { printf "%d", s * 1000 }')
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  awk -v n="$count" -v ms="$best" 'BEGIN { printf "%10d %12d %16.1f\n", n, ms, ms * 1000 / n }'
  rm -rf "$work/f$count"
done
echo "goal: the time per folder stays flat (within 2x) from the smallest count to the largest"
