#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and try the module,
# unless they are installed already. Needs root (or sudo) only when
# something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config binutils git clang-format clang-tidy
  dpkg-dev
  clang-14 libclang-rt-14-dev
  libp11-kit-dev libssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl opensc gnutls-bin p11-kit python3 python3-pykcs11 libengine-pkcs11-openssl
  openjdk-17-jdk-headless libnss3-tools
  openssh-client openssh-server softhsm2
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
