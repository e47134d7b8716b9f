/*
 * Makes secret keys for block ciphers from random bytes drawn through the session. GenerateKey
 * resolves the session and the mechanism's row, builds the object from the template and passes it
 * to the row, whose function can lead to GenerateCipherKey. There the parameter and template are
 * checked first, the attributes set next and the random value drawn last, so a refused request
 * costs no random bytes. The object exists before its value does, which is why a failing row must
 * be followed by RemoveObject.
 */
#include "mechanisms/secret_key_generation.h"

#include <string.h>

#include "base/memory.h"
#include "mechanisms/operation_dispatch.h"
#include "objects/class_attributes.h"
#include "objects/object_store.h"
#include "objects/secret_key_table.h"
#include "sessions/session_table.h"
#include "sessions/token_random.h"

namespace {

// A CK_ULONG attribute the template may name, with the one value the new
// key can have: absent or that value CKR_OK, another value
// CKR_TEMPLATE_INCONSISTENT, a value that is no CK_ULONG
// CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV CheckFixedUlong(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, CK_ATTRIBUTE_TYPE type,
                      CK_ULONG only) {
    CK_VOID_PTR value = nullptr;
    CK_ULONG length = 0;
    if (FindTemplateAttribute(type, pTemplate, ulCount, &value, &length) != CKR_OK) return CKR_OK;
    // The length is tested before the copy below, which reads sizeof(CK_ULONG) bytes whatever the
    // template said.
    if (value == nullptr || length != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
    CK_ULONG given = 0;
    // Copied instead of dereferenced, because the application's buffer need not be aligned for a
    // CK_ULONG.
    memcpy(&given, value, sizeof given);
    return given == only ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
}

// CKA_TOKEN, when named, is one byte: CK_FALSE, or CK_TRUE, which asks for
// a key no later process could find (CKR_TEMPLATE_INCONSISTENT).
CK_RV CheckMemoryOnly(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    CK_VOID_PTR value = nullptr;
    CK_ULONG length = 0;
    if (FindTemplateAttribute(CKA_TOKEN, pTemplate, ulCount, &value, &length) != CKR_OK) return CKR_OK;
    if (value == nullptr || length != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
    const CK_BBOOL token = *static_cast<const CK_BBOOL *>(value);
    if (token == CK_TRUE) return CKR_TEMPLATE_INCONSISTENT;
    // A byte that is neither boolean, such as 2, is a malformed value and not a conflict, hence
    // the other error code.
    return token == CK_FALSE ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV CheckCipherKeyTemplate(CK_KEY_TYPE keyType, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    CK_RV rv = CheckGeneratedKeyTemplate(CKO_SECRET_KEY, pTemplate, ulCount);
    if (rv != CKR_OK) return rv;
    const struct {
        CK_ATTRIBUTE_TYPE type;
        CK_ULONG only;
    } fixed[] = {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_KEY_TYPE, keyType}, {CKA_VALUE_LEN, SECRET_KEY_LENGTH}};
    // With SECRET_KEY_LENGTH 16, a template naming CKA_VALUE_LEN 16 passes and one naming 24 stops
    // here with CKR_TEMPLATE_INCONSISTENT. The first failing row decides the code returned.
    for (const auto &row : fixed) {
        rv = CheckFixedUlong(pTemplate, ulCount, row.type, row.only);
        if (rv != CKR_OK) return rv;
    }
    // The value is the generator's to make.
    if (FindTemplateAttribute(CKA_VALUE, pTemplate, ulCount, nullptr, nullptr) == CKR_OK)
        return CKR_TEMPLATE_INCONSISTENT;
    return CheckMemoryOnly(pTemplate, ulCount);
}

CK_RV SetUlong(OBJECT_ENTRY *key, CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    // The attribute points at this call's own parameter, so the pointer is good only until the
    // return.
    CK_ATTRIBUTE attribute = {type, &value, sizeof value};
    return SetAttribute(&key->attributes, &attribute);
}

// What the new key is, set on its object before the device is asked.
CK_RV SetGeneratedAttributes(OBJECT_ENTRY *key, CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType) {
    // The class is held twice, in this field and as CKA_CLASS below, and the two must agree.
    key->objectClass = CKO_SECRET_KEY;
    const struct {
        CK_ATTRIBUTE_TYPE type;
        CK_ULONG value;
    } values[] = {{CKA_CLASS, CKO_SECRET_KEY},
                  {CKA_KEY_TYPE, keyType},
                  {CKA_VALUE_LEN, SECRET_KEY_LENGTH},
                  {CKA_KEY_GEN_MECHANISM, mechanism}};
    // A failure midway leaves the earlier attributes set; that is harmless because GenerateKey
    // then discards the whole object.
    for (const auto &row : values) {
        CK_RV rv = SetUlong(key, row.type, row.value);
        if (rv != CKR_OK) return rv;
    }
    const CK_ATTRIBUTE_TYPE facts[] = {CKA_LOCAL, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE};
    for (CK_ATTRIBUTE_TYPE type : facts) {
        CK_RV rv = SetBoolAttribute(&key->attributes, type, CK_TRUE);
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

}  // namespace

CK_RV GenerateCipherKey(MECHANISM_ARGS, CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType,
                        CK_ULONG ulParameterLen, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount,
                        OBJECT_ENTRY *key) {
    (void)deviceName;
    CK_RV rv = CheckNoParameter(ulParameterLen);
    if (rv == CKR_OK) rv = CheckCipherKeyTemplate(keyType, pTemplate, ulCount);
    if (rv == CKR_OK) rv = SetGeneratedAttributes(key, mechanism, keyType);
    if (rv != CKR_OK) return rv;
    CK_BYTE value[SECRET_KEY_LENGTH];
    // From here to WipeBlock there must be no early return: the stack buffer may hold key bytes
    // whether or not the calls succeed.
    rv = GenerateRandom(session->handle, value, sizeof value);
    if (rv == CKR_OK) rv = KeepSecretKey(key, value);
    WipeBlock(value, sizeof value);
    return rv;
}

// The caller must pass a non-null pMechanism and phKey, since both are dereferenced here. The
// handle is written only on success.
CK_RV GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                  CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    SESSION_ENTRY *session;
    const char *deviceName;
    CK_RV rv = FindSessionDevice(hSession, &session, &deviceName);
    if (rv != CKR_OK) return rv;
    const MECHANISM_ENTRY *row = FindMechanism(pMechanism->mechanism);
    if (row == nullptr || row->GenerateKey == nullptr) return CKR_MECHANISM_INVALID;
    // A null template is acceptable only as an empty one, with a count of 0.
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    OBJECT_ENTRY *key = nullptr;
    rv = AddObject(session->slotID, pTemplate, ulCount, &key);
    if (rv != CKR_OK) return rv;
    rv = row->GenerateKey(session, deviceName, pMechanism->pParameter, pMechanism->ulParameterLen, pTemplate,
                          ulCount, key);
    if (rv != CKR_OK) {
        // The object was added before the row ran, so without this an entry with no usable key
        // would stay behind.
        RemoveObject(key);
        return rv;
    }
    *phKey = key->handle;
    return CKR_OK;
}
