// The contents of a token data file ("qz_data_" followed by its number): one
// data object as a TLV list, every number unsigned 32-bit big-endian:
//
//   element count (4 bytes), then per element:
//   tag: the Cryptoki attribute type (4 bytes), length L (4 bytes), L bytes.
//
// Tags read and written: CKA_LABEL (3), CKA_APPLICATION (16), CKA_OBJECT_ID
// (18), CKA_VALUE (17). The reader steps over elements with other tags and,
// when a tag occurs twice, keeps the later value. The writer emits the present
// values (non-null pointer, nonzero length) in that fixed order.
//
// The files this module writes begin with one more element, the file's
// identity (tag kDataFileIdentityTag, a vendor-defined number no attribute
// uses): which object the file holds (16 random bytes chosen when the
// object is first stored), which version of it (a generation counted up at
// every rewrite), and the SHA-256 of the whole file with the digest's own
// bytes as zeros. Readers that do not know the tag step over it. A file
// whose identity does not hold is not complete and is refused; a file
// without the element, as other programs write them, reads as before.
//
// The writers write a file's count last, after the bytes behind it, into
// the zeros of the file they created: a file whose count is zero but which
// is longer than the count was not finished, and is refused too (an empty
// data object is the four bytes of a zero count alone).
//
// Plain functions over bytes: no device access and no state. The token load
// reads a file's bytes and calls DecodeDataFile; the writers call
// EncodeDataFile and write the bytes to the device.
//
// Depends on: base/memory.h (every block comes from AllocateBlock), and
// OpenSSL's SHA-256.
#pragma once

#include <stdint.h>

#include "base/cryptoki.h"

// Widths of the count, tag and length fields of a data file.
constexpr CK_ULONG kDataFileCountWidth = 4;
constexpr CK_ULONG kDataFileTagWidth = 4;
constexpr CK_ULONG kDataFileLengthWidth = 4;

// The size of a file's SHA-256 (DataFileDigest, DATA_OBJECT_DESC::fileDigest).
constexpr CK_ULONG kDataFileDigestSize = 32;

// The tag of the identity element, and the size of its value: a format
// version byte, the object's 16-byte identifier, the generation (4 bytes
// big-endian), the file the rewrite replaced (its number in 4 bytes, 0 for
// none, and the SHA-256 of its bytes), and the file's own digest.
constexpr CK_ULONG kDataFileIdentityTag = CKA_VENDOR_DEFINED | 0x515A0001UL;
constexpr CK_ULONG kDataFileIdentitySize = 1 + 16 + 4 + 4 + kDataFileDigestSize + kDataFileDigestSize;

// Which object a data file holds, which version of it, and which file the
// version replaced: a rewrite writes the new file before it deletes the old
// one, so a load that finds both (the rewrite stopped between the two)
// knows the old one for what it is, also when the old one was written by
// another program and has no identity.
struct DATA_FILE_IDENTITY {
    CK_BYTE id[16];
    uint32_t generation;
    CK_ULONG replacedNumber;  // 0 when the version replaced no file
    CK_BYTE replacedDigest[kDataFileDigestSize];
};

// A data object as read from a data file. It owns one heap block per value
// that the file holds with a nonzero length; a value the file lacks (or holds
// empty) is null with length 0. Made by DecodeDataFile, released with
// FreeDataObjectDesc by its owner (the token load's row).
struct DATA_OBJECT_DESC {
    uint32_t privateFlag;  // the object's CKA_PRIVATE in the low byte: always CK_FALSE
    uint32_t modifiable;   // the object's CKA_MODIFIABLE in the low byte: always CK_TRUE
    CK_BYTE *label;
    CK_ULONG labelLen;
    CK_BYTE *application;
    CK_ULONG applicationLen;
    CK_BYTE *objectId;
    CK_ULONG objectIdLen;
    CK_BYTE *value;
    CK_ULONG valueLen;
    CK_BBOOL hasIdentity;  // CK_TRUE when the file carries an identity (then complete)
    DATA_FILE_IDENTITY identity;
    CK_BYTE fileDigest[kDataFileDigestSize];  // SHA-256 of all the file's bytes as read
};

// The SHA-256 of a file's bytes. CKR_OK, or CKR_HOST_MEMORY when OpenSSL
// cannot make it.
CK_RV DataFileDigest(const CK_BYTE *bytes, CK_ULONG length, CK_BYTE digest[kDataFileDigestSize]);

// Reads an n-byte unsigned big-endian number (for n above sizeof(CK_ULONG)
// only the last sizeof(CK_ULONG) bytes count).
CK_ULONG GetBigEndian(const CK_BYTE *bytes, CK_ULONG n);

// Writes `value` as an n-byte big-endian number, lowest byte last; bits that
// do not fit in n bytes are dropped.
void PutBigEndian(CK_ULONG value, CK_BYTE *bytes, CK_ULONG n);

// Decodes the `length` bytes of a data file into a new description, which
// `*description` receives on success (nothing is kept of `bytes`). Reads
// nothing past `length`: a file whose element count or element lengths run
// past its end is refused as a whole, and so is a zero count followed by
// more bytes. Bytes after the last counted element are otherwise ignored.
// CKR_OK; CKR_DATA_INVALID for a malformed or incomplete file; CKR_HOST_MEMORY when a block
// cannot be allocated (a file is never loaded with a value missing);
// CKR_ARGUMENTS_BAD for a null `description`, or null `bytes` with a nonzero
// length. On failure `*description` is not touched and nothing stays
// allocated.
CK_RV DecodeDataFile(const CK_BYTE *bytes, CK_ULONG length, DATA_OBJECT_DESC **description);

// Whether the bytes are what a write of this module that stopped part way
// leaves: a zero count with more bytes behind it, or an identity element
// that does not hold. Such a file holds no object, and the writers remove it
// (other files that do not decode are other programs' and stay).
bool DataFileIsUnfinished(const CK_BYTE *bytes, CK_ULONG length);

// Releases the four values and the description itself. Accepts null.
void FreeDataObjectDesc(DATA_OBJECT_DESC *description);

// Encodes a data object's values as the bytes of its data file. A value is
// present when its pointer is not null and its length not 0; absent values
// are left out. On success `*bytes` receives a new block of exactly `*size`
// bytes, which the caller releases with ReleaseBlock.
// CKR_OK; CKR_HOST_MEMORY; CKR_ATTRIBUTE_VALUE_INVALID when a value, or the
// whole file, is too long for the 32-bit lengths of the format;
// CKR_ARGUMENTS_BAD for null outputs. On failure the outputs are not touched.
CK_RV EncodeDataFile(const void *label, CK_ULONG labelLen, const void *application, CK_ULONG applicationLen,
                     const void *objectId, CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen,
                     CK_BYTE **bytes, CK_ULONG *size);

// The same, with the identity element first (its digest filled in): the
// form of every file the module writes.
CK_RV EncodeIdentifiedDataFile(const DATA_FILE_IDENTITY &identity, const void *label, CK_ULONG labelLen,
                               const void *application, CK_ULONG applicationLen, const void *objectId,
                               CK_ULONG objectIdLen, const void *value, CK_ULONG valueLen, CK_BYTE **bytes,
                               CK_ULONG *size);
