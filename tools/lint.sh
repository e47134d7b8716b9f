#!/usr/bin/env bash
# The habits CI keeps: every C++ file laid out by the project's .clang-format,
# and clang-tidy (checks in .clang-tidy, each one an error) clean on the
# module's and the software device's sources.
#   tools/lint.sh           check both
#   tools/lint.sh --fix     rewrite the files' layout in place, then check
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
fi
echo "lint: layout of ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"

# clang-tidy reads the compile commands of a build without tests or
# benchmarks: the sources it checks are the module's and the device's.
build=build-lint
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
mapfile -t sources < <(git ls-files '*.cpp' | grep -E '^(base|core|device|slots|sessions|objects|storage|mechanisms|doctor|softskf)/')
echo "lint: clang-tidy on ${#sources[@]} sources"
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${sources[@]/#/$PWD/}" > "$build/clang-tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E -A3 '(warning|error):' >&2
  echo "lint: clang-tidy found problems" >&2
  exit 1
}
echo "lint: clean"
