/*
 * Turns fuzzer bytes into Cryptoki attribute templates, either filled in for calls that read them
 * or laid out as buffers for calls that write into them. Both public decoders enter the same
 * recursive routine at depth zero, which reads a count, then a type and a value for each
 * attribute, and calls itself for nested arrays. Arrays and values come from the caller's pool, so
 * a template must not be used after that pool is gone. The only state kept between inputs is the
 * list of known values.
 */
#include "fuzz_templates.h"

#include <iterator>

namespace fuzz {
namespace {

// The vendor tag of the module's data-file identity element.
constexpr CK_ATTRIBUTE_TYPE kIdentityTag = CKA_VENDOR_DEFINED | 0x515A0001UL;

// The position is part of the input format: inserting or reordering entries changes what saved
// inputs decode to. With 54 entries, bytes 0 to 53 choose one and byte 54 is the first that makes
// a 4-byte type follow.
const CK_ATTRIBUTE_TYPE kAttributeTypes[] = {
    CKA_CLASS,
    CKA_TOKEN,
    CKA_PRIVATE,
    CKA_LABEL,
    CKA_APPLICATION,
    CKA_VALUE,
    CKA_OBJECT_ID,
    CKA_CERTIFICATE_TYPE,
    CKA_ISSUER,
    CKA_SERIAL_NUMBER,
    CKA_SUBJECT,
    CKA_ID,
    CKA_KEY_TYPE,
    CKA_SENSITIVE,
    CKA_ENCRYPT,
    CKA_DECRYPT,
    CKA_SIGN,
    CKA_VERIFY,
    CKA_SIGN_RECOVER,
    CKA_VERIFY_RECOVER,
    CKA_WRAP,
    CKA_UNWRAP,
    CKA_DERIVE,
    CKA_MODULUS,
    CKA_MODULUS_BITS,
    CKA_PUBLIC_EXPONENT,
    CKA_PRIVATE_EXPONENT,
    CKA_PRIME_1,
    CKA_PRIME_2,
    CKA_EXPONENT_1,
    CKA_EXPONENT_2,
    CKA_COEFFICIENT,
    CKA_VALUE_LEN,
    CKA_EXTRACTABLE,
    CKA_LOCAL,
    CKA_NEVER_EXTRACTABLE,
    CKA_ALWAYS_SENSITIVE,
    CKA_MODIFIABLE,
    CKA_EC_PARAMS,
    CKA_EC_POINT,
    CKA_TRUSTED,
    CKA_WRAP_TEMPLATE,
    CKA_UNWRAP_TEMPLATE,
    CKA_START_DATE,
    CKA_END_DATE,
    CKA_KEY_GEN_MECHANISM,
    CKA_CERTIFICATE_CATEGORY,
    CKA_CHECK_VALUE,
    CKA_URL,
    CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
    CKA_ALWAYS_AUTHENTICATE,
    CKA_WRAP_WITH_TRUSTED,
    kIdentityTag,
    CKA_VENDOR_DEFINED,
};

const CK_ULONG kUlongValues[] = {
    CKO_DATA,
    CKO_CERTIFICATE,
    CKO_PUBLIC_KEY,
    CKO_PRIVATE_KEY,
    CKO_SECRET_KEY,
    CKO_VENDOR_DEFINED,
    CKK_RSA,
    CKK_EC,
    CKK_SM1,
    CKK_AES,
    CKC_X_509,
    CKC_WTLS,
    512,
    1024,
    2048,
    16,
    0,
    ~0UL,
};

// The outermost template has depth 0, so arrays may nest at depths 1 and 2; an array form met at
// depth 2 reads no further bytes and becomes empty.
constexpr int kDeepestArray = 2;

// The order is part of the input format, since the form byte is reduced modulo kFormCount: 9 gives
// 9 % 7 = 2, kBool.
enum Form { kBytes, kUlong, kBool, kNull, kArray, kShort, kKnown, kFormCount };

// Lasts for the whole process, so one input decodes alike in every run only if the same values
// were added in the same order.
std::vector<std::vector<uint8_t>> knownValues;
enum OutputForm { kQuery, kExact, kLying, kOutputArray, kOutputFormCount };

CK_ATTRIBUTE_TYPE DecodeType(Input &input) {
    size_t choice = input.Byte();
    if (choice < std::size(kAttributeTypes)) return kAttributeTypes[choice];
    return static_cast<CK_ATTRIBUTE_TYPE>(input.Number(4));
}

// Declared ahead because the value decoders and Decode call each other.
Template Decode(Input &input, BufferPool &pool, bool output, int depth);

void DecodeValue(Input &input, BufferPool &pool, int depth, CK_ATTRIBUTE *attribute) {
    switch (input.Pick(kFormCount)) {
        case kBytes: {
            std::vector<uint8_t> bytes = input.Bytes(input.Number(2) % 2048);
            // The length comes from what was read, not what was asked for, as Bytes gives fewer
            // when the input ends early.
            attribute->pValue = pool.Copy(bytes);
            attribute->ulValueLen = bytes.size();
            return;
        }
        case kUlong: {
            // The extra choice, 18 after the 18 listed values, stands for a free 8-byte number.
            size_t choice = input.Pick(std::size(kUlongValues) + 1);
            auto *value = pool.MakeArray<CK_ULONG>(1);
            *value = choice < std::size(kUlongValues) ? kUlongValues[choice]
                                                      : static_cast<CK_ULONG>(input.Number(8));
            attribute->pValue = value;
            attribute->ulValueLen = sizeof(CK_ULONG);
            return;
        }
        case kBool:
            attribute->pValue = pool.Copy({input.Byte()});
            attribute->ulValueLen = 1;
            return;
        case kNull:
            attribute->pValue = nullptr;
            attribute->ulValueLen = input.Length();
            return;
        case kArray: {
            Template nested = depth < kDeepestArray ? Decode(input, pool, false, depth + 1) : Template{};
            // The length is in bytes, not attributes. A nested count byte of 0xF3 gives a null
            // pointer with the length of three attributes.
            attribute->pValue = nested.attributes;
            attribute->ulValueLen = nested.count * sizeof(CK_ATTRIBUTE);
            return;
        }
        case kShort: {
            std::vector<uint8_t> bytes = input.Bytes(input.Byte() % 12);
            attribute->pValue = pool.Copy(bytes);
            attribute->ulValueLen = bytes.size();
            return;
        }
        default: {
            // The byte is read even when the list is empty, so the bytes after it keep their
            // meaning. With five values, 7 chooses index 2.
            size_t choice = input.Byte();
            std::vector<uint8_t> value =
                knownValues.empty() ? std::vector<uint8_t>() : knownValues[choice % knownValues.size()];
            attribute->pValue = pool.Copy(value);
            attribute->ulValueLen = value.size();
            return;
        }
    }
}

void DecodeOutputValue(Input &input, BufferPool &pool, int depth, CK_ATTRIBUTE *attribute) {
    switch (input.Pick(kOutputFormCount)) {
        case kQuery:
            attribute->pValue = nullptr;
            attribute->ulValueLen = input.Length();
            return;
        case kExact: {
            size_t size = input.Number(2) % kLargestValue;
            attribute->pValue = pool.Make(size);
            attribute->ulValueLen = size;
            return;
        }
        case kLying: {
            CK_ULONG stated = input.Length();
            // A stated 100 gets 100 bytes, while a stated ~0UL gets 8192 and keeps its huge
            // length.
            attribute->pValue = pool.Make(stated < kLargestValue ? stated : kLargestValue);
            attribute->ulValueLen = stated;
            return;
        }
        default: {
            Template nested = depth < kDeepestArray ? Decode(input, pool, true, depth + 1) : Template{};
            attribute->pValue = nested.attributes;
            attribute->ulValueLen = nested.count * sizeof(CK_ATTRIBUTE);
            return;
        }
    }
}

Template Decode(Input &input, BufferPool &pool, bool output, int depth) {
    uint8_t countByte = input.Byte();
    if (countByte >= 0xF0) return Template{nullptr, static_cast<CK_ULONG>(countByte & 0x0F)};
    Template decoded;
    decoded.count = countByte % 13;
    // An exhausted input reads a zero count and stops here, which also ends nesting.
    if (decoded.count == 0) return decoded;
    decoded.attributes = pool.MakeArray<CK_ATTRIBUTE>(decoded.count);
    for (CK_ULONG i = 0; i < decoded.count; i++) {
        CK_ATTRIBUTE &attribute = decoded.attributes[i];
        attribute.type = DecodeType(input);
        if (output)
            DecodeOutputValue(input, pool, depth, &attribute);
        else
            DecodeValue(input, pool, depth, &attribute);
    }
    return decoded;
}

}  // namespace

void AddKnownValue(const std::vector<uint8_t> &value) {
    knownValues.push_back(value);
}

Template DecodeTemplate(Input &input, BufferPool &pool) {
    return Decode(input, pool, false, 0);
}

Template DecodeOutputTemplate(Input &input, BufferPool &pool) {
    return Decode(input, pool, true, 0);
}

}  // namespace fuzz
