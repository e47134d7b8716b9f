/*
 * Converts between a data object's four values and the TLV bytes of its file, and decides whether
 * a given file is complete. Encoding gathers the values in a fixed order, sizes the result in one
 * pass and fills it in a second, then computes the identity digest over the finished buffer.
 * Decoding rejects unfinished files, checks the identity against that digest, and only then copies
 * the values into a description the caller owns. Both directions share the offset constants below,
 * so a change to the identity layout must be made there. The functions keep no state between
 * calls.
 */
#include "storage/data_file_codec.h"

#include <openssl/evp.h>
#include <string.h>

#include "base/memory.h"

namespace {

constexpr CK_ULONG kElementHeaderWidth = kDataFileTagWidth + kDataFileLengthWidth;
// The largest number a four-byte length field can hold. CK_ULONG is wider than four bytes on some
// platforms, so a length can fit the type and still not fit the field.
constexpr CK_ULONG kMaxFieldValue = 0xFFFFFFFFUL;

// The identity element's value: version, identifier, generation, digest.
constexpr CK_BYTE kIdentityVersion = 1;
constexpr CK_ULONG kIdentityIdOffset = 1;
constexpr CK_ULONG kIdentityGenerationOffset = kIdentityIdOffset + sizeof(DATA_FILE_IDENTITY::id);
constexpr CK_ULONG kIdentityReplacedNumberOffset = kIdentityGenerationOffset + 4;
constexpr CK_ULONG kIdentityReplacedDigestOffset = kIdentityReplacedNumberOffset + 4;
// With the sizes in the header the offsets come to 1, 17, 21, 25 and 57. The digest is the last
// part of the value, and 57 + 32 gives the 89 bytes the assertion below compares.
constexpr CK_ULONG kIdentityDigestOffset = kIdentityReplacedDigestOffset + kDataFileDigestSize;
constexpr CK_ULONG kIdentityDigestSize = 32;
static_assert(kIdentityDigestOffset + kIdentityDigestSize == kDataFileIdentitySize);
// Where the identity's value starts when the element comes first.
constexpr CK_ULONG kFirstValueOffset = kDataFileCountWidth + kDataFileTagWidth + kDataFileLengthWidth;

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

// The SHA-256 of the file's bytes with the digest at `digestOffset` read as
// zeros. False when OpenSSL cannot make the digest (out of memory).
bool FileDigest(const CK_BYTE *bytes, CK_ULONG length, CK_ULONG digestOffset,
                CK_BYTE digest[kIdentityDigestSize]) {
    static const CK_BYTE kZeros[kIdentityDigestSize] = {};
    // Needs digestOffset + 32 <= length, or the subtraction for the last part would wrap; both
    // callers ensure it. That last part runs to the end of the file, so bytes appended after the
    // counted elements change the digest too.
    const CK_ULONG afterDigest = digestOffset + kIdentityDigestSize;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned int size = 0;
    // Hashes three stretches in turn: the bytes before the digest, 32 zeros in its place, the
    // bytes after it. The input is never modified, and the result may be written into the same
    // buffer because it is stored only after all input has been read.
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(context, bytes, digestOffset) == 1 &&
              EVP_DigestUpdate(context, kZeros, kIdentityDigestSize) == 1 &&
              EVP_DigestUpdate(context, bytes + afterDigest, length - afterDigest) == 1 &&
              EVP_DigestFinal_ex(context, digest, &size) == 1 && size == kIdentityDigestSize;
    EVP_MD_CTX_free(context);
    return ok;
}

// A file whose count is zero but which goes on past it is one whose
// writing stopped part way: the writers write a file's count last, after
// everything behind it, into the zeros a new file holds.
bool Unfinished(const CK_BYTE *bytes, CK_ULONG length) {
    // The length test comes first, so four bytes are present when the count is read. Four zero
    // bytes alone are an empty object and give false; five zero bytes give true.
    return length > kDataFileCountWidth && GetBigEndian(bytes, kDataFileCountWidth) == 0;
}

// Reads the identity element when the file starts with one: CKR_OK with
// hasIdentity set when it holds (its digest matches the file),
// CKR_DATA_INVALID when it does not, CKR_OK without identity for a file
// without the element.
CK_RV ReadIdentity(const CK_BYTE *bytes, CK_ULONG length, DATA_OBJECT_DESC *description) {
    // The caller must pass at least the four count bytes. A file under 12 bytes has no room for a
    // first element's header, so it passes here as having no identity and DecodeElements judges
    // it.
    if (GetBigEndian(bytes, kDataFileCountWidth) == 0 || length < kFirstValueOffset) return CKR_OK;
    // Only the first element is looked at. An identity tag further back is not verified and is
    // stepped over like an unknown one.
    if (GetBigEndian(bytes + kDataFileCountWidth, kDataFileTagWidth) != kDataFileIdentityTag) return CKR_OK;
    const CK_BYTE *value = bytes + kFirstValueOffset;
    // The checks run in this order so that the version byte is read only once 89 bytes are known
    // to follow offset 12, which also keeps the digest computation in bounds. A file with an
    // identity is therefore at least 101 bytes long.
    if (GetBigEndian(bytes + kDataFileCountWidth + kDataFileTagWidth, kDataFileLengthWidth) !=
            kDataFileIdentitySize ||
        length - kFirstValueOffset < kDataFileIdentitySize || value[0] != kIdentityVersion)
        return CKR_DATA_INVALID;
    CK_BYTE digest[kIdentityDigestSize];
    if (!FileDigest(bytes, length, kFirstValueOffset + kIdentityDigestOffset, digest)) return CKR_HOST_MEMORY;
    // The description is filled only after this comparison, so a mismatch leaves it without any
    // identity data.
    if (memcmp(digest, value + kIdentityDigestOffset, kIdentityDigestSize) != 0) return CKR_DATA_INVALID;
    description->hasIdentity = CK_TRUE;
    memcpy(description->identity.id, value + kIdentityIdOffset, sizeof description->identity.id);
    description->identity.generation =
        static_cast<uint32_t>(GetBigEndian(value + kIdentityGenerationOffset, 4));
    description->identity.replacedNumber = GetBigEndian(value + kIdentityReplacedNumberOffset, 4);
    memcpy(description->identity.replacedDigest, value + kIdentityReplacedDigestOffset, kDataFileDigestSize);
    return CKR_OK;
}

// Walks the elements after the count, each checked against the bytes that
// remain before it is read.
CK_RV DecodeElements(const CK_BYTE *bytes, CK_ULONG length, DATA_OBJECT_DESC *description) {
    CK_ULONG count = GetBigEndian(bytes, kDataFileCountWidth);
    CK_ULONG offset = kDataFileCountWidth;
    for (CK_ULONG i = 0; i < count; i++) {
        // The offset never exceeds the length, so this subtraction cannot wrap. A huge count does
        // no harm to memory either: nothing is allocated from it, and the loop fails here once the
        // bytes run out.
        if (length - offset < kElementHeaderWidth) return CKR_DATA_INVALID;
        CK_ULONG tag = GetBigEndian(bytes + offset, kDataFileTagWidth);
        CK_ULONG valueLen = GetBigEndian(bytes + offset + kDataFileTagWidth, kDataFileLengthWidth);
        offset += kElementHeaderWidth;
        // Comparing with the remainder avoids the overflow that offset + valueLen could have. For
        // a 14-byte file with one element, the offset is 12 here, so a length of 2 is accepted and
        // 3 is refused.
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
    // Each step moves the earlier bytes up by eight bits: 00 00 01 02 gives 1, then 1 * 256 + 2 =
    // 258.
    for (CK_ULONG i = 0; i < n; i++) value = (value << 8) | bytes[i];
    return value;
}

void PutBigEndian(CK_ULONG value, CK_BYTE *bytes, CK_ULONG n) {
    for (CK_ULONG i = n; i > 0; i--) {
        bytes[i - 1] = static_cast<CK_BYTE>(value & 0xFF);
        value >>= 8;
    }
}

bool DataFileIsUnfinished(const CK_BYTE *bytes, CK_ULONG length) {
    if (bytes == nullptr || length < kDataFileCountWidth) return false;
    if (Unfinished(bytes, length)) return true;
    DATA_OBJECT_DESC identity = {};
    // Only CKR_DATA_INVALID counts as unfinished. If the digest could not be computed for lack of
    // memory, the answer is false, so a possibly complete file is not reported as a leftover. The
    // temporary description needs no release, since ReadIdentity allocates nothing into it.
    return ReadIdentity(bytes, length, &identity) == CKR_DATA_INVALID;
}

CK_RV DataFileDigest(const CK_BYTE *bytes, CK_ULONG length, CK_BYTE digest[kDataFileDigestSize]) {
    unsigned int size = 0;
    if (EVP_Digest(bytes, length, digest, &size, EVP_sha256(), nullptr) != 1 || size != kDataFileDigestSize)
        return CKR_HOST_MEMORY;
    return CKR_OK;
}

CK_RV DecodeDataFile(const CK_BYTE *bytes, CK_ULONG length, DATA_OBJECT_DESC **description) {
    if (description == nullptr || (bytes == nullptr && length != 0)) return CKR_ARGUMENTS_BAD;
    if (length < kDataFileCountWidth || Unfinished(bytes, length)) return CKR_DATA_INVALID;
    // Every pointer is set to null before the first step that can fail, so FreeDataObjectDesc can
    // release a partly filled description on any error.
    auto *decoded = static_cast<DATA_OBJECT_DESC *>(AllocateBlock(sizeof(DATA_OBJECT_DESC)));
    if (decoded == nullptr) return CKR_HOST_MEMORY;
    *decoded =
        DATA_OBJECT_DESC{CK_FALSE, CK_TRUE, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, CK_FALSE, {}, {}};
    CK_RV rv = ReadIdentity(bytes, length, decoded);
    if (rv == CKR_OK) rv = DecodeElements(bytes, length, decoded);
    // Unlike the identity's digest, this one takes the bytes exactly as read, for files with and
    // without an identity. It is the value to compare with another file's replacedDigest.
    if (rv == CKR_OK) rv = DataFileDigest(bytes, length, decoded->fileDigest);
    if (rv != CKR_OK) {
        FreeDataObjectDesc(decoded);
        return rv;
    }
    *description = decoded;
    return CKR_OK;
}

void FreeDataObjectDesc(DATA_OBJECT_DESC *description) {
    if (description == nullptr) return;
    // The values go first, because their pointers are stored in the block released last.
    ReleaseBlock(description->label);
    ReleaseBlock(description->application);
    ReleaseBlock(description->objectId);
    ReleaseBlock(description->value);
    ReleaseBlock(description);
}

namespace {

// Encodes the values, with the identity element first when one is given.
CK_RV EncodeFields(const DATA_FILE_IDENTITY *identity, const void *label, CK_ULONG labelLen,
                   const void *application, CK_ULONG applicationLen, const void *objectId,
                   CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen, CK_BYTE **bytes,
                   CK_ULONG *size) {
    if (bytes == nullptr || size == nullptr) return CKR_ARGUMENTS_BAD;
    CK_BYTE identityValue[kDataFileIdentitySize] = {};
    if (identity != nullptr) {
        identityValue[0] = kIdentityVersion;
        memcpy(identityValue + kIdentityIdOffset, identity->id, sizeof identity->id);
        PutBigEndian(identity->generation, identityValue + kIdentityGenerationOffset, 4);
        PutBigEndian(identity->replacedNumber, identityValue + kIdentityReplacedNumberOffset, 4);
        memcpy(identityValue + kIdentityReplacedDigestOffset, identity->replacedDigest, kDataFileDigestSize);
    }
    // The identity must stay first: ReadIdentity looks for it only there, and the digest offset
    // assumes it. Without an identity its length is 0, so Present() skips the entry although its
    // pointer is not null.
    const FieldValue fields[] = {
        {kDataFileIdentityTag, identityValue, identity != nullptr ? kDataFileIdentitySize : 0},
        {CKA_LABEL, label, labelLen},
        {CKA_APPLICATION, application, applicationLen},
        {CKA_OBJECT_ID, objectId, objectIdLen},
        {CKA_VALUE, value, valueLen}};
    // This pass must skip the same fields as the filling pass below, since the block is sized from
    // it. With no value present it yields count 0 and the four count bytes alone.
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
    // The digest covers every byte of the file, its own read as zeros.
    if (identity != nullptr) {
        // Offset 12 + 57 = 69 in the file. This runs last because the digest also covers the count
        // and the values written above.
        const CK_ULONG digestOffset = kFirstValueOffset + kIdentityDigestOffset;
        if (!FileDigest(encoded, total, digestOffset, encoded + digestOffset)) {
            ReleaseBlock(encoded);
            return CKR_HOST_MEMORY;
        }
    }
    *bytes = encoded;
    *size = total;
    return CKR_OK;
}

}  // namespace

CK_RV EncodeDataFile(const void *label, CK_ULONG labelLen, const void *application, CK_ULONG applicationLen,
                     const void *objectId, CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen,
                     CK_BYTE **bytes, CK_ULONG *size) {
    return EncodeFields(nullptr, label, labelLen, application, applicationLen, objectId, objectIdLen, value,
                        valueLen, bytes, size);
}

CK_RV EncodeIdentifiedDataFile(const DATA_FILE_IDENTITY &identity, const void *label, CK_ULONG labelLen,
                               const void *application, CK_ULONG applicationLen, const void *objectId,
                               CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen, CK_BYTE **bytes,
                               CK_ULONG *size) {
    return EncodeFields(&identity, label, labelLen, application, applicationLen, objectId, objectIdLen, value,
                        valueLen, bytes, size);
}
