#include "objects/attribute_list.h"

#include <stdint.h>
#include <string.h>

#include "base/memory.h"
#include "base/secret_attributes.h"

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
    if (length > SIZE_MAX) return nullptr;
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

// One entry of GetAttributeValues.
CK_RV ReadOneForCaller(const ATTRIBUTE_LIST *list, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE *attribute) {
    switch (attribute->type) {
        case CKA_TRUSTED:
        case CKA_SENSITIVE:
            return ReadFixedBool(attribute, CK_TRUE);
        case CKA_EXTRACTABLE:
            return ReadFixedBool(attribute, CK_FALSE);
        default:
            break;
    }
    if (IsSecretAttribute(attribute->type, objectClass)) {
        attribute->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // Cryptoki defaults for the two storage flags an object may not hold.
    if (FindEntry(list, attribute->type) == nullptr) {
        if (attribute->type == CKA_TOKEN) return ReadFixedBool(attribute, CK_FALSE);
        if (attribute->type == CKA_MODIFIABLE) return ReadFixedBool(attribute, CK_TRUE);
    }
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
    bool typeInvalid = false;
    bool bufferTooSmall = false;
    for (CK_ULONG i = 0; i < ulCount; i++) {
        CK_RV rv = ReadOneForCaller(list, objectClass, &pTemplate[i]);
        if (rv == CKR_ATTRIBUTE_TYPE_INVALID) typeInvalid = true;
        if (rv == CKR_BUFFER_TOO_SMALL) bufferTooSmall = true;
    }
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
