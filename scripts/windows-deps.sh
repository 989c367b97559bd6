#!/usr/bin/env bash
# Builds the libraries the Windows program links, for 64-bit Windows with MinGW-w64, from Debian's
# own sources (apt-get source), each with only what the program uses, all static. Each goes into
# its own prefix under the cache, named by the library's Debian version and this recipe's
# revision, so a rebuilt machine with a warm cache builds none of them and a new version builds
# only that one:
#   ${PULSEWRIGHT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/pulsewright-windows}/<name>-<version>-r<n>/
# Prints the prefixes, one a line, on stdout (scripts/build-windows.sh passes them to CMake);
# progress and the time of each stage go to stderr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${PULSEWRIGHT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pulsewright-windows}
jobs=${PULSEWRIGHT_JOBS:-$(nproc 2>/dev/null || echo 2)}
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$cache/sources"

say() { echo "windows-deps: $*" >&2; }

# shellcheck source=scripts/debian-source.sh
source "$root/scripts/debian-source.sh"
# shellcheck source=scripts/ffmpeg-formats.sh
source "$root/scripts/ffmpeg-formats.sh"

# The libraries go into the Windows program statically, so their terms go with the program: each
# source package's debian/copyright, as <prefix>/share/licenses/<name>/copyright (the Windows
# install rules gather them). Outside the recipes, so a prefix built before this only gains the file.
record_licence() {
  local name=$1 prefix=$2 version
  local licence=$prefix/share/licenses/$name/copyright
  [[ -s "$licence" ]] && return 0
  version=$(source_version "$name")
  local debian=$cache/sources/${name}_${version#*:}.debian.tar.xz
  if [[ ! -f "$debian" ]]; then
    (cd "$cache/sources" && flock /tmp/apt.lock apt-get source --download-only -qq "$name=$version" >&2)
  fi
  mkdir -p "${licence%/*}"
  # Written aside and renamed: another build may be reading the same prefix.
  tar -xJOf "$debian" debian/copyright >"$licence.$$"
  mv -f "$licence.$$" "$licence"
}

# build_dependency (scripts/debian-source.sh), then the library's terms beside it; prints the prefix.
windows_dependency() {
  local prefix
  prefix=$(build_dependency "$@")
  record_licence "$1" "$prefix"
  echo "$prefix"
}

# Static libraries need their private dependencies on every link line: pkg-config's plain --libs
# (what CMake's pkg_check_modules takes) gets them too.
static_pkg_config() {
  local pc
  for pc in "$1"/lib/pkgconfig/*.pc; do
    [[ -f "$pc" ]] || continue
    sed -i -e 's/^Requires\.private:/Requires:/' "$pc"
    local private
    private=$(sed -n 's/^Libs\.private://p' "$pc")
    sed -i -e '/^Libs\.private:/d' -e "s|^Libs:\\(.*\\)|Libs:\\1 $private|" "$pc"
  done
}
finish_prefix() { static_pkg_config "$1"; }

# FFmpeg: the demuxers, decoders and parsers of the formats the program reads, and for the workout
# render the filters it chains (stretch, resample, trim, fade), LAME's MP3 and FFmpeg's AAC
# encoders and the MP3 and M4A muxers; reading and writing files only; no programs, devices,
# scaler, network or assembly. Rubber Band and LAME come from their own prefixes (built first);
# Rubber Band is GPL, so this FFmpeg is built as GPL (as Debian's own is).
recipe_ffmpeg() {
  local filters=abuffer,abuffersink,rubberband,atempo,aresample,aformat,asetpts,atrim,afade
  PKG_CONFIG_LIBDIR=$rubberband_prefix/lib/pkgconfig PKG_CONFIG_PATH='' \
  ./configure --prefix="$1" --enable-cross-compile --arch=x86_64 --target-os=mingw32 \
    --cross-prefix=$host- --cc="$CC" --cxx="$CXX" --pkg-config=pkg-config --pkg-config-flags=--static \
    --extra-cflags="-I$lame_prefix/include" --extra-ldflags="-L$lame_prefix/lib" \
    --disable-everything --disable-autodetect --disable-programs --disable-doc --disable-network \
    --disable-avdevice --disable-swscale --disable-postproc --disable-x86asm \
    --disable-debug --enable-static --disable-shared \
    --enable-demuxer=$ffmpeg_demuxers --enable-decoder="$ffmpeg_decoders" \
    --enable-parser=$ffmpeg_parsers --enable-protocol=file \
    --enable-gpl --enable-librubberband --enable-libmp3lame --enable-filter=$filters \
    --enable-encoder=libmp3lame,aac --enable-muxer=mp3,ipod
  make -j"$jobs"
  make install
  # The render links libavfilter: its package file names Rubber Band (found from the prefixes the
  # build passes) and LAME, whose prefix is one of them too.
  sed -i "s|^Libs:\\(.*\\)|Libs:\\1 -L$lame_prefix/lib|" "$1/lib/pkgconfig/libavcodec.pc"
}

# LAME's MP3 encoder library alone: no command-line program, no decoder (FFmpeg decodes),
# no assembly.
recipe_lame() {
  ./configure --host=$host --prefix="$1" --enable-static --disable-shared --disable-frontend \
    --disable-decoder --disable-analyzer-hooks --disable-gtktest --disable-nasm
  make -C libmp3lame -j"$jobs"
  make -C libmp3lame install
  make -C include install
}

# Rubber Band with its own FFT and resampler: the library alone, no programs, plugins, Java or
# tests. Meson cross-builds it with the MinGW-w64 compilers (scripts/mingw-w64-x86_64.meson).
recipe_rubberband() {
  meson setup build --cross-file "$root/scripts/mingw-w64-x86_64.meson" --prefix="$1" \
    --libdir=lib --buildtype=release -Ddefault_library=static -Dfft=builtin -Dresampler=builtin \
    -Djni=disabled -Dladspa=disabled -Dlv2=disabled -Dvamp=disabled -Dcmdline=disabled \
    -Dtests=disabled
  ninja -C build -j"$jobs"
  meson install -C build
  # A static C++ library: whoever links it needs the C++ runtime.
  sed -i 's|^Libs:\(.*\)|Libs:\1 -lstdc++|' "$1/lib/pkgconfig/rubberband.pc"
}

# espeak-ng's speech library alone (static; no audio output, no MBROLA, Klatt, sonic or
# asynchronous mode: the render asks for samples synchronously) and the voice data of the languages
# the render's cues are worded in. The data is the same version's, as Debian compiled it for the
# build machine (espeak-ng-data, arch-independent in content): compiling it here would need the
# Windows program to run. The program ships the folder beside itself.
recipe_espeak_ng() {
  local data=/usr/lib/x86_64-linux-gnu/espeak-ng-data version
  version=$(dpkg-query -W -f='${Version}' espeak-ng-data 2>/dev/null || true)
  [[ "$version" == "$(source_version espeak-ng)" ]] ||
    { echo "espeak-ng-data $version is not the source's $(source_version espeak-ng)"; exit 1; }
  ./autogen.sh
  ./configure --host=$host --prefix="$1" --enable-static --disable-shared --without-pcaudiolib \
    --without-klatt --without-speechplayer --without-mbrola --without-sonic --without-async \
    --without-extdict-ru --without-extdict-cmn --without-extdict-yue
  make -j"$jobs" src/libespeak-ng.la
  mkdir -p "$1/lib/pkgconfig" "$1/include/espeak-ng" "$1/share/espeak-ng-data/lang"
  cp src/.libs/libespeak-ng.a "$1/lib/"
  cp src/include/espeak-ng/*.h "$1/include/espeak-ng/"
  # Linked statically, the API is neither imported from nor exported by a DLL.
  sed -i 's/__declspec(dll\(im\|ex\)port)//' "$1"/include/espeak-ng/*.h
  cat >"$1/lib/pkgconfig/espeak-ng.pc" <<PC
prefix=$1
# The voice data the program ships beside itself.
espeak_data=\${prefix}/share/espeak-ng-data
Name: espeak-ng
Description: multi-lingual speech synthesizer
Version: $(source_version espeak-ng)
Libs: -L\${prefix}/lib -lespeak-ng
Cflags: -I\${prefix}/include
PC
  local file
  for file in phondata phonindex phontab intonations en_dict de_dict fr_dict es_dict; do
    cp "$data/$file" "$1/share/espeak-ng-data/"
  done
  mkdir -p "$1/share/espeak-ng-data/lang/gmw" "$1/share/espeak-ng-data/lang/roa"
  cp "$data"/lang/gmw/{en,en-*,de} "$1/share/espeak-ng-data/lang/gmw/"
  cp "$data"/lang/roa/{fr,fr-*,es,es-*} "$1/share/espeak-ng-data/lang/roa/"
}

# FFTW in single precision (the tempo module's real FFT), the library alone: no tests, tools or
# documentation, no threads.
recipe_fftw3() {
  ./configure --host=$host --prefix="$1" --enable-float --enable-static --disable-shared \
    --disable-fortran --disable-threads --disable-doc
  local part
  for part in support kernel simd-support dft rdft reodft api; do make -C $part -j"$jobs"; done
  make -j"$jobs" libfftw3f.la
  make install-libLTLIBRARIES install-pkgconfigDATA
  make -C api install-includeHEADERS
}

# SQLite from its amalgamation (made from Debian's source with the build machine's compiler and
# tclsh), compiled as Debian compiles it for the features the library uses.
recipe_sqlite3() {
  mkdir host && (cd host && CC=gcc ../configure --disable-tcl >/dev/null && make sqlite3.c)
  mkdir -p "$1/include" "$1/lib/pkgconfig"
  "$CC" -O2 -c host/sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_RTREE -DSQLITE_OMIT_LOAD_EXTENSION
  "$AR" rcs "$1/lib/libsqlite3.a" sqlite3.o
  cp host/sqlite3.h src/sqlite3ext.h "$1/include/"
  cat >"$1/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$1
Name: SQLite
Description: SQL database engine
Version: $(cat VERSION)
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
PC
}

# TagLib, static, with the MinGW zlib. Debian's patch takes utf8-cpp from the system; the copy
# in the source (3rdparty/) serves here.
recipe_taglib() {
  mkdir -p utf8-include/utf8 && cp 3rdparty/utf8-cpp/*.h utf8-include/utf8/
  cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-I$PWD/utf8-include" \
    -DCMAKE_INSTALL_PREFIX="$1" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_BINDINGS=OFF -DWITH_ZLIB=ON
  cmake --build build -j"$jobs"
  cmake --install build
  # A static TagLib on Windows must be told so, or its headers ask for DLL imports.
  sed -i 's|^Cflags:\(.*\)|Cflags:\1 -DTAGLIB_STATIC|' "$1/lib/pkgconfig/taglib.pc"
}

# minizip (zlib's contrib) with the Windows file functions, which open UTF-16 names. Its headers
# are included as <minizip/...>, as from Debian's package, hence the second include folder.
recipe_minizip() {
  local sources="ioapi.c zip.c unzip.c iowin32.c"
  mkdir -p "$1/include/minizip" "$1/lib/pkgconfig"
  for file in $sources; do "$CC" -O2 -c "$file" -o "${file%.c}.o"; done
  "$AR" rcs "$1/lib/libminizip.a" ioapi.o zip.o unzip.o iowin32.o
  cp ioapi.h zip.h unzip.h iowin32.h "$1/include/minizip/"
  cat >"$1/lib/pkgconfig/minizip.pc" <<PC
prefix=$1
Name: minizip
Description: zip archives (zlib contrib)
Version: 1.1
Libs: -L\${prefix}/lib -lminizip -lz
Cflags: -I\${prefix}/include/minizip -I\${prefix}/include
PC
}

# GoogleTest and GoogleMock from Debian's googletest package (installed as source in /usr/src).
recipe_googletest() {
  cmake -S /usr/src/googletest -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$1" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
  cmake --build build -j"$jobs"
  cmake --install build
}

# Boost's headers (Beast, Asio) are the build machine's: a package config that points at them.
boost_headers() {
  local version prefix
  version=$(dpkg-query -W -f='${Version}' libboost-dev 2>/dev/null || echo none)
  prefix=$cache/boost-headers-${version//[:~]/_}
  if [[ ! -f "$prefix/.done" ]]; then
    mkdir -p "$prefix/include" "$prefix/lib/cmake/Boost"
    ln -sfn /usr/include/boost "$prefix/include/boost"
    cat >"$prefix/lib/cmake/Boost/BoostConfig.cmake" <<'CONFIG'
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;_WIN32_WINNT=0x0A00"
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
endif()
set(Boost_FOUND TRUE)
CONFIG
    touch "$prefix/.done"
  fi
  echo "$prefix"
}

# googletest is a binary package with the sources inside, not a source package fetched here.
googletest_dependency() {
  local version prefix
  version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)
  prefix=$cache/googletest-${version//[:~]/_}-r1
  if [[ ! -f "$prefix/.done" ]]; then
    local start=$SECONDS
    say "building googletest $version"
    rm -rf "$prefix" "$cache/work/googletest" && mkdir -p "$prefix" "$cache/work/googletest"
    local status=0
    set +e
    (set -e && cd "$cache/work/googletest" && recipe_googletest "$prefix") >"$cache/work/googletest.log" 2>&1
    status=$?
    set -e
    [[ $status -eq 0 ]] || { tail -40 "$cache/work/googletest.log" >&2; exit 1; }
    rm -rf "$cache/work/googletest"
    touch "$prefix/.done"
    say "googletest took $((SECONDS - start)) s"
  fi
  echo "$prefix"
}

selected=${*:-lame rubberband espeak-ng ffmpeg fftw3 sqlite3 taglib minizip googletest boost}
for dependency in $selected; do
  case $dependency in
    lame)
      lame_prefix=$(windows_dependency lame 1 recipe_lame)
      echo "$lame_prefix"
      ;;
    rubberband)
      rubberband_prefix=$(windows_dependency rubberband 1 recipe_rubberband)
      echo "$rubberband_prefix"
      ;;
    espeak-ng) windows_dependency espeak-ng 1 recipe_espeak_ng ;;
    ffmpeg)
      [[ -n "${lame_prefix:-}" ]] || lame_prefix=$(windows_dependency lame 1 recipe_lame)
      [[ -n "${rubberband_prefix:-}" ]] || rubberband_prefix=$(windows_dependency rubberband 1 recipe_rubberband)
      windows_dependency ffmpeg 3 recipe_ffmpeg
      ;;
    fftw3) windows_dependency fftw3 1 recipe_fftw3 ;;
    sqlite3) windows_dependency sqlite3 1 recipe_sqlite3 ;;
    taglib) windows_dependency taglib 2 recipe_taglib ;;
    minizip) windows_dependency minizip 2 recipe_minizip ;;
    googletest) googletest_dependency ;;
    boost) boost_headers ;;
    *) say "unknown dependency $dependency"; exit 2 ;;
  esac
done
