#!/usr/bin/env bash
# Cross-builds the libraries of the Windows builds for i686-w64-mingw32 (the
# 32-bit DLL, the default) or x86_64-w64-mingw32 (the 64-bit one), with the
# posix-threads compilers, all static, from Debian's own sources: OpenSSL's
# libcrypto and SQLite from `apt-get source openssl sqlite3`, GoogleTest and
# GoogleMock from /usr/src/googletest (package googletest). Nothing comes
# from anywhere else.
#
#   prefix=$(bash tools/windows-deps.sh [--arch i686|x86_64] | tail -1)
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DQZ_WIN32_DEPS="$prefix"
#
# The result goes to a cache folder of each architecture outside the clone,
#   ${QZ_WIN32_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zevizivevodar/win32-deps}/<key>
#   ${QZ_WIN64_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zevizivevodar/win64-deps}/<key>
# where <key> names the source versions, the compiler's version and the
# recipe below; a finished prefix holds the marker file .complete, written
# last, and a run that finds it builds nothing. Layout: <prefix>/include,
# <prefix>/lib/{libcrypto.a,libsqlite3.a,libgtest.a,libgtest_main.a,
# libgmock.a,libgmock_main.a}.
#
# Standard output carries the prefix alone, as its last line; progress goes
# to standard error and the builds' own output to <cache>/<key>.log.
# Before anything is reported built, a small program linking libcrypto
# (SM3, SM2) and SQLite runs under Wine.
# Needs the packages of `tools/install-deps.sh --windows`.
set -euo pipefail
shopt -s inherit_errexit

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
# Raised whenever the way the libraries are built changes, so that a prefix
# built the old way is not taken for a new one.
recipe=2
arch=i686
case "${1:-}" in
  "") ;;
  --arch) arch=${2:-} ;;
  *)
    echo "usage: tools/windows-deps.sh [--arch i686|x86_64]" >&2
    exit 2
    ;;
esac
# OpenSSL's target, the cache, and the Wine that runs the smoke check.
case "$arch" in
  i686)
    openssl_target=mingw
    cache_root=${QZ_WIN32_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zevizivevodar/win32-deps}
    wine=wine
    ;;
  x86_64)
    openssl_target=mingw64
    cache_root=${QZ_WIN64_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zevizivevodar/win64-deps}
    wine=/usr/lib/wine/wine64
    ;;
  *)
    echo "windows-deps: no such architecture: $arch (i686 or x86_64)" >&2
    exit 2
    ;;
esac
target=$arch-w64-mingw32
compiler_package=gcc-mingw-w64-${arch//_/-}-posix
cc=$target-gcc-posix
cxx=$target-g++-posix
jobs=$(nproc)

say() { echo "windows-deps: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

for tool in "$cc" "$cxx" "$target-ar" "$wine" dpkg-source tclsh perl make cmake; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: run tools/install-deps.sh --windows"
done
[ -f /usr/src/googletest/CMakeLists.txt ] || fail "/usr/src/googletest is missing: run tools/install-deps.sh --windows"

package_version() { dpkg-query -W -f='${Version}' "$1"; }

# Sorts version lines newest first by dpkg's own ordering (an insertion
# sort: the lists have a handful of lines).
sort_by_dpkg() {
  local sorted=() v i placed
  while read -r v; do
    placed=0
    for i in "${!sorted[@]}"; do
      if dpkg --compare-versions "$v" gt "${sorted[$i]}"; then
        sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
        placed=1
        break
      fi
    done
    [ "$placed" -eq 1 ] || sorted+=("$v")
  done
  printf '%s\n' "${sorted[@]}"
}

key_of() { # openssl-version sqlite-version
  local k="openssl-$1_sqlite3-$2_googletest-$(package_version googletest)"
  k+="_mingw-gcc-$(package_version "$compiler_package")_r$recipe"
  tr '~:+' '__.' <<<"$k"
}

# The source versions apt knows (every suite with deb-src), newest first.
source_versions() {
  apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u | sort_by_dpkg
}

finished() { [ -f "$cache_root/$1/.complete" ]; }

mapfile -t openssl_versions < <(source_versions openssl)
mapfile -t sqlite_versions < <(source_versions sqlite3)
[ ${#openssl_versions[@]} -gt 0 ] || fail "apt knows no openssl source: enable deb-src (tools/install-deps.sh --windows)"
[ ${#sqlite_versions[@]} -gt 0 ] || fail "apt knows no sqlite3 source: enable deb-src (tools/install-deps.sh --windows)"

# The newest sources already built: nothing to do, nothing downloaded.
# (When the newest cannot be downloaded and an older version was built
# instead, a later run finds that out again by downloading, then finds the
# older build finished.)
key=$(key_of "${openssl_versions[0]}" "${sqlite_versions[0]}")
if finished "$key"; then
  echo "$cache_root/$key"
  exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/build.XXXXXX")
log="$work/build.log"
: >"$log"
finish() {
  local status=$?
  if [ -n "${sqlite_job:-}" ] && kill "$sqlite_job" 2>/dev/null; then
    wait "$sqlite_job" 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ]; then
    say "failed; the end of the build log:"
    tail -n 40 "$log" >&2
    cp "$log" "$cache_root/failed.log" && say "whole log: $cache_root/failed.log"
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

# Fetches a source package into $work/src/<package> and prints the version
# taken. The newest version whose sources download wins: `apt-get source
# PACKAGE=VERSION`, Debian's patches applied. The security suite's .dsc can
# be missing from the mirror (404) while its upstream tarball downloads;
# then that tarball, unpatched, is the source of the same upstream release
# (for a static libcrypto or the SQLite library Debian's patches change
# nothing that matters). Failing both, the next older version is tried.
fetch_source() { # package version... (newest first)
  local package=$1 v dir upstream tarball
  shift
  for v in "$@"; do
    dir="$work/download/$package-$v"
    mkdir -p "$dir"
    if (cd "$dir" && apt-get source --download-only "$package=$v") >>"$log" 2>&1; then
      (cd "$dir" && dpkg-source --no-check -x ./*.dsc "$work/src/$package") >>"$log" 2>&1
      echo "$v"
      return 0
    fi
    upstream=${v#*:}
    upstream=${upstream%-*}
    for tarball in "$dir/${package}_$upstream.orig.tar."*; do
      case "$tarball" in *.asc | *"*"*) continue ;; esac
      say "$package $v: no .dsc, building its upstream tarball"
      mkdir -p "$work/src/$package"
      tar -xf "$tarball" -C "$work/src/$package" --strip-components=1
      # Named apart in the cache key: not the same sources as the patched
      # package of that version.
      echo "${v}_upstream"
      return 0
    done
    say "$package $v: its sources do not download, trying an older version"
  done
  fail "no version of $package downloads"
}

say "fetching sources"
mkdir -p "$work/src"
openssl_version=$(fetch_source openssl "${openssl_versions[@]}")
sqlite_version=$(fetch_source sqlite3 "${sqlite_versions[@]}")
key=$(key_of "$openssl_version" "$sqlite_version")
if finished "$key"; then
  echo "$cache_root/$key"
  exit 0
fi
stage="$work/prefix"
mkdir -p "$stage/include" "$stage/lib"
say "building openssl $openssl_version, sqlite3 $sqlite_version and googletest into $cache_root/$key ($jobs jobs; the log ends in $key/build.log)"

# SQLite: configure makes the Makefile that writes the amalgamation (its
# helpers mksourceid and lemon are build-machine programs: BCC=gcc, with
# Debian's cross rules, CROSS_BUILDING=yes; tclsh writes the files). BEXE=
# because configure gives the build machine's programs the target's .exe,
# while mksqlite3h.tcl runs ./mksourceid: without it sqlite3.h comes out
# empty and the amalgamation's version "?????", hence the checks below.
# The amalgamation is then compiled once, by hand: one 8 MB translation
# unit, the longest single compile here, so it runs in the background
# while OpenSSL builds.
build_sqlite() {
  cd "$work/src/sqlite3"
  config_TARGET_EXEEXT=.exe ./configure --host=$target --build="$(gcc -dumpmachine)" CC="$cc" \
    --disable-shared --disable-tcl \
    --disable-readline --disable-editline >>"$work/sqlite.log" 2>&1
  make BCC=gcc BEXE= CROSS_BUILDING=yes sqlite3.c sqlite3.h >>"$work/sqlite.log" 2>&1
  local want
  want=$(cat VERSION)
  grep -q "^#define SQLITE_VERSION  *\"$want\"" sqlite3.h || {
    echo "sqlite3.h does not carry version $want" >>"$work/sqlite.log"
    return 1
  }
  grep -q "const char sqlite3_version\[\] = SQLITE_VERSION;" sqlite3.c &&
    grep -q "^\*\* version $want\. " sqlite3.c || {
    echo "the amalgamation does not carry version $want" >>"$work/sqlite.log"
    return 1
  }
  echo "compiling the amalgamation" >>"$work/sqlite.log"
  local started=$SECONDS
  "$cc" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o sqlite3.o >>"$work/sqlite.log" 2>&1
  "$target-ar" rcs "$stage/lib/libsqlite3.a" sqlite3.o
  say "sqlite3: amalgamation compiled in $((SECONDS - started)) s"
  cp sqlite3.h sqlite3ext.h "$stage/include/"
}
say "sqlite3: amalgamation (background)"
build_sqlite &
sqlite_job=$!

# OpenSSL: libcrypto alone is built and installed. no-shared also turns off
# the UPLINK glue, which a static library does not need. What neither the
# module nor the software device uses is left out, to keep the build short:
# the kept algorithms are RSA, EC (prime curves), SM2, SM3, SM4, AES, the
# SHA family, HMAC and PBKDF2, with X.509, PEM and PKCS#8.
openssl_trim=(no-tests no-engine no-legacy no-ssl3 no-dtls no-comp no-ct
  no-ocsp no-ts no-srp no-cms no-psk no-aria no-bf no-blake2 no-camellia no-cast no-des no-idea no-md4 no-mdc2
  no-rc2 no-rc4 no-rc5 no-rmd160 no-seed no-siphash no-whirlpool no-dsa no-dh no-ec2m no-gost no-scrypt
  no-ui-console no-async)
say "openssl: configure and build libcrypto"
started=$SECONDS
(
  cd "$work/src/openssl"
  # Debian's pic.patch makes the x86 assembly position-independent the ELF
  # way (GOT relocations), which COFF cannot represent: the Windows build
  # takes the assembly as upstream writes it, Debian's other patches kept.
  if [ -f debian/patches/pic.patch ]; then
    patch -R -p1 <debian/patches/pic.patch
  fi
  CC=gcc-posix CXX=g++-posix ./Configure "$openssl_target" --cross-compile-prefix=$target- no-shared \
    "${openssl_trim[@]}"
  make -j"$jobs" build_generated
  make -j"$jobs" libcrypto.a
) >>"$log" 2>&1
mkdir -p "$stage/include/openssl"
cp "$work/src/openssl"/include/openssl/*.h "$stage/include/openssl/"
cp "$work/src/openssl/libcrypto.a" "$stage/lib/"
say "openssl: built in $((SECONDS - started)) s"

say "googletest: build"
cmake -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=ON \
  -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib >>"$log" 2>&1
# gtest_disable_pthreads: GoogleTest's headers take Windows' own threads on
# MinGW; a library built with GTEST_HAS_PTHREAD=1 would disagree with them.
cmake --build "$work/googletest" -j"$jobs" >>"$log" 2>&1
cmake --install "$work/googletest" >>"$log" 2>&1

say "sqlite3: waiting for the amalgamation"
if ! wait "$sqlite_job"; then
  cat "$work/sqlite.log" >>"$log"
  false
fi
cat "$work/sqlite.log" >>"$log"

for lib in libcrypto.a libsqlite3.a libgtest.a libgtest_main.a libgmock.a libgmock_main.a; do
  [ -f "$stage/lib/$lib" ] || {
    echo "$lib was not built" >>"$log"
    false
  }
done

# The smoke check: SM3 and SM2 from libcrypto, a query of SQLite, run under
# Wine in a prefix of the cache (made at its first use, a few seconds).
say "checking the libraries under wine"
cat >"$work/windows-deps-check.c" <<'CHECK'
/* The smoke check of tools/windows-deps.sh, cross-built against the new
 * libraries and run under Wine: an SM3 digest (against the standard's
 * sample "abc"), an SM2 key pair, and SQLite's version from an in-memory
 * database (argv[1], the version the sources carry). Exits 0 when all
 * three work. */
#include <openssl/evp.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

static const unsigned char sm3_abc[32] = {0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4,
                                          0x6b, 0xdc, 0x10, 0xe4, 0xe2, 0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2,
                                          0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};

static int check_sm3(void) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD *sm3 = EVP_MD_fetch(NULL, "SM3", NULL);
    int ok = sm3 != NULL && EVP_Digest("abc", 3, digest, &length, sm3, NULL) == 1 && length == 32 &&
             memcmp(digest, sm3_abc, 32) == 0;
    EVP_MD_free(sm3);
    printf("SM3: %s\n", ok ? "ok" : "FAILED");
    return ok;
}

static int check_sm2(void) {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(NULL, NULL, "SM2");
    int ok = key != NULL && EVP_PKEY_get_bits(key) == 256;
    EVP_PKEY_free(key);
    printf("SM2 key pair: %s\n", ok ? "ok" : "FAILED");
    return ok;
}

static int check_sqlite(const char *expected) {
    sqlite3 *db = NULL;
    sqlite3_stmt *statement = NULL;
    int ok = 0;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "select sqlite_version()", -1, &statement, NULL) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const char *version = (const char *)sqlite3_column_text(statement, 0);
        printf("SQLite %s\n", version ? version : "(null)");
        ok = version != NULL && strcmp(version, expected) == 0 && sqlite3_threadsafe() != 0;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    printf("SQLite: %s\n", ok ? "ok" : "FAILED");
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: windows-deps-check SQLITE_VERSION\n");
        return 2;
    }
    int ok = check_sm3();
    ok = check_sm2() && ok;
    ok = check_sqlite(argv[1]) && ok;
    return ok ? 0 : 1;
}
CHECK
"$cc" -O1 -Wall -Werror -I"$stage/include" "$work/windows-deps-check.c" -o "$work/windows-deps-check.exe" \
  -static -L"$stage/lib" -lsqlite3 -lcrypto -lws2_32 -lcrypt32 -ladvapi32 -luser32 >>"$log" 2>&1
mkdir -p "$cache_root/wine"
WINEPREFIX="$cache_root/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" "$work/windows-deps-check.exe" "$(cat "$work/src/sqlite3/VERSION")" \
  >>"$log" 2>&1
cat >"$stage/versions.txt" <<EOF
openssl $openssl_version
sqlite3 $sqlite_version
googletest $(package_version googletest)
$compiler_package $(package_version "$compiler_package")
recipe $recipe
EOF
cp "$log" "$stage/build.log"
touch "$stage/.complete"

# Another run may have finished the same key meanwhile: its prefix stays.
if ! mv -T "$stage" "$cache_root/$key" 2>/dev/null; then
  finished "$key" || fail "cannot move the build to $cache_root/$key"
fi
say "done in $SECONDS s"
echo "$cache_root/$key"
