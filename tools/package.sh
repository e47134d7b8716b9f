#!/usr/bin/env bash
# Builds the Debian package from scratch (Release, prefix /usr, in
# build-package/), checks it with lintian (any error or warning fails),
# installs it, checks the installed files the way
# applications use them — p11-kit's module list, pkcs11-tool and an
# ssh-agent loading the module from its system path — and the doctor
# command with its man page, then removes the
# package and checks that every file it brought is gone. The package is
# removed and the agent stopped even when a check fails; the machine is left
# as it was found. Installing needs root, or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package: $*" >&2
  exit 1
}

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
else
  fail "installing the package needs root or sudo, and neither is available"
fi

bash tools/install-deps.sh

# One run at a time on a machine: two runs would install and remove the
# same package under each other. The lock is taken on the directory that
# holds dpkg's database, so nothing is created for it (dpkg's own locks are
# on files inside and are not affected).
exec 9</var/lib/dpkg
flock -w 600 9 || fail "another package run holds the lock"

if dpkg-query -W -f='${Status}' zevizivevodar 2>/dev/null | grep -q "installed"; then
  fail "zevizivevodar is installed already; this run installs and removes it, so remove it first (dpkg -r zevizivevodar)"
fi

build=build-package
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/zevizivevodar_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package in $build"
deb=${debs[0]}

echo "package: the files of $deb"
dpkg -c "$deb"
size=$(stat -c %s "$deb")
# The package's paths without the leading "."; directories end in "/".
mapfile -t entries < <(dpkg -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
mapfile -t files < <(printf '%s\n' "${entries[@]}" | grep -v '/$')
echo "package: $(basename "$deb") $size bytes, ${#files[@]} files"
echo "package: lintian $(basename "$deb")"
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings about $deb"
for entry in "${entries[@]}"; do
  case "$entry" in
    /usr/*) ;;
    *) fail "the package installs $entry, outside /usr" ;;
  esac
done

work=$(mktemp -d /tmp/qz-package-XXXXXX)
chmod 700 "$work"
installed=no
agent=""
cleanup() {
  if [ -n "$agent" ]; then
    kill "$agent" 2>/dev/null || true
  fi
  if [ "$installed" = yes ]; then
    "${sudo[@]}" dpkg -r zevizivevodar >/dev/null || echo "package: removing the package failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"${sudo[@]}" dpkg -i "$deb" >/dev/null
installed=yes
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
module=/usr/lib/$multiarch/pkcs11/zevizivevodar.so
[ -f "$module" ] || fail "the module is not at $module"

# A software token in the temporary store; the module's trace goes to the
# temporary folder too. Test PINs for a throw-away token.
export SOFTSKF_STORE="$work/store.db"
export QZ_PKCS11_CONF="$work/qz-pkcs11.conf"
printf 'trace_log = %s\n' "$work/qzck.log" >"$QZ_PKCS11_CONF"
label="Package test"
/usr/bin/softskf init PKG1 --label "$label" --serial 2026121800000042 \
  --user-pin 1234 --so-pin 87654321 >/dev/null
/usr/bin/softskf container PKG1 first --rsa 2048 --self-signed-cert "/CN=Package test" \
  --user-pin 1234 >/dev/null

echo "package: zevizivevodar-doctor"
[ -x /usr/bin/zevizivevodar-doctor ] || fail "zevizivevodar-doctor is not installed in /usr/bin"
[ -f /usr/share/man/man1/zevizivevodar-doctor.1.gz ] || fail "the man page zevizivevodar-doctor.1 is not installed"
zcat /usr/share/man/man1/zevizivevodar-doctor.1.gz | grep -q '^\.TH ZEVIZIVEVODAR-DOCTOR 1 ' ||
  fail "the man page zevizivevodar-doctor.1 is not the doctor's, in section 1"
# The installed doctor finds the installed module by itself and says the
# token is usable.
doctor=$(/usr/bin/zevizivevodar-doctor) || fail "zevizivevodar-doctor finds no usable token: $doctor"
grep -q "token label: $label" <<<"$doctor" || fail "zevizivevodar-doctor does not show the token"
echo "package: p11-kit list-modules, the module's entry"
block=$(p11-kit list-modules 2>/dev/null | awk '/^[^ ]/ { shown = ($1 == "zevizivevodar:") } shown')
printf '%s\n' "$block"
grep -q "^zevizivevodar: " <<<"$block" || fail "p11-kit does not list the module"
grep -q "^ *token: $label\$" <<<"$block" || fail "p11-kit lists the module without its token"

echo "package: pkcs11-tool -L"
slots=$(pkcs11-tool --module "$module" -L 2>&1)
printf '%s\n' "$slots"
grep -q "token label *: $label" <<<"$slots" || fail "pkcs11-tool lists no slot with the token"

# The agent accepts modules only from its allowed paths (by default
# /usr/lib*/* and /usr/local/lib*/*): the installed module is in one. It
# asks for the PIN through the askpass program.
echo "package: ssh-add -s $module"
eval "$(ssh-agent -s -a "$work/agent.sock")" >/dev/null
agent=$SSH_AGENT_PID
printf '#!/bin/sh\necho 1234\n' >"$work/askpass"
chmod 700 "$work/askpass"
SSH_ASKPASS="$work/askpass" SSH_ASKPASS_REQUIRE=force ssh-add -s "$module" </dev/null ||
  fail "ssh-add could not add the module"
keys=$(ssh-add -L) || fail "the agent holds no key of the module"
grep -q "^ssh-rsa " <<<"$keys" || fail "the agent holds no RSA key of the module"
ssh-add -l
kill "$agent"
agent=""

"${sudo[@]}" dpkg -r zevizivevodar >/dev/null
installed=no
status=$(dpkg-query -W -f='${db:Status-Status}' zevizivevodar 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after removal the package is $status"
for entry in "${entries[@]}"; do
  path=${entry%/}
  if [ "$entry" != "$path/" ]; then
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is still there after removal"
  elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
    fail "the empty folder $path is still there after removal"
  fi
done

echo "package: $(basename "$deb") $size bytes, ${#files[@]} files; installed, listed by p11-kit, pkcs11-tool, ssh-add and zevizivevodar-doctor; removed"
