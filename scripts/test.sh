#!/usr/bin/env bash
# Builds everything and runs the whole test suite: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the code checks and the brief fuzz runs. JOBS chooses the
# build and test jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=${JOBS:-$(nproc)}

# The presets of CMakePresets.json: default in build/, sanitize in build-sanitize/ (the test
# preset sets the sanitizers' options).
for preset in default sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The layout and the clang-tidy checks over the default build's translation units.
JOBS=$jobs scripts/check-code.sh build

if [ -x fuzz/run-fuzzers.sh ]; then
  fuzz/run-fuzzers.sh --brief
fi
echo "All tests passed."
