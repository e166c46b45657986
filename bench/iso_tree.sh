#!/usr/bin/env bash
# Image tree benchmark: N files (default 65535, the file limit) in one folder, all of whose names
# collide in 8.3 form, put into an image by vemor-cli mkiso. Prints mkiso's own figures for adding
# the files and laying out the image, and the time of genisoimage on the same folder for scale.
#   bench/iso_tree.sh [N] [build-dir]
set -euo pipefail
n=${1:-65535}
build=${2:-build}
cli="$build/bin/vemor-cli"
[ -x "$cli" ] || { echo "build vemor-cli first ($cli not found)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/private-home.sh"
mkdir "$work/in"
# The file limit counts the folder's own entry too.
python3 - "$work/in" "$((n - 1))" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    open(os.path.join(d, f"Quarterly report part {i}.xlsx"), "w").close()
PY
echo "files: $((n - 1)) in one folder"
/usr/bin/time -f "vemor-cli mkiso: %e s, %M KB peak" "$cli" mkiso -o "$work/v.iso" "$work/in" | grep -E 'added|laid out'
if command -v genisoimage >/dev/null; then
  /usr/bin/time -f "genisoimage -J: %e s, %M KB peak" timeout 600 genisoimage -quiet -J -o "$work/g.iso" "$work/in" \
    || echo "genisoimage: gave up after 600 s"
fi
