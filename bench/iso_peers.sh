#!/usr/bin/env bash
# vemor-cli mkiso against xorriso -as mkisofs -J -r and genisoimage -J -r on the same inputs (Joliet
# and Rock Ridge on every side, as vemor writes by default), in one run:
#   1. one big file (default 2048 MiB), also against cp FILE OUT on the same disk, warm cache;
#   2. many small files in 100 folders (default 60000);
#   3. many files in one folder whose names collide in 8.3 form (default 40000).
# Prints wall time and peak memory of each program and the ratios to vemor (cp and vemor on the big
# file: the better of two runs).
#   bench/iso_peers.sh [big-MiB] [small-files] [colliding-files] [build-dir]   (a count of 0 skips its part)
set -euo pipefail
big=${1:-2048}
small=${2:-60000}
colliding=${3:-40000}
build=${4:-build}
cli="$build/bin/vemor-cli"
[ -x "$cli" ] || { echo "build vemor-cli first ($cli not found)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/private-home.sh"

# measure NAME COMMAND...: runs the command, prints time and peak memory, remembers the time.
declare -A secs mem
measure() {
  local name=$1; shift
  rm -f "$work/out.iso"
  sync
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "$name: failed" >&2; return; }
  read -r s m < "$work/time"
  secs[$name]=$s; mem[$name]=$m
  printf "  %-14s %8.2f s %9d KB peak\n" "$name" "$s" "$m"
}
# best NAME COMMAND...: the better of two runs. A big file's time depends on how much of the
# previous run's output the kernel is still writing back, so cp and vemor each get a second go.
best() {
  local name=$1; shift
  measure "$name" "$@"
  local first_s=${secs[$name]:-} first_m=${mem[$name]:-}
  measure "$name" "$@"
  if [ -n "$first_s" ] && awk -v a="$first_s" -v b="${secs[$name]:-999999}" 'BEGIN { exit !(a < b) }'; then
    secs[$name]=$first_s; mem[$name]=$first_m
  fi
}
ratios() { # against vemor
  for peer in "$@"; do
    [ -n "${secs[$peer]:-}" ] && [ -n "${secs[vemor]:-}" ] &&
      awk -v v="${secs[vemor]}" -v p="${secs[$peer]}" -v n="$peer" \
        'BEGIN { printf "  vemor / %-8s %6.2f\n", n, (p > 0 ? v / p : 0) }'
  done
  return 0
}
run_all() { # input-dir
  measure vemor "$cli" mkiso -o "$work/out.iso" "$1"
  measure xorriso xorriso -as mkisofs -J -r -quiet -o "$work/out.iso" "$1"
  measure genisoimage genisoimage -J -r -quiet -o "$work/out.iso" "$1"
}

echo "== one file of $big MiB"
mkdir "$work/big"
head -c "$((big * 1024 * 1024))" /dev/urandom > "$work/big/file.bin"
cat "$work/big/file.bin" > /dev/null # warm cache
best cp cp "$work/big/file.bin" "$work/out.iso"
best vemor "$cli" mkiso -o "$work/out.iso" "$work/big"
measure xorriso xorriso -as mkisofs -J -r -quiet -o "$work/out.iso" "$work/big"
measure genisoimage genisoimage -J -r -quiet -o "$work/out.iso" "$work/big"
ratios cp genisoimage xorriso
rm -rf "$work/big"

make_files() { # dir count folders pattern
  python3 - "$@" <<'PY'
import os, sys
d, n, folders, pattern = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for f in range(folders):
    os.makedirs(os.path.join(d, f"folder {f}"), exist_ok=True)
for i in range(n):
    with open(os.path.join(d, f"folder {i % folders}", pattern.format(i)), "w") as out:
        out.write("x" * (i % 3000))
PY
}

if [ "$small" -gt 0 ]; then
  echo "== $small small files in 100 folders"
  make_files "$work/small" "$small" 100 "file {}.txt"
  run_all "$work/small"
  ratios genisoimage xorriso
  awk -v m="${mem[vemor]:-0}" -v n="$small" 'BEGIN { printf "  vemor memory per file: %.0f bytes\n", m * 1024 / n }'
  rm -rf "$work/small"
fi

if [ "$colliding" -gt 0 ]; then
  echo "== $colliding files in one folder, names colliding in 8.3 form"
  make_files "$work/coll" "$colliding" 1 "Quarterly report part {}.xlsx"
  run_all "$work/coll"
  ratios genisoimage xorriso
fi
