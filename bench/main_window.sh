#!/usr/bin/env bash
# Main window benchmark, on the offscreen platform and the virtual recorder: the time from the
# start of `vemor` to its shown window (best of 5), then at two sizes the time of
# RebuildDataTree for a compilation of N folders, ShowFolder of a compilation folder of M files and
# the switches to Audio mode and back with that compilation. Doubling the entries should no more
# than double the times. Goal: the window shown in under 1 s, each of the others under 0.3 s.
#   bench/main_window.sh [build-dir]
set -euo pipefail
build=${1:-build}
vemor="$build/bin/vemor"
[ -x "$vemor" ] || { echo "build vemor first ($vemor not found)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
export VEMOR_VDRIVE_DIR="$work/vd" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" VEMOR_HIDE_OPTICAL_DRIVES=1
mkdir -p -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

# The track that every entry of the Audio-mode compilation names.
sox -n -r 44100 -c 2 -b 16 "$work/track.wav" synth 1 sine 440

best=""
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  shown=$("$vemor" --shown-time 2>/dev/null | tail -n 1)
  ms=$(( (shown - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
echo "start to shown window: $best ms (best of 5)"

# Each figure is the best of three runs: the machine's other work only ever adds time.
for size in 5000,32767 10000,65535; do
  echo "-- ${size%,*} folders, ${size#*,} files (best of 3)"
  for _ in 1 2 3; do "$vemor" --bench="$size,$work/track.wav" 2>/dev/null; done |
    awk '{ key = $1 " " $2; split($3, v, "="); if (!(key in best) || v[2] < best[key]) best[key] = v[2] }
         END { for (k in best) printf "%-32s ms=%s\n", k, best[k] }' | sort
done
