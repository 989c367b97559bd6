#!/usr/bin/env bash
# Lints the C++ sources: their format (.clang-format), their static analysis (.clang-tidy, over the
# build's compile_commands.json) and where the private dependencies' headers are included; and the
# page's JavaScript (page/, tests/page/) with ESLint (tests/page/eslint.config.mjs) and its layout with
# Prettier (.prettierrc.json).
#   scripts/lint.sh                  everything above, over the whole tree
#   scripts/lint.sh tempo platform   only these folders (or files)
#   scripts/lint.sh --format | --tidy | --headers | --js [paths...]   one of the four
#   scripts/lint.sh --js-format [paths...]   only the JavaScript's layout (Prettier, .prettierrc.json)
# ESLint and Prettier are the browser tests' npm devDependencies, installed by npm ci.
# The build folder is build/ (or $PULSEWRIGHT_BUILD_DIR); it is configured when it has no
# compile_commands.json. Exits non-zero when any check finds something.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PULSEWRIGHT_BUILD_DIR:-$root/build}
jobs=${PULSEWRIGHT_LINT_JOBS:-$(nproc 2>/dev/null || echo 2)}
cd "$root"

run=(format tidy headers js js-format)
if [[ "${1:-}" == --* ]]; then
  run=("${1#--}")
  shift
fi
paths=("$@")
[[ ${#paths[@]} -eq 0 ]] && paths=(.)

sources() {
  git ls-files -- "${paths[@]}" | grep -E '\.(cpp|h)$' || true
}

status=0

check_format() {
  echo "== clang-format"
  local changed=0
  while IFS= read -r file; do
    if ! clang-format --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
      echo "needs formatting: $file"
      changed=$((changed + 1))
    fi
  done < <(sources)
  echo "$changed file(s) to format (clang-format -i FILE)"
  [[ $changed -eq 0 ]] || status=1
}

check_tidy() {
  echo "== clang-tidy"
  if [[ ! -f "$build/compile_commands.json" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  # The generated headers and include roots must exist for the sources to parse.
  local files=()
  while IFS= read -r file; do
    [[ "$file" == *.cpp ]] && grep -q "\"file\": \"$root/$file\"" "$build/compile_commands.json" &&
      files+=("$root/$file")
  done < <(sources)
  [[ ${#files[@]} -eq 0 ]] && { echo "no compiled sources in ${paths[*]}"; return; }
  local log
  log=$(mktemp)
  if command -v run-clang-tidy >/dev/null 2>&1; then
    run-clang-tidy -p "$build" -quiet -j "$jobs" "${files[@]}" >"$log" 2>&1 || true
  else
    printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet >"$log" 2>&1 || true
  fi
  # One line per finding (a header's finding is reported once however many sources include it).
  local findings
  findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sort -u || true)
  rm -f "$log"
  if [[ -n "$findings" ]]; then
    echo "$findings"
    echo "$(wc -l <<<"$findings") finding(s)"
    status=1
  else
    echo "no findings"
  fi
}

# SQLite, Boost and FFTW are private dependencies of library/, pagehost/ and tempo/: their
# headers are included by those folders' sources (and by the tests and fuzz targets that drive
# them directly), never by a header, nor by another folder.
misplaced_includes() {  # <header pattern> <files that may include it, as a pattern>
  local hit
  while IFS= read -r hit; do
    grep -qE "$2" <<<"${hit%%:*}" || echo "$hit"
  done < <(sources | xargs -r grep -HnE "#include <($1)" || true)
}

check_headers() {
  echo "== private dependencies' headers"
  local hits
  hits=$({
    misplaced_includes 'sqlite3\.h' '^(library/[^/]+\.cpp|tests/(library|app)/.*)$'
    misplaced_includes 'boost/' '^(pagehost/page_host\.cpp|tests/pagehost/.*|tests/submit/recording_server\.cpp|fuzz/.*)$'
    misplaced_includes 'fftw3\.h' '^tempo/real_fft\.cpp$'
  })
  if [[ -n "$hits" ]]; then
    echo "$hits"
    echo "$(wc -l <<<"$hits") include(s) out of place"
    status=1
  else
    echo "none out of place"
  fi
}

javascript() {
  git ls-files -- "${paths[@]}" | grep -E '^(page|tests/page)/.*\.(js|mjs)$' || true
}

# The browser tests' npm packages, installed as locked.
js_tools() {
  (cd "$root/tests/page" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
}

check_js() {
  echo "== eslint"
  local files=()
  mapfile -t files < <(javascript)
  [[ ${#files[@]} -eq 0 ]] && { echo "no page scripts in ${paths[*]}"; return; }
  js_tools
  if "$root/tests/page/node_modules/.bin/eslint" -c tests/page/eslint.config.mjs --max-warnings 0 \
    "${files[@]}"; then
    echo "no findings"
  else
    status=1
  fi
}

check_js-format() {
  echo "== prettier"
  local files=()
  mapfile -t files < <(javascript)
  [[ ${#files[@]} -eq 0 ]] && { echo "no page scripts in ${paths[*]}"; return; }
  js_tools
  if "$root/tests/page/node_modules/.bin/prettier" --check --log-level warn "${files[@]}"; then
    echo "all laid out"
  else
    echo "(prettier --write FILE)"
    status=1
  fi
}

for check in "${run[@]}"; do
  "check_$check"
done
exit $status
