#!/usr/bin/env bash
# The window on a Wayland compositor (weston's headless back end, no X server): it starts, burns
# the folder given on its command line onto the virtual recorder through the write window, and
# closes with status 0; xorriso then reads the disc back and every file is compared.
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
weston_pid=
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for tool in weston xorriso; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap installs it)"; exit 1; }
done
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run VEMOR_VDRIVE_DIR=$work/vd
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

weston --backend=headless-backend.so --socket=wayland-vemor --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/wayland-vemor" ] && break
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/wayland-vemor" ] || { echo "weston did not start:"; cat "$work/weston.log"; exit 1; }

"$bin/vemor-vdisc" insert vdrive0 cd-r >/dev/null
mkdir -p "$work/src/Letters/Old"
echo "written under Wayland" >"$work/src/Letters/note.txt"
head -c 300000 /dev/urandom >"$work/src/Letters/Old/data.bin"

unset DISPLAY
status=0
WAYLAND_DISPLAY=wayland-vemor QT_QPA_PLATFORM=wayland timeout 300 "$bin/vemor" -vWAYLAND -dV "$work/src/Letters" \
  >"$work/vemor.out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "vemor ended with status $status under Wayland:"
  cat "$work/vemor.out"
  exit 1
fi
# The window was a Wayland client, not an X one.
if grep -qi "xcb" "$work/vemor.out"; then
  echo "vemor fell back to X:"; cat "$work/vemor.out"; exit 1
fi

"$bin/vemor-vdisc" export-image vdrive0 "$work/disc.iso" >/dev/null
mkdir "$work/back"
xorriso -osirrox on -indev "$work/disc.iso" -extract / "$work/back" >/dev/null 2>&1
diff -r "$work/src/Letters" "$work/back/Letters" || { echo "the disc does not hold the folder as it was"; exit 1; }
volume=$(xorriso -indev "$work/disc.iso" -pvd_info 2>/dev/null | sed -n 's/^Volume Id *: *//p')
[ "$volume" = "WAYLAND" ] || { echo "volume label: '$volume', not WAYLAND"; exit 1; }
echo "burned and read back under Wayland"
