#!/usr/bin/env bash
# Preparation of 96 kHz 24-bit FLAC files into CD audio (44,100 Hz, 16 bits, libsoxr at high
# quality, triangular dither): vemor-cli convert-to-wave, one file after the other as preparation
# takes them, against sox converting the same files with its own high-quality rate and dither
# (sox in.flac -b 16 out.wav rate -h 44100). Default: 4 files of 1 minute of sweeps and tones.
# Prints both times, the ratio of vemor's time to sox's (the goal is 1.00 or less) and the peak
# memory of vemor-cli burn-audio --sao, which prepares and burns onto the virtual recorder, for one
# file and for all of them: preparation streams, so its memory does not grow with the tracks.
#   bench/audio_prepare_flac.sh [minutes-per-file] [files] [build-dir]
# (a full CD: bench/audio_prepare_flac.sh 10 7, 70 minutes)
set -euo pipefail
minutes=${1:-1}
files=${2:-4}
build=${3:-build}
command -v sox >/dev/null || { echo "sox is missing (scripts/bootstrap installs it)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (scripts/bootstrap installs it)" >&2; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/recorder-env.sh"

echo "== making $files FLAC files of $minutes minutes, 96 kHz 24-bit stereo"
seconds=$((minutes * 60))
flacs=()
for i in $(seq 1 "$files"); do
  sox -r 96000 -c 2 -n -b 24 "$work/song$i.flac" synth "$seconds" sine $((100 + 50 * i))-$((20000 + 900 * i)) \
    sine $((300 + 70 * i)) vol 0.5 2>/dev/null
  flacs+=("$work/song$i.flac")
done
cat "${flacs[@]}" >/dev/null # warm cache
mkdir -p "$work/out"

# run_all NAME: converts every file with the program NAME, one after the other; prints seconds.
run_all() {
  local name=$1 start end i=0
  start=$(date +%s.%N)
  for f in "${flacs[@]}"; do
    i=$((i + 1))
    if [ "$name" = vemor ]; then
      "$cli" convert-to-wave -q "$f" "$work/out/v$i.wav"
    else
      sox "$f" -b 16 "$work/out/s$i.wav" rate -h 44100
    fi
  done
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

echo "== converting $((files * seconds)) s of audio, best of three"
best_vemor=999999 best_sox=999999
for round in 1 2 3; do
  v=$(run_all vemor)
  s=$(run_all sox)
  best_vemor=$(echo "if ($v < $best_vemor) $v else $best_vemor" | bc)
  best_sox=$(echo "if ($s < $best_sox) $s else $best_sox" | bc)
done
# Both made the same samples (within their dither): the same length, checked on the first file.
[ "$(soxi -s "$work/out/v1.wav")" = "$(soxi -s "$work/out/s1.wav")" ] ||
  { echo "vemor and sox made different lengths" >&2; exit 1; }
awk -v v="$best_vemor" -v s="$best_sox" -v a="$((files * seconds))" 'BEGIN {
  printf "  vemor %7.2f s  %6.1f x real time\n", v, a / v
  printf "  sox   %7.2f s  %6.1f x real time\n", s, a / s
  printf "  vemor time / sox time: %.2f (goal: 1.00 or less)\n", v / s }'

echo "== peak memory of burn-audio --sao (preparation and burn) by the number of tracks"
for count in 1 "$files"; do
  "$vdisc" eject vdrive0 >/dev/null 2>&1 || true
  "$vdisc" insert vdrive0 cd-r >/dev/null
  /usr/bin/time -f "%M" -o "$work/mem" "$cli" burn-audio --sao "${flacs[@]:0:$count}" >/dev/null 2>"$work/err" ||
    { echo "burn-audio failed:" >&2; cat "$work/err" >&2; exit 1; }
  printf "  %2d track(s): %7d KB peak\n" "$count" "$(tail -1 "$work/mem")"
done
