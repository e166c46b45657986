#!/usr/bin/env bash
# Adding a large folder through the main window's Add All, on the offscreen platform: the time of
# the add against the compilation scan that `vemor-cli mkiso` reports for the same folder, and the
# longest time the window's event loop was held meanwhile (best of 3 each). The folder holds
# FOLDERS sub-folders of FILES empty files each (default 100 x 1000 = 100,000 files); FOLDERS=1
# makes it one flat folder. Goal: the add within 1.5x of the scan, no stall over 100 ms.
#   bench/window_add.sh [build-dir]
set -euo pipefail
build=${1:-build}
vemor="$build/bin/vemor"
cli="$build/bin/vemor-cli"
[ -x "$vemor" ] && [ -x "$cli" ] || { echo "build vemor and vemor-cli first" >&2; exit 1; }
folders=${FOLDERS:-100}
files=${FILES:-$(( 100000 / folders ))}
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
export VEMOR_VDRIVE_DIR="$work/vd" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" VEMOR_HIDE_OPTICAL_DRIVES=1
mkdir -p -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

python3 - "$work/parent/big" "$folders" "$files" <<'PY'
import os, sys
root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    folder = root if folders == 1 else os.path.join(root, "d%04d" % d)
    os.makedirs(folder, exist_ok=True)
    for f in range(files):
        open(os.path.join(folder, "f%06d.txt" % f), "w").close()
PY
echo "folder: $folders folder(s) of $files files"

scan=""
for _ in 1 2 3; do
  # Status 3: written, without the files past the 65,535 entries an image holds.
  s=$({ "$cli" mkiso -o "$work/out.iso" "$work/parent/big" 2>/dev/null || [ $? -eq 3 ]; } |
      sed -n 's/.*(scan \([0-9.]*\) s.*/\1/p')
  ms=$(awk -v s="$s" 'BEGIN { printf "%d", s * 1000 }')
  if [ -z "$scan" ] || [ "$ms" -lt "$scan" ]; then scan=$ms; fi
  rm -f "$work/out.iso"
done

add="" stall=""
for _ in 1 2 3; do
  line=$("$vemor" --add-bench="$work/parent" 2>/dev/null | grep '^add ')
  echo "  window: $line"
  a=$(sed -n 's/.*add ms=\([0-9]*\).*/\1/p' <<<"$line")
  st=$(sed -n 's/.*longest-stall ms=\([0-9]*\).*/\1/p' <<<"$line")
  if [ -z "$add" ] || [ "$a" -lt "$add" ]; then add=$a; fi
  if [ -z "$stall" ] || [ "$st" -lt "$stall" ]; then stall=$st; fi
done

echo "vemor-cli mkiso scan: $scan ms (best of 3)"
echo "window Add All:       $add ms (best of 3)"
awk -v a="$add" -v s="$scan" 'BEGIN { printf "ratio add/scan: %.2f (goal <= 1.5)\n", (s > 0 ? a / s : 0) }'
echo "longest event-loop stall: $stall ms (goal <= 100)"
