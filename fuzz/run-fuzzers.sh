#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs them.
#
#   run-fuzzers.sh --brief            every target over its committed corpus, then a bounded
#                                     number of mutations with a fixed seed (the test command)
#   run-fuzzers.sh [--seconds N]      every target at once for N seconds (default 900); new
#                                     inputs collect in build-fuzz/corpus/<target>
#   run-fuzzers.sh --coverage         line coverage of the decoders over the committed corpus
#                                     and what the long runs found (build-fuzz-cov, llvm-cov)
#   run-fuzzers.sh --merge            minimises what the long runs found into fuzz/corpus
#   run-fuzzers.sh ... TARGET...      only the named targets
#
# Any crash, sanitizer report, broken contract or hang makes the script fail; libFuzzer leaves
# the input that caused it in build-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=long
seconds=900
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --brief) mode=brief ;;
    --seconds) seconds=$2; shift ;;
    --coverage) mode=coverage ;;
    --merge) mode=merge ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run-fuzzers.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

configure() {  # build dir, extra cmake arguments...
  local dir=$1; shift
  mkdir -p "$dir"
  if ! { cmake --preset fuzz -B "$dir" "$@" &&
         cmake --build "$dir" --target fuzzers -j "${FUZZ_BUILD_JOBS:-4}"; } >"$dir/fuzz-build.log" 2>&1; then
    echo "run-fuzzers.sh: building the fuzz targets failed:" >&2
    grep -E -A4 'error|Error' "$dir/fuzz-build.log" | head -n 40 >&2
    exit 1
  fi
}

build=$root/build-fuzz
if [ "$mode" = coverage ]; then
  build=$root/build-fuzz-cov
  configure "$build" -DZANTOR_FUZZ_COVERAGE=ON
else
  configure "$build"
fi

if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/bin/fuzz_*; do targets+=("$(basename "$f")"); done
fi

corpusOf() { echo "$root/fuzz/corpus/${1#fuzz_}"; }
# A target's dictionary of tokens worth inserting, when it has one.
dictionaryOf() {
  local dictionary=$root/fuzz/dictionaries/${1#fuzz_}.dict
  [ -f "$dictionary" ] && echo "-dict=$dictionary"
  return 0
}
# The decoders' interesting states lie far into a member (a full dictionary, the widest
# distances); a member's data can be 65024 bytes in one chunk.
maxLengthOf() {
  case "$1" in
    fuzz_method10|fuzz_method11) echo 65536 ;;
    fuzz_extractor) echo 16384 ;;
    fuzz_fat_volume) echo 8192 ;;
    *) echo 4096 ;;
  esac
}
# Options every run shares: a hang is a finding, and so is an input that needs more memory
# than the extractor could ever have.
common=(-timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=512 -print_final_stats=1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
case "$mode" in
  brief)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    for t in "${targets[@]}"; do
      corpus=$(corpusOf "$t")
      mkdir -p "$work/$t" "$corpus"
      # The committed inputs first, each once; then a few mutations of them, with a fixed seed
      # so that the run is the same every time.
      if ! "$build/bin/$t" "${common[@]}" $(dictionaryOf "$t") -max_len="$(maxLengthOf "$t")" \
          -seed=1 -runs="${FUZZ_BRIEF_RUNS:-3000}" -max_total_time=20 -artifact_prefix="$work/$t/" "$work/$t" "$corpus" \
          >"$work/$t.log" 2>&1; then
        echo "run-fuzzers.sh: $t failed:" >&2
        tail -n 40 "$work/$t.log" >&2
        mkdir -p "$build/findings/$t"
        cp "$work/$t"/crash-* "$work/$t"/timeout-* "$work/$t"/oom-* "$build/findings/$t/" \
          2>/dev/null || true
        status=1
      else
        echo "$t: $(ls "$corpus" | wc -l) corpus inputs, then mutations: no finding"
      fi
    done
    ;;
  long)
    pids=()
    for t in "${targets[@]}"; do
      mkdir -p "$build/corpus/$t" "$build/findings/$t" "$(corpusOf "$t")"
      "$build/bin/$t" "${common[@]}" $(dictionaryOf "$t") -max_len="$(maxLengthOf "$t")" \
        -max_total_time="$seconds" \
        -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "$(corpusOf "$t")" \
        >"$build/$t.log" 2>&1 &
      pids+=($!)
      echo "$t: running for $seconds s, log in $build/$t.log"
    done
    for i in "${!pids[@]}"; do
      t=${targets[$i]}
      if wait "${pids[$i]}"; then
        echo "$t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') executions, no finding"
      else
        echo "$t: FINDING, see $build/$t.log and $build/findings/$t/" >&2
        status=1
      fi
    done
    ;;
  merge)
    for t in "${targets[@]}"; do
      corpus=$(corpusOf "$t")
      mkdir -p "$corpus"
      [ -d "$build/corpus/$t" ] || continue
      "$build/bin/$t" "${common[@]}" -merge=1 "$corpus" "$build/corpus/$t" >/dev/null 2>&1
      echo "$t: $(ls "$corpus" | wc -l) inputs in $corpus"
    done
    ;;
  coverage)
    profiles=$build/profiles
    rm -rf "$profiles"
    mkdir -p "$profiles"
    for t in "${targets[@]}"; do
      inputs=("$(corpusOf "$t")")
      [ -d "$root/build-fuzz/corpus/$t" ] && inputs+=("$root/build-fuzz/corpus/$t")
      LLVM_PROFILE_FILE="$profiles/$t.profraw" "$build/bin/$t" -runs=0 "${inputs[@]}" \
        >/dev/null 2>&1
      llvm-profdata merge -sparse "$profiles/$t.profraw" -o "$profiles/$t.profdata"
      echo "== $t"
      llvm-cov report "$build/bin/$t" -instr-profile="$profiles/$t.profdata" \
        "$root/extractor" "$root/tools/doscmd" 2>/dev/null |
        grep -vE '^(-|Filename|TOTAL)' |
        awk '$8 > $9 { printf "  %-44s lines %s of %s (%s), branches %s of %s (%s)\n",
                       $1, $8 - $9, $8, $10, $11 - $12, $11, $13 }' || true
    done
    ;;
esac
exit $status
