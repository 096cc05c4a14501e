#!/usr/bin/env bash
# The Debian package, built and looked at in three steps (ctest runs them as
# package_build, then package_contents and package_lintian):
#   check-package.sh build BUILD_DIR OUT_DIR     cpack -G DEB from BUILD_DIR into OUT_DIR
#   check-package.sh contents OUT_DIR SOURCE_DIR unpack it, check the files, the
#                                                dependencies, and run the loader it holds
#   check-package.sh lintian OUT_DIR             lintian finds no error or warning in it,
#                                                and the programs hardened
# Exit status 77: a tool is missing (scripts/install-deps.sh installs it).
set -euo pipefail

need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 77; }
    done
}
fail() { echo "package: $*" >&2; exit 1; }
the_package() {
    local debs=("$1"/eprom-emulator_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one eprom-emulator_*.deb in $1, found: ${debs[*]}"
    echo "${debs[0]}"
}

case $1 in
build)
    need cpack dpkg-deb dpkg-shlibdeps file
    build=$2 out=$3
    rm -rf "$out"
    mkdir -p "$out"
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
        { cat "$out/cpack.log" >&2; fail "cpack failed"; }
    deb=$(the_package "$out")
    [[ $(basename "$deb") =~ ^eprom-emulator_[0-9][^_]*_[a-z0-9]+\.deb$ ]] || fail "unexpected file name $deb"
    echo "built $deb"
    ;;

contents)
    need dpkg-deb
    out=$2 source=$3
    deb=$(the_package "$out")
    root=$out/root
    rm -rf "$root"
    dpkg-deb -x "$deb" "$root"
    for file in \
        usr/bin/eprom-emulator \
        usr/bin/eprom-load \
        usr/share/applications/eprom-emulator.desktop \
        usr/share/mime/packages/eprom-emulator.xml \
        usr/lib/modules-load.d/eprom-emulator.conf \
        usr/share/icons/hicolor/scalable/apps/eprom-emulator.svg \
        usr/share/icons/hicolor/32x32/apps/eprom-emulator.png \
        usr/share/man/man1/eprom-load.1.gz \
        usr/share/man/man1/eprom-emulator.1.gz \
        usr/share/bash-completion/completions/eprom-load \
        usr/share/doc/eprom-emulator/copyright; do
        [ -f "$root/$file" ] || fail "$file is not in the package"
    done
    for program in eprom-emulator eprom-load; do
        [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
    done
    cmp -s "$root/usr/share/bash-completion/completions/eprom-load" "$source/desktop/eprom-load.bash-completion" ||
        fail "the packaged bash completion differs from desktop/eprom-load.bash-completion"
    grep -qx ppdev "$root/usr/lib/modules-load.d/eprom-emulator.conf" || fail "modules-load.d does not load ppdev"
    grep -q '^Exec=eprom-emulator %f$' "$root/usr/share/applications/eprom-emulator.desktop" ||
        fail "the desktop entry does not pass the file to open (%f)"
    grep -q '^License: Expat$' "$root/usr/share/doc/eprom-emulator/copyright" ||
        fail "the copyright file names no Expat license"

    # dpkg-shlibdeps fills Depends from what the programs link.
    depends=$(dpkg-deb -f "$deb" Depends)
    [ -n "$depends" ] || fail "Depends is empty"
    [[ $depends =~ (^|[ ,])libc6( |,|$) ]] || fail "Depends does not name libc6: $depends"
    [ "$(dpkg-deb -f "$deb" Section)" = electronics ] || fail "Section is not electronics"
    [[ $(dpkg-deb -f "$deb" Recommends) =~ (^|[ ,])bash-completion( |,|$) ]] ||
        fail "Recommends does not name bash-completion, which loads the completion"
    echo "Depends: $depends"

    # The packaged loader runs and loads the sample into the simulated emulator.
    dump=$out/sample.dump
    rm -f "$dump"
    "$root/usr/bin/eprom-load" --port sim --format bin --dump "$dump" "$source/samples/sample.bin" ||
        fail "the packaged eprom-load failed (exit $?)"
    size=$(stat -c %s "$source/samples/sample.bin")
    cmp -s -n "$size" "$dump" "$source/samples/sample.bin" || fail "the dump does not start with the sample's bytes"
    echo "package contents: all checks passed"
    ;;

lintian)
    need lintian
    out=$2
    deb=$(the_package "$out")
    # An error or a warning fails the test, and so does a program built
    # without Debian's hardening flags (hardening-*, an info tag); the other
    # info and pedantic tags are shown.
    report=$out/lintian.txt
    status=0
    lintian --pedantic --display-info --fail-on error,warning "$deb" >"$report" 2>&1 || status=$?
    grep -v '^running with root privileges is not recommended!$' "$report" || true
    [ "$status" -eq 0 ] || fail "lintian reports errors or warnings"
    ! grep -q '^[EWIP]: eprom-emulator: hardening-' "$report" || fail "a program is built without the hardening flags"
    echo "lintian: no errors, no warnings, hardened"
    ;;

*)
    echo "usage: $0 build BUILD_DIR OUT_DIR | contents OUT_DIR SOURCE_DIR | lintian OUT_DIR" >&2
    exit 2
    ;;
esac
