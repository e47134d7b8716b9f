// Secret keys for the device's block ciphers made by C_GenerateKey: a row
// of CKM_SM1_KEY_GEN or CKM_SM4_KEY_GEN makes a 16-byte SM1 or SM4 key of
// the device's random generator (C_GenerateRandom's) and keeps it in the
// module's secret-key table, as a created key is kept. The device holds no
// secret value the module could read back in another process, so a
// generated key lives in this process's memory only, until it is
// destroyed, its token goes or C_Finalize: a template asking for a token
// object is refused before the device is asked.
//
// The template is checked before the device is reached: its types are
// those of the key (CKR_ATTRIBUTE_TYPE_INVALID otherwise), each named once;
// CKA_CLASS, when named, is CKO_SECRET_KEY and CKA_KEY_TYPE the mechanism's
// key type; CKA_VALUE is the generator's to make, so naming it is
// inconsistent, and CKA_VALUE_LEN, when named, is 16; CKA_TOKEN, when
// named, is false (all CKR_TEMPLATE_INCONSISTENT; a CKA_VALUE_LEN that is
// no CK_ULONG or a CKA_TOKEN that is no CK_BBOOL is
// CKR_ATTRIBUTE_VALUE_INVALID). The new key carries its class and key type,
// CKA_VALUE_LEN 16, CKA_LOCAL, CKA_ALWAYS_SENSITIVE and
// CKA_NEVER_EXTRACTABLE true and the mechanism as CKA_KEY_GEN_MECHANISM; its
// value is never an attribute of the object.
#pragma once

#include "mechanisms/mechanism_table.h"

// Makes the key into `key`, the object C_GenerateKey made of the template;
// on failure the caller removes the object, and no row of the secret-key
// table is taken.
CK_RV GenerateCipherKey(MECHANISM_ARGS, CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType,
                        CK_ULONG ulParameterLen, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount,
                        OBJECT_ENTRY *key);

// The GenerateKey of a row: a key of `keyType` made by `mechanism`, which
// takes no parameter (CKR_MECHANISM_PARAM_INVALID, nothing made).
template <CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType>
CK_RV DeviceCipherKeyGenerate(MECHANISM_ARGS, CK_VOID_PTR, CK_ULONG ulParameterLen,
                              CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, OBJECT_ENTRY *key) {
    return GenerateCipherKey(session, deviceName, mechanism, keyType, ulParameterLen, pTemplate, ulCount,
                             key);
}

// The core of C_GenerateKey: the session and its device, the mechanism's
// row (CKR_MECHANISM_INVALID without a GenerateKey), the new object made
// from the template and handed to the row; a failure removes it again.
CK_RV GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                  CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey);
