#!/bin/bash
# Mounts a disc image with the Linux kernel's own ISO 9660 driver and runs commands on it.
#
#   kernel-read.sh IMAGE SCRIPT
#
# Boots the distribution's kernel (/boot/vmlinuz-*) in QEMU with a small initramfs of busybox and
# the modules isofs and virtio_blk need. The image is the guest's /dev/vda, mounted read-only on
# /disc; SCRIPT (a shell script for busybox's sh) runs with /disc as its working folder. What it
# prints reaches standard output; the guest's own messages do not. The status is SCRIPT's, or 90
# when the image could not be mounted and 91 when the guest did not finish.
set -euo pipefail

image=$1
script=$2

kernel=$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$kernel" ]; then
  echo "kernel-read: no kernel in /boot (scripts/bootstrap installs one)" >&2
  exit 92
fi
version=${kernel#/boot/vmlinuz-}
busybox=$(command -v busybox || true)
if [ -z "$busybox" ] || ! file -L "$busybox" | grep -q 'statically linked'; then
  echo "kernel-read: a static busybox is missing (scripts/bootstrap installs busybox-static)" >&2
  exit 92
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,disc,modules}
cp "$busybox" "$root/bin/busybox"
for tool in $("$busybox" --list); do
  [ "$tool" = busybox ] || ln -s busybox "$root/bin/$tool"
done

# The modules in load order, each once.
n=0
for module in isofs virtio_pci virtio_blk; do
  for ko in $(modprobe -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'); do
    name=$(basename "$ko")
    [ -e "$root/modules/"*"-$name" ] 2>/dev/null && continue
    n=$((n + 1))
    cp "$ko" "$root/modules/$(printf %02d $n)-$name"
  done
done

cp "$script" "$root/check.sh"
cat >"$root/init" <<'EOF'
#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for ko in /modules/*.ko; do insmod "$ko" || echo "insmod $ko failed"; done
# The disc appears once the virtio bus has been probed.
i=0
while [ ! -b /dev/vda ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if mount -t iso9660 -o ro /dev/vda /disc; then
  echo "@@vemor-begin@@"
  (cd /disc && sh /check.sh)
  status=$?
  echo "@@vemor-end@@ $status"
else
  echo "@@vemor-end@@ 90"
fi
poweroff -f
EOF
chmod +x "$root/init" "$root/check.sh"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# Emulated, not KVM: nested KVM hangs on some hosts, and a boot takes seconds either way.
accel=tcg
timeout "${VEMOR_KERNEL_READ_TIMEOUT:-300}" qemu-system-x86_64 -machine q35,accel=$accel -m 512 -nodefaults -display none \
  -no-reboot -serial "file:$work/console" \
  -kernel "$kernel" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 panic=-1 loglevel=3" \
  -drive "file=$image,format=raw,if=virtio,readonly=on" >/dev/null 2>"$work/qemu-errors" || true

tr -d '\r' <"$work/console" >"$work/out"
if ! grep -q '^@@vemor-end@@' "$work/out"; then
  echo "kernel-read: the guest did not finish; its console:" >&2
  tail -n 40 "$work/out" >&2
  cat "$work/qemu-errors" >&2
  exit 91
fi
sed -n '/^@@vemor-begin@@$/,/^@@vemor-end@@/p' "$work/out" | sed '1d;$d'
status=$(sed -n 's/^@@vemor-end@@ \([0-9]*\)$/\1/p' "$work/out")
if [ "$status" = 90 ]; then
  echo "kernel-read: the kernel could not mount the image:" >&2
  grep -i -E 'isofs|iso9660|rock|vda' "$work/out" >&2 || tail -n 20 "$work/out" >&2
fi
exit "$status"
