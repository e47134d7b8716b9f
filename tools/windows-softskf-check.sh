#!/usr/bin/env bash
# Builds the software device for Windows (SKF_APP.dll, softskf.exe) for 32-
# or 64-bit applications and checks it under Wine:
#   - the DLL and the command import only Windows' own DLLs;
#   - the DLL exports exactly the SKF functions (undecorated, at their
#     ordinals) and the test controls;
#   - softskf.exe makes and lists a token in a temporary store;
#   - softskf_windows_tests loads the DLL and calls functions found by ordinal
#     and by name (ctest -R SoftskfWindows).
#   tools/windows-softskf-check.sh [BUILD_DIR [ARCH]]
#                         (default build-win32 i686; x86_64 for build-win64)
# Needs the packages of `tools/install-deps.sh --windows`; builds the
# libraries with tools/windows-deps.sh when they are not in its cache.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-win32}
arch=${2:-i686}
case "$arch" in
  i686) wine=wine ;;
  x86_64) wine=/usr/lib/wine/wine64 ;;
  *)
    echo "windows-softskf-check: no such architecture: $arch (i686 or x86_64)" >&2
    exit 2
    ;;
esac
objdump=$arch-w64-mingw32-objdump
prefix=$(bash tools/windows-deps.sh --arch "$arch" | tail -1)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" -DQZ_WIN32_DEPS="$prefix" \
  -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=OFF >/dev/null
# By name: the module's targets are not part of this check.
cmake --build "$build" --target softskf softskf_cli softskf_windows_tests -j 4 >/dev/null

dll="$build/bin/SKF_APP.dll"
exe="$build/bin/softskf.exe"
failed=0
fail() {
  echo "windows-softskf-check: $*" >&2
  failed=1
}

# Windows' own DLLs only: nothing of MinGW's runtime (libgcc, libstdc++,
# libwinpthread) nor of OpenSSL or SQLite beside the files.
for file in "$dll" "$exe"; do
  while read -r imported; do
    case "${imported^^}" in
      KERNEL32.DLL | MSVCRT.DLL | WS2_32.DLL | CRYPT32.DLL | ADVAPI32.DLL | USER32.DLL | BCRYPT.DLL) ;;
      *) fail "$file imports $imported" ;;
    esac
  done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

# The exports: every SKF function of interface/skf_api.h and every test
# control, by name; the ordinals of softskf/api/SKF_APP.def.
exports=$("$objdump" -p "$dll" | awk '
  /^Ordinal Base/ { base = $3 }
  /\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && NF == 0 { table = 0 }
  table { gsub(/[][]/, ""); print $1 + base, $2 }')
want=$( (grep -oE 'X\(SKF_[A-Za-z]+,' interface/skf_api.h | sed 's/X(//; s/,//'
  grep -oE '^[A-Za-z].* (softskf_test_[a-z_]+)\(' softskf/api/softskf_control.h | grep -oE 'softskf_test_[a-z_]+') |
  sort)
got=$(awk '{ print $2 }' <<<"$exports" | sort)
[ "$want" = "$got" ] || fail "exported names differ from the interface: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')"
ordinals=$(sed -nE 's/^[[:space:]]+(SKF_[A-Za-z]+)(@[0-9]+)? @([0-9]+)$/\1 \3/p' softskf/api/SKF_APP.def)
[ "$(wc -l <<<"$ordinals")" -eq "$(grep -c 'X(SKF_' interface/skf_api.h)" ] ||
  fail "SKF_APP.def does not give every SKF function an ordinal"
while read -r name ordinal; do
  grep -qx "$ordinal $name" <<<"$exports" || fail "$name is not at ordinal $ordinal"
done <<<"$ordinals"
# The ordinals applications look these up by.
for pair in "28 SKF_EnumDev" "29 SKF_ConnectDev" "30 SKF_DisConnectDev" "33 SKF_GetDevInfo" "41 SKF_VerifyPIN" \
  "67 SKF_RSASignData" "107 SKF_GetContainerType"; do
  grep -qx "$pair" <<<"$exports" || fail "the DLL does not export $pair"
done

# The command under Wine, in a store of its own.
export WINEPREFIX="${WINEPREFIX:-$PWD/$build/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOFTSKF_STORE="Z:$work/store.db"
softskf() { "$wine" "$exe" "$@"; }
softskf init DEV1 --label "Smoke token" --serial 0123456789ABCDEF --user-pin 1234 --so-pin 87654321 ||
  fail "softskf init failed"
softskf container DEV1 c1 --rsa 2048 --self-signed-cert "/CN=Smoke token" --user-pin 1234 ||
  fail "softskf container --rsa failed"
softskf container DEV1 c2 --sm2 --user-pin 1234 || fail "softskf container --sm2 failed"
softskf file DEV1 qz_data_1 --hex 0102030405 || fail "softskf file failed"
listing=$(softskf list DEV1) || fail "softskf list failed"
for line in 'device DEV1 (present)' 'signing    key RSA-2048  certificate CN=Smoke token' 'signing    key SM2' \
  'qz_data_1                               5    FF    FF'; do
  grep -qF -- "$line" <<<"$listing" || fail "softskf list does not show: $line"
done
if softskf init DEV1 --label x --serial y --user-pin 1 --so-pin 2 2>/dev/null; then
  fail "softskf init of an existing device succeeded"
fi

ctest --test-dir "$build" -R SoftskfWindows --output-on-failure || fail "SoftskfWindows failed"

if [ "$failed" -ne 0 ]; then
  echo "windows-softskf-check: FAILED" >&2
  exit 1
fi
echo "windows-softskf-check: SKF_APP.dll and softskf.exe work under wine"
