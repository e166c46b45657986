#!/usr/bin/env bash
# MP3 preparation speed: vemor-cli convert-to-wave against mpg123 -w and lame --decode on the same
# MP3 files, in one run. The MP3 files are made by lame from sox sweeps (default: 4 files of
# 5 minutes at 192 kbit/s and one of 3 minutes of VBR, lame -V 2).
# Every program decodes every file three times; the best of the three counts.
# Prints each program's decoding speed in times real time and the ratio of the peers' time to
# vemor's (1.00 = as fast; the goal is vemor within 1.2x of mpg123, i.e. a ratio of 0.83 or more).
#   bench/audio_prepare.sh [minutes-per-file] [files] [build-dir]
set -euo pipefail
minutes=${1:-5}
files=${2:-4}
build=${3:-build}
cli="$build/bin/vemor-cli"
[ -x "$cli" ] || { echo "build vemor-cli first ($cli not found)" >&2; exit 1; }
for tool in sox lame mpg123; do
  command -v $tool >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/private-home.sh"

echo "== making $files MP3 files of $minutes minutes and one VBR file"
seconds=$((minutes * 60))
mp3s=()
for i in $(seq 1 "$files"); do
  sox -r 44100 -c 2 -n -b 16 "$work/src.wav" synth "$seconds" sine $((100 + 50 * i))-$((4000 + 900 * i)) \
    sine $((300 + 70 * i)) vol 0.6 2>/dev/null
  lame --quiet -b 192 "$work/src.wav" "$work/song$i.mp3"
  mp3s+=("$work/song$i.mp3")
done
sox -r 44100 -c 2 -n -b 16 "$work/src.wav" synth 180 pinknoise vol 0.3 2>/dev/null
lame --quiet -V 2 "$work/src.wav" "$work/vbr.mp3"
mp3s+=("$work/vbr.mp3")
rm -f "$work/src.wav"
audio=$((files * seconds + 180))
cat "${mp3s[@]}" >/dev/null # warm cache

# best NAME COMMAND-TEMPLATE: runs the template (with {in} and {out}) over every file, three times;
# prints the best total time.
declare -A secs
best() {
  local name=$1 template=$2 bestTime=""
  for round in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    for f in "${mp3s[@]}"; do
      local cmd=${template//\{in\}/\"$f\"}
      cmd=${cmd//\{out\}/\"$work/out.wav\"}
      eval "$cmd" >/dev/null 2>&1 || { echo "$name failed on $f" >&2; return 1; }
    done
    end=$(date +%s.%N)
    bestTime=$(echo "$end - $start" | bc | awk -v b="$bestTime" '{ print (b == "" || $1 < b) ? $1 : b }')
  done
  secs[$name]=$bestTime
  awk -v n="$name" -v s="$bestTime" -v a="$audio" \
    'BEGIN { printf "  %-8s %7.2f s  %7.1f x real time\n", n, s, a / s }'
}

echo "== decoding $audio s of audio (best of 3)"
best vemor "'$cli' convert-to-wave -q {in} {out}"
best mpg123 "mpg123 -q -w {out} {in}"
best lame "lame --quiet --decode {in} {out}"
for peer in mpg123 lame; do
  awk -v v="${secs[vemor]}" -v p="${secs[$peer]}" -v n="$peer" \
    'BEGIN { printf "  %s time / vemor time: %.2f\n", n, p / v }'
done

# The decoded samples must agree with mpg123's (both decode with gapless on).
"$cli" convert-to-wave -q "${mp3s[0]}" "$work/vemor.wav"
mpg123 -q -w "$work/mpg123.wav" "${mp3s[0]}"
if cmp -s <(tail -c +45 "$work/vemor.wav") <(tail -c +45 "$work/mpg123.wav"); then
  echo "  samples identical to mpg123's"
else
  echo "  samples DIFFER from mpg123's" >&2
  exit 1
fi
