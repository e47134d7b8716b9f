// The values of an SM2 public key as the module shows them: the curve's
// CKA_EC_PARAMS, the uncompressed point 04 || X || Y made from the device's
// ECCPUBLICKEYBLOB, and its CKA_EC_POINT, the DER OCTET STRING of that point
// (as Cryptoki encodes EC points). Keeps no state; every buffer is the
// caller's.
#pragma once

#include "base/cryptoki.h"

// CKA_EC_PARAMS of the SM2 curve: the DER object identifier
// 1.2.156.10197.1.301.
#define SM2_CURVE_PARAMETERS_LEN 10UL
extern const CK_BYTE kSm2CurveParameters[SM2_CURVE_PARAMETERS_LEN];

// Sizes: a coordinate, the uncompressed point, its DER OCTET STRING.
#define SM2_COORDINATE_LEN 32UL
#define SM2_POINT_LEN (1 + 2 * SM2_COORDINATE_LEN)
#define SM2_EC_POINT_LEN (2 + SM2_POINT_LEN)
// The size of the ECCPUBLICKEYBLOB the device exports.
#define ECC_PUBLIC_KEY_BLOB_SIZE 132UL

// Whether `value` is the SM2 curve's CKA_EC_PARAMS.
bool IsSm2CurveParameters(const void *value, CK_ULONG valueLen);

// The uncompressed point of a whole ECCPUBLICKEYBLOB (blobLen bytes, at
// least ECC_PUBLIC_KEY_BLOB_SIZE): false unless its BitLen is 256 and the
// 64-byte coordinate fields hold nothing before their last 32 bytes.
bool Sm2PointOfBlob(const CK_BYTE *blob, CK_ULONG blobLen, CK_BYTE point[SM2_POINT_LEN]);

// The CKA_EC_POINT of an uncompressed point: 04 41 then the point.
void EncodeSm2EcPoint(const CK_BYTE point[SM2_POINT_LEN], CK_BYTE ecPoint[SM2_EC_POINT_LEN]);

// The uncompressed point a CKA_EC_POINT holds: its DER OCTET STRING, or
// the bare 65-byte point as some applications give it. False for anything
// else.
bool DecodeSm2EcPoint(const void *value, CK_ULONG valueLen, CK_BYTE point[SM2_POINT_LEN]);
