#!/usr/bin/env bash
# Fetches Debian's current stock kernel for the ppdev end-to-end test and
# unpacks only what the test boots: the kernel image and the three
# parallel-port modules. The version is looked up each time (it moves with
# security updates), the unpacked files are kept in DIR for later runs.
# Exit 77 (skipped) when the package cannot be had, e.g. without a network.
set -euo pipefail
dir=${1:?usage: fetch-kernel.sh DIR}
mkdir -p "$dir"
cd "$dir"

# What linux-image-amd64 currently depends on: linux-image-<abi>-amd64.
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
if [ -z "$package" ]; then
  echo "SKIP: apt knows no linux-image-amd64 (run apt-get update)" >&2
  exit 77
fi
if [ -f "$package/ready" ]; then
  echo "kernel: $package (cached)"
  exit 0
fi

rm -rf linux-image-* ./*.deb  # older kernels too
if ! apt-get download "$package" >/dev/null 2>download.log; then
  cat download.log >&2
  echo "SKIP: cannot download $package" >&2
  exit 77
fi
mkdir -p "$package"
dpkg-deb --fsys-tarfile ./"$package"_*.deb |
  tar -x -C "$package" --wildcards './boot/vmlinuz-*' '*/drivers/parport/parport.ko' \
    '*/drivers/parport/parport_pc.ko' '*/drivers/char/ppdev.ko'
rm -f ./*.deb
mkdir -p "$package/flat"
mv "$package"/boot/vmlinuz-* "$package/flat/vmlinuz"
find "$package" -name '*.ko' -exec mv {} "$package/flat/" \;
ls "$package/flat/vmlinuz" "$package/flat/parport.ko" "$package/flat/parport_pc.ko" "$package/flat/ppdev.ko" >/dev/null
# The test finds the kernel through this link.
ln -sfn "$package/flat" current
touch "$package/ready"
echo "kernel: $package"
