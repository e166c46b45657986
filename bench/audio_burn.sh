#!/usr/bin/env bash
# Audio burning to the virtual recorder at no speed limit: vemor-cli burn-audio, track at once and
# session at once, on WAVE files made by sox (default: 6 files of 10 minutes, 60 minutes of audio).
# The recorder keeps its disc in a scratch folder. Prints the wall time and the burn speed in times
# real time (the goal is at least 50x), with cp of the same files to the same disk as the peer.
# The time includes the fixed waits of the finishing steps (the writer waits 5 s for the drive to
# report ready after closing), which a short run makes look slower than it is.
#   bench/audio_burn.sh [minutes-per-file] [files] [build-dir]
set -euo pipefail
minutes=${1:-10}
files=${2:-6}
build=${3:-build}
cli="$build/bin/vemor-cli"
vdisc="$build/bin/vemor-vdisc"
for p in "$cli" "$vdisc" "$build/bin/libwnaspi32.so"; do
  [ -e "$p" ] || { echo "build vemor-cli, vemor-vdisc and the ASPI layer first ($p not found)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export VEMOR_VDRIVE_DIR="$work/vd"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
export XDG_CACHE_HOME="$work/cache" # the work folder for decoded audio
for i in /dev/sr*; do
  [ -b "$i" ] && { echo "this machine has an optical drive ($i), which wins over the virtual recorder" >&2; exit 1; }
done

echo "== making $files WAVE files of $minutes minutes"
seconds=$((minutes * 60))
waves=()
for i in $(seq 1 "$files"); do
  sox -r 44100 -c 2 -n -b 16 "$work/song$i.wav" synth "$seconds" sine $((100 + 50 * i))-$((4000 + 900 * i)) \
    vol 0.6 2>/dev/null
  waves+=("$work/song$i.wav")
done
audio=$((files * seconds))
cat "${waves[@]}" >/dev/null # warm cache

declare -A secs
measure() { # NAME COMMAND...
  local name=$1; shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "$name failed:" >&2; cat "$work/err" >&2; return 1; }
  read -r s m < "$work/time"
  secs[$name]=$s
  awk -v n="$name" -v s="$s" -v m="$m" -v a="$audio" \
    'BEGIN { printf "  %-8s %7.2f s  %7.1f x real time  %7d KB peak\n", n, s, a / (s > 0 ? s : 0.01), m }'
}

echo "== burning $audio s of audio ($(du -ch "${waves[@]}" | tail -1 | cut -f1))"
measure cp cp "${waves[@]}" "$work/run/"
rm -f "$work/run/"*.wav
for method in tao sao; do
  "$vdisc" eject vdrive0 >/dev/null 2>&1 || true
  "$vdisc" insert vdrive0 cd-r >/dev/null
  if [ $method = tao ]; then
    measure tao "$cli" burn-audio "${waves[@]}"
  else
    measure sao "$cli" burn-audio --sao "${waves[@]}"
  fi
  # The disc must hold the tracks whole.
  tracks=$("$vdisc" status vdrive0 | grep -c '^track [0-9]*:')
  [ "$tracks" -eq "$files" ] || { echo "$method: $tracks tracks on the disc, not $files" >&2; exit 1; }
done
for m in tao sao; do
  awk -v v="${secs[$m]}" -v p="${secs[cp]}" -v n="$m" \
    'BEGIN { printf "  cp time / vemor %s time: %.2f\n", n, p / v }'
done
