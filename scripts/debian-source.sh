# Building a library from Debian's own source package (apt-get source) into a cached prefix, for
# the scripts that build the program's own copies of libraries (sourced, not run).
#   needs: $cache (the cache folder), say() (progress to stderr); finish_prefix(), when defined,
#   runs on each prefix once its recipe has built it
# Each library goes into its own prefix under the cache, named by its Debian version and the
# recipe's revision, so a warm cache builds nothing and a new version or recipe builds only that.

# The Debian source version of a package, as apt-get source would fetch it.
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ && !seen { print $2; seen = 1 }'
}

# Fetches the source package into the cache (once) and unpacks it into $2, patched as Debian builds it.
unpack_source() {
  local name=$1 into=$2 version
  version=$(source_version "$name")
  [[ -n "$version" ]] || { say "no source package $name (is the deb-src entry there? scripts/setup.sh adds it)"; exit 1; }
  mkdir -p "$cache/sources"
  local dsc=$cache/sources/${name}_${version#*:}.dsc
  if [[ ! -f "$dsc" ]]; then
    (cd "$cache/sources" && flock /tmp/apt.lock apt-get source --download-only -qq "$name=$version" >&2)
  fi
  rm -rf "$into"
  dpkg-source --no-check -x "$dsc" "$into" >/dev/null
}

# Runs a recipe into its prefix unless the prefix is already complete (a ".done" mark), timing it;
# prints the prefix. A build made at the same time by another process waits for that one.
build_dependency() {
  local name=$1 revision=$2 recipe=$3 version
  version=$(source_version "$name")
  local prefix=$cache/$name-${version//[:~]/_}-r$revision
  mkdir -p "$cache"
  exec {lock}>"$prefix.lock"
  flock "$lock"
  if [[ ! -f "$prefix/.done" ]]; then
    local work=$cache/work/$name-r$revision start=$SECONDS
    say "building $name $version"
    rm -rf "$prefix" && mkdir -p "$prefix" "$cache/work"
    unpack_source "$name" "$work"
    # Not in an "||" list: that would switch off set -e inside the recipe.
    local status=0
    set +e
    (set -e && cd "$work" && "$recipe" "$prefix") >"$work.log" 2>&1
    status=$?
    set -e
    if [[ $status -ne 0 ]]; then
      tail -40 "$work.log" >&2
      say "$name failed (log: $work.log)"
      exit 1
    fi
    if declare -F finish_prefix >/dev/null; then finish_prefix "$prefix"; fi
    rm -rf "$work"
    touch "$prefix/.done"
    say "$name took $((SECONDS - start)) s"
  fi
  exec {lock}>&-
  echo "$prefix"
}
