#!/usr/bin/env bash
# Thumbnails of 12-megapixel JPEG photos: Vemor's album database build beside ImageMagick's
# `convert -thumbnail 128x128` on the same files, in one run. Prints seconds per photo and the
# ratio. Usage: bench/thumbnails.sh [COUNT] (default 200); needs a built tree (scripts/run).
set -euo pipefail
count=${1:-200}
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/build/bin/vemor-cli"
[ -x "$cli" ] || { echo "build first: scripts/run" >&2; exit 1; }
. "$root/bench/photo-set.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/private-home.sh"
mkdir -p "$work/magick"
make_photos "$work/album" "$count"

start=$(date +%s.%N)
"$cli" album-db -o "$work/Thumbs.edb" "$work/album" >/dev/null
vemor=$(echo "$(date +%s.%N) - $start" | bc -l)

start=$(date +%s.%N)
for f in "$work/album"/*.jpg; do convert "$f" -thumbnail 128x128 "$work/magick/$(basename "$f" .jpg).bmp"; done
magick=$(echo "$(date +%s.%N) - $start" | bc -l)

printf 'photos: %d of 4000x3000\n' "$count"
printf 'vemor album-db:        %.4f s per photo\n' "$(echo "$vemor / $count" | bc -l)"
printf 'convert -thumbnail:    %.4f s per photo\n' "$(echo "$magick / $count" | bc -l)"
printf 'ratio vemor/convert:   %.2f\n' "$(echo "$vemor / $magick" | bc -l)"
