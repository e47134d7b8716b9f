// Key pair generation inside the device, in key container 1 of the token's
// application, where the new pair replaces the one the container held. The
// private key never leaves the device; the module makes the two objects.
#pragma once

#include "mechanisms/mechanism_table.h"

CK_RV RsaGenerateKeyPair(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                         OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey);
CK_RV EcGenerateKeyPair(MECHANISM_ARGS, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                        OBJECT_ENTRY *publicKey, OBJECT_ENTRY *privateKey);

// The cores of C_GenerateKey and C_GenerateKeyPair.
CK_RV GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                  CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey);
CK_RV GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                      CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                      CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                      CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
