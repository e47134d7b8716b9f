#!/usr/bin/env bash
# Builds the module and the software token, makes a token in a temporary
# store, and shows what an application sees of it through the module.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target zevizivevodar softskf softskf_cli >/dev/null

demo=$(mktemp -d /tmp/qz-demo-XXXXXX)
trap 'rm -rf "$demo"' EXIT
module="$PWD/build/lib/zevizivevodar.so"
export SOFTSKF_STORE="$demo/store.db"
export QZ_PKCS11_CONF="$demo/qz-pkcs11.conf"
printf 'trace_log = %s\n' "$demo/qzck.log" > "$QZ_PKCS11_CONF"

say() { printf '\n== %s\n' "$*"; }

say "A software token in a temporary store"
# Demo PINs for a throw-away token; never use these for a real one.
build/bin/softskf init DEMO1 --label "Demo token" --serial 2026121800000001 \
  --user-pin 1234 --so-pin 87654321
build/bin/softskf list

say "The slots as pkcs11-tool sees them through the module"
pkcs11-tool --module "$module" --list-slots

say "The module's trace of those calls (first entries)"
head -n 24 "$demo/qzck.log"
