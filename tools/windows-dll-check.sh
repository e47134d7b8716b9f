#!/usr/bin/env bash
# Checks the Windows build's files in BUILD_DIR/bin for ARCH (i686 or
# x86_64) with the cross objdump:
#   - zevizivevodar.dll, SKF_APP.dll and softskf.exe import nothing but
#     Windows' own DLLs (the C++, GCC and threads run-times, OpenSSL and
#     SQLite are linked in);
#   - zevizivevodar.dll exports exactly the 68 Cryptoki functions of
#     core/exports.def, undecorated;
#   - every ordinal the module asks of the device library
#     (device/device_library.cpp) is that function's ordinal in
#     softskf/api/SKF_APP.def, and SKF_APP.dll exports it there.
#   tools/windows-dll-check.sh BUILD_DIR ARCH
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
arch=$2
objdump=$arch-w64-mingw32-objdump
dll=$build/bin/zevizivevodar.dll
device=$build/bin/SKF_APP.dll
failed=0
fail() {
  echo "windows-dll-check: $*" >&2
  failed=1
}

# Nothing but Windows' own libraries beside them.
for library in "$dll" "$device" "$build/bin/softskf.exe"; do
  needs=$("$objdump" -p "$library" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' | tr 'A-Z' 'a-z' | sort -u)
  others=$(grep -vxE 'kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|advapi32\.dll|user32\.dll|ws2_32\.dll|crypt32\.dll|bcrypt\.dll|gdi32\.dll|api-ms-win-.*' <<<"$needs" || true)
  [ -z "$others" ] || fail "$library needs libraries Windows does not have: $(echo $others)"
done

# Exactly the 68 Cryptoki functions, undecorated.
exported=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\] ([^[:space:]]+).*/\1/p' | sort)
expected=$(grep -oE '^[[:space:]]+C_[A-Za-z]+' core/exports.def | tr -d ' ' | sort)
if [ "$exported" != "$expected" ] || [ "$(wc -l <<<"$exported")" -ne 68 ]; then
  fail "$dll exports other than the 68 Cryptoki functions: $(diff <(echo "$expected") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"
fi

# The ordinals the module asks for, against the device's .def and its DLL.
asked=$(grep -oE '\{"SKF_[A-Za-z]+", [0-9]+\}' device/device_library.cpp | sed -E 's/\{"([A-Za-z_]+)", ([0-9]+)\}/\1 \2/')
[ "$(wc -l <<<"$asked")" -ge 30 ] || fail "cannot read the ordinals of device/device_library.cpp"
device_exports=$("$objdump" -p "$device" | awk '
  /^Ordinal Base/ { base = $3 }
  /\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && NF == 0 { table = 0 }
  table { gsub(/[][]/, ""); print $1 + base, $2 }')
while read -r name ordinal; do
  grep -qE "^[[:space:]]+$name(@[0-9]+)? @$ordinal\$" softskf/api/SKF_APP.def ||
    fail "the module asks for $name at ordinal $ordinal, which SKF_APP.def does not give it"
  grep -qx "$ordinal $name" <<<"$device_exports" || fail "$device does not export $name at ordinal $ordinal"
done <<<"$asked"

if [ "$failed" -ne 0 ]; then
  echo "windows-dll-check: $build ($arch) FAILED" >&2
  exit 1
fi
echo "windows-dll-check: $build ($arch): the 68 Cryptoki exports, the $(wc -l <<<"$asked") device ordinals, Windows' own libraries only"
