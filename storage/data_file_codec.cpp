#include "storage/data_file_codec.h"

#include <string.h>

#include "base/memory.h"

namespace {

constexpr CK_ULONG kElementHeaderWidth = kDataFileTagWidth + kDataFileLengthWidth;
constexpr CK_ULONG kMaxFieldValue = 0xFFFFFFFFUL;

// One value of a data object as the writer sees it.
struct FieldValue {
    CK_ATTRIBUTE_TYPE tag;
    const void *bytes;
    CK_ULONG length;
    bool Present() const { return bytes != nullptr && length != 0; }
};

// The description's field for a tag; false for a tag that is stepped over.
bool FieldForTag(DATA_OBJECT_DESC *description, CK_ULONG tag, CK_BYTE ***field, CK_ULONG **fieldLen) {
    switch (tag) {
        case CKA_LABEL:
            *field = &description->label;
            *fieldLen = &description->labelLen;
            return true;
        case CKA_APPLICATION:
            *field = &description->application;
            *fieldLen = &description->applicationLen;
            return true;
        case CKA_OBJECT_ID:
            *field = &description->objectId;
            *fieldLen = &description->objectIdLen;
            return true;
        case CKA_VALUE:
            *field = &description->value;
            *fieldLen = &description->valueLen;
            return true;
        default:
            return false;
    }
}

// Gives a field a copy of `length` bytes, replacing what it held. An empty
// value is stored as null with length 0.
CK_RV StoreField(CK_BYTE **field, CK_ULONG *fieldLen, const CK_BYTE *bytes, CK_ULONG length) {
    CK_BYTE *copy = nullptr;
    if (length != 0) {
        copy = static_cast<CK_BYTE *>(AllocateBlock(length));
        if (copy == nullptr) return CKR_HOST_MEMORY;
        memcpy(copy, bytes, length);
    }
    ReleaseBlock(*field);
    *field = copy;
    *fieldLen = length;
    return CKR_OK;
}

// Walks the elements after the count, each checked against the bytes that
// remain before it is read.
CK_RV DecodeElements(const CK_BYTE *bytes, CK_ULONG length, DATA_OBJECT_DESC *description) {
    CK_ULONG count = GetBigEndian(bytes, kDataFileCountWidth);
    CK_ULONG offset = kDataFileCountWidth;
    for (CK_ULONG i = 0; i < count; i++) {
        if (length - offset < kElementHeaderWidth) return CKR_DATA_INVALID;
        CK_ULONG tag = GetBigEndian(bytes + offset, kDataFileTagWidth);
        CK_ULONG valueLen = GetBigEndian(bytes + offset + kDataFileTagWidth, kDataFileLengthWidth);
        offset += kElementHeaderWidth;
        if (valueLen > length - offset) return CKR_DATA_INVALID;
        CK_BYTE **field = nullptr;
        CK_ULONG *fieldLen = nullptr;
        if (FieldForTag(description, tag, &field, &fieldLen)) {
            CK_RV rv = StoreField(field, fieldLen, bytes + offset, valueLen);
            if (rv != CKR_OK) return rv;
        }
        offset += valueLen;
    }
    return CKR_OK;
}

}  // namespace

CK_ULONG GetBigEndian(const CK_BYTE *bytes, CK_ULONG n) {
    CK_ULONG value = 0;
    for (CK_ULONG i = 0; i < n; i++) value = (value << 8) | bytes[i];
    return value;
}

void PutBigEndian(CK_ULONG value, CK_BYTE *bytes, CK_ULONG n) {
    for (CK_ULONG i = n; i > 0; i--) {
        bytes[i - 1] = static_cast<CK_BYTE>(value & 0xFF);
        value >>= 8;
    }
}

CK_RV DecodeDataFile(const CK_BYTE *bytes, CK_ULONG length, DATA_OBJECT_DESC **description) {
    if (description == nullptr || (bytes == nullptr && length != 0)) return CKR_ARGUMENTS_BAD;
    if (length < kDataFileCountWidth) return CKR_DATA_INVALID;
    auto *decoded = static_cast<DATA_OBJECT_DESC *>(AllocateBlock(sizeof(DATA_OBJECT_DESC)));
    if (decoded == nullptr) return CKR_HOST_MEMORY;
    *decoded = DATA_OBJECT_DESC{CK_FALSE, CK_TRUE, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
    CK_RV rv = DecodeElements(bytes, length, decoded);
    if (rv != CKR_OK) {
        FreeDataObjectDesc(decoded);
        return rv;
    }
    *description = decoded;
    return CKR_OK;
}

void FreeDataObjectDesc(DATA_OBJECT_DESC *description) {
    if (description == nullptr) return;
    ReleaseBlock(description->label);
    ReleaseBlock(description->application);
    ReleaseBlock(description->objectId);
    ReleaseBlock(description->value);
    ReleaseBlock(description);
}

CK_RV EncodeDataFile(const void *label, CK_ULONG labelLen, const void *application, CK_ULONG applicationLen,
                     const void *objectId, CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen,
                     CK_BYTE **bytes, CK_ULONG *size) {
    if (bytes == nullptr || size == nullptr) return CKR_ARGUMENTS_BAD;
    const FieldValue fields[] = {{CKA_LABEL, label, labelLen},
                                 {CKA_APPLICATION, application, applicationLen},
                                 {CKA_OBJECT_ID, objectId, objectIdLen},
                                 {CKA_VALUE, value, valueLen}};
    CK_ULONG count = 0;
    CK_ULONG total = kDataFileCountWidth;
    for (const FieldValue &field : fields) {
        if (!field.Present()) continue;
        // The total stays within 32 bits, so these sums cannot overflow.
        if (field.length > kMaxFieldValue - kElementHeaderWidth - total) return CKR_ATTRIBUTE_VALUE_INVALID;
        total += kElementHeaderWidth + field.length;
        count++;
    }
    auto *encoded = static_cast<CK_BYTE *>(AllocateBlock(total));
    if (encoded == nullptr) return CKR_HOST_MEMORY;
    PutBigEndian(count, encoded, kDataFileCountWidth);
    CK_ULONG offset = kDataFileCountWidth;
    for (const FieldValue &field : fields) {
        if (!field.Present()) continue;
        PutBigEndian(field.tag, encoded + offset, kDataFileTagWidth);
        PutBigEndian(field.length, encoded + offset + kDataFileTagWidth, kDataFileLengthWidth);
        offset += kElementHeaderWidth;
        memcpy(encoded + offset, field.bytes, field.length);
        offset += field.length;
    }
    *bytes = encoded;
    *size = total;
    return CKR_OK;
}
