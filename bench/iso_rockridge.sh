#!/usr/bin/env bash
# vemor-cli mkiso of many small files in 100 folders with Rock Ridge (the default) and without it
# (--no-rock-ridge): wall time, peak memory and the ratio, the better of two runs each.
#   bench/iso_rockridge.sh [small-files] [build-dir]
set -euo pipefail
small=${1:-30000}
build=${2:-build}
cli="$build/bin/vemor-cli"
[ -x "$cli" ] || { echo "build vemor-cli first ($cli not found)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$HOME"

python3 - "$work/small" "$small" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for f in range(100):
    os.makedirs(os.path.join(d, f"folder {f}"), exist_ok=True)
for i in range(n):
    with open(os.path.join(d, f"folder {i % 100}", f"file {i}.txt"), "w") as out:
        out.write("x" * (i % 3000))
PY

declare -A secs
best() { # NAME ARGS...: the better of two runs
  local name=$1; shift
  local s m best_s=""
  for _ in 1 2; do
    rm -f "$work/out.iso"
    sync
    /usr/bin/time -f "%e %M" -o "$work/time" "$cli" mkiso -o "$work/out.iso" "$@" "$work/small" >/dev/null 2>&1 ||
      { echo "$name: failed" >&2; return 1; }
    read -r s m < "$work/time"
    if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s; fi
  done
  secs[$name]=$best_s
  printf "  %-16s %8.2f s %9d KB peak %12d bytes\n" "$name" "$best_s" "$m" "$(stat -c %s "$work/out.iso")"
}

echo "== $small small files in 100 folders"
best "rock ridge"
best "no rock ridge" --no-rock-ridge
awk -v a="${secs[rock ridge]}" -v b="${secs[no rock ridge]}" \
  'BEGIN { printf "  with / without   %6.2f\n", (b > 0 ? a / b : 0) }'
