// Key pair generation inside the device, in key container 1 of the token's
// application, where the new pair replaces the signing pair the container
// held. The private key never leaves the device; the module makes the two
// objects. Only token key pairs are made (CKA_TOKEN true in the private-key
// template); EC keys only on the SM2 curve. Both objects carry the CKA_ID
// made from the new public key, the one the next load gives them; a
// certificate left in container 1 keeps the identifier of its own key.
#pragma once

#include "mechanisms/mechanism_table.h"

CK_RV RsaGenerateKeyPair(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                         OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey);
CK_RV EcGenerateKeyPair(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey);

// The core of C_GenerateKeyPair.
CK_RV GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                      CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                      CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                      CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
