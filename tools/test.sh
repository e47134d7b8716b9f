#!/usr/bin/env bash
# Builds everything from scratch and runs the whole test suite.
#   tools/test.sh             the ordinary build, in build/
#   tools/test.sh --sanitize  the same tests built with AddressSanitizer and
#                             UndefinedBehaviorSanitizer, in build-asan/
#   tools/test.sh --release   the same tests of an optimised Release build
#                             (warnings are errors there too), in build-release/
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build=build
# The tests are always built, whatever an earlier configuration of the same
# folder left in its cache (the demo builds in build-demo/).
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  options=(-DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [ "${1:-}" = "--release" ]; then
  build=build-release
  options=(-DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=ON)
fi
jobs=$(nproc)

cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
