// Unit tests of attribute lists (objects/attribute_list.h).
#include "objects/attribute_list.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "unit_support.h"

using unit_support::AllocationFailureGuard;
using unit_support::Bytes;
using unit_support::BytesOf;
using unit_support::ExpectNoLeaks;
using unit_support::PendingFailureUnused;

namespace {

// A stored entry as plain data, for comparing a list before and after a call.
struct EntryCopy {
    CK_ATTRIBUTE_TYPE type;
    // Kept as an address for comparison and not read through. If a call swaps a block for a new
    // one holding the same bytes, the two copies still differ.
    const void *block;
    // The bytes are copied when the snapshot is taken, so a later overwrite inside the same block
    // shows up as a difference too.
    Bytes value;
    bool operator==(const EntryCopy &) const = default;
};

// State of a whole list at one moment. Two copies are equal when the array address, the number and
// order of entries, and each entry's type, block address and bytes are equal, which is how the
// failure tests prove that a list was left exactly as it was.
struct ListCopy {
    // Catches an array that was reallocated even though its entries kept their blocks and bytes.
    const CK_ATTRIBUTE *array;
    std::vector<EntryCopy> entries;
    bool operator==(const ListCopy &) const = default;
};

// The count has no field of its own: the number of copied entries stands for it. The snapshot owns
// its bytes but not the blocks, so it may outlive a change to the list, and the addresses in it
// are good for comparison only.
ListCopy Snapshot(const ATTRIBUTE_LIST &list) {
    ListCopy copy{list.attributes, {}};
    for (CK_ULONG i = 0; i < list.count; i++) {
        const CK_ATTRIBUTE &entry = list.attributes[i];
        copy.entries.push_back({entry.type, entry.pValue, BytesOf(entry.pValue, entry.ulValueLen)});
    }
    return copy;
}

// A list released when the test ends.
struct ScopedList {
    // Starting empty lets the destructor run even when a test ends before anything was copied in,
    // since releasing an empty list does nothing.
    ATTRIBUTE_LIST list{nullptr, 0};
    ScopedList() = default;
    // A copy would hold the same array and blocks, and both destructors would release them.
    ScopedList(const ScopedList &) = delete;
    ScopedList &operator=(const ScopedList &) = delete;
    ~ScopedList() { FreeAttributeList(&list); }
};

// An attribute pointing at `text`, which must outlive it (a temporary string
// is refused at compile time; literals have static storage).
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const std::string &text) {
    // CK_ATTRIBUTE has a non-const value pointer even for input, hence the cast. The length leaves
    // out the terminating zero, so a label of nine characters is stored as nine bytes.
    return {type, const_cast<char *>(text.data()), text.size()};
}
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, std::string &&text) = delete;
// Without this overload a literal would become a temporary std::string and select the deleted
// overload above, so calls such as Attribute(CKA_LABEL, "xy") would not compile.
CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const char *literal) {
    return {type, const_cast<char *>(literal), strlen(literal)};
}

// Copies a template into `scoped`, failing the test when the copy fails.
void CopyInto(ScopedList &scoped, std::vector<CK_ATTRIBUTE> entries) {
    // The vector is taken by value and is gone when this returns. That is fine because the list
    // holds blocks of its own, but the values the entries point at must last until the call is
    // done.
    ASSERT_CKR(CKR_OK, CopyAttributeList(entries.data(), entries.size(), &scoped.list));
}

// Reads the first entry of the type through FindTemplateAttribute. An absent type and an empty
// stored value both give empty Bytes, so a test that must tell them apart has to look at the entry
// or its length instead.
Bytes StoredValue(const ATTRIBUTE_LIST &list, CK_ATTRIBUTE_TYPE type) {
    CK_VOID_PTR value = nullptr;
    CK_ULONG length = 0;
    if (FindTemplateAttribute(type, list.attributes, list.count, &value, &length) != CKR_OK) return {};
    return BytesOf(value, length);
}

// Attributes made from these strings borrow their storage, so they are namespace constants that
// outlast the tests. The two labels are both nine bytes long and differ only at the end, so a
// mix-up shows in the bytes and not in the length.
const std::string kLabel = "label one";
const std::string kSecondLabel = "label two";
const std::string kId = "0123456789";

// ---------------------------------------------------------------- copying

TEST(CopyAttributeList, EmptyTemplateGivesEmptyListThatCanGrow) {
    ScopedList scoped;
    scoped.list = {reinterpret_cast<CK_ATTRIBUTE *>(0x1), 7};  // overwritten on success
    ASSERT_CKR(CKR_OK, CopyAttributeList(nullptr, 0, &scoped.list));
    EXPECT_EQ(scoped.list.count, 0u);
    EXPECT_EQ(scoped.list.attributes, nullptr);
    CK_ATTRIBUTE label = Attribute(CKA_LABEL, kLabel);
    // Appending to a list whose array is null must make the first array, a path that the other
    // append tests reach only with a start of 0.
    ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &label));
    ASSERT_EQ(scoped.list.count, 1u);
    EXPECT_EQ(StoredValue(scoped.list, CKA_LABEL), BytesOf(kLabel));
}

TEST(CopyAttributeList, CopiesEveryEntryInOrderIntoBlocksOfItsOwn) {
    // Local copies of the constants, because the test changes the source text after the copy.
    std::string label = kLabel;
    std::string secondLabel = kSecondLabel;
    CK_BBOOL token = CK_TRUE;
    std::vector<CK_ATTRIBUTE> entries = {Attribute(CKA_LABEL, label),
                                         {CKA_TOKEN, &token, 1},
                                         Attribute(CKA_LABEL, secondLabel),
                                         {CKA_ID, nullptr, 0}};
    ScopedList scoped;
    CopyInto(scoped, entries);
    ASSERT_EQ(scoped.list.count, entries.size());
    // Compared by position: a lookup by type would find the first of the two CKA_LABEL entries
    // twice and miss a wrong second one.
    for (size_t i = 0; i < entries.size(); i++) {
        const CK_ATTRIBUTE &stored = scoped.list.attributes[i];
        EXPECT_EQ(stored.type, entries[i].type);
        EXPECT_EQ(BytesOf(stored.pValue, stored.ulValueLen),
                  BytesOf(entries[i].pValue, entries[i].ulValueLen));
        EXPECT_NE(stored.pValue, nullptr) << "an empty value has a block of its own";
        EXPECT_NE(stored.pValue, entries[i].pValue);
    }
    // Changing the caller's template afterwards does not reach the list.
    label[0] = 'X';
    token = CK_FALSE;
    EXPECT_EQ(StoredValue(scoped.list, CKA_LABEL), BytesOf(kLabel));
    EXPECT_EQ(GetBoolAttribute(&scoped.list, CKA_TOKEN), 1);
}

TEST(CopyAttributeList, RefusesNullValueWithLengthBeforeAllocatingAnything) {
    AllocationFailureGuard guard;
    std::vector<CK_ATTRIBUTE> entries = {Attribute(CKA_LABEL, kLabel), {CKA_ID, nullptr, 4}};
    ATTRIBUTE_LIST list{nullptr, 0};
    // The valid label comes before the bad ID. A copy that checked entries while copying them
    // would allocate for the label first and use up the armed failure, so a failure still pending
    // shows that all entries were checked beforehand.
    FailAllocationAfter(1);
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, CopyAttributeList(entries.data(), entries.size(), &list));
    EXPECT_TRUE(PendingFailureUnused()) << "the refusal allocated a block";
    EXPECT_EQ(list.attributes, nullptr);
    EXPECT_EQ(list.count, 0u);
}

TEST(CopyAttributeList, RefusesNullArguments) {
    ATTRIBUTE_LIST list{nullptr, 0};
    // A null template is refused only together with a count: null with count 0 is the valid empty
    // template tested above.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, CopyAttributeList(nullptr, 2, &list));
    CK_ATTRIBUTE label = Attribute(CKA_LABEL, kLabel);
    EXPECT_CKR(CKR_ARGUMENTS_BAD, CopyAttributeList(&label, 1, nullptr));
    EXPECT_EQ(list.attributes, nullptr);
}

// Each allocation of the copy fails in turn: the result is CKR_HOST_MEMORY,
// the output is untouched and nothing made so far survives.
TEST(CopyAttributeList, AnyFailedAllocationLeavesNothingBehind) {
    AllocationFailureGuard guard;
    CK_BBOOL token = CK_TRUE;
    std::vector<CK_ATTRIBUTE> entries = {Attribute(CKA_LABEL, kLabel),
                                         {CKA_TOKEN, &token, 1},
                                         {CKA_APPLICATION, nullptr, 0},
                                         Attribute(CKA_ID, kId)};
    unsigned long failures = 0;
    // The loop has no fixed end; it stops at the first k larger than the number of allocations
    // made. With four entries the copy allocates five times, so k = 1 to 5 fail and k = 6
    // succeeds.
    for (unsigned long k = 1;; k++) {
        // A marker that must come back unchanged from a failed call. The address is not real
        // memory, so a copy that read or released the old output on failure would crash here.
        ATTRIBUTE_LIST untouched{reinterpret_cast<CK_ATTRIBUTE *>(0x10), 99};
        FailAllocationAfter(k);
        CK_RV rv = CopyAttributeList(entries.data(), entries.size(), &untouched);
        // Disarmed before anything else runs: on the successful round the failure is still pending
        // and would otherwise hit a later allocation.
        FailAllocationAfter(0);
        if (rv == CKR_OK) {
            EXPECT_EQ(untouched.count, entries.size());
            // Despite its name the variable now holds a real list, and it is a plain
            // ATTRIBUTE_LIST without ScopedList, so it has to be released by hand.
            FreeAttributeList(&untouched);
            break;
        }
        failures++;
        EXPECT_CKR(CKR_HOST_MEMORY, rv) << "allocation " << k;
        EXPECT_EQ(untouched.attributes, reinterpret_cast<CK_ATTRIBUTE *>(0x10)) << "allocation " << k;
        EXPECT_EQ(untouched.count, 99u) << "allocation " << k;
        // Ends the test if the copy keeps failing whatever k is, which would otherwise loop
        // forever.
        ASSERT_LT(k, 100u);
    }
    // One array plus four value blocks gives 5. The empty CKA_APPLICATION value counts as well,
    // since it too gets a block.
    EXPECT_EQ(failures, 1 + entries.size()) << "one array and one block per entry";
    ExpectNoLeaks();
}

TEST(FreeAttributeList, AcceptsNullAndEmptyAndLeavesTheListEmpty) {
    FreeAttributeList(nullptr);
    ATTRIBUTE_LIST empty{nullptr, 0};
    FreeAttributeList(&empty);
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel)});
    // Released by hand so that the reset fields can be checked. The destructor will release the
    // list once more, which works because the array pointer is null and the count 0 by then.
    FreeAttributeList(&scoped.list);
    EXPECT_EQ(scoped.list.attributes, nullptr);
    EXPECT_EQ(scoped.list.count, 0u);
    FreeAttributeList(&scoped.list);  // a second release is harmless
    ExpectNoLeaks();
}

// ---------------------------------------------------------------- finding

TEST(FindTemplateAttribute, PointsIntoTheSearchedTemplateAtTheFirstEntry) {
    std::vector<CK_ATTRIBUTE> entries = {Attribute(CKA_ID, kId), Attribute(CKA_LABEL, kLabel),
                                         Attribute(CKA_LABEL, kSecondLabel)};
    CK_VOID_PTR value = nullptr;
    CK_ULONG length = 0;
    ASSERT_CKR(CKR_OK, FindTemplateAttribute(CKA_LABEL, entries.data(), entries.size(), &value, &length));
    // Compared as an address: the result points into the caller's template and is not a copy, so
    // it is valid only as long as the template's values are. The ID before it and the second label
    // after it show that the first entry of the wanted type was chosen.
    EXPECT_EQ(value, entries[1].pValue);
    EXPECT_EQ(length, kLabel.size());

    // The address of a local serves as a recognizable non-null marker. A failed search must leave
    // both outputs alone, so callers can rely on the values they set before the call.
    CK_VOID_PTR untouchedValue = &length;
    CK_ULONG untouchedLength = 77;
    EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, FindTemplateAttribute(CKA_VALUE, entries.data(), entries.size(),
                                                                 &untouchedValue, &untouchedLength));
    EXPECT_EQ(untouchedValue, &length);
    EXPECT_EQ(untouchedLength, 77u);
    // A null template counts as empty whatever its count says, so the 3 must not lead to a read
    // through the null pointer.
    EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID,
               FindTemplateAttribute(CKA_LABEL, nullptr, 3, &untouchedValue, &untouchedLength));
    EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID,
               FindTemplateAttribute(CKA_ID, entries.data(), 0, &untouchedValue, &untouchedLength))
        << "the count bounds the search";
}

// ---------------------------------------------------------------- reading one

struct ReadCase {
    const char *name;
    CK_ATTRIBUTE_TYPE type;
    bool nullBuffer;
    // The length the request claims, not the size of the real buffer, which is 32 bytes in all
    // rows.
    CK_ULONG bufferLength;
    CK_RV expectedRv;
    CK_ULONG expectedLength;
    std::string expectedBytes;  // the start of the buffer after the call
};

class GetAttributeCases : public testing::TestWithParam<ReadCase> {};

TEST_P(GetAttributeCases, FollowsTheCryptokiLengthRules) {
    const ReadCase &c = GetParam();
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_ID, kId), {CKA_APPLICATION, nullptr, 0}});
    // '#' does not occur in the stored values, so any byte that is still '#' was not written.
    std::string buffer(32, '#');
    CK_ATTRIBUTE request{c.type, c.nullBuffer ? nullptr : buffer.data(), c.bufferLength};
    EXPECT_CKR(c.expectedRv, GetAttribute(&scoped.list, &request));
    // Checked for failing rows too: a refused request comes back with the unavailable marker as
    // its length, not with the length it was given.
    EXPECT_EQ(request.ulValueLen, c.expectedLength);
    EXPECT_EQ(buffer.substr(0, c.expectedBytes.size()), c.expectedBytes);
}

// The stored ID has 10 bytes. A buffer of 9 is refused and stays all '#', so there is no partial
// copy; a buffer of 10 gets the ID, and the '#' expected as the eleventh byte shows that nothing
// is written past the value. HugeLengthIsNotTooSmall claims nearly the largest CK_ULONG for the
// 32-byte buffer, so the copy must go by the stored length and must not treat the claim as
// negative. GoogleTest needs the row names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, GetAttributeCases,
    testing::Values(ReadCase{"Absent", CKA_LABEL, false, 32, CKR_ATTRIBUTE_TYPE_INVALID,
                             CK_UNAVAILABLE_INFORMATION, "################################"},
                    ReadCase{"LengthQuery", CKA_ID, true, 0, CKR_OK, 10, ""},
                    ReadCase{"LengthQueryIgnoresGivenLength", CKA_ID, true, 3, CKR_OK, 10, ""},
                    ReadCase{"TooSmallLeavesBufferUntouched", CKA_ID, false, 9, CKR_BUFFER_TOO_SMALL,
                             CK_UNAVAILABLE_INFORMATION, "##########"},
                    ReadCase{"ExactBuffer", CKA_ID, false, 10, CKR_OK, 10, kId + "#"},
                    ReadCase{"LargerBufferIsShortened", CKA_ID, false, 32, CKR_OK, 10, kId + "#"},
                    ReadCase{"HugeLengthIsNotTooSmall", CKA_ID, false, CK_UNAVAILABLE_INFORMATION - 1, CKR_OK,
                             10, kId},
                    ReadCase{"EmptyValueIntoEmptyBuffer", CKA_APPLICATION, false, 0, CKR_OK, 0, "#"},
                    ReadCase{"EmptyValueLengthQuery", CKA_APPLICATION, true, 5, CKR_OK, 0, ""},
                    ReadCase{"EmptyValueIntoLargerBuffer", CKA_APPLICATION, false, 8, CKR_OK, 0, "#"}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST(GetAttribute, ReadsTheFirstOfRepeatedEntriesAndAcceptsNullList) {
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel), Attribute(CKA_LABEL, kSecondLabel)});
    char buffer[32];
    CK_ATTRIBUTE request{CKA_LABEL, buffer, sizeof(buffer)};
    ASSERT_CKR(CKR_OK, GetAttribute(&scoped.list, &request));
    EXPECT_EQ(std::string(buffer, request.ulValueLen), kLabel);

    // The successful call above shortened this to 9, so the full buffer size has to be set again
    // before the request is reused.
    request.ulValueLen = sizeof(buffer);
    // A null list reads like a list without the attribute, whereas a null request is an argument
    // error, as there is nowhere to put the answer.
    EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, GetAttribute(nullptr, &request));
    EXPECT_EQ(request.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_CKR(CKR_ARGUMENTS_BAD, GetAttribute(&scoped.list, nullptr));
}

// ---------------------------------------------------------------- reading a template

// One entry of a GetAttributeValues request and what it must come back as.
struct ValueRequest {
    CK_ATTRIBUTE_TYPE type;
    bool nullBuffer;
    CK_ULONG bufferLength;
    CK_ULONG expectedLength;
    Bytes expectedBytes;  // compared when the expected length is not the unavailable marker
};

struct TemplateCase {
    const char *name;
    // The class is passed beside the list and not stored in it. It decides which attributes are
    // fixed, withheld or ordinary, so the same stored object can answer differently from row to
    // row.
    CK_OBJECT_CLASS objectClass;
    std::vector<ValueRequest> requests;
    CK_RV expectedRv;
};

const Bytes kTrue = {CK_TRUE};
const Bytes kFalse = {CK_FALSE};
// The length that marks an entry without an answer, whether it was absent, withheld or given too
// small a buffer. Only the return value of the call tells these reasons apart.
constexpr CK_ULONG kNoValue = CK_UNAVAILABLE_INFORMATION;

class GetAttributeValuesCases : public testing::TestWithParam<TemplateCase> {};

// The object stores CKA_SENSITIVE false, CKA_TRUSTED and CKA_EXTRACTABLE
// true, a private exponent, a value, an ID, and no CKA_LABEL, CKA_TOKEN or
// CKA_MODIFIABLE.
TEST_P(GetAttributeValuesCases, AnswersEveryEntryWithItsOwnOutcome) {
    const TemplateCase &c = GetParam();
    CK_BBOOL no = CK_FALSE;
    CK_BBOOL yes = CK_TRUE;
    ScopedList scoped;
    CopyInto(scoped, {{CKA_SENSITIVE, &no, 1},
                      {CKA_TRUSTED, &yes, 1},
                      {CKA_EXTRACTABLE, &yes, 1},
                      Attribute(CKA_PRIVATE_EXPONENT, "secret exponent"),
                      Attribute(CKA_VALUE, "stored value"),
                      Attribute(CKA_ID, kId)});
    // All buffers are made before the requests take pointers to them; adding buffers inside the
    // loop could move them. The fill byte 0xA5 makes a write to a refused entry visible.
    std::vector<Bytes> buffers(c.requests.size(), Bytes(64, 0xA5));
    std::vector<CK_ATTRIBUTE> request;
    for (size_t i = 0; i < c.requests.size(); i++) {
        const ValueRequest &r = c.requests[i];
        request.push_back({r.type, r.nullBuffer ? nullptr : buffers[i].data(), r.bufferLength});
    }
    // One call handles the whole template. The checks below look at each entry separately, because
    // a failure in one must not keep the others from being answered.
    EXPECT_CKR(c.expectedRv, GetAttributeValues(&scoped.list, c.objectClass, request.data(), request.size()));
    for (size_t i = 0; i < c.requests.size(); i++) {
        const ValueRequest &r = c.requests[i];
        EXPECT_EQ(request[i].ulValueLen, r.expectedLength) << "entry " << i;
        // A length query has no buffer, so its length is the whole answer.
        if (r.nullBuffer) continue;
        if (r.expectedLength == kNoValue) {
            EXPECT_EQ(buffers[i], Bytes(64, 0xA5)) << "entry " << i << " buffer was written";
        } else {
            EXPECT_EQ(Bytes(buffers[i].begin(), buffers[i].begin() + r.expectedLength), r.expectedBytes)
                << "entry " << i;
        }
    }
}

// The rows fix three rules. Fixed readings beat stored values: CKA_TRUSTED is stored true but
// reads false, and a secret key reads as sensitive and not extractable despite the opposite stored
// flags. Private key components are withheld even when the object does not hold them, such as
// CKA_PRIME_1. When entries fail for different reasons, CKR_ATTRIBUTE_SENSITIVE wins even over an
// absent entry that comes earlier, and an absent entry ahead of one with too small a buffer gives
// CKR_ATTRIBUTE_TYPE_INVALID.
INSTANTIATE_TEST_SUITE_P(
    Table, GetAttributeValuesCases,
    testing::Values(
        TemplateCase{"TrustedIsAlwaysFalseTheKeyFlagsOfDataAsStored",
                     CKO_DATA,
                     {{CKA_SENSITIVE, false, 4, 1, kFalse},
                      {CKA_TRUSTED, false, 1, 1, kFalse},
                      {CKA_EXTRACTABLE, false, 8, 1, kTrue}},
                     CKR_OK},
        TemplateCase{"TrustedIsAlwaysFalseInCertificates",
                     CKO_CERTIFICATE,
                     {{CKA_TRUSTED, false, 1, 1, kFalse}},
                     CKR_OK},
        TemplateCase{"PrivateKeyFlagsAsStored",
                     CKO_PRIVATE_KEY,
                     {{CKA_SENSITIVE, false, 1, 1, kFalse},
                      {CKA_EXTRACTABLE, false, 1, 1, kTrue},
                      {CKA_TRUSTED, false, 1, 1, kFalse}},
                     CKR_OK},
        TemplateCase{"SecretKeyFlagsOverrideStoredValues",
                     CKO_SECRET_KEY,
                     {{CKA_SENSITIVE, false, 1, 1, kTrue}, {CKA_EXTRACTABLE, false, 1, 1, kFalse}},
                     CKR_OK},
        TemplateCase{"FixedReadingLengthQueryAndEmptyBuffer",
                     CKO_DATA,
                     {{CKA_TRUSTED, true, 0, 1, {}}, {CKA_TRUSTED, false, 0, kNoValue, {}}},
                     CKR_BUFFER_TOO_SMALL},
        TemplateCase{"PrivateComponentsAreNeverRevealed",
                     CKO_PRIVATE_KEY,
                     {{CKA_PRIVATE_EXPONENT, false, 64, kNoValue, {}},
                      {CKA_PRIVATE_EXPONENT, true, 0, kNoValue, {}},
                      {CKA_PRIME_1, false, 64, kNoValue, {}},
                      {CKA_PRIME_2, false, 64, kNoValue, {}},
                      {CKA_EXPONENT_1, false, 64, kNoValue, {}},
                      {CKA_EXPONENT_2, false, 64, kNoValue, {}},
                      {CKA_COEFFICIENT, false, 64, kNoValue, {}}},
                     CKR_ATTRIBUTE_SENSITIVE},
        TemplateCase{"PrivateComponentsOutsidePrivateKeysAreNoAttributes",
                     CKO_PUBLIC_KEY,
                     {{CKA_PRIVATE_EXPONENT, false, 64, kNoValue, {}}},
                     CKR_ATTRIBUTE_TYPE_INVALID},
        TemplateCase{"SensitiveComesFirstAndEveryOtherEntryIsAnswered",
                     CKO_PRIVATE_KEY,
                     {{CKA_LABEL, false, 64, kNoValue, {}},
                      {CKA_PRIVATE_EXPONENT, false, 64, kNoValue, {}},
                      {CKA_ID, false, 3, kNoValue, {}},
                      {CKA_ID, false, 64, 10, BytesOf(kId)},
                      {CKA_EXTRACTABLE, false, 1, 1, kTrue}},
                     CKR_ATTRIBUTE_SENSITIVE},
        TemplateCase{"SecretKeyValueIsWithheld",
                     CKO_SECRET_KEY,
                     {{CKA_VALUE, false, 64, kNoValue, {}}, {CKA_VALUE, true, 0, kNoValue, {}}},
                     CKR_ATTRIBUTE_SENSITIVE},
        TemplateCase{"DataObjectValueIsOrdinary",
                     CKO_DATA,
                     {{CKA_VALUE, false, 64, 12, BytesOf(std::string("stored value"))}},
                     CKR_OK},
        TemplateCase{"CertificateValueIsOrdinary", CKO_CERTIFICATE, {{CKA_VALUE, true, 0, 12, {}}}, CKR_OK},
        TemplateCase{"AbsentAndTooSmallBothMarkedTypeInvalidWins",
                     CKO_DATA,
                     {{CKA_LABEL, false, 64, kNoValue, {}}, {CKA_ID, false, 3, kNoValue, {}}},
                     CKR_ATTRIBUTE_TYPE_INVALID},
        TemplateCase{"EntriesAfterAFailureAreStillAnswered",
                     CKO_DATA,
                     {{CKA_LABEL, false, 64, kNoValue, {}},
                      {CKA_ID, false, 64, 10, BytesOf(kId)},
                      {CKA_SENSITIVE, false, 1, 1, kFalse}},
                     CKR_ATTRIBUTE_TYPE_INVALID},
        TemplateCase{"TooSmallAlone",
                     CKO_DATA,
                     {{CKA_ID, false, 9, kNoValue, {}}, {CKA_ID, false, 10, 10, BytesOf(kId)}},
                     CKR_BUFFER_TOO_SMALL},
        TemplateCase{"AbsentStorageFlagsReadAsDefaults",
                     CKO_DATA,
                     {{CKA_TOKEN, false, 1, 1, kFalse},
                      {CKA_MODIFIABLE, false, 16, 1, kTrue},
                      {CKA_TOKEN, true, 0, 1, {}},
                      {CKA_MODIFIABLE, true, 7, 1, {}}},
                     CKR_OK},
        TemplateCase{"AbsentStorageFlagIntoEmptyBuffer",
                     CKO_DATA,
                     {{CKA_TOKEN, false, 0, kNoValue, {}}, {CKA_MODIFIABLE, false, 0, kNoValue, {}}},
                     CKR_BUFFER_TOO_SMALL},
        TemplateCase{"EmptyTemplate", CKO_DATA, {}, CKR_OK}),
    [](const testing::TestParamInfo<TemplateCase> &info) { return std::string(info.param.name); });

// An object that holds none of the key flags: the keys whose values the
// module never reveals read as sensitive and not extractable; every other
// class has no such attributes. CKA_TRUSTED is false for every class.
TEST(GetAttributeValues, AbsentKeyFlagsByClass) {
    const struct {
        CK_OBJECT_CLASS objectClass;
        CK_RV expectedRv;
        CK_ULONG expectedLength;
    } classes[] = {
        {CKO_DATA, CKR_ATTRIBUTE_TYPE_INVALID, kNoValue},
        {CKO_CERTIFICATE, CKR_ATTRIBUTE_TYPE_INVALID, kNoValue},
        {CKO_PUBLIC_KEY, CKR_ATTRIBUTE_TYPE_INVALID, kNoValue},
        {CKO_PRIVATE_KEY, CKR_OK, 1},
        {CKO_SECRET_KEY, CKR_OK, 1},
    };
    ScopedList scoped;
    // A label alone, so all three flags asked for below are absent and their answers depend on the
    // class.
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel)});
    for (const auto &c : classes) {
        // Adds the class to any failure message from the loop body, which would otherwise not say
        // which row failed.
        SCOPED_TRACE(testing::Message() << "class 0x" << std::hex << c.objectClass);
        // 0x55 is neither CK_TRUE nor CK_FALSE, so an untouched byte differs from both possible
        // answers.
        CK_BBOOL sensitive = 0x55, extractable = 0x55, trusted = 0x55;
        std::vector<CK_ATTRIBUTE> request = {
            {CKA_SENSITIVE, &sensitive, 1}, {CKA_EXTRACTABLE, &extractable, 1}, {CKA_TRUSTED, &trusted, 1}};
        EXPECT_CKR(c.expectedRv,
                   GetAttributeValues(&scoped.list, c.objectClass, request.data(), request.size()));
        EXPECT_EQ(request[0].ulValueLen, c.expectedLength);
        EXPECT_EQ(request[1].ulValueLen, c.expectedLength);
        // CKA_TRUSTED is the last entry and is answered even for the classes where the two before
        // it fail, so the walk does not stop at the first failure.
        EXPECT_EQ(request[2].ulValueLen, 1u);
        EXPECT_EQ(trusted, CK_FALSE);
        if (c.expectedRv == CKR_OK) {
            EXPECT_EQ(sensitive, CK_TRUE);
            EXPECT_EQ(extractable, CK_FALSE);
        } else {
            EXPECT_EQ(sensitive, 0x55);
            EXPECT_EQ(extractable, 0x55);
        }
    }
}

TEST(GetAttributeValues, StoredStorageFlagsAreReturnedAsStored) {
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    ScopedList scoped;
    // Both flags are stored as the opposite of their defaults, which are false for CKA_TOKEN and
    // true for CKA_MODIFIABLE. A default returned by mistake would therefore fail the checks.
    CopyInto(scoped, {{CKA_TOKEN, &yes, 1}, {CKA_MODIFIABLE, &no, 1}, Attribute(CKA_LABEL, "xy")});
    CK_BBOOL token = 0x55;
    CK_BBOOL modifiable = 0x55;
    // One byte for the two-byte label "xy", which makes the first entry fail with
    // CKR_BUFFER_TOO_SMALL.
    char label[1];
    std::vector<CK_ATTRIBUTE> request = {
        {CKA_LABEL, label, sizeof(label)}, {CKA_TOKEN, &token, 1}, {CKA_MODIFIABLE, &modifiable, 1}};
    // The first entry fails; the stored flags are still read as stored.
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL,
               GetAttributeValues(&scoped.list, CKO_DATA, request.data(), request.size()));
    EXPECT_EQ(token, CK_TRUE);
    EXPECT_EQ(modifiable, CK_FALSE);
    EXPECT_CKR(CKR_ARGUMENTS_BAD, GetAttributeValues(&scoped.list, CKO_DATA, nullptr, 1));
}

// ---------------------------------------------------------------- booleans

struct BoolCase {
    const char *name;
    bool present;
    Bytes stored;
    // The three answers of GetBoolAttribute: 1 for true, 0 for any other stored value, -1 when the
    // attribute is absent. A caller that uses the result directly as a condition would take -1 for
    // true.
    int expected;
};

class GetBoolAttributeCases : public testing::TestWithParam<BoolCase> {};

TEST_P(GetBoolAttributeCases, OnlyASingleByteOneIsTrue) {
    const BoolCase &c = GetParam();
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel)});
    if (c.present) {
        // In the Empty row data() may be null. SetAttribute accepts that here because CKA_PRIVATE
        // is not in the list yet and gets appended; as a replacement, a null value would be
        // refused.
        CK_ATTRIBUTE stored{CKA_PRIVATE, const_cast<uint8_t *>(c.stored.data()), c.stored.size()};
        ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &stored));
    }
    EXPECT_EQ(GetBoolAttribute(&scoped.list, CKA_PRIVATE), c.expected);
    // Only the answer 1 makes an object private, so an absent CKA_PRIVATE and a malformed one both
    // read as not private.
    EXPECT_EQ(IsPrivateObject(&scoped.list), c.expected == 1);
}

// The two-byte rows show that the length counts as well: {1, 0} would pass for true if only the
// first byte were read, yet the answer is 0. The values 2 and 0xFF show that non-zero is not
// enough.
INSTANTIATE_TEST_SUITE_P(Table, GetBoolAttributeCases,
                         testing::Values(BoolCase{"Absent", false, {}, -1}, BoolCase{"One", true, {1}, 1},
                                         BoolCase{"Zero", true, {0}, 0}, BoolCase{"Two", true, {2}, 0},
                                         BoolCase{"AllOnes", true, {0xFF}, 0},
                                         BoolCase{"TwoBytesStartingWithOne", true, {1, 0}, 0},
                                         BoolCase{"TwoBytesEndingWithOne", true, {0, 1}, 0},
                                         BoolCase{"Empty", true, {}, 0}),
                         [](const testing::TestParamInfo<BoolCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(GetBoolAttribute, NullListIsAbsent) {
    EXPECT_EQ(GetBoolAttribute(nullptr, CKA_PRIVATE), -1);
    EXPECT_FALSE(IsPrivateObject(nullptr));
}

// ---------------------------------------------------------------- setting

TEST(SetAttribute, AppendsAbsentTypesAtTheEndInOrder) {
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel)});
    CK_ATTRIBUTE id = Attribute(CKA_ID, kId);
    // Null with length 0 is a valid empty value when it is appended. The next test shows the same
    // pair refused when the type is already in the list.
    CK_ATTRIBUTE empty{CKA_APPLICATION, nullptr, 0};
    ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &id));
    ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &empty));
    ASSERT_CKR(CKR_OK, SetBoolAttribute(&scoped.list, CKA_TOKEN, CK_TRUE));
    ASSERT_EQ(scoped.list.count, 4u);
    EXPECT_EQ(scoped.list.attributes[0].type, CKA_LABEL);
    EXPECT_EQ(scoped.list.attributes[1].type, CKA_ID);
    EXPECT_EQ(scoped.list.attributes[2].type, CKA_APPLICATION);
    EXPECT_EQ(scoped.list.attributes[3].type, CKA_TOKEN);
    EXPECT_EQ(StoredValue(scoped.list, CKA_ID), BytesOf(kId));
    EXPECT_NE(scoped.list.attributes[2].pValue, nullptr) << "an empty value has a block of its own";
    EXPECT_EQ(scoped.list.attributes[2].ulValueLen, 0u);
    EXPECT_EQ(StoredValue(scoped.list, CKA_TOKEN), kTrue);
}

TEST(SetAttribute, RefusesNullValuesAndLeavesTheListUnchanged) {
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel)});
    ListCopy before = Snapshot(scoped.list);
    // Length 0 does not excuse a null value in a replacement. To empty a stored value, pass a
    // non-null pointer with length 0, as the self-replacement test below does.
    CK_ATTRIBUTE replaceEmpty{CKA_LABEL, nullptr, 0};
    CK_ATTRIBUTE replaceSized{CKA_LABEL, nullptr, 4};
    CK_ATTRIBUTE appendSized{CKA_ID, nullptr, 4};
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, SetAttribute(&scoped.list, &replaceEmpty));
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, SetAttribute(&scoped.list, &replaceSized));
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, SetAttribute(&scoped.list, &appendSized));
    EXPECT_EQ(Snapshot(scoped.list), before);
    // replaceSized is itself invalid, so this also shows that the null list is reported ahead of
    // the bad value.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, SetAttribute(nullptr, &replaceSized));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, SetAttribute(&scoped.list, nullptr));
}

TEST(SetAttribute, ShorterValueReusesItsBlockLongerValueGetsANewOne) {
    AllocationFailureGuard guard;
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_ID, "0123456789"), Attribute(CKA_LABEL, kLabel)});
    // Remembered so that the shorter value can be shown to land in this same block.
    const void *tenByteBlock = scoped.list.attributes[0].pValue;

    // Four bytes: no allocation at all, so a failing allocator does not matter.
    CK_ATTRIBUTE four = Attribute(CKA_ID, "abcd");
    FailAllocationAfter(1);
    ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &four));
    EXPECT_TRUE(PendingFailureUnused());
    EXPECT_EQ(scoped.list.attributes[0].pValue, tenByteBlock);
    EXPECT_EQ(StoredValue(scoped.list, CKA_ID), BytesOf(std::string("abcd")));

    // Twenty bytes: longer than the stored four, so a new block is needed;
    // without memory the stored value stays as it was.
    std::string twenty(20, 'z');
    CK_ATTRIBUTE longer = Attribute(CKA_ID, twenty);
    // Taken before the failure is armed, so that the snapshot's own work cannot get in its way.
    ListCopy before = Snapshot(scoped.list);
    FailAllocationAfter(1);
    EXPECT_CKR(CKR_HOST_MEMORY, SetAttribute(&scoped.list, &longer));
    FailAllocationAfter(0);
    EXPECT_EQ(Snapshot(scoped.list), before);
    // The same request succeeds once memory is available, so the failed attempt left the list
    // usable.
    ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &longer));
    EXPECT_EQ(StoredValue(scoped.list, CKA_ID), BytesOf(twenty));
    EXPECT_EQ(scoped.list.count, 2u);
    EXPECT_EQ(scoped.list.attributes[0].type, CKA_ID) << "a replaced value keeps its place";
    ExpectNoLeaks();
}

TEST(SetAttribute, ReplacingWithItsOwnStoredValueKeepsTheBytes) {
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel)});
    // Its value pointer is the list's own block, so source and destination are the same memory.
    // Releasing or clearing the block before the bytes are read would lose the label.
    CK_ATTRIBUTE self = scoped.list.attributes[0];
    ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &self));
    EXPECT_EQ(StoredValue(scoped.list, CKA_LABEL), BytesOf(kLabel));
    // An empty replacement reuses the block and stores length 0.
    CK_ATTRIBUTE empty{CKA_LABEL, self.pValue, 0};
    ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &empty));
    EXPECT_EQ(scoped.list.attributes[0].ulValueLen, 0u);
    // A length query tells an empty value from an absent one: it must answer CKR_OK with length 0,
    // where StoredValue would return empty Bytes in both cases.
    CK_ATTRIBUTE query{CKA_LABEL, nullptr, 0};
    ASSERT_CKR(CKR_OK, GetAttribute(&scoped.list, &query));
    EXPECT_EQ(query.ulValueLen, 0u);
}

TEST(SetAttribute, RepeatedTypeChangesOnlyTheFirstEntry) {
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel), Attribute(CKA_LABEL, kSecondLabel)});
    // At 31 bytes this does not fit the nine-byte block of either label, so the first entry needs
    // a new block while the second must stay as it is.
    CK_ATTRIBUTE third = Attribute(CKA_LABEL, "a third label, longer than both");
    ASSERT_CKR(CKR_OK, SetAttribute(&scoped.list, &third));
    ASSERT_EQ(scoped.list.count, 2u);
    EXPECT_EQ(StoredValue(scoped.list, CKA_LABEL), BytesOf(std::string("a third label, longer than both")));
    // Read by index, since a lookup by type stops at the first entry.
    EXPECT_EQ(BytesOf(scoped.list.attributes[1].pValue, scoped.list.attributes[1].ulValueLen),
              BytesOf(kSecondLabel));
    CK_ATTRIBUTE second = Attribute(CKA_LABEL, kSecondLabel);
    // The wanted label equals the second entry exactly, yet the answer is 1 (no match), because
    // the comparison goes by the first entry of the type.
    EXPECT_EQ(MatchAttribute(&scoped.list, &second), 1) << "the second entry is never seen";
}

// Each allocation of an append fails in turn, into an empty and a non-empty
// list: CKR_HOST_MEMORY, the list exactly as it was (same array, same blocks,
// same bytes) and nothing leaked.
TEST(SetAttribute, AnyFailedAllocationOfAnAppendLeavesTheListAsItWas) {
    AllocationFailureGuard guard;
    // A start of 0 makes the first array from nothing; a start of 2 grows an array whose entries
    // must survive a failure.
    for (size_t start : {0u, 2u}) {
        ScopedList scoped;
        std::vector<CK_ATTRIBUTE> initial = {Attribute(CKA_LABEL, kLabel), Attribute(CKA_ID, kId)};
        CopyInto(scoped, std::vector<CK_ATTRIBUTE>(initial.begin(), initial.begin() + start));
        CK_ATTRIBUTE value = Attribute(CKA_VALUE, "appended value");
        unsigned long failures = 0;
        for (unsigned long k = 1;; k++) {
            // A fresh snapshot for each k, taken before the failure is armed. If a failed round
            // did change the list, the next round is then judged by its own effect.
            ListCopy before = Snapshot(scoped.list);
            FailAllocationAfter(k);
            CK_RV rv = SetAttribute(&scoped.list, &value);
            FailAllocationAfter(0);
            if (rv == CKR_OK) break;
            failures++;
            EXPECT_CKR(CKR_HOST_MEMORY, rv) << "allocation " << k;
            EXPECT_EQ(Snapshot(scoped.list), before) << "allocation " << k;
            ASSERT_LT(k, 100u);
        }
        // k = 1 and k = 2 fail and k = 3 succeeds, for both starting sizes. Because either of the
        // two allocations can fail, the list may be changed only after both have worked.
        EXPECT_EQ(failures, 2u) << "the value block and the grown array";
        ASSERT_EQ(scoped.list.count, start + 1);
        EXPECT_EQ(StoredValue(scoped.list, CKA_VALUE), BytesOf(std::string("appended value")));
        EXPECT_EQ(scoped.list.attributes[start].type, CKA_VALUE);
    }
    ExpectNoLeaks();
}

TEST(SetAttribute, AnyFailedAllocationOfSetBoolLeavesTheListAsItWas) {
    AllocationFailureGuard guard;
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel)});
    for (unsigned long k = 1;; k++) {
        ListCopy before = Snapshot(scoped.list);
        FailAllocationAfter(k);
        CK_RV rv = SetBoolAttribute(&scoped.list, CKA_PRIVATE, CK_TRUE);
        FailAllocationAfter(0);
        // Leaves the loop with CKA_PRIVATE stored as true, which the replacement below relies on
        // to find an existing one-byte block.
        if (rv == CKR_OK) break;
        EXPECT_CKR(CKR_HOST_MEMORY, rv);
        EXPECT_EQ(Snapshot(scoped.list), before);
        ASSERT_LT(k, 100u);
    }
    EXPECT_TRUE(IsPrivateObject(&scoped.list));
    // Replacing the one-byte value needs no allocation.
    FailAllocationAfter(1);
    EXPECT_CKR(CKR_OK, SetBoolAttribute(&scoped.list, CKA_PRIVATE, CK_FALSE));
    EXPECT_TRUE(PendingFailureUnused());
    EXPECT_EQ(GetBoolAttribute(&scoped.list, CKA_PRIVATE), 0);
    ExpectNoLeaks();
}

// ---------------------------------------------------------------- matching

struct MatchCase {
    const char *name;
    CK_ATTRIBUTE_TYPE type;
    Bytes value;
    // 0 means a match and 1 a mismatch, as with memcmp, so the result must not be read as a truth
    // value. The third answer, -1 for no memory, has a test of its own below.
    int expected;
};

class MatchAttributeCases : public testing::TestWithParam<MatchCase> {};

// The in-memory bytes of a CK_ULONG cut or zero-filled to the given width, to imitate a class
// stored with another word size. CKO_DATA is 0, so the four-byte and eight-byte forms are all
// zeros and differ in length alone.
Bytes ClassBytes(CK_ULONG value, size_t width) {
    Bytes bytes(width, 0);
    // Bounded by the smaller of the two sizes: a width of 4 must not overrun the vector, and a
    // width of 8 must not read past a four-byte CK_ULONG.
    memcpy(bytes.data(), &value, width < sizeof(value) ? width : sizeof(value));
    return bytes;
}

// The list holds a four-byte CKA_CLASS, a label, an empty application and no
// CKA_SENSITIVE.
TEST_P(MatchAttributeCases, ComparesLengthAndBytesOfTheFirstEntry) {
    const MatchCase &c = GetParam();
    Bytes fourByteClass = ClassBytes(CKO_DATA, 4);
    ScopedList scoped;
    CopyInto(
        scoped,
        {{CKA_CLASS, fourByteClass.data(), 4}, Attribute(CKA_LABEL, kLabel), {CKA_APPLICATION, nullptr, 0}});
    CK_ATTRIBUTE wanted{c.type, c.value.empty() ? nullptr : const_cast<uint8_t *>(c.value.data()),
                        c.value.size()};
    EXPECT_EQ(MatchAttribute(&scoped.list, &wanted), c.expected);
    // A template with one entry must give the same answer as matching that entry directly.
    EXPECT_EQ(MatchTemplate(&scoped.list, &wanted, 1), c.expected);
}

// Matching needs equal length and equal bytes, so a prefix, a longer value and a class of another
// width all give 1. The last row shows that matching looks at stored entries only: an absent
// CKA_SENSITIVE does not match true, although GetAttributeValues would report it as true for a
// secret or private key.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchAttributeCases,
    testing::Values(MatchCase{"SameBytes", CKA_LABEL, BytesOf(kLabel), 0},
                    MatchCase{"DifferentBytes", CKA_LABEL, BytesOf(std::string("label onE")), 1},
                    MatchCase{"Prefix", CKA_LABEL, BytesOf(std::string("label")), 1},
                    MatchCase{"Longer", CKA_LABEL, BytesOf(kLabel + "!"), 1},
                    MatchCase{"Absent", CKA_ID, BytesOf(kId), 1},
                    MatchCase{"BothEmpty", CKA_APPLICATION, {}, 0},
                    MatchCase{"EmptyAgainstValue", CKA_LABEL, {}, 1},
                    MatchCase{"ValueAgainstEmpty", CKA_APPLICATION, {0}, 1},
                    MatchCase{"FourByteClass", CKA_CLASS, ClassBytes(CKO_DATA, 4), 0},
                    MatchCase{"EightByteClassAgainstFourByteClass", CKA_CLASS, ClassBytes(CKO_DATA, 8), 1},
                    MatchCase{"FixedReadingsTakeNoPart", CKA_SENSITIVE, kTrue, 1}),
    [](const testing::TestParamInfo<MatchCase> &info) { return std::string(info.param.name); });

TEST(MatchTemplate, EmptyTemplateMatchesAndAllEntriesMustMatch) {
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel), Attribute(CKA_ID, kId)});
    EXPECT_EQ(MatchTemplate(&scoped.list, nullptr, 0), 0);
    // In the reverse of the stored order, to show that the order of entries plays no part.
    std::vector<CK_ATTRIBUTE> both = {Attribute(CKA_ID, kId), Attribute(CKA_LABEL, kLabel)};
    EXPECT_EQ(MatchTemplate(&scoped.list, both.data(), both.size()), 0);
    std::vector<CK_ATTRIBUTE> secondWrong = {Attribute(CKA_ID, kId), Attribute(CKA_LABEL, "other")};
    EXPECT_EQ(MatchTemplate(&scoped.list, secondWrong.data(), secondWrong.size()), 1);
    // A null template that claims entries gives 1, no match, and not an error; only with count 0
    // does null match everything.
    EXPECT_EQ(MatchTemplate(&scoped.list, nullptr, 2), 1);
    ATTRIBUTE_LIST empty{nullptr, 0};
    EXPECT_EQ(MatchTemplate(&empty, both.data(), both.size()), 1);
    EXPECT_EQ(MatchTemplate(&empty, nullptr, 0), 0);
}

TEST(MatchTemplate, NoMemoryForTheComparisonAnswersMinusOneAndStops) {
    AllocationFailureGuard guard;
    ScopedList scoped;
    CopyInto(scoped, {Attribute(CKA_LABEL, kLabel), Attribute(CKA_ID, kId)});
    CK_ATTRIBUTE label = Attribute(CKA_LABEL, kLabel);
    FailAllocationAfter(1);
    // Comparing a value that is present takes an allocation. Running out of memory gives -1, which
    // must stay distinct from 1 so that a caller does not mistake it for a plain mismatch.
    EXPECT_EQ(MatchAttribute(&scoped.list, &label), -1);
    FailAllocationAfter(0);

    // The second entry's comparison runs out of memory.
    std::vector<CK_ATTRIBUTE> both = {Attribute(CKA_LABEL, kLabel), Attribute(CKA_ID, kId)};
    // The label's comparison uses the first allocation and matches; the second allocation, for the
    // ID, fails. The match found earlier does not hide the failure.
    FailAllocationAfter(2);
    EXPECT_EQ(MatchTemplate(&scoped.list, both.data(), both.size()), -1);
    FailAllocationAfter(0);

    // A mismatch found without allocating ends the walk before the entry
    // whose comparison would have run out of memory.
    std::vector<CK_ATTRIBUTE> absentFirst = {Attribute(CKA_VALUE, "x"), Attribute(CKA_LABEL, kLabel)};
    FailAllocationAfter(1);
    // CKA_VALUE is absent, which is decided without comparing bytes. The answer is therefore 1 and
    // not -1, and the armed failure is still pending because the label after it was not reached.
    EXPECT_EQ(MatchTemplate(&scoped.list, absentFirst.data(), absentFirst.size()), 1);
    EXPECT_TRUE(PendingFailureUnused());
    ExpectNoLeaks();
}

}  // namespace
