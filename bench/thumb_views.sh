#!/usr/bin/env bash
# The Photo-mode source view on a folder of 12-megapixel JPEG photos: the time to the first and to
# the last thumbnail and the window's longest event-loop stall meanwhile (vemor-thumbview on the
# offscreen platform), beside the photo core's own thumbnail rate on the same files (vemor-cli
# album-db, one photo after another). Goals: first thumbnail under 0.3 s, the whole folder no
# slower than the core's rate, no stall over 100 ms. Usage: bench/thumb_views.sh [COUNT] (default
# 200); needs a built tree (scripts/run).
set -euo pipefail
count=${1:-200}
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/build/bin/vemor-cli"
view="$root/build/bin/vemor-thumbview"
for p in "$cli" "$view"; do
  [ -x "$p" ] || { echo "build first: scripts/run ($p not found)" >&2; exit 1; }
done
. "$root/bench/photo-set.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/private-home.sh"
make_photos "$work/photos" "$count"

out=$(QT_QPA_PLATFORM=offscreen "$view" "$work/photos")
field() { awk -v key="$1" 'index($0, key ": ") == 1 { sub(key ": ", ""); print $1 }' <<<"$out"; }
shown=$(field pictures)
first=$(field "first thumbnail")
last=$(field "last thumbnail")
stall=$(field "longest event-loop stall")
[ "$shown" = "$count" ] || { echo "the view showed $shown of $count photos" >&2; exit 1; }

start=$(date +%s.%N)
"$cli" album-db -o "$work/Thumbs.edb" "$work/photos" >/dev/null
core=$(echo "$(date +%s.%N) - $start" | bc -l)

verdict() { if [ "$(echo "$1" | bc -l)" = 1 ]; then echo "met"; else echo "MISSED"; fi; }
printf 'photos: %d of 4000x3000, %d cores\n' "$count" "$(nproc)"
printf 'view, first thumbnail:   %.3f s   (goal < 0.3 s: %s)\n' "$first" "$(verdict "$first < 0.3")"
printf 'view, last thumbnail:    %.3f s   (%.4f s per photo)\n' "$last" "$(echo "$last / $count" | bc -l)"
printf 'core album-db:           %.3f s   (%.4f s per photo)\n' "$core" "$(echo "$core / $count" | bc -l)"
printf 'ratio view/core:         %.2f     (goal <= 1: %s)\n' "$(echo "$last / $core" | bc -l)" \
  "$(verdict "$last <= $core")"
printf 'longest event-loop stall: %.1f ms (goal <= 100 ms: %s)\n' "$stall" "$(verdict "$stall <= 100")"
