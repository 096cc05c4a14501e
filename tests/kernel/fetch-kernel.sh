#!/usr/bin/env bash
# Fetches Debian's current stock kernel for the ppdev end-to-end test and
# unpacks only what the test boots: the kernel image and the three
# parallel-port modules. The version is looked up each time (it moves with
# security updates); the unpacked files are kept in DIR for later runs.
# Exit 77 (skipped) when the package cannot be had, e.g. without a network.
set -euo pipefail
dir=${1:?usage: fetch-kernel.sh DIR}
mkdir -p "$dir"
cd "$dir"

# What linux-image-amd64 currently depends on: linux-image-<abi>-amd64.
current() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'; }
download() { [ -n "$package" ] && apt-get download "$package" >/dev/null 2>download.log; }

package=$(current)
if [ -n "$package" ] && [ -f "$package/ready" ]; then
  echo "kernel: $package (cached)"
  exit 0
fi
rm -rf linux-image-* ./*.deb current # older kernels too
# Package lists older than the mirror name a kernel it no longer has.
if ! download; then
  if [ "$(id -u)" -eq 0 ] && apt-get update -q >/dev/null 2>&1; then
    package=$(current)
  fi
  if ! download; then
    cat download.log >&2 2>/dev/null || true
    echo "SKIP: cannot download Debian's kernel package (${package:-linux-image-amd64 unknown to apt})" >&2
    exit 77
  fi
fi

mkdir -p "$package/flat"
dpkg-deb --fsys-tarfile ./"$package"_*.deb |
  tar -x -C "$package" --wildcards './boot/vmlinuz-*' '*/drivers/parport/parport.ko' \
    '*/drivers/parport/parport_pc.ko' '*/drivers/char/ppdev.ko'
rm -f ./*.deb
mv "$package"/boot/vmlinuz-* "$package/flat/vmlinuz"
find "$package" -name '*.ko' -not -path '*/flat/*' -exec mv {} "$package/flat/" \;
for file in vmlinuz parport.ko parport_pc.ko ppdev.ko; do
  [ -f "$package/flat/$file" ] || { echo "$package has no $file" >&2; exit 1; }
done
# The test finds the kernel through this link.
ln -sfn "$package/flat" current
touch "$package/ready"
echo "kernel: $package"
