#include "objects/attribute_list.h"

#include <stdint.h>
#include <string.h>

#include "base/memory.h"
#include "base/secret_attributes.h"
#include "objects/class_attributes.h"

namespace {

// The first stored entry of `type`, or null.
CK_ATTRIBUTE *FindEntry(const ATTRIBUTE_LIST *list, CK_ATTRIBUTE_TYPE type) {
    if (list == nullptr || list->attributes == nullptr) return nullptr;
    for (CK_ULONG i = 0; i < list->count; i++) {
        if (list->attributes[i].type == type) return &list->attributes[i];
    }
    return nullptr;
}

// Wipes and releases one stored value block.
void ReleaseValue(CK_ATTRIBUTE *entry) {
    WipeBlock(entry->pValue, entry->ulValueLen);
    ReleaseBlock(entry->pValue);
    entry->pValue = nullptr;
    entry->ulValueLen = 0;
}

// A new heap block holding a copy of `length` bytes (a block of its own even
// for length 0), or null when memory runs out.
void *CopyValue(const void *value, CK_ULONG length) {
    if (length != static_cast<size_t>(length)) return nullptr;
    void *block = AllocateBlock(length);
    if (block != nullptr && length != 0) memcpy(block, value, length);
    return block;
}

// Answers one of the readings that do not depend on what the object stores:
// a one-byte boolean with the length rules of GetAttribute.
CK_RV ReadFixedBool(CK_ATTRIBUTE *attribute, CK_BBOOL value) {
    if (attribute->pValue == nullptr) {
        attribute->ulValueLen = 1;
        return CKR_OK;
    }
    if (attribute->ulValueLen < 1) {
        attribute->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    *static_cast<CK_BBOOL *>(attribute->pValue) = value;
    attribute->ulValueLen = 1;
    return CKR_OK;
}

// A reading row for objects of every class.
constexpr CK_OBJECT_CLASS kEveryClass = CK_UNAVAILABLE_INFORMATION;

// The boolean readings that are not (or not only) what the object stores.
// A row with `always` answers whatever the object holds; the others answer
// for an object that holds no entry of the type.
struct FIXED_READING {
    CK_ATTRIBUTE_TYPE type;
    CK_OBJECT_CLASS objectClass;
    CK_BBOOL value;
    bool always;
};

// Searched from the first row. No object of the token is a trust anchor:
// nobody marks one trusted here, and a client must not take the token's own
// certificate for one. A secret key's value never leaves the module, so it
// is sensitive and not extractable whatever its template said. A private
// key made outside the token without these flags is kept the same way. The
// two storage flags read as the Cryptoki defaults when absent.
const FIXED_READING fixedReadings[] = {
    {.type = CKA_TRUSTED, .objectClass = kEveryClass, .value = CK_FALSE, .always = true},
    {.type = CKA_SENSITIVE, .objectClass = CKO_SECRET_KEY, .value = CK_TRUE, .always = true},
    {.type = CKA_EXTRACTABLE, .objectClass = CKO_SECRET_KEY, .value = CK_FALSE, .always = true},
    {.type = CKA_SENSITIVE, .objectClass = CKO_PRIVATE_KEY, .value = CK_TRUE, .always = false},
    {.type = CKA_EXTRACTABLE, .objectClass = CKO_PRIVATE_KEY, .value = CK_FALSE, .always = false},
    {.type = CKA_TOKEN, .objectClass = kEveryClass, .value = CK_FALSE, .always = false},
    {.type = CKA_MODIFIABLE, .objectClass = kEveryClass, .value = CK_TRUE, .always = false},
};

// The row that answers the read, or null when the stored value does.
const FIXED_READING *FindFixedReading(const ATTRIBUTE_LIST *list, CK_OBJECT_CLASS objectClass,
                                      CK_ATTRIBUTE_TYPE type) {
    for (const FIXED_READING &row : fixedReadings) {
        if (row.type != type || (row.objectClass != kEveryClass && row.objectClass != objectClass)) continue;
        if (row.always || FindEntry(list, type) == nullptr) return &row;
    }
    return nullptr;
}

// One entry of GetAttributeValues. A withheld value is sensitive where it
// is an attribute of the object's key type (an EC private key's CKA_VALUE);
// elsewhere it is no attribute of the object (an RSA private key has no
// CKA_VALUE).
CK_RV ReadOneForCaller(const ATTRIBUTE_LIST *list, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE *attribute) {
    if (IsSecretAttribute(attribute->type, objectClass)) {
        attribute->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        CK_RV withheld = WithheldReadResult(attribute->type, objectClass);
        if (withheld == CKR_ATTRIBUTE_SENSITIVE && !IsObjectAttribute(list, objectClass, attribute->type))
            return CKR_ATTRIBUTE_TYPE_INVALID;
        return withheld;
    }
    const FIXED_READING *fixed = FindFixedReading(list, objectClass, attribute->type);
    if (fixed != nullptr) return ReadFixedBool(attribute, fixed->value);
    return GetAttribute(list, attribute);
}

// Replaces the value of an existing entry; `attribute->pValue` is not null.
CK_RV ReplaceValue(CK_ATTRIBUTE *entry, const CK_ATTRIBUTE *attribute) {
    CK_ULONG newLength = attribute->ulValueLen;
    if (newLength > entry->ulValueLen) {
        void *block = CopyValue(attribute->pValue, newLength);
        if (block == nullptr) return CKR_HOST_MEMORY;
        ReleaseValue(entry);
        entry->pValue = block;
        entry->ulValueLen = newLength;
        return CKR_OK;
    }
    // The existing block is large enough. memmove: the new value may be the
    // stored one itself. The tail that is no longer part of the value is
    // wiped, since the release wipes only the current length.
    if (newLength != 0) memmove(entry->pValue, attribute->pValue, newLength);
    WipeBlock(static_cast<CK_BYTE *>(entry->pValue) + newLength, entry->ulValueLen - newLength);
    entry->ulValueLen = newLength;
    return CKR_OK;
}

// Appends a copy of `attribute` to the list. The value block and the larger
// array are both made before the list is touched, so a failure leaves the
// list exactly as it was.
CK_RV AppendAttribute(ATTRIBUTE_LIST *list, const CK_ATTRIBUTE *attribute) {
    if (attribute->pValue == nullptr && attribute->ulValueLen != 0) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (list->count >= SIZE_MAX / sizeof(CK_ATTRIBUTE) - 1) return CKR_HOST_MEMORY;
    void *value = CopyValue(attribute->pValue, attribute->ulValueLen);
    if (value == nullptr) return CKR_HOST_MEMORY;
    auto *grown = static_cast<CK_ATTRIBUTE *>(AllocateBlock((list->count + 1) * sizeof(CK_ATTRIBUTE)));
    if (grown == nullptr) {
        ReleaseBlock(value);
        return CKR_HOST_MEMORY;
    }
    if (list->count != 0) memcpy(grown, list->attributes, list->count * sizeof(CK_ATTRIBUTE));
    grown[list->count].type = attribute->type;
    grown[list->count].pValue = value;
    grown[list->count].ulValueLen = attribute->ulValueLen;
    ReleaseBlock(list->attributes);
    list->attributes = grown;
    list->count++;
    return CKR_OK;
}

}  // namespace

CK_RV CopyAttributeList(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, ATTRIBUTE_LIST *list) {
    if (list == nullptr || (pTemplate == nullptr && ulCount != 0)) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < ulCount; i++) {
        if (pTemplate[i].pValue == nullptr && pTemplate[i].ulValueLen != 0)
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (ulCount == 0) {
        *list = ATTRIBUTE_LIST{nullptr, 0};
        return CKR_OK;
    }
    if (ulCount > SIZE_MAX / sizeof(CK_ATTRIBUTE)) return CKR_HOST_MEMORY;
    size_t arraySize = ulCount * sizeof(CK_ATTRIBUTE);
    // Cleared, so entries not yet filled are harmless to release.
    ATTRIBUTE_LIST copy{static_cast<CK_ATTRIBUTE *>(AllocateBlock(arraySize)), ulCount};
    if (copy.attributes == nullptr) return CKR_HOST_MEMORY;
    memset(copy.attributes, 0, arraySize);
    for (CK_ULONG i = 0; i < ulCount; i++) {
        void *value = CopyValue(pTemplate[i].pValue, pTemplate[i].ulValueLen);
        if (value == nullptr) {
            FreeAttributeList(&copy);
            return CKR_HOST_MEMORY;
        }
        copy.attributes[i].type = pTemplate[i].type;
        copy.attributes[i].pValue = value;
        copy.attributes[i].ulValueLen = pTemplate[i].ulValueLen;
    }
    *list = copy;
    return CKR_OK;
}

void FreeAttributeList(ATTRIBUTE_LIST *list) {
    if (list == nullptr) return;
    if (list->attributes != nullptr) {
        for (CK_ULONG i = 0; i < list->count; i++) ReleaseValue(&list->attributes[i]);
        ReleaseBlock(list->attributes);
    }
    list->attributes = nullptr;
    list->count = 0;
}

CK_RV FindTemplateAttribute(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount,
                            CK_VOID_PTR *ppValue, CK_ULONG *pulValueLen) {
    if (pTemplate == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    for (CK_ULONG i = 0; i < ulCount; i++) {
        if (pTemplate[i].type != type) continue;
        if (ppValue != nullptr) *ppValue = pTemplate[i].pValue;
        if (pulValueLen != nullptr) *pulValueLen = pTemplate[i].ulValueLen;
        return CKR_OK;
    }
    return CKR_ATTRIBUTE_TYPE_INVALID;
}

CK_RV GetAttribute(const ATTRIBUTE_LIST *list, CK_ATTRIBUTE *attribute) {
    if (attribute == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_ATTRIBUTE *entry = FindEntry(list, attribute->type);
    if (entry == nullptr) {
        attribute->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (attribute->pValue == nullptr) {
        attribute->ulValueLen = entry->ulValueLen;
        return CKR_OK;
    }
    if (attribute->ulValueLen < entry->ulValueLen) {
        attribute->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (entry->ulValueLen != 0) memcpy(attribute->pValue, entry->pValue, entry->ulValueLen);
    attribute->ulValueLen = entry->ulValueLen;
    return CKR_OK;
}

CK_RV GetAttributeValues(const ATTRIBUTE_LIST *list, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE *pTemplate,
                         CK_ULONG ulCount) {
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    bool sensitive = false;
    bool typeInvalid = false;
    bool bufferTooSmall = false;
    for (CK_ULONG i = 0; i < ulCount; i++) {
        CK_RV rv = ReadOneForCaller(list, objectClass, &pTemplate[i]);
        if (rv == CKR_ATTRIBUTE_SENSITIVE) sensitive = true;
        if (rv == CKR_ATTRIBUTE_TYPE_INVALID) typeInvalid = true;
        if (rv == CKR_BUFFER_TOO_SMALL) bufferTooSmall = true;
    }
    if (sensitive) return CKR_ATTRIBUTE_SENSITIVE;
    if (typeInvalid) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (bufferTooSmall) return CKR_BUFFER_TOO_SMALL;
    return CKR_OK;
}

int GetBoolAttribute(const ATTRIBUTE_LIST *list, CK_ATTRIBUTE_TYPE type) {
    const CK_ATTRIBUTE *entry = FindEntry(list, type);
    if (entry == nullptr) return -1;
    if (entry->ulValueLen == 1 && *static_cast<const CK_BYTE *>(entry->pValue) == 1) return 1;
    return 0;
}

bool IsPrivateObject(const ATTRIBUTE_LIST *list) {
    return GetBoolAttribute(list, CKA_PRIVATE) == 1;
}

CK_RV SetAttribute(ATTRIBUTE_LIST *list, const CK_ATTRIBUTE *attribute) {
    if (list == nullptr || attribute == nullptr) return CKR_ARGUMENTS_BAD;
    CK_ATTRIBUTE *entry = FindEntry(list, attribute->type);
    if (entry == nullptr) return AppendAttribute(list, attribute);
    if (attribute->pValue == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
    return ReplaceValue(entry, attribute);
}

CK_RV SetBoolAttribute(ATTRIBUTE_LIST *list, CK_ATTRIBUTE_TYPE type, CK_BBOOL value) {
    CK_ATTRIBUTE attribute{type, &value, sizeof(value)};
    return SetAttribute(list, &attribute);
}

int MatchAttribute(const ATTRIBUTE_LIST *list, const CK_ATTRIBUTE *attribute) {
    if (attribute == nullptr) return 1;
    const CK_ATTRIBUTE *entry = FindEntry(list, attribute->type);
    if (entry == nullptr || entry->ulValueLen != attribute->ulValueLen) return 1;
    if (attribute->ulValueLen == 0) return 0;
    if (attribute->pValue == nullptr) return 1;
    // The stored value is read out through GetAttribute into a scratch block
    // of the template value's length, so the list is only ever read by one
    // path with one set of length rules.
    CK_ATTRIBUTE stored{attribute->type, AllocateBlock(attribute->ulValueLen), attribute->ulValueLen};
    if (stored.pValue == nullptr) return -1;
    int answer = 1;
    if (GetAttribute(list, &stored) == CKR_OK && stored.ulValueLen == attribute->ulValueLen &&
        memcmp(stored.pValue, attribute->pValue, attribute->ulValueLen) == 0) {
        answer = 0;
    }
    WipeBlock(stored.pValue, attribute->ulValueLen);
    ReleaseBlock(stored.pValue);
    return answer;
}

int MatchTemplate(const ATTRIBUTE_LIST *list, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount) {
    if (pTemplate == nullptr) return ulCount == 0 ? 0 : 1;
    for (CK_ULONG i = 0; i < ulCount; i++) {
        int answer = MatchAttribute(list, &pTemplate[i]);
        if (answer != 0) return answer;
    }
    return 0;
}
