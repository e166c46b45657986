#!/usr/bin/env bash
# Thumbnails of 12-megapixel JPEG photos: Vemor's album database build beside ImageMagick's
# `convert -thumbnail 128x128` on the same files, in one run. Prints seconds per photo and the
# ratio. Usage: bench/thumbnails.sh [COUNT] (default 200); needs a built tree (scripts/run).
set -euo pipefail
count=${1:-200}
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/build/bin/vemor-cli"
[ -x "$cli" ] || { echo "build first: scripts/run" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick's convert is needed (scripts/bootstrap installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/album" "$work/magick"
# One textured 4000 x 3000 photo, copied; each copy is decoded on its own by both tools.
convert -size 1000x750 plasma:fractal -resize 4000x3000! -quality 90 "$work/photo.jpg"
for i in $(seq -w 1 "$count"); do cp "$work/photo.jpg" "$work/album/photo$i.jpg"; done
cat "$work/album"/*.jpg >/dev/null # warm the cache for both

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
