// Unit tests of the data-file codec (storage/data_file_codec.h).
#include "storage/data_file_codec.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "unit_support.h"

using unit_support::AllocationFailureGuard;
using unit_support::Bytes;
using unit_support::BytesOf;
using unit_support::ExpectNoLeaks;

namespace {

// ---------------------------------------------------------------- building files by hand

void Append32(Bytes &bytes, uint32_t value) {
    // The cast keeps the low eight bits of each shifted value, so 0x80000003 becomes 80 00 00 03.
    // The loop does not use PutBigEndian, so an error there cannot hide itself in the files built
    // here.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The declared length is kept apart from the value so that a malformed file can claim more bytes
// than it holds, as {17, "abc", 4} does.
struct Element {
    uint32_t tag;
    Bytes value;
    uint32_t declaredLength;  // what the length field says
};

// Gives an element whose length field is true; the malformed cases that need a false one fill in
// Element directly.
Element Tlv(uint32_t tag, const std::string &text) {
    return {tag, BytesOf(text), static_cast<uint32_t>(text.size())};
}

// A file as the format lays it out, with the count as given.
Bytes FileOf(uint32_t count, std::initializer_list<Element> elements) {
    // The count is not checked against the number of elements, because several cases need the two
    // to disagree.
    Bytes bytes;
    Append32(bytes, count);
    for (const Element &element : elements) {
        Append32(bytes, element.tag);
        Append32(bytes, element.declaredLength);
        // The bytes the value really has are appended, whatever the length field written before
        // them says.
        bytes.insert(bytes.end(), element.value.begin(), element.value.end());
    }
    return bytes;
}

// The description's values as plain data.
struct Decoded {
    // The null flags are needed because an empty Bytes looks the same for a null pointer and for a
    // block of length 0, and the tests tell these apart.
    uint32_t privateFlag;
    uint32_t modifiable;
    Bytes label, application, objectId, value;
    bool labelNull, applicationNull, objectIdNull, valueNull;
};

// The description must not be null. The values are copied, so the result stays usable after the
// description is freed.
Decoded Plain(const DATA_OBJECT_DESC &d) {
    return {d.privateFlag,
            d.modifiable,
            BytesOf(d.label, d.labelLen),
            BytesOf(d.application, d.applicationLen),
            BytesOf(d.objectId, d.objectIdLen),
            BytesOf(d.value, d.valueLen),
            d.label == nullptr,
            d.application == nullptr,
            d.objectId == nullptr,
            d.value == nullptr};
}

// Decodes from a heap copy of exactly the file's size, so that the sanitizer
// build catches any read past its end.
CK_RV Decode(const Bytes &file, DATA_OBJECT_DESC **description) {
    // An empty file still yields a non-null pointer here, so it reaches the decoder as a file of
    // size 0. The null pointer is tested separately in RefusesNullArguments.
    std::unique_ptr<CK_BYTE[]> exact(new CK_BYTE[file.size()]);
    if (!file.empty()) memcpy(exact.get(), file.data(), file.size());
    return DecodeDataFile(exact.get(), file.size(), description);
}

// Frees the description when the test ends, also when an ASSERT leaves it early. Copying is
// deleted because two holders of one pointer would free it twice. The pointer stays null if
// decoding fails, so the free function has to accept null.
struct DescriptionHolder {
    DATA_OBJECT_DESC *description = nullptr;
    DescriptionHolder() = default;
    DescriptionHolder(const DescriptionHolder &) = delete;
    DescriptionHolder &operator=(const DescriptionHolder &) = delete;
    ~DescriptionHolder() { FreeDataObjectDesc(description); }
};

// Owns the block the encoder hands out and gives it back through ReleaseBlock, not delete or free.
// After a failed encoding the pointer is still null and goes to ReleaseBlock as it is.
struct EncodedHolder {
    CK_BYTE *bytes = nullptr;
    CK_ULONG size = 0;
    EncodedHolder() = default;
    EncodedHolder(const EncodedHolder &) = delete;
    EncodedHolder &operator=(const EncodedHolder &) = delete;
    ~EncodedHolder() { ReleaseBlock(bytes); }
    // Returns a copy, so tests can alter or cut the bytes without touching the block held here.
    Bytes Contents() const { return BytesOf(bytes, size); }
};

// The four values of a data object for the encoder; an empty string is passed
// as a null pointer with length 0 unless `keepPointer` says otherwise.
struct Values {
    std::string label, application, objectId, value;
};

CK_RV Encode(const Values &v, EncodedHolder &out) {
    // An empty std::string still has a non-null data pointer, so the null has to be made here. A
    // real pointer with length 0 is covered by NullPointerOrZeroLengthMeansAbsent.
    auto pointer = [](const std::string &s) -> const void * { return s.empty() ? nullptr : s.data(); };
    return EncodeDataFile(pointer(v.label), v.label.size(), pointer(v.application), v.application.size(),
                          pointer(v.objectId), v.objectId.size(), pointer(v.value), v.value.size(),
                          &out.bytes, &out.size);
}

// ---------------------------------------------------------------- numbers

TEST(BigEndian, ReadsAndWritesMostSignificantByteFirst) {
    CK_BYTE bytes[8];
    PutBigEndian(0x01020304UL, bytes, 4);
    EXPECT_EQ(BytesOf(bytes, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(GetBigEndian(bytes, 4), 0x01020304UL);
    // Reading fewer bytes than were written takes the leading ones, here 01 02, and not the low
    // end of the number.
    EXPECT_EQ(GetBigEndian(bytes, 2), 0x0102UL);
    // Writing is the other way round: with room for two bytes the low end of the number is kept,
    // so AABB is lost.
    PutBigEndian(0xAABBCCDDUL, bytes, 2);
    EXPECT_EQ(BytesOf(bytes, 2), (Bytes{0xCC, 0xDD})) << "bits beyond n bytes are dropped";
    // With all bits set, a byte or an intermediate value treated as signed would fill the upper
    // half of a 64-bit result with ones; the read must give exactly 0xFFFFFFFF.
    PutBigEndian(0xFFFFFFFFUL, bytes, 4);
    EXPECT_EQ(GetBigEndian(bytes, 4), 0xFFFFFFFFUL);
    PutBigEndian(0x1122334455667788UL, bytes, 8);
    EXPECT_EQ(BytesOf(bytes, 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(GetBigEndian(bytes, 8), 0x1122334455667788UL);
    // Reading no bytes is allowed and gives 0.
    EXPECT_EQ(GetBigEndian(bytes, 0), 0UL);
}

// ---------------------------------------------------------------- encoding

struct LayoutCase {
    // The name becomes the last part of the test's name in GoogleTest, so it must be unique in its
    // table and made of letters, digits and underscores.
    const char *name;
    Values values;
    Bytes expected;
};

class EncodeLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(EncodeLayout, WritesExactlyTheFormatsBytes) {
    const LayoutCase &c = GetParam();
    EncodedHolder out;
    // If the encoding failed there would be no bytes to compare, so the test stops here.
    ASSERT_CKR(CKR_OK, Encode(c.values, out));
    EXPECT_EQ(out.Contents(), c.expected);
    EXPECT_EQ(out.size, c.expected.size());
}

// An element is a 4-byte tag, a 4-byte length and the value, behind a 4-byte count. "hello" alone
// takes 4 + 4 + 4 + 5 = 17 bytes. The order is fixed as label, application, object id, value, and
// does not follow the tags: 0x12 is written before 0x11.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeLayout,
    testing::Values(LayoutCase{"NothingIsTheCountZero", {}, {0, 0, 0, 0}},
                    LayoutCase{"FiveByteValueOnly",
                               {"", "", "", "hello"},
                               {0, 0, 0, 1, 0, 0, 0, 0x11, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'}},
                    LayoutCase{"LabelWithEmptyApplication",
                               {"abc", "", "", ""},
                               {0, 0, 0, 1, 0, 0, 0, 0x03, 0, 0, 0, 3, 'a', 'b', 'c'}},
                    LayoutCase{"AllFourInFixedOrder",
                               {"L", "AP", "OID", "V"},
                               {0, 0, 0, 4,                                //
                                0, 0, 0, 0x03, 0, 0, 0, 1, 'L',            //
                                0, 0, 0, 0x10, 0, 0, 0, 2, 'A', 'P',       //
                                0, 0, 0, 0x12, 0, 0, 0, 3, 'O', 'I', 'D',  //
                                0, 0, 0, 0x11, 0, 0, 0, 1, 'V'}}),
    [](const testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(EncodeDataFile, NullPointerOrZeroLengthMeansAbsent) {
    std::string label = "label";
    EncodedHolder out;
    // A pointer with length 0, and a null pointer with a length, are absent.
    ASSERT_CKR(CKR_OK,
               EncodeDataFile(label.data(), 0, nullptr, 7, nullptr, 0, "v", 1, &out.bytes, &out.size));
    // Just one of the four values has both a pointer and a length, so the count is 1 and no empty
    // elements are written for the others.
    EXPECT_EQ(out.Contents(), (Bytes{0, 0, 0, 1, 0, 0, 0, 0x11, 0, 0, 0, 1, 'v'}));
}

TEST(EncodeDataFile, RefusesNullOutputsAndOverlongValues) {
    // This address is only compared, not dereferenced. Together with the 99 it shows whether a
    // refused call wrote to its outputs.
    CK_BYTE *bytes = reinterpret_cast<CK_BYTE *>(0x1);
    CK_ULONG size = 99;
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               EncodeDataFile(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &size));
    EXPECT_CKR(CKR_ARGUMENTS_BAD,
               EncodeDataFile(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &bytes, nullptr));
    // Lengths the 32-bit fields cannot carry; nothing is read from the
    // pointer, since the sizes are refused before any byte is copied.
    char one = 'x';
    // 0x100000000 is one more than a 32-bit length field can hold. Only one byte exists behind the
    // pointer, so copying before the check would read out of bounds.
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID,
               EncodeDataFile(nullptr, 0, nullptr, 0, nullptr, 0, &one, 0x100000000UL, &bytes, &size));
    // Here each length fits its own field, but the two add up to 0x100000000 even before the count
    // and the element headers, so the total needs a check of its own.
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID,
               EncodeDataFile(&one, 0x80000000UL, nullptr, 0, nullptr, 0, &one, 0x80000000UL, &bytes, &size))
        << "the whole file must fit 32 bits";
    EXPECT_EQ(bytes, reinterpret_cast<CK_BYTE *>(0x1));
    EXPECT_EQ(size, 99u);
}

TEST(EncodeDataFile, NoMemoryLeavesTheOutputsUntouched) {
    AllocationFailureGuard guard;
    EncodedHolder out;
    // The argument 1 makes the very next allocation fail, and 0 below switches the failing off
    // before the results are checked.
    FailAllocationAfter(1);
    EXPECT_CKR(CKR_HOST_MEMORY, Encode({"label", "", "", "value"}, out));
    FailAllocationAfter(0);
    EXPECT_EQ(out.bytes, nullptr);
    EXPECT_EQ(out.size, 0u);
}

// ---------------------------------------------------------------- decoding

TEST(DecodeDataFile, CountZeroGivesAnEmptyDataObject) {
    DescriptionHolder held;
    ASSERT_CKR(CKR_OK, Decode({0, 0, 0, 0}, &held.description));
    Decoded d = Plain(*held.description);
    // The encoder takes neither of these two flags, so the decoder supplies them: not private, and
    // modifiable.
    EXPECT_EQ(d.privateFlag, uint32_t{CK_FALSE});
    EXPECT_EQ(d.modifiable, uint32_t{CK_TRUE});
    EXPECT_TRUE(d.labelNull && d.applicationNull && d.objectIdNull && d.valueNull);
    // One sum stands for four checks: the lengths are unsigned, so with small values it is 0 only
    // when each of them is.
    EXPECT_EQ(held.description->labelLen + held.description->applicationLen + held.description->objectIdLen +
                  held.description->valueLen,
              0u);
}

struct DecodeCase {
    const char *name;
    Bytes file;
    Values expected;
};

class DecodeWellFormed : public testing::TestWithParam<DecodeCase> {};

// The expected values use an empty string for an absent one, so the comparison of bytes alone
// would not notice an empty block in place of a null pointer; the null checks below do that for
// label and value.
TEST_P(DecodeWellFormed, GivesTheFilesValues) {
    const DecodeCase &c = GetParam();
    DescriptionHolder held;
    ASSERT_CKR(CKR_OK, Decode(c.file, &held.description));
    Decoded d = Plain(*held.description);
    EXPECT_EQ(d.label, BytesOf(c.expected.label));
    EXPECT_EQ(d.application, BytesOf(c.expected.application));
    EXPECT_EQ(d.objectId, BytesOf(c.expected.objectId));
    EXPECT_EQ(d.value, BytesOf(c.expected.value));
    // An element of length 0 has to end up as a null pointer, also when it replaces an earlier
    // label that was not empty.
    EXPECT_EQ(d.labelNull, c.expected.label.empty());
    EXPECT_EQ(d.valueNull, c.expected.value.empty());
    EXPECT_EQ(d.privateFlag, uint32_t{CK_FALSE});
    EXPECT_EQ(d.modifiable, uint32_t{CK_TRUE});
}

// Tags are 3 for the label, 16 for the application, 18 for the object id and 17 for the value.
// 0x80000003 differs from the label's tag only in its top bit, so the decoder must compare all 32
// bits. In the last case the count is 1, so reading ends after the label and the value stays
// absent.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeWellFormed,
    testing::Values(
        DecodeCase{"AllFour",
                   FileOf(4, {Tlv(3, "label"), Tlv(16, "app"), Tlv(18, "oid"), Tlv(17, "value")}),
                   {"label", "app", "oid", "value"}},
        DecodeCase{"AnyOrder", FileOf(2, {Tlv(17, "value"), Tlv(3, "label")}), {"label", "", "", "value"}},
        DecodeCase{"OtherTagsSteppedOver",
                   FileOf(3, {Tlv(5, "skipped"), Tlv(3, "label"), Tlv(0x80000003, "vendor")}),
                   {"label", "", "", ""}},
        DecodeCase{"LaterDuplicateWins",
                   FileOf(3, {Tlv(3, "first label"), Tlv(17, "v"), Tlv(3, "second")}),
                   {"second", "", "", "v"}},
        DecodeCase{"LaterEmptyDuplicateEmpties", FileOf(2, {Tlv(3, "label"), Tlv(3, "")}), {"", "", "", ""}},
        DecodeCase{"EmptyElement", FileOf(2, {Tlv(16, ""), Tlv(18, "x")}), {"", "", "x", ""}},
        DecodeCase{"BytesAfterTheCountedElementsIgnored",
                   FileOf(1, {Tlv(3, "label"), Tlv(17, "not counted")}),
                   {"label", "", "", ""}}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

struct MalformedCase {
    const char *name;
    Bytes file;
};

class DecodeMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(DecodeMalformed, IsRefusedAsAWholeWithoutReadingPastTheEnd) {
    const MalformedCase &c = GetParam();
    // A marker address that is not dereferenced: after a refusal the caller's pointer must still
    // be what it was, neither null nor a half-filled description.
    DATA_OBJECT_DESC *untouched = reinterpret_cast<DATA_OBJECT_DESC *>(0x1);
    EXPECT_CKR(CKR_DATA_INVALID, Decode(c.file, &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<DATA_OBJECT_DESC *>(0x1));
    // In cases such as SecondElementBroken the label is complete before the fault is met, so
    // whatever was allocated for it must be released again.
    ExpectNoLeaks();
}

// `drop` must not be larger than the file, as the subtraction is unsigned and would wrap to a huge
// size. The file is taken by value, so the caller's copy is not cut.
Bytes Truncated(Bytes file, size_t drop) {
    file.resize(file.size() - drop);
    return file;
}

// The length 0xFFFFFFFF catches a bounds check done by adding: the value starts at byte 12, and 12
// + 0xFFFFFFFF wraps to 11 in 32 bits, which looks like it fits. Comparing with the bytes left
// does not wrap. A tag that is stepped over gets the same check, as the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeMalformed,
    testing::Values(
        MalformedCase{"Empty", {}}, MalformedCase{"ShortCount", {0, 0, 1}},
        MalformedCase{"CountWithoutElements", {0, 0, 0, 1}}, MalformedCase{"PartialTag", {0, 0, 0, 1, 0, 0}},
        MalformedCase{"PartialLength", {0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}},
        MalformedCase{"ValueOneByteShort", Truncated(FileOf(1, {Tlv(3, "label")}), 1)},
        MalformedCase{"LengthRunsFarPastTheEnd", FileOf(1, {{3, BytesOf(std::string("abc")), 0xFFFFFFFF}})},
        MalformedCase{"LengthOneMoreThanLeft", FileOf(1, {{17, BytesOf(std::string("abc")), 4}})},
        MalformedCase{"CountLargerThanElements", FileOf(2, {Tlv(3, "label")})},
        MalformedCase{"HugeCount", FileOf(0xFFFFFFFF, {Tlv(3, "label"), Tlv(17, "value")})},
        MalformedCase{"SecondElementBroken", Truncated(FileOf(2, {Tlv(3, "label"), Tlv(17, "value")}), 2)},
        MalformedCase{"SkippedTagRunsPastTheEnd", FileOf(1, {{5, BytesOf(std::string("ab")), 3}})}),
    [](const testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

// Every proper prefix of a well-formed file is refused; in the sanitizer
// build each is decoded from a block of exactly its size.
TEST(DecodeDataFile, EveryTruncationIsRefused) {
    // The file has 4 + 13 + 8 + 11 + 13 = 49 bytes. Prefixes of 17 and 25 bytes end exactly
    // between two elements, so there only the count of 4 tells that something is missing.
    Bytes file = FileOf(4, {Tlv(3, "label"), Tlv(16, ""), Tlv(18, "oid"), Tlv(17, "value")});
    for (size_t length = 0; length < file.size(); length++) {
        DATA_OBJECT_DESC *description = nullptr;
        EXPECT_CKR(CKR_DATA_INVALID, Decode(Bytes(file.begin(), file.begin() + length), &description))
            << "prefix of " << length << " bytes";
        EXPECT_EQ(description, nullptr);
    }
    DescriptionHolder held;
    // The whole file decodes, so the refusals above come from the cut and not from a fault in the
    // file itself.
    EXPECT_CKR(CKR_OK, Decode(file, &held.description));
    ExpectNoLeaks();
}

TEST(DecodeDataFile, RefusesNullArguments) {
    DATA_OBJECT_DESC *description = nullptr;
    EXPECT_CKR(CKR_ARGUMENTS_BAD, DecodeDataFile(nullptr, 4, &description));
    CK_BYTE file[4] = {0, 0, 0, 0};
    EXPECT_CKR(CKR_ARGUMENTS_BAD, DecodeDataFile(file, sizeof(file), nullptr));
    // A null pointer with size 0 counts as an empty file, which is invalid data, while a null
    // pointer with a size is a bad argument.
    EXPECT_CKR(CKR_DATA_INVALID, DecodeDataFile(nullptr, 0, &description));
    EXPECT_EQ(description, nullptr);
    // Freeing null must do nothing; DescriptionHolder relies on this when a decoding has failed.
    FreeDataObjectDesc(nullptr);
}

// Each allocation of the decode fails in turn: CKR_HOST_MEMORY, no
// description, nothing leaked. A value is never silently dropped.
TEST(DecodeDataFile, AnyFailedAllocationGivesNoDescription) {
    AllocationFailureGuard guard;
    Bytes file =
        FileOf(5, {Tlv(3, "label"), Tlv(16, "app"), Tlv(3, "label again"), Tlv(18, "oid"), Tlv(17, "value")});
    unsigned long failures = 0;
    // Round k lets the k-th allocation fail. The loop ends at the first k beyond the allocations
    // the decoder makes, when the decoding succeeds.
    for (unsigned long k = 1;; k++) {
        DATA_OBJECT_DESC *description = reinterpret_cast<DATA_OBJECT_DESC *>(0x1);
        FailAllocationAfter(k);
        CK_RV rv = Decode(file, &description);
        // Switched off at once, because in the successful round the failure has not been used up
        // and would hit a later allocation.
        FailAllocationAfter(0);
        if (rv == CKR_OK) {
            EXPECT_EQ(Plain(*description).label, BytesOf(std::string("label again")));
            FreeDataObjectDesc(description);
            break;
        }
        failures++;
        EXPECT_CKR(CKR_HOST_MEMORY, rv) << "allocation " << k;
        EXPECT_EQ(description, reinterpret_cast<DATA_OBJECT_DESC *>(0x1)) << "allocation " << k;
        // Ends the test should the decoding fail in each round, as the loop has no other limit.
        ASSERT_LT(k, 100u);
    }
    // One description and five elements make six, so rounds 1 to 6 fail and round 7 succeeds. The
    // label that is replaced later counts as well, since it gets a block of its own before the
    // second label is read.
    EXPECT_EQ(failures, 6u) << "the description and one block per stored element";
    ExpectNoLeaks();
}

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
    const char *name;
    Values values;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Goes through the bytes twice, from values to file to values and back to a file, so a value that
// is changed in either direction shows up.
TEST_P(RoundTrip, DecodingAnEncodedFileGivesTheValuesBack) {
    const Values &v = GetParam().values;
    EncodedHolder encoded;
    ASSERT_CKR(CKR_OK, Encode(v, encoded));
    DescriptionHolder held;
    ASSERT_CKR(CKR_OK, Decode(encoded.Contents(), &held.description));
    Decoded d = Plain(*held.description);
    EXPECT_EQ(d.label, BytesOf(v.label));
    EXPECT_EQ(d.application, BytesOf(v.application));
    EXPECT_EQ(d.objectId, BytesOf(v.objectId));
    EXPECT_EQ(d.value, BytesOf(v.value));

    // Encoding the decoded values again gives the same bytes.
    EncodedHolder again;
    // The pointers go straight from the description to the encoder: absent values are null with
    // length 0 there, which is the form the encoder takes for absent.
    ASSERT_CKR(CKR_OK, EncodeDataFile(held.description->label, held.description->labelLen,
                                      held.description->application, held.description->applicationLen,
                                      held.description->objectId, held.description->objectIdLen,
                                      held.description->value, held.description->valueLen, &again.bytes,
                                      &again.size));
    EXPECT_EQ(again.Contents(), encoded.Contents());
}

std::string AllByteValues() {
    std::string bytes;
    // The first byte is zero, so code that treated the value as a C string would find it empty.
    for (int i = 0; i < 256; i++) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// The strings with explicit lengths need them: without the 9, std::string would stop at the zero
// byte and keep only "with". 70000 is 0x11170, so its length does not fit 16 bits and uses three
// bytes of the length field.
INSTANTIATE_TEST_SUITE_P(
    Table, RoundTrip,
    testing::Values(
        RoundTripCase{"Nothing", Values{}}, RoundTripCase{"LabelOnly", Values{"label", "", "", ""}},
        RoundTripCase{"ApplicationOnly", Values{"", "application", "", ""}},
        RoundTripCase{"ObjectIdOnly", Values{"", "", std::string("\x06\x03\x2a\x03\x04", 5), ""}},
        RoundTripCase{"ValueOfEveryByte", Values{"", "", "", AllByteValues()}},
        RoundTripCase{"AllFourWithA70000ByteValue", Values{"a", "b", "c", std::string(70000, 'z')}},
        RoundTripCase{"LabelWithAZeroByte", Values{std::string("with\0zero", 9), "app", "oid", "v"}}),
    [](const testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------- the identity of a written file

const DATA_FILE_IDENTITY kIdentity = {
    {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
    0x01020304,
    0xA7,
    {0xFE, 0xED, 0xFA, 0xCE, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
     13,   14,   15,   16,   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28}};

// Follows the same rule for empty strings as Encode, so both encodings of the same values can be
// compared byte for byte.
CK_RV EncodeIdentified(const Values &v, EncodedHolder &out) {
    auto pointer = [](const std::string &s) -> const void * { return s.empty() ? nullptr : s.data(); };
    return EncodeIdentifiedDataFile(kIdentity, pointer(v.label), v.label.size(), pointer(v.application),
                                    v.application.size(), pointer(v.objectId), v.objectId.size(),
                                    pointer(v.value), v.value.size(), &out.bytes, &out.size);
}

// The identity comes first, counted with the values; the rest of the file
// is what the plain encoding writes; decoding gives values and identity.
TEST(IdentifiedDataFile, CarriesTheIdentityFirstAndReadsBack) {
    // The application is left empty, so three values are written; with the identity the count
    // becomes 4.
    const Values v{"label", "", "oid", "value"};
    EncodedHolder identified, plain;
    ASSERT_CKR(CKR_OK, EncodeIdentified(v, identified));
    ASSERT_CKR(CKR_OK, Encode(v, plain));
    Bytes file = identified.Contents(), legacy = plain.Contents();
    const size_t identitySize = kDataFileTagWidth + kDataFileLengthWidth + kDataFileIdentitySize;
    // The checks below use offsets and iterators that hold only if the file has this size, so a
    // mismatch has to stop the test.
    ASSERT_EQ(file.size(), legacy.size() + identitySize);
    EXPECT_EQ(GetBigEndian(file.data(), 4), GetBigEndian(legacy.data(), 4) + 1) << "the count includes it";
    // The identity's tag stands at byte 4, right behind the count, and its length at byte 8, so
    // the identity's own bytes begin at 12.
    EXPECT_EQ(GetBigEndian(file.data() + 4, 4), kDataFileIdentityTag);
    EXPECT_EQ(GetBigEndian(file.data() + 8, 4), kDataFileIdentitySize);
    // The counts differ by one, so both files are compared from behind the count, and in the
    // identified file from behind the identity too.
    EXPECT_EQ(Bytes(file.begin() + 4 + identitySize, file.end()), Bytes(legacy.begin() + 4, legacy.end()));

    DescriptionHolder held;
    ASSERT_CKR(CKR_OK, Decode(file, &held.description));
    EXPECT_EQ(held.description->hasIdentity, CK_TRUE);
    // The identity is compared field by field, because a memcmp of the whole struct would also
    // compare padding, whose content is not defined.
    EXPECT_EQ(0, memcmp(held.description->identity.id, kIdentity.id, sizeof kIdentity.id));
    EXPECT_EQ(held.description->identity.generation, kIdentity.generation);
    EXPECT_EQ(held.description->identity.replacedNumber, kIdentity.replacedNumber);
    EXPECT_EQ(0, memcmp(held.description->identity.replacedDigest, kIdentity.replacedDigest,
                        sizeof kIdentity.replacedDigest));
    Decoded d = Plain(*held.description);
    EXPECT_EQ(d.label, BytesOf(v.label));
    EXPECT_TRUE(d.applicationNull);
    EXPECT_EQ(d.objectId, BytesOf(v.objectId));
    EXPECT_EQ(d.value, BytesOf(v.value));

    DescriptionHolder plainHeld;
    ASSERT_CKR(CKR_OK, Decode(legacy, &plainHeld.description));
    // A file without an identity must still decode; the flag is what tells callers that the
    // identity fields hold nothing to use.
    EXPECT_EQ(plainHeld.description->hasIdentity, CK_FALSE);
}

// Whatever byte of an identified file is damaged from the identity's length
// on, the file is refused: it never reads as an object with wrong values.
// (A damaged tag makes the identity an element of another kind, which the
// reader steps over; that is what readers of the plain format do too.)
TEST(IdentifiedDataFile, AnyDamagedByteIsRefused) {
    EncodedHolder encoded;
    ASSERT_CKR(CKR_OK, EncodeIdentified(Values{"label", "app", "oid", "value bytes"}, encoded));
    const Bytes file = encoded.Contents();
    // This is byte 8: the count takes bytes 0 to 3 and the identity's tag 4 to 7, and neither is
    // altered in this test.
    const size_t lengthField = kDataFileCountWidth + kDataFileTagWidth;
    for (size_t at = lengthField; at < file.size(); at++) {
        Bytes damaged = file;
        // Flipping a bit is sure to change the byte, whereas writing a fixed value could leave
        // some bytes as they were. One bit is also the smallest damage there can be.
        damaged[at] ^= 0x01;
        DATA_OBJECT_DESC *description = nullptr;
        EXPECT_CKR(CKR_DATA_INVALID, Decode(damaged, &description)) << "byte " << at << " changed";
        EXPECT_EQ(description, nullptr);
    }
    ExpectNoLeaks();
}

// The writers fill a new file (zeros) from behind the count on, then write
// the count. Wherever that stops, what the file holds is never an object:
// a count still zero with more bytes behind it is a file not finished.
TEST(IdentifiedDataFile, AWriteStoppedAnywhereIsNoObject) {
    for (bool identified : {true, false}) {
        EncodedHolder encoded;
        const Values v{"label", "app", "oid", "value bytes"};
        ASSERT_CKR(CKR_OK, identified ? EncodeIdentified(v, encoded) : Encode(v, encoded));
        const Bytes file = encoded.Contents();
        for (size_t written = 0; written < file.size(); written++) {
            // The partial file has its full size from the start and is zero wherever nothing was
            // written yet, so its size cannot show that the write was cut short. The count stays
            // zero throughout.
            Bytes partial(file.size(), 0);
            std::copy(file.begin() + kDataFileCountWidth, file.begin() + kDataFileCountWidth + written,
                      partial.begin() + kDataFileCountWidth);
            DATA_OBJECT_DESC *description = nullptr;
            EXPECT_CKR(CKR_DATA_INVALID, Decode(partial, &description))
                << written << " bytes behind the count written, identity " << identified;
            EXPECT_EQ(description, nullptr);
            // At this point everything behind the count has been copied and only the count itself
            // is absent. Another round would copy from past the end of the file, because the
            // loop's own condition allows for more rounds than there are bytes behind the count.
            if (written + kDataFileCountWidth == file.size()) break;
        }
    }
    // Five bytes is the shortest file with something behind a zero count, so the range begins
    // right above the valid four-byte file.
    for (size_t length = 5; length <= 80; length++) {
        DATA_OBJECT_DESC *description = nullptr;
        EXPECT_CKR(CKR_DATA_INVALID, Decode(Bytes(length, 0), &description)) << length << " zero bytes";
    }
    // The four zero bytes of an empty data object, as other programs write
    // it, are still one.
    DescriptionHolder held;
    // The parentheses matter: Bytes(4, 0) is four zero bytes, while Bytes{4, 0} would be the two
    // bytes 4 and 0.
    EXPECT_CKR(CKR_OK, Decode(Bytes(4, 0), &held.description));
    ExpectNoLeaks();
}
