#include "storage/sm2_public_key.h"

#include <stdint.h>
#include <string.h>

namespace {

// Where the fields of an ECCPUBLICKEYBLOB start, and their width.
constexpr CK_ULONG kBlobBitLenOffset = 0;
constexpr CK_ULONG kBlobXOffset = 4;
constexpr CK_ULONG kBlobCoordinateWidth = 64;
constexpr CK_ULONG kBlobYOffset = kBlobXOffset + kBlobCoordinateWidth;
constexpr CK_ULONG kSm2Bits = 256;
constexpr CK_BYTE kUncompressed = 0x04;
constexpr CK_BYTE kOctetStringTag = 0x04;

// A coordinate right-aligned in its 64-byte field, with zeros before it.
bool CopyCoordinate(const CK_BYTE *field, CK_BYTE *out) {
    const CK_ULONG leading = kBlobCoordinateWidth - SM2_COORDINATE_LEN;
    for (CK_ULONG i = 0; i < leading; i++)
        if (field[i] != 0) return false;
    memcpy(out, field + leading, SM2_COORDINATE_LEN);
    return true;
}

}  // namespace

const CK_BYTE kSm2CurveParameters[SM2_CURVE_PARAMETERS_LEN] = {0x06, 0x08, 0x2A, 0x81, 0x1C,
                                                               0xCF, 0x55, 0x01, 0x82, 0x2D};

bool IsSm2CurveParameters(const void *value, CK_ULONG valueLen) {
    return value != nullptr && valueLen == SM2_CURVE_PARAMETERS_LEN &&
           memcmp(value, kSm2CurveParameters, SM2_CURVE_PARAMETERS_LEN) == 0;
}

bool Sm2PointOfBlob(const CK_BYTE *blob, CK_ULONG blobLen, CK_BYTE point[SM2_POINT_LEN]) {
    if (blob == nullptr || blobLen < ECC_PUBLIC_KEY_BLOB_SIZE) return false;
    // BitLen is a 32-bit number of the device, in the host's byte order.
    uint32_t bitLen = 0;
    memcpy(&bitLen, blob + kBlobBitLenOffset, sizeof bitLen);
    if (bitLen != kSm2Bits) return false;
    point[0] = kUncompressed;
    return CopyCoordinate(blob + kBlobXOffset, point + 1) &&
           CopyCoordinate(blob + kBlobYOffset, point + 1 + SM2_COORDINATE_LEN);
}

void EncodeSm2EcPoint(const CK_BYTE point[SM2_POINT_LEN], CK_BYTE ecPoint[SM2_EC_POINT_LEN]) {
    ecPoint[0] = kOctetStringTag;
    ecPoint[1] = static_cast<CK_BYTE>(SM2_POINT_LEN);
    memcpy(ecPoint + 2, point, SM2_POINT_LEN);
}

bool DecodeSm2EcPoint(const void *value, CK_ULONG valueLen, CK_BYTE point[SM2_POINT_LEN]) {
    if (value == nullptr) return false;
    const CK_BYTE *bytes = static_cast<const CK_BYTE *>(value);
    if (valueLen == SM2_EC_POINT_LEN && bytes[0] == kOctetStringTag && bytes[1] == SM2_POINT_LEN)
        bytes += 2;
    else if (valueLen != SM2_POINT_LEN)
        return false;
    if (bytes[0] != kUncompressed) return false;
    memcpy(point, bytes, SM2_POINT_LEN);
    return true;
}
