#!/usr/bin/env bash
# Cross-builds the Windows DLL zevizivevodar.dll, the software device
# SKF_APP.dll and softskf.exe with MinGW-w64, for 32-bit (i686, in
# build-win32/) and 64-bit (x86_64, in build-win64/) applications, checks
# what the files export and need, and runs the Windows tests under 32-bit
# and 64-bit Wine, each architecture with a Wine prefix of its own.
#   tools/windows.sh                        both architectures, build and test
#   tools/windows.sh --arch i686|x86_64     one of them
#   tools/windows.sh [--arch ARCH] --build  build and check only
set -euo pipefail
cd "$(dirname "$0")/.."

arches=(i686 x86_64)
build_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --arch)
      case "${2:-}" in
        i686 | x86_64) arches=("$2") ;;
        *)
          echo "windows: --arch takes i686 or x86_64" >&2
          exit 2
          ;;
      esac
      shift 2
      ;;
    --build)
      build_only=1
      shift
      ;;
    *)
      echo "usage: tools/windows.sh [--arch i686|x86_64] [--build]" >&2
      exit 2
      ;;
  esac
done

step() { # name started-at
  echo "windows: $1 took $((SECONDS - $2)) s" >&2
}

started=$SECONDS
bash tools/install-deps.sh --windows
step "installing the packages" "$started"

status=0
for arch in "${arches[@]}"; do
  case "$arch" in
    i686) build=build-win32 wine=wine ;;
    x86_64) build=build-win64 wine=/usr/lib/wine/wine64 ;;
  esac
  # OpenSSL, SQLite and GoogleTest for the architecture, from Debian's
  # sources, cached outside the clone.
  started=$SECONDS
  prefix=$(bash tools/windows-deps.sh --arch "$arch" | tail -1)
  step "$arch: the libraries" "$started"

  # A Wine prefix of the build's own, made at the first run; the build runs
  # the test programs under Wine too, to list their tests. No Mono or
  # Gecko: the programs here need neither, and a first run would otherwise
  # try to install them.
  mkdir -p "$build"
  export WINEPREFIX=$PWD/$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  started=$SECONDS
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" -DQZ_WIN32_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=ON -DQZ_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
  step "$arch: the build" "$started"

  started=$SECONDS
  bash tools/windows-dll-check.sh "$build" "$arch"
  # The software device's exports, ordinals and command.
  bash tools/windows-softskf-check.sh "$build" "$arch"
  step "$arch: the checks" "$started"
  [ "$build_only" -eq 1 ] && continue

  started=$SECONDS
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900 || status=$?
  WINEPREFIX=$PWD/$build/wine wineserver -k >/dev/null 2>&1 || true
  step "$arch: the tests under $wine" "$started"
done
exit $status
