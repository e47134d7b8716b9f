#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL zevizivevodar.dll, the software device
# SKF_APP.dll and softskf.exe with MinGW-w64, checks what the DLL exports and
# needs, and runs the Windows tests under Wine, in build-win32/.
#   tools/windows.sh           build and test
#   tools/windows.sh --build   build only
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --windows
# OpenSSL, SQLite and GoogleTest for i686-w64-mingw32, from Debian's
# sources, cached outside the clone.
prefix=$(bash tools/windows-deps.sh | tail -1)

build=build-win32
# A Wine prefix of the build's own, made at the first run; the build runs
# the test programs under Wine too, to list their tests.
mkdir -p "$build"
# No Mono or Gecko: the programs here need neither, and a first run would
# otherwise try to install them.
export WINEPREFIX=$PWD/$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DQZ_WIN32_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

dll=$build/bin/zevizivevodar.dll
objdump=i686-w64-mingw32-objdump
# Exactly the 68 Cryptoki functions, undecorated.
exported=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\] ([^[:space:]]+).*/\1/p' | sort)
expected=$(grep -oE '^[[:space:]]+C_[A-Za-z]+' core/exports.def | tr -d ' ' | sort)
if [ "$exported" != "$expected" ] || [ "$(wc -l <<<"$exported")" -ne 68 ]; then
  echo "windows: $dll exports other than the 68 Cryptoki functions:" >&2
  diff <(echo "$expected") <(echo "$exported") >&2 || true
  exit 1
fi
# Nothing but Windows' own libraries beside it.
for library in "$dll" "$build/bin/SKF_APP.dll" "$build/bin/softskf.exe"; do
  needs=$("$objdump" -p "$library" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' | tr 'A-Z' 'a-z' | sort -u)
  others=$(grep -vxE 'kernel32\.dll|msvcrt\.dll|advapi32\.dll|user32\.dll|ws2_32\.dll|crypt32\.dll|bcrypt\.dll|gdi32\.dll|api-ms-win-.*' <<<"$needs" || true)
  if [ -n "$others" ]; then
    echo "windows: $library needs libraries Windows does not have: $others" >&2
    exit 1
  fi
done
echo "windows: $dll exports the 68 Cryptoki functions and needs only Windows' own libraries"
# The software device's exports, ordinals and command.
bash tools/windows-softskf-check.sh "$build"
[ "${1:-}" = "--build" ] && exit 0

status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900 || status=$?
wineserver -k >/dev/null 2>&1 || true
exit $status
