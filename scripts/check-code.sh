#!/usr/bin/env bash
# Checks the project's own C++ sources: their layout against the committed .clang-format, and
# the checks of .clang-tidy over every translation unit of a configured build (its
# compile_commands.json). Any finding fails the script.
#   check-code.sh [BUILD]   BUILD defaults to build/ (configured with the default preset)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}" 2>/tmp/check-code-format.$$; then
  echo "check-code.sh: these files are not laid out as .clang-format says (clang-format -i fixes them):" >&2
  grep -oE '^[^:]+\.(cpp|h)' /tmp/check-code-format.$$ | sort -u >&2
  status=1
fi
rm -f /tmp/check-code-format.$$

# Every translation unit of the project's own (the fuzz targets need clang's fuzzer runtime and
# are checked where they are built).
root=$PWD
if ! run-clang-tidy -p "$build" -j "$jobs" -quiet \
    -header-filter="^$root/(codepage437|extractor|installer|tools|tests|bench)/" \
    "^$root/(codepage437|extractor|installer|tools|tests|bench)/" >"$build/clang-tidy.log" 2>&1; then
  status=1
fi
if grep -qE '(warning|error): ' "$build/clang-tidy.log"; then
  echo "check-code.sh: clang-tidy findings:" >&2
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error): ' | sort -u >&2
  status=1
fi
exit $status
