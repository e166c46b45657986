# Sourced by the benchmarks that burn onto the virtual recorder: the programs of the build folder
# $build, a refusal on a machine whose own optical drive would win over the recorder, and a scratch
# folder $work (removed at exit) holding the recorder's discs and a private runtime folder.
cli="$build/bin/vemor-cli"
vdisc="$build/bin/vemor-vdisc"
for p in "$cli" "$vdisc" "$build/bin/libwnaspi32.so"; do
  [ -e "$p" ] || { echo "build vemor-cli, vemor-vdisc and the ASPI layer first ($p not found)" >&2; exit 1; }
done
for i in /dev/sr*; do
  [ -b "$i" ] && { echo "this machine has an optical drive ($i), which wins over the virtual recorder" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vemor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/private-home.sh"
export VEMOR_VDRIVE_DIR="$work/vd"
mkdir -p "$VEMOR_VDRIVE_DIR"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

# make_data_tree FOLDER MEGABYTES: a tree of random data, an eighth of it in files of 64 KB in
# FOLDER/small and the rest in four large files, read once so that every run finds it in the cache.
make_data_tree() {
  local tree=$1 megabytes=$2
  local small=$((megabytes / 8))
  local large=$(((megabytes - small) / 4))
  mkdir -p "$tree/small"
  for i in 1 2 3 4; do
    head -c $((large * 1048576)) /dev/urandom > "$tree/large$i.bin"
  done
  for i in $(seq 1 $((small * 16))); do
    head -c 65536 /dev/urandom > "$tree/small/file$i.dat"
  done
  cat "$tree"/large*.bin "$tree"/small/* > /dev/null
}
