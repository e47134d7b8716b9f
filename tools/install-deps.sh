#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and try the module,
# unless they are installed already. Needs root (or sudo) only when
# something is missing.
#   tools/install-deps.sh             the Linux build, its tests and tools
#   tools/install-deps.sh --windows   also the Windows cross builds (32- and
#                                     64-bit): MinGW-w64, Wine (i386 and
#                                     amd64) and the source packages
#                                     tools/windows-deps.sh builds
set -euo pipefail

windows=0
case "${1:-}" in
  "") ;;
  --windows) windows=1 ;;
  *)
    echo "usage: tools/install-deps.sh [--windows]" >&2
    exit 2
    ;;
esac

packages=(
  build-essential cmake pkg-config binutils git clang-format clang-tidy
  dpkg-dev
  clang-14 libclang-rt-14-dev
  libp11-kit-dev libssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl opensc gnutls-bin curl p11-kit python3 python3-pykcs11 libengine-pkcs11-openssl
  openjdk-17-jdk-headless libnss3-tools
  openssh-client openssh-server softhsm2
  libnss-wrapper lintian
)
# The cross builds: the posix-threads MinGW-w64 compilers of both
# architectures, 32- and 64-bit Wine to run what they build, dpkg-dev for
# apt-get source, tcl for SQLite's build helpers, googletest for the
# GoogleTest sources in /usr/src/googletest.
windows_packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64 dpkg-dev tcl googletest
)

sudo=unset
as_root() {
  if [ "$sudo" = unset ]; then
    if [ "$(id -u)" -eq 0 ]; then
      sudo=
    elif command -v sudo >/dev/null 2>&1; then
      sudo=sudo
    else
      echo "install-deps: $1, and neither root nor sudo is available" >&2
      exit 1
    fi
  fi
  shift
  ${sudo:+"$sudo"} "$@"
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

apt_updated=0
apt_update() {
  [ "$apt_updated" -eq 1 ] && return 0
  as_root "the package lists need updating" apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt_updated=1
}

# deb-src beside deb in the archive's entries, for apt-get source.
# Prints nothing and changes nothing when source entries are there already.
enable_deb_src() {
  local deb822=/etc/apt/sources.list.d/debian.sources list=/etc/apt/sources.list
  if [ -f "$deb822" ]; then
    grep -Eq '^Types:.*\bdeb-src\b' "$deb822" && return 0
    echo "Enabling deb-src in $deb822"
    as_root "deb-src must be enabled in $deb822" \
      sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$deb822"
  elif [ -f "$list" ]; then
    grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$list" && return 0
    echo "Adding deb-src lines to $list"
    as_root "deb-src must be enabled in $list" \
      sed -i -E 's/^([[:space:]]*)deb([[:space:]].*)$/&\n\1deb-src\2/' "$list"
  else
    echo "install-deps: no $deb822 nor $list to enable deb-src in" >&2
    exit 1
  fi
  apt_updated=0
  apt_update
}

if [ "$windows" -eq 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture"
    as_root "the i386 architecture must be added" dpkg --add-architecture i386
    apt_update
  fi
  enable_deb_src
  packages+=("${windows_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
  is_installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
apt_update
DEBIAN_FRONTEND=noninteractive as_root "these packages are missing: ${missing[*]}" \
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
