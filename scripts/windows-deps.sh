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

# The Debian source version of a package, as apt-get source would fetch it.
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ && !seen { print $2; seen = 1 }'
}

# Fetches the source package into the cache (once) and unpacks it into $2, patched as Debian builds it.
unpack_source() {
  local name=$1 into=$2 version
  version=$(source_version "$name")
  [[ -n "$version" ]] || { say "no source package $name (is the deb-src entry there? scripts/setup.sh adds it)"; exit 1; }
  local dsc=$cache/sources/${name}_${version#*:}.dsc
  if [[ ! -f "$dsc" ]]; then
    (cd "$cache/sources" && flock /tmp/apt.lock apt-get source --download-only -qq "$name=$version" >&2)
  fi
  rm -rf "$into"
  dpkg-source --no-check -x "$dsc" "$into" >/dev/null
}

# Runs a recipe into its prefix unless the prefix is already complete (a ".done" mark), timing it.
build_dependency() {
  local name=$1 revision=$2 recipe=$3 version
  version=$(source_version "$name")
  local prefix=$cache/$name-${version//[:~]/_}-r$revision
  if [[ ! -f "$prefix/.done" ]]; then
    local work=$cache/work/$name start=$SECONDS
    say "building $name $version"
    rm -rf "$prefix" && mkdir -p "$prefix" "$cache/work"
    unpack_source "$name" "$work"
    # Not in an "||" list: that would switch off set -e inside the recipe.
    local status=0
    set +e
    (set -e && cd "$work" && "$recipe" "$prefix") >"$cache/work/$name.log" 2>&1
    status=$?
    set -e
    if [[ $status -ne 0 ]]; then
      tail -40 "$cache/work/$name.log" >&2
      say "$name failed (log: $cache/work/$name.log)"
      exit 1
    fi
    static_pkg_config "$prefix"
    rm -rf "$work"
    touch "$prefix/.done"
    say "$name took $((SECONDS - start)) s"
  fi
  record_licence "$name" "$version" "$prefix"
  echo "$prefix"
}

# The library goes into the Windows program statically, so its terms go with the program: the
# source package's debian/copyright, as <prefix>/share/licenses/<name>/copyright (the Windows
# install rules gather them). Outside the recipe, so a prefix built before it only gains the file.
record_licence() {
  local name=$1 version=$2 prefix=$3
  local licence=$prefix/share/licenses/$name/copyright
  [[ -s "$licence" ]] && return 0
  local debian=$cache/sources/${name}_${version#*:}.debian.tar.xz
  if [[ ! -f "$debian" ]]; then
    (cd "$cache/sources" && flock /tmp/apt.lock apt-get source --download-only -qq "$name=$version" >&2)
  fi
  mkdir -p "${licence%/*}"
  # Written aside and renamed: another build may be reading the same prefix.
  tar -xJOf "$debian" debian/copyright >"$licence.$$"
  mv -f "$licence.$$" "$licence"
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

# FFmpeg: only the demuxers, decoders and parsers of the formats the program reads, reading files
# only; no programs, devices, filters, scaler, network or assembly.
recipe_ffmpeg() {
  local demuxers=mp3,asf,mov,aac,flac,ogg,wav
  local decoders=mp3,mp3float,wmav1,wmav2,wmapro,aac,aac_fixed,alac,flac,vorbis,opus
  decoders+=,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,pcm_f64le,pcm_u8,pcm_alaw,pcm_mulaw
  ./configure --prefix="$1" --enable-cross-compile --arch=x86_64 --target-os=mingw32 \
    --cross-prefix=$host- --cc="$CC" --cxx="$CXX" --pkg-config=false \
    --disable-everything --disable-autodetect --disable-programs --disable-doc --disable-network \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc --disable-x86asm \
    --disable-debug --enable-static --disable-shared \
    --enable-demuxer=$demuxers --enable-decoder=$decoders \
    --enable-parser=mpegaudio,aac,flac,vorbis,opus --enable-protocol=file
  make -j"$jobs"
  make install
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

# minizip (zlib's contrib) with the Windows file functions, which open UTF-16 names.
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
Cflags: -I\${prefix}/include/minizip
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

selected=${*:-ffmpeg fftw3 sqlite3 taglib minizip googletest boost}
for dependency in $selected; do
  case $dependency in
    ffmpeg) build_dependency ffmpeg 1 recipe_ffmpeg ;;
    fftw3) build_dependency fftw3 1 recipe_fftw3 ;;
    sqlite3) build_dependency sqlite3 1 recipe_sqlite3 ;;
    taglib) build_dependency taglib 2 recipe_taglib ;;
    minizip) build_dependency minizip 1 recipe_minizip ;;
    googletest) googletest_dependency ;;
    boost) boost_headers ;;
    *) say "unknown dependency $dependency"; exit 2 ;;
  esac
done
