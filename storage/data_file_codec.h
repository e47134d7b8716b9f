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
// Plain functions over bytes: no device access and no state. The token load
// reads a file's bytes and calls DecodeDataFile; the writers call
// EncodeDataFile and write the bytes to the device.
//
// Depends on: core/memory.h (every block comes from AllocateBlock).
#pragma once

#include <stdint.h>

#include "base/cryptoki.h"

// Widths of the count, tag and length fields of a data file.
constexpr CK_ULONG kDataFileCountWidth = 4;
constexpr CK_ULONG kDataFileTagWidth = 4;
constexpr CK_ULONG kDataFileLengthWidth = 4;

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
};

// Reads an n-byte unsigned big-endian number (for n above sizeof(CK_ULONG)
// only the last sizeof(CK_ULONG) bytes count).
CK_ULONG GetBigEndian(const CK_BYTE *bytes, CK_ULONG n);

// Writes `value` as an n-byte big-endian number, lowest byte last; bits that
// do not fit in n bytes are dropped.
void PutBigEndian(CK_ULONG value, CK_BYTE *bytes, CK_ULONG n);

// Decodes the `length` bytes of a data file into a new description, which
// `*description` receives on success (nothing is kept of `bytes`). Reads
// nothing past `length`: a file whose element count or element lengths run
// past its end is refused as a whole. Bytes after the last counted element are
// ignored.
// CKR_OK; CKR_DATA_INVALID for a malformed file; CKR_HOST_MEMORY when a block
// cannot be allocated (a file is never loaded with a value missing);
// CKR_ARGUMENTS_BAD for a null `description`, or null `bytes` with a nonzero
// length. On failure `*description` is not touched and nothing stays
// allocated.
CK_RV DecodeDataFile(const CK_BYTE *bytes, CK_ULONG length, DATA_OBJECT_DESC **description);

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
