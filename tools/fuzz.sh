#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz from scratch (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz/) and runs
# each for a fixed time, starting from its committed seed corpus. Prints the
# executions of every target and their total; fails when a target reports a
# crash, a leak, a sanitizer error, a time-out or running out of memory. The
# input that did it is kept in build-fuzz/artifacts/.
#   tools/fuzz.sh                      every target FUZZ_SECONDS (default 60) seconds
#   FUZZ_SECONDS=600 tools/fuzz.sh     longer runs
# The figures are what the machine managed in the time; they are reported,
# never compared with anything.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
jobs=$(nproc)
# target:the longest input it reads:whether each input that leaves memory
# allocated is checked for leaks at once. A token load takes files and a
# certificate, the others a list of calls. The check scans the whole heap,
# and every input of the token load and of the call sequences leaves the
# software device's caches filled, so those two are checked once, when the
# run ends (a leak fails the run all the same, without naming its input).
targets=(templates:4096:1 token_load:16384:0 call_sequence:4096:0)

rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DQZ_FUZZ=ON -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
total=0
failed=()
for entry in "${targets[@]}"; do
  IFS=: read -r target max_len leaks_per_input <<<"$entry"
  corpus="$build/corpus/$target"
  log="$build/$target.log"
  mkdir -p "$corpus"
  echo "fuzz: running $target for $seconds seconds"
  status=0
  # New inputs go to the build's corpus, the committed seeds are only read.
  "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -max_len="$max_len" -detect_leaks="$leaks_per_input" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)$/\1/p' "$log" | tail -n 1)
  executions=${executions:-0}
  echo "fuzz: $target $executions executions"
  total=$((total + executions))
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$log"; then
    grep -E -A40 'ERROR: |runtime error:' "$log" | head -n 80 >&2 || tail -n 40 "$log" >&2
    echo "fuzz: $target failed (exit $status); its log is $log, the input in $build/artifacts/" >&2
    failed+=("$target")
  fi
done
echo "fuzz: total $total executions"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
