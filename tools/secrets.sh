#!/usr/bin/env bash
# The secrets check: one whole session of the module on a fresh software
# token with distinctive PINs and keys, then a search of the trace, of
# everything the session and the commands it ran printed, and of the
# token's store files (with copies taken while the store was open) for
# every PIN, the SM1 key and the private keys' parts, as raw bytes and as
# hex text. Prints "secrets: N secrets searched in M files, B bytes, none
# found", or names each secret found and the file it was found in.
#   tools/secrets.sh [BUILD_DIR]   the build folder, build/ unless given
# Reuses the build tools/test.sh made; builds only what the check needs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

build=${1:-build}
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
started=$(date +%s)
# The options of tools/test.sh's build, so a folder it made is reused as it is.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target secrets_check >/dev/null
echo "secrets: built in $(($(date +%s) - started)) s"
"$build/bin/secrets_check"
