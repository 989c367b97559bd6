#!/usr/bin/env bash
# Makes the Debian package from the build, checks it with lintian (no errors) and by its contents
# and computed dependencies, then unpacks it into a temporary root (as dpkg would lay it out, but
# without installing it) and measures a generated track with the unpacked program's `bpm`.
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$(ls "$work"/out/pulsewright_*_"$arch".deb)
[[ "$(basename "$deb")" =~ ^pulsewright_[0-9][0-9.]*_${arch}\.deb$ ]] || fail "package named $(basename "$deb")"

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports errors"; }

# Dependencies come from the binaries (dpkg-shlibdeps), not from a hand-kept list.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsqlite3 libtag libavformat libwebkit2gtk-4.1 libcurl; do
  grep -q "$library" <<<"$depends" || fail "no $library among the dependencies: $depends"
done

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/pulsewright usr/lib/pulsewright/libpulsewright-tempo.so usr/lib/pulsewright/libpulsewright-window.so \
            usr/share/pulsewright/page/App.html usr/share/applications/pulsewright.desktop \
            usr/share/icons/hicolor/scalable/apps/pulsewright.svg usr/share/man/man1/pulsewright.1.gz \
            usr/share/doc/pulsewright/copyright; do
  [[ -e "$work/root/$file" ]] || fail "missing from the package: $file"
done
grep -q '^Exec=pulsewright$' "$work/root/usr/share/applications/pulsewright.desktop" || fail "desktop entry"
zcat "$work/root/usr/share/man/man1/pulsewright.1.gz" | grep -q '^\.TH PULSEWRIGHT 1' || fail "man page"

# The unpacked program measures a generated 120 BPM click track with its own tempo module.
sox -n -r 22050 -c 1 "$work/click.wav" synth 0.02 sine 1000 pad 0 0.48 repeat 40 2>/dev/null
lame --quiet --tt "Package click" "$work/click.wav" "$work/click.mp3"
status=0
out=$("$work/root/usr/bin/pulsewright" bpm --data-dir "$work/data" --config-dir "$work/config" \
        --log-file "$work/log" "$work/click.mp3" 2>"$work/err") || status=$?
[[ $status -eq 0 ]] || { cat "$work/err" "$work/log"; fail "bpm ended with $status"; }
[[ "$out" == $'120.00\t'"$work/click.mp3" ]] || { cat "$work/err"; fail "bpm printed '$out'"; }
echo "package ok: $(basename "$deb")"
