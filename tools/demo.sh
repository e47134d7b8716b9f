#!/usr/bin/env bash
# Builds the module and the software token, makes a token in a temporary
# store, and shows what an application sees of it through the module.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
# A build folder of the demo's own: its configuration (no tests, no
# benchmarks) never meets the one tools/test.sh keeps in build/.
build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zevizivevodar softskf softskf_cli >/dev/null

demo=$(mktemp -d /tmp/qz-demo-XXXXXX)
trap 'rm -rf "$demo"' EXIT
module="$PWD/$build/lib/zevizivevodar.so"
export SOFTSKF_STORE="$demo/store.db"
export QZ_PKCS11_CONF="$demo/qz-pkcs11.conf"
printf 'trace_log = %s\n' "$demo/qzck.log" > "$QZ_PKCS11_CONF"

say() { printf '\n== %s\n' "$*"; }

say "A software token in a temporary store"
# Demo PINs for a throw-away token; never use these for a real one.
"$build/bin/softskf" init DEMO1 --label "Demo token" --serial 2026121800000001 \
  --user-pin 1234 --so-pin 87654321
"$build/bin/softskf" container DEMO1 signing --rsa 2048 --self-signed-cert "/CN=Demo signer" --user-pin 1234
"$build/bin/softskf" container DEMO1 sm2signing --sm2 --self-signed-cert "/CN=Demo SM2 signer" --user-pin 1234
"$build/bin/softskf" file DEMO1 qz_data_1 --hex 00000002000000030000000944656d6f206e6f7465000000110000000548656c6c6f
"$build/bin/softskf" list

tool() { pkcs11-tool --module "$module" "$@" 2>&1 | grep -v '^warning: PKCS11 function C_GetAttributeValue' | grep -v '^$'; }
# The CKA_ID of the container's certificate, which its keys share
# (pkcs11-tool picks the key to sign with by its ID, not by its label).
id_of() { tool --list-objects --type cert | awk -v label="$1" '$1 == "label:" { at = $2 } $1 == "ID:" && at == label { print $2 }'; }

say "The slots and the token through the module"
tool --list-slots

say "The token's objects before login (no private key)"
tool --list-objects

say "After login as the user the private key is there too"
tool --login --pin 1234 --list-objects --type privkey

say "The token signs a SHA-256 DigestInfo; OpenSSL verifies it with the certificate"
printf 'Hello from the demo\n' > "$demo/message"
openssl dgst -sha256 -binary "$demo/message" > "$demo/digest"
printf '\060\061\060\015\006\011\140\206\110\001\145\003\004\002\001\005\000\004\040' |
  cat - "$demo/digest" > "$demo/digestinfo"
tool --login --pin 1234 --sign -m RSA-PKCS --id "$(id_of QZ_PKCS11_1)" -i "$demo/digestinfo" -o "$demo/signature"
tool --read-object --type cert --label QZ_PKCS11_1 -o "$demo/cert.der"
openssl x509 -inform der -in "$demo/cert.der" -pubkey -noout > "$demo/public.pem"
openssl pkeyutl -verify -pubin -inkey "$demo/public.pem" -in "$demo/digestinfo" -sigfile "$demo/signature"

say "The SM2 key signs the message with CKM_SM2_SM3 (0x80000122); OpenSSL verifies it with the certificate"
tool --login --pin 1234 --sign -m 0x80000122 --id "$(id_of QZ_PKCS11_2)" -i "$demo/message" -o "$demo/sm2.sig"
tool --read-object --type cert --label QZ_PKCS11_2 -o "$demo/sm2cert.der"
openssl x509 -inform der -in "$demo/sm2cert.der" -pubkey -noout > "$demo/sm2public.pem"
# The module's signature is r || s (32 bytes each); OpenSSL reads the DER
# SEQUENCE of the two INTEGERs.
signature=$(od -An -tx1 -v "$demo/sm2.sig" | tr -d ' \n')
printf 'asn1 = SEQUENCE:signature\n[signature]\nr = INTEGER:0x%s\ns = INTEGER:0x%s\n' \
  "${signature:0:64}" "${signature:64:64}" > "$demo/sm2sig.cnf"
openssl asn1parse -genconf "$demo/sm2sig.cnf" -out "$demo/sm2sig.der" -noout
openssl pkeyutl -verify -pubin -inkey "$demo/sm2public.pem" -rawin -digest sm3 \
  -pkeyopt distid:1234567812345678 -in "$demo/message" -sigfile "$demo/sm2sig.der"

say "SM3 of a file hashed by the token, beside OpenSSL's"
tool --hash -m 0x80000220 -i "$demo/message" -o "$demo/message.sm3"
printf 'token:   %s\n' "$(od -An -tx1 -v "$demo/message.sm3" | tr -d ' \n')"
printf 'openssl: %s\n' "$(openssl dgst -sm3 -r "$demo/message" | cut -d' ' -f1)"

say "A data object stored on the token, then read back by a new process"
printf 'Kept on the token\n' > "$demo/note"
tool --login --pin 1234 --write-object "$demo/note" --type data --label "demo note 2"
tool --read-object --type data --label "demo note 2" -o "$demo/note.back"
printf 'read back: %s' "$(cat "$demo/note.back")"
printf '\n'

say "The module's trace (first entries; PINs never appear in it)"
head -n 16 "$demo/qzck.log"
