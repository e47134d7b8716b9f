// Unit tests of the token load's pure helpers (storage/token_loader.h):
// taking an RSA public key out of an RSAPUBLICKEYBLOB, and data file names.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "storage/token_loader.h"
#include "unit_support.h"

using unit_support::Bytes;

namespace {

constexpr size_t kBlobSize = 268;
constexpr size_t kModulusFieldStart = 8;
constexpr size_t kModulusFieldEnd = 264;
constexpr size_t kExponentFieldEnd = 268;
constexpr uint8_t kCanary = 0xA5;

// A blob whose Modulus field ends with `modulus` and whose PublicExponent
// field ends with `exponent`, both right-aligned; every other byte is
// `filler` (the AlgID and BitLen words too).
Bytes BlobOf(const Bytes &modulus, const Bytes &exponent, uint8_t filler = 0) {
    Bytes blob(kBlobSize, filler);
    std::copy(modulus.begin(), modulus.end(), blob.begin() + long(kModulusFieldEnd - modulus.size()));
    std::copy(exponent.begin(), exponent.end(), blob.begin() + long(kExponentFieldEnd - exponent.size()));
    return blob;
}

// n bytes counting up from `first` (wrapping), never zero.
Bytes CountingBytes(size_t n, uint8_t first) {
    Bytes bytes;
    uint8_t value = first;
    for (size_t i = 0; i < n; i++) {
        bytes.push_back(value);
        value = value == 0xFF ? 1 : uint8_t(value + 1);
    }
    return bytes;
}

Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ParseCase {
    const char *name;
    CK_ULONG modulusBits;
    Bytes blob;
    CK_RV expected;
    Bytes modulus;   // expected on success
    Bytes exponent;  // expected on success
};

std::vector<ParseCase> ParseCases() {
    const Bytes modulus128 = CountingBytes(128, 0xC1);
    const Bytes modulus256 = CountingBytes(256, 0x81);
    const Bytes f4 = {0x01, 0x00, 0x01};
    const Bytes f4Field = {0x00, 0x01, 0x00, 0x01};
    const Bytes leadingZero = Concat({0x00}, CountingBytes(127, 0x40));
    return {
        {"Rsa1024ExponentF4", 1024, BlobOf(modulus128, f4Field), CKR_OK, modulus128, f4},
        {"Rsa2048WholeField", 2048, BlobOf(modulus256, f4Field), CKR_OK, modulus256, f4},
        // A 1024-bit modulus in a container reported as 2048 bits: the
        // whole field is read and its leading zero bytes dropped.
        {"Rsa1024ReadAs2048", 2048, BlobOf(modulus128, f4Field), CKR_OK, modulus128, f4},
        {"LeadingZeroDropped", 1024, BlobOf(leadingZero, f4Field), CKR_OK, CountingBytes(127, 0x40), f4},
        // Only the last modulus-bits/8 bytes count: the bytes in front are
        // not part of a 1024-bit modulus, even when they are not zero.
        {"BytesBeforeWindowIgnored", 1024, BlobOf(modulus128, f4Field, 0x77), CKR_OK, modulus128, f4},
        {"ExponentThree", 1024, BlobOf(modulus128, {0x03}), CKR_OK, modulus128, {0x03}},
        {"WideExponent",
         1024,
         BlobOf(modulus128, {0x80, 0x00, 0x00, 0x01}),
         CKR_OK,
         modulus128,
         {0x80, 0x00, 0x00, 0x01}},
        // Over 2048 bits the field width still bounds the read.
        {"OverLongBitsCappedAtField", 4096, BlobOf(modulus256, f4Field), CKR_OK, modulus256, f4},
        // Bits that are not a multiple of 8 are rounded down.
        {"BitsRoundedDown", 1031, BlobOf(modulus128, f4Field), CKR_OK, modulus128, f4},
        // Under 32 bits the exponent width is modulus-bits/8 as well.
        {"TinyKey", 16, BlobOf({0x12, 0x34}, {0x00, 0x00, 0x56, 0x78}), CKR_OK, {0x12, 0x34}, {0x56, 0x78}},
        {"ModulusAllZero", 1024, BlobOf({}, f4Field), CKR_GENERAL_ERROR, {}, {}},
        {"ExponentAllZero", 1024, BlobOf(modulus128, {}), CKR_GENERAL_ERROR, {}, {}},
        {"ZeroBits", 0, BlobOf(modulus128, f4Field), CKR_GENERAL_ERROR, {}, {}},
        {"UnderOneByte", 7, BlobOf(modulus128, f4Field), CKR_GENERAL_ERROR, {}, {}},
    };
}

class ParseRsaPublicKeyBlobTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseRsaPublicKeyBlobTest, TakesTrimmedFieldsWithinTheirWidth) {
    const ParseCase &c = GetParam();
    // The buffers hold exactly what the interface promises to need, followed
    // by canaries that must survive.
    const size_t modulusCapacity = std::min<size_t>(c.modulusBits / 8, 256);
    Bytes modulus(modulusCapacity + 8, kCanary);
    Bytes exponent(4 + 8, kCanary);
    CK_ULONG modulusLen = 0xDEAD;
    CK_ULONG exponentLen = 0xDEAD;
    CK_RV rv = ParseRsaPublicKeyBlob(c.modulusBits, c.blob.data(), modulus.data(), &modulusLen,
                                     exponent.data(), &exponentLen);
    ASSERT_CKR(c.expected, rv);
    for (size_t i = modulusCapacity; i < modulus.size(); i++)
        EXPECT_EQ(modulus[i], kCanary) << "modulus " << i;
    for (size_t i = 4; i < exponent.size(); i++) EXPECT_EQ(exponent[i], kCanary) << "exponent " << i;
    if (c.expected != CKR_OK) return;
    ASSERT_EQ(modulusLen, c.modulus.size());
    EXPECT_EQ(Bytes(modulus.begin(), modulus.begin() + long(modulusLen)), c.modulus);
    ASSERT_EQ(exponentLen, c.exponent.size());
    EXPECT_EQ(Bytes(exponent.begin(), exponent.begin() + long(exponentLen)), c.exponent);
}

INSTANTIATE_TEST_SUITE_P(Blobs, ParseRsaPublicKeyBlobTest, testing::ValuesIn(ParseCases()),
                         [](const testing::TestParamInfo<ParseCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ParseRsaPublicKeyBlob, RefusesNullPointers) {
    Bytes blob = BlobOf(CountingBytes(128, 1), {0x01, 0x00, 0x01});
    CK_BYTE modulus[256];
    CK_BYTE exponent[4];
    CK_ULONG modulusLen = 0;
    CK_ULONG exponentLen = 0;
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               ParseRsaPublicKeyBlob(1024, nullptr, modulus, &modulusLen, exponent, &exponentLen));
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               ParseRsaPublicKeyBlob(1024, blob.data(), nullptr, &modulusLen, exponent, &exponentLen));
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               ParseRsaPublicKeyBlob(1024, blob.data(), modulus, nullptr, exponent, &exponentLen));
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               ParseRsaPublicKeyBlob(1024, blob.data(), modulus, &modulusLen, nullptr, &exponentLen));
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               ParseRsaPublicKeyBlob(1024, blob.data(), modulus, &modulusLen, exponent, nullptr));
}

TEST(ParseRsaPublicKeyBlob, ReadsNothingBeforeTheModulusField) {
    // A 2048-bit read covers the whole Modulus field and not one byte of
    // the AlgID and BitLen words in front of it.
    Bytes blob = BlobOf(CountingBytes(256, 0x10), {0x01, 0x00, 0x01}, 0xEE);
    CK_BYTE modulus[256];
    CK_BYTE exponent[4];
    CK_ULONG modulusLen = 0;
    CK_ULONG exponentLen = 0;
    ASSERT_CKR(CKR_OK,
               ParseRsaPublicKeyBlob(2048, blob.data(), modulus, &modulusLen, exponent, &exponentLen));
    ASSERT_EQ(modulusLen, 256u);
    EXPECT_EQ(Bytes(modulus, modulus + 256), Bytes(blob.begin() + kModulusFieldStart, blob.begin() + 264));
}

// ---------------------------------------------------------------- data file names

struct NameCase {
    const char *what;  // the case's name in the test list
    const char *name;
    CK_ULONG number;
};

class DataFileNumberTest : public testing::TestWithParam<NameCase> {};

TEST_P(DataFileNumberTest, ReadsOnlyTheNamesDataFileNameWrites) {
    EXPECT_EQ(DataFileNumber(GetParam().name), GetParam().number) << "name \"" << GetParam().name << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Names, DataFileNumberTest,
    testing::Values(NameCase{"Number1", "qz_data_1", 1}, NameCase{"Number9", "qz_data_9", 9},
                    NameCase{"Number12", "qz_data_12", 12}, NameCase{"Number100", "qz_data_100", 100},
                    NameCase{"Number255", "qz_data_255", 255},
                    // Nothing after the prefix, or not a number.
                    NameCase{"NothingAfterThePrefix", "qz_data_", 0}, NameCase{"Letter", "qz_data_x", 0},
                    NameCase{"SpaceBeforeTheNumber", "qz_data_ 1", 0},
                    // Outside 1 to 255: no file number of the token.
                    NameCase{"Zero", "qz_data_0", 0}, NameCase{"Number256", "qz_data_256", 0},
                    NameCase{"MinusOne", "qz_data_-1", 0},
                    NameCase{"TwoToThe32PlusOne", "qz_data_4294967297", 0},
                    NameCase{"TwentyThreeNines", "qz_data_99999999999999999999999", 0},
                    // Other spellings of a number would name another file.
                    NameCase{"LeadingZero", "qz_data_01", 0}, NameCase{"PlusSign", "qz_data_+1", 0},
                    NameCase{"LetterAfterTheNumber", "qz_data_1x", 0},
                    NameCase{"SuffixAfterTheNumber", "qz_data_1.bak", 0},
                    // The prefix is exact and case-sensitive.
                    NameCase{"UpperCasePrefix", "QZ_DATA_1", 0}, NameCase{"MixedCasePrefix", "qz_Data_1", 0},
                    NameCase{"CharacterBeforeThePrefix", "xqz_data_1", 0},
                    NameCase{"PrefixWithoutUnderscore", "qz_data", 0}, NameCase{"EmptyName", "", 0}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.what); });

TEST(DataFileNumber, NullNameIsNoDataFile) {
    EXPECT_EQ(DataFileNumber(nullptr), 0u);
}

TEST(DataFileName, WritesPrefixAndDecimalNumber) {
    char buffer[32];
    DataFileName(1, buffer);
    EXPECT_STREQ(buffer, "qz_data_1");
    DataFileName(12, buffer);
    EXPECT_STREQ(buffer, "qz_data_12");
    DataFileName(255, buffer);
    EXPECT_STREQ(buffer, "qz_data_255");
}

TEST(DataFileName, EveryFileNumberReadsBack) {
    char buffer[32];
    for (CK_ULONG n = 1; n <= 255; n++) {
        DataFileName(n, buffer);
        EXPECT_EQ(DataFileNumber(buffer), n) << buffer;
    }
}

TEST(DataFileName, LargestNumberStaysWithin32Bytes) {
    char buffer[40];
    memset(buffer, kCanary, sizeof buffer);
    DataFileName(~0UL, buffer);
    EXPECT_EQ(std::string(buffer), "qz_data_" + std::to_string(~0UL));
    for (size_t i = 32; i < sizeof buffer; i++) EXPECT_EQ(uint8_t(buffer[i]), kCanary) << i;
}

}  // namespace
