# Sourced by the photo benchmarks: make_photos FOLDER COUNT fills FOLDER with COUNT copies of one
# textured 4000 x 3000 (12-megapixel) JPEG photo, each decoded on its own by whoever reads it, and
# reads them once so that every tool finds them in the cache.
make_photos() {
  local folder=$1 count=$2
  command -v convert >/dev/null || { echo "ImageMagick's convert is needed (scripts/bootstrap installs it)" >&2; exit 1; }
  mkdir -p "$folder"
  convert -size 1000x750 plasma:fractal -resize 4000x3000! -quality 90 "$folder/.photo.jpg"
  for i in $(seq -w 1 "$count"); do cp "$folder/.photo.jpg" "$folder/photo$i.jpg"; done
  rm "$folder/.photo.jpg"
  cat "$folder"/*.jpg >/dev/null
}
