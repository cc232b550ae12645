#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the brief fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTOR_WERROR=ON -DZANTOR_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTOR_SANITIZE=ON \
  -DZANTOR_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

if [ -x fuzz/run-fuzzers.sh ]; then
  fuzz/run-fuzzers.sh --brief
fi
echo "All tests passed."
