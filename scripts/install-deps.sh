#!/usr/bin/env bash
# Installs the Debian packages this project builds and tests with, asking apt
# only for what is missing so that a second run costs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev zlib1g-dev
  # XXH3 for the check of an image changed while it was read (header only)
  libxxhash-dev
  qt6-base-dev libxcb1-dev
  # Qt's Wayland platform plugin: the windows on a Wayland-only desktop
  qt6-wayland
  srecord binutils
  # an image linked by a real 68000 toolchain, loaded as a ROM pair
  binutils-m68k-linux-gnu
  # ELF files linked by real toolchains: avr-gcc's initialised data (its load
  # address after .text) and the host's own gcc for ELF64
  gcc-avr binutils-avr avr-libc
  # images as the field's toolchains write them (tests/ToolFixturesTest.cpp):
  # sdcc's .ihx and STM8 ELF, gpasm's PIC images, a Cortex-M ELF and its
  # objcopy images
  sdcc gputils binutils-arm-none-eabi
  # COFF as the Z80 and H8/300 GNU linkers write it, refused with the
  # objcopy command that converts it
  binutils-z80 binutils-h8300-hms
  desktop-file-utils
  # the manual pages' check: groff and man read them without a warning
  groff-base man-db
  # the windows under a real window manager (ctest -L wm)
  xvfb openbox x11-utils xdotool
  clang-14 libclang-rt-14-dev
  # the core's layout check in test.sh
  clang-format-14
  # the ppdev end-to-end test: Debian's kernel booted under QEMU (the kernel
  # package itself is fetched by the test, see tests/kernel/fetch-kernel.sh)
  qemu-system-x86 busybox-static cpio
  # the watch on a FUSE mount (tests/SharedFolderTest.cpp)
  bindfs fuse3
  # benchmarks and the delay's instruction count
  hyperfine valgrind time
  # the Debian package: cpack's dependency scan (dpkg-shlibdeps, file) and
  # lintian's check of the result
  dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
