#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the program runs from there as Linux
# programs are laid out: the executable in bin/, the tempo module under lib/, the page and the
# desktop entry under share/, each found from the executable's own location.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

for file in bin/pulsewright lib/pulsewright/libpulsewright-tempo.so share/pulsewright/page/App.html \
            share/pulsewright/page/bridge.js share/applications/pulsewright.desktop \
            share/icons/hicolor/scalable/apps/pulsewright.svg; do
  [[ -e "$prefix/$file" ]] || { echo "missing after install: $file"; exit 1; }
done
[[ "$("$prefix/bin/pulsewright" --version)" == "Pulsewright Version 1.0" ]]
grep -q '^Exec=pulsewright$' "$prefix/share/applications/pulsewright.desktop"

# The installed program loads its own tempo module: measuring a click track works.
sox -n -r 22050 -c 1 "$prefix/click.wav" synth 0.02 sine 1000 pad 0 0.48 repeat 40 2>/dev/null
lame --quiet "$prefix/click.wav" "$prefix/click.mp3"
out=$("$prefix/bin/pulsewright" invoke --data-dir "$prefix/data" --config-dir "$prefix/config" \
        "getBPM $prefix/click.mp3|1" 2>"$prefix/log")
grep -q $'^onDetectBPM\t|b120.000000|i1$' <<<"$out" || { echo "$out"; cat "$prefix/log"; exit 1; }
grep -q "tempo module loaded from $prefix/bin/../lib/pulsewright/libpulsewright-tempo.so" "$prefix/log" ||
  { cat "$prefix/log"; exit 1; }

# The decoder module carries its own FFmpeg: measuring loads none of the shared one.
if grep -q '^PULSEWRIGHT_DECODER_OWN_FFMPEG:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  loaded=$(LD_DEBUG=files "$prefix/bin/pulsewright" bpm "$prefix/click.mp3" --data-dir "$prefix/data2" \
             --config-dir "$prefix/config" 2>&1 >/dev/null | grep -oE 'file=lib(av[a-z]+|swresample)[^ ]*' |
             sort -u || true)
  [[ -z $loaded ]] || { echo "measuring loaded the shared FFmpeg:"; echo "$loaded"; exit 1; }
fi

# A run that renders and decodes nothing loads none of FFmpeg nor espeak-ng: they come with the
# decoder and render modules, which the program loads on their first use.
loaded=$(LD_DEBUG=files "$prefix/bin/pulsewright" --version 2>&1 >/dev/null |
           grep -oE 'file=lib(av[a-z]+|swresample|espeak-ng)[^ ]*' | sort -u || true)
[[ -z $loaded ]] || { echo "a run that renders nothing loaded:"; echo "$loaded"; exit 1; }

# The installed program renders through its own render module.
out=$("$prefix/bin/pulsewright" invoke --data-dir "$prefix/data" --config-dir "$prefix/config" \
        "renderSettings" 2>"$prefix/log")
grep -q $'^reply\t.*|krubberband' <<<"$out" || { echo "$out"; cat "$prefix/log"; exit 1; }
grep -q "render module loaded from $prefix/bin/../lib/pulsewright/libpulsewright-render.so" "$prefix/log" ||
  { cat "$prefix/log"; exit 1; }
echo "install layout ok"
