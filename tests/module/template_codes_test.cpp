// What the object calls answer for the templates they are given: a type
// named twice, a type that is not the object's, a required attribute
// missing, a key type the module cannot use; what C_GetAttributeValue
// answers for secret values; and the sizes C_GetObjectSize gives. Every case
// runs on TokenTest's token in a read-write session with the user logged
// in, and a refused call leaves the store, the data files and the token's
// containers as they were.
#include <cstring>
#include <string>
#include <vector>

#include "token_writer_fixture.h"

namespace {

// The result is the value's own bytes in the host's order and width, as Cryptoki passes a
// CK_ULONG. With eight-byte little-endian longs Ulong(1024) is 00 04 followed by six zero bytes,
// so the string must be measured with size() and not as a C string.
std::string Ulong(CK_ULONG value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// One byte long, the size of a CK_BBOOL; the count of 1 also keeps CK_FALSE, a zero byte, as a
// string of length one instead of an empty one.
std::string Flag(bool value) {
    return std::string(1, value ? CK_TRUE : CK_FALSE);
}

// Owns the bytes that a CK_ATTRIBUTE only points to. A value written as a plain literal has no
// closing zero: {CKA_LABEL, "memory"} is six bytes long.
struct ATTRIBUTE_VALUE {
    CK_ATTRIBUTE_TYPE type;
    std::string value;
};
using TEMPLATE = std::vector<ATTRIBUTE_VALUE>;

// The entries returned point into the strings of `values`, which must therefore outlive them and
// stay unchanged: adding to the vector or assigning a string can move the bytes. Order and
// repeated types are kept, since the cases depend on both. The parameter is not const because
// pValue is a pointer to writable memory.
std::vector<CK_ATTRIBUTE> Attributes(TEMPLATE &values) {
    std::vector<CK_ATTRIBUTE> attributes;
    // Must be a reference: with a copy, each pValue would point into a loop variable that is gone
    // on the next round.
    for (ATTRIBUTE_VALUE &entry : values)
        attributes.push_back({entry.type, entry.value.data(), entry.value.size()});
    return attributes;
}

// A type no version of Cryptoki names, and a vendor-defined one the module
// does not know.
constexpr CK_ATTRIBUTE_TYPE kUnknownType = 0x7FFFUL;
// The vendor bit is 0x80000000, so this type is 0x80001234, inside the range Cryptoki leaves to
// vendors.
constexpr CK_ATTRIBUTE_TYPE kUnknownVendorType = CKA_VENDOR_DEFINED | 0x1234UL;
// The e-mail address NSS gives a certificate it stores.
constexpr CK_ATTRIBUTE_TYPE kNssEmail = 0xCE534352UL;

// These entries are set up at run time in the order they stand here, and the templates below copy
// them, so each must stay above the templates that use it.
const ATTRIBUTE_VALUE kData = {CKA_CLASS, Ulong(CKO_DATA)};
const ATTRIBUTE_VALUE kCertificate = {CKA_CLASS, Ulong(CKO_CERTIFICATE)};
const ATTRIBUTE_VALUE kX509 = {CKA_CERTIFICATE_TYPE, Ulong(CKC_X_509)};
const ATTRIBUTE_VALUE kPublicKey = {CKA_CLASS, Ulong(CKO_PUBLIC_KEY)};
const ATTRIBUTE_VALUE kPrivateKey = {CKA_CLASS, Ulong(CKO_PRIVATE_KEY)};
const ATTRIBUTE_VALUE kSecretKey = {CKA_CLASS, Ulong(CKO_SECRET_KEY)};
const ATTRIBUTE_VALUE kRsa = {CKA_KEY_TYPE, Ulong(CKK_RSA)};
const ATTRIBUTE_VALUE kEc = {CKA_KEY_TYPE, Ulong(CKK_EC)};
const ATTRIBUTE_VALUE kSm1 = {CKA_KEY_TYPE, Ulong(CKK_SM1)};
const ATTRIBUTE_VALUE kOnToken = {CKA_TOKEN, Flag(true)};
const ATTRIBUTE_VALUE kInMemory = {CKA_TOKEN, Flag(false)};
// Sixteen bytes, the length of an SM1 key, so that a case refused with this value is not refused
// for its length.
const ATTRIBUTE_VALUE kSm1Value = {CKA_VALUE, std::string(16, 'k')};
const ATTRIBUTE_VALUE kModulus = {CKA_MODULUS, std::string("\xC1\x02\x03", 3)};
// The length is given because the middle byte is zero: without it the string would end after the
// first byte and the exponent would be 1 instead of 65537.
const ATTRIBUTE_VALUE kExponent = {CKA_PUBLIC_EXPONENT, std::string("\x01\x00\x01", 3)};
const ATTRIBUTE_VALUE kModulusBits = {CKA_MODULUS_BITS, Ulong(1024)};

// Appends and never replaces, which is how the cases get a type named twice: kMemoryData with
// {CKA_LABEL, "again"} has five entries, two of them labels. `base` is a copy, so the shared
// constants stay as they are.
TEMPLATE With(TEMPLATE base, const TEMPLATE &more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The call a case makes: C_CreateObject with `first`; C_SetAttributeValue
// with `second` on an object created with `first`; C_GenerateKeyPair (RSA)
// with `first` for the public key and `second` for the private key.
enum CALL { CREATE, CHANGE, GENERATE };

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. `second` stays empty for CREATE. `expected` also picks the checks: CKR_OK asks for
// handles, any other code for an unchanged token.
struct TEMPLATE_CASE {
    const char *name;
    CALL call;
    TEMPLATE first;
    TEMPLATE second;
    CK_RV expected;
};

// Differs from kTokenData in CKA_TOKEN and the label alone, so the same mistake can be tried on an
// object kept in memory and on one written to the token.
const TEMPLATE kMemoryData = {kData, kInMemory, {CKA_LABEL, "memory"}, {CKA_VALUE, "stored"}};
const TEMPLATE kTokenData = {kData, kOnToken, {CKA_LABEL, "on token"}, {CKA_VALUE, "stored"}};
// The three-byte modulus is enough here, because the cases only create the key and try to change
// it; nothing is encrypted or verified with it.
const TEMPLATE kMemoryRsaKey = {kPublicKey, kRsa, kInMemory, kModulus, kExponent};
// Names neither class nor key type, and no exponent; GenerateAsClientsDo gives all three, so both
// the short and the full form of a key pair template are sent.
const TEMPLATE kGeneratedPublic = {kModulusBits, {CKA_LABEL, "made"}};
const TEMPLATE kGeneratedPrivate = {kOnToken, {CKA_LABEL, "made"}};

// The CHANGE cases first create kMemoryData, kTokenData and kMemoryRsaKey and insist on CKR_OK. A
// CREATE case that adds one entry to such a template is therefore refused for that entry and not
// for its base. A new case belongs under the heading of the code it expects, with only one thing
// wrong in it.
std::vector<TEMPLATE_CASE> Cases() {
    // Some orders matter. ChangeATokenDataLabelTwice puts a value between its two labels, so
    // comparing neighbours would not find the repetition. ChangeTokenDataWithAVendorType puts a
    // good label before the bad type, so a module that applied entries as it read them would leave
    // "changed" behind, and the checks after the refusal would show it.
    return {
        // A type named twice.
        {"CreateWithALabelTwice",
         CREATE,
         With(kMemoryData, {{CKA_LABEL, "again"}}),
         {},
         CKR_TEMPLATE_INCONSISTENT},
        {"CreateTokenDataWithALabelTwice",
         CREATE,
         With(kTokenData, {{CKA_LABEL, "again"}}),
         {},
         CKR_TEMPLATE_INCONSISTENT},
        {"CreateWithTwoClasses", CREATE, With(kMemoryData, {kCertificate}), {}, CKR_TEMPLATE_INCONSISTENT},
        {"CreateWithTheSameLabelTwice",
         CREATE,
         With(kMemoryData, {{CKA_LABEL, "memory"}}),
         {},
         CKR_TEMPLATE_INCONSISTENT},
        {"ChangeALabelTwice",
         CHANGE,
         kMemoryData,
         {{CKA_LABEL, "a"}, {CKA_LABEL, "b"}},
         CKR_TEMPLATE_INCONSISTENT},
        {"ChangeATokenDataLabelTwice",
         CHANGE,
         kTokenData,
         {{CKA_LABEL, "a"}, {CKA_VALUE, "v"}, {CKA_LABEL, "b"}},
         CKR_TEMPLATE_INCONSISTENT},
        {"GenerateWithAPublicLabelTwice", GENERATE, With(kGeneratedPublic, {{CKA_LABEL, "again"}}),
         kGeneratedPrivate, CKR_TEMPLATE_INCONSISTENT},
        {"GenerateWithAPrivateFlagTwice", GENERATE, kGeneratedPublic,
         With(kGeneratedPrivate, {{CKA_SIGN, Flag(true)}, {CKA_SIGN, Flag(false)}}),
         CKR_TEMPLATE_INCONSISTENT},
        // A type that is not the object's.
        {"CreateDataWithAModulus", CREATE, With(kMemoryData, {kModulus}), {}, CKR_ATTRIBUTE_TYPE_INVALID},
        {"CreateTokenDataWithAModulus", CREATE, With(kTokenData, {kModulus}), {}, CKR_ATTRIBUTE_TYPE_INVALID},
        {"CreateDataWithAnUnknownType",
         CREATE,
         With(kMemoryData, {{kUnknownType, "x"}}),
         {},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"CreateDataWithAnUnknownVendorType",
         CREATE,
         With(kMemoryData, {{kUnknownVendorType, "x"}}),
         {},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"CreateCertificateWithSensitive",
         CREATE,
         {kCertificate, kX509, kInMemory, {CKA_VALUE, "der"}, {CKA_SENSITIVE, Flag(true)}},
         {},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"CreateRsaPublicKeyWithAnEcPoint",
         CREATE,
         With(kMemoryRsaKey, {{CKA_EC_POINT, "point"}}),
         {},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"CreatePublicKeyWithSign",
         CREATE,
         With(kMemoryRsaKey, {{CKA_SIGN, Flag(true)}}),
         {},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"CreateSm1KeyWithAModulus",
         CREATE,
         {kSecretKey, kSm1, kSm1Value, kModulus},
         {},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"ChangeDataWithAModulus", CHANGE, kMemoryData, {kModulus}, CKR_ATTRIBUTE_TYPE_INVALID},
        {"ChangeTokenDataWithAVendorType",
         CHANGE,
         kTokenData,
         {{CKA_LABEL, "changed"}, {kUnknownVendorType, "x"}},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"ChangePublicKeyWithSign",
         CHANGE,
         kMemoryRsaKey,
         {{CKA_SIGN, Flag(true)}},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"GenerateWithSignInThePublicTemplate", GENERATE, With(kGeneratedPublic, {{CKA_SIGN, Flag(true)}}),
         kGeneratedPrivate, CKR_ATTRIBUTE_TYPE_INVALID},
        {"GenerateWithAVendorTypeInThePrivateTemplate", GENERATE, kGeneratedPublic,
         With(kGeneratedPrivate, {{kUnknownVendorType, "x"}}), CKR_ATTRIBUTE_TYPE_INVALID},
        // A required attribute missing.
        {"CreateWithoutAClass", CREATE, {kInMemory, {CKA_LABEL, "no class"}}, {}, CKR_TEMPLATE_INCOMPLETE},
        {"CreateX509WithoutValue",
         CREATE,
         {kCertificate, kX509, kInMemory, {CKA_LABEL, "no value"}},
         {},
         CKR_TEMPLATE_INCOMPLETE},
        {"CreateTokenX509WithoutValue",
         CREATE,
         {kCertificate, kX509, kOnToken, {CKA_LABEL, "no value"}},
         {},
         CKR_TEMPLATE_INCOMPLETE},
        {"CreateCertificateWithoutType",
         CREATE,
         {kCertificate, kInMemory, {CKA_VALUE, "der"}},
         {},
         CKR_TEMPLATE_INCOMPLETE},
        {"CreateSm1KeyWithoutValue", CREATE, {kSecretKey, kSm1, kInMemory}, {}, CKR_TEMPLATE_INCOMPLETE},
        {"CreatePublicKeyWithoutKeyType",
         CREATE,
         {kPublicKey, kInMemory, kModulus, kExponent},
         {},
         CKR_TEMPLATE_INCOMPLETE},
        // Key types the module cannot use.
        {"CreateDesKey",
         CREATE,
         {kSecretKey, {CKA_KEY_TYPE, Ulong(CKK_DES)}, {CKA_VALUE, std::string(8, 'd')}},
         {},
         CKR_TEMPLATE_INCONSISTENT},
        {"CreateDes3Key",
         CREATE,
         {kSecretKey, {CKA_KEY_TYPE, Ulong(CKK_DES3)}, {CKA_VALUE, std::string(24, 'd')}},
         {},
         CKR_TEMPLATE_INCONSISTENT},
        {"CreateAesKey",
         CREATE,
         {kSecretKey,
          {CKA_KEY_TYPE, Ulong(CKK_AES)},
          {CKA_VALUE, std::string(16, 'a')},
          {CKA_ENCRYPT, Flag(true)}},
         {},
         CKR_TEMPLATE_INCONSISTENT},
        {"CreateGenericSecretKey",
         CREATE,
         {kSecretKey, {CKA_KEY_TYPE, Ulong(CKK_GENERIC_SECRET)}, {CKA_VALUE, std::string(32, 'g')}},
         {},
         CKR_TEMPLATE_INCONSISTENT},
        {"CreateDsaPublicKey",
         CREATE,
         {kPublicKey, {CKA_KEY_TYPE, Ulong(CKK_DSA)}, kInMemory},
         {},
         CKR_TEMPLATE_INCONSISTENT},
        {"GenerateWithADsaKeyType", GENERATE, kGeneratedPublic,
         With(kGeneratedPrivate, {{CKA_KEY_TYPE, Ulong(CKK_DSA)}}), CKR_TEMPLATE_INCONSISTENT},
        // What clients send is taken.
        {"CreateDataOfEveryDataAttribute",
         CREATE,
         {kData,
          kInMemory,
          {CKA_PRIVATE, Flag(false)},
          {CKA_MODIFIABLE, Flag(true)},
          {CKA_LABEL, "all"},
          {CKA_APPLICATION, "app"},
          {CKA_OBJECT_ID, std::string("\x06\x01\x2a", 3)},
          {CKA_VALUE, "value"}},
         {},
         CKR_OK},
        {"CreateX509AsClientsDo",
         CREATE,
         {kCertificate,
          kX509,
          kInMemory,
          {CKA_PRIVATE, Flag(false)},
          {CKA_MODIFIABLE, Flag(true)},
          {CKA_LABEL, "imported"},
          {CKA_ID, "id"},
          {CKA_SUBJECT, "subject"},
          {CKA_ISSUER, "issuer"},
          {CKA_SERIAL_NUMBER, "serial"},
          {CKA_VALUE, "der"},
          {CKA_TRUSTED, Flag(false)},
          {CKA_CERTIFICATE_CATEGORY, Ulong(0)},
          {kNssEmail, "user@example.org"}},
         {},
         CKR_OK},
        {"CreateRsaPublicKeyAsClientsDo",
         CREATE,
         With(kMemoryRsaKey, {{CKA_LABEL, "public"},
                              {CKA_ID, "id"},
                              {CKA_SUBJECT, "subject"},
                              {CKA_VERIFY, Flag(true)},
                              {CKA_ENCRYPT, Flag(true)},
                              {CKA_WRAP, Flag(false)},
                              {CKA_PRIVATE, Flag(false)},
                              {CKA_ALLOWED_MECHANISMS, Ulong(CKM_RSA_PKCS)}}),
         {},
         CKR_OK},
        {"CreateEcPublicKey",
         CREATE,
         {kPublicKey,
          kEc,
          kInMemory,
          {CKA_EC_PARAMS, "params"},
          {CKA_EC_POINT, "point"},
          {CKA_VERIFY, Flag(true)}},
         {},
         CKR_OK},
        {"CreateSm1KeyAsClientsDo",
         CREATE,
         {kSecretKey,
          kSm1,
          kSm1Value,
          kInMemory,
          {CKA_LABEL, "secret"},
          {CKA_ID, "id"},
          {CKA_ENCRYPT, Flag(true)},
          {CKA_DECRYPT, Flag(true)},
          {CKA_SENSITIVE, Flag(true)},
          {CKA_EXTRACTABLE, Flag(false)}},
         {},
         CKR_OK},
        {"ChangeDataLabelAndValue", CHANGE, kTokenData, {{CKA_LABEL, "a"}, {CKA_VALUE, "v"}}, CKR_OK},
        {"GenerateAsClientsDo",
         GENERATE,
         {kPublicKey,
          kRsa,
          kOnToken,
          kModulusBits,
          kExponent,
          {CKA_LABEL, "made"},
          {CKA_ID, "id"},
          {CKA_VERIFY, Flag(true)},
          {CKA_ENCRYPT, Flag(true)}},
         {kPrivateKey,
          kRsa,
          kOnToken,
          {CKA_PRIVATE, Flag(true)},
          {CKA_SENSITIVE, Flag(true)},
          {CKA_LABEL, "made"},
          {CKA_ID, "id"},
          {CKA_SIGN, Flag(true)},
          {CKA_DECRYPT, Flag(false)},
          {CKA_ALLOWED_MECHANISMS, Ulong(CKM_SHA256_RSA_PKCS)}},
         CKR_OK},
    };
}

class TemplateCodesTest : public TokenWriterTest {
protected:
    // The base class goes first because the login needs its session. Private objects are visible
    // only after the login, and State() and the private key lookups rely on that.
    void SetUp() override {
        TokenWriterTest::SetUp();
        LoginUser(session);
    }

    // What a refused call must leave as it was.
    struct TOKEN_STATE {
        // Handles in the order the search gives them; the comparison is of the order too, not only
        // of the set.
        std::vector<CK_OBJECT_HANDLE> objects;
        // Contents by file name, so a file that is added, removed, renamed or rewritten makes the
        // maps differ.
        std::map<std::string, std::string> dataFiles;
        std::string listing;
        // Compares the members in turn and must be kept in mind when one is added: the test below
        // compares them one by one and would not notice a new member.
        bool operator==(const TOKEN_STATE &) const = default;
    };
    // Takes three views of the token: the objects the session finds, the raw data files, and what
    // the softskf tool prints for DEV1. The last does not pass through the module, so it also
    // shows containers the module would not report.
    TOKEN_STATE State() { return {Find(session), RawDataFiles(), Softskf({"list", "DEV1"}).out}; }

    // `values` is taken by value so that callers can pass a braced list and Attributes still gets
    // writable strings; the copy lives until the call has returned, as the pointers in
    // `attributes` need.
    CK_RV Create(TEMPLATE values, CK_OBJECT_HANDLE *object) {
        std::vector<CK_ATTRIBUTE> attributes = Attributes(values);
        return p11->C_CreateObject(session, attributes.data(), attributes.size(), object);
    }
};

// Adds the parameter through WithParamInterface because the fixture already is a testing::Test;
// TestWithParam would bring in a second one. The TEST_F tests below use TemplateCodesTest directly
// and have no parameter.
class TemplateCaseTest : public TemplateCodesTest, public testing::WithParamInterface<TEMPLATE_CASE> {};

// Each case runs in four steps: make the object if the case changes one, record the state, make
// the one call under test, then check either the handles or that nothing moved.
TEST_P(TemplateCaseTest, AnswersItsCodeAndARefusalChangesNothing) {
    // A copy, because GetParam() gives a const reference and Attributes needs strings it can point
    // to for writing.
    TEMPLATE_CASE test = GetParam();
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    std::vector<std::string> valuesBefore;
    // The object is made before the state is recorded, so that its own creation does not count as
    // a change made by the refused call.
    if (test.call == CHANGE) {
        ASSERT_CKR(CKR_OK, Create(test.first, &object));
        // One value for each entry of `first`, in the same order; the last loop of the test pairs
        // them by index.
        for (const ATTRIBUTE_VALUE &entry : test.first)
            valuesBefore.push_back(Attribute(session, object, entry.type));
    }
    const TOKEN_STATE before = State();
    CK_RV rv = CKR_GENERAL_ERROR;
    // Set to the invalid handle so that a refused call that still writes a handle is noticed. A
    // CHANGE case leaves both as they are, which is why the check for a made object skips it.
    CK_OBJECT_HANDLE made = CK_INVALID_HANDLE, madePrivate = CK_INVALID_HANDLE;
    // Both arrays point into `test`, which lives to the end of the test. For a CREATE case
    // `second` is empty and is not used.
    std::vector<CK_ATTRIBUTE> first = Attributes(test.first), second = Attributes(test.second);
    if (test.call == CREATE) {
        rv = p11->C_CreateObject(session, first.data(), first.size(), &made);
    } else if (test.call == CHANGE) {
        rv = p11->C_SetAttributeValue(session, object, second.data(), second.size());
    } else {
        // The generator takes no parameter; the key's size comes from CKA_MODULUS_BITS in the
        // public template.
        CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        rv = p11->C_GenerateKeyPair(session, &generator, first.data(), first.size(), second.data(),
                                    second.size(), &made, &madePrivate);
    }
    // EXPECT and not ASSERT: after a wrong code the checks below still run and tell whether the
    // call changed anything.
    EXPECT_CKR(test.expected, rv);
    if (test.expected == CKR_OK) {
        if (test.call != CHANGE) {
            EXPECT_NE(made, CK_INVALID_HANDLE);
        }
        if (test.call == GENERATE) {
            EXPECT_NE(madePrivate, CK_INVALID_HANDLE);
        }
        // An accepted call is meant to change the token, so the comparison with `before` must not
        // be reached.
        return;
    }
    // Nothing made, written or changed: no object is found that was not
    // there, no data file or container is new or different.
    EXPECT_EQ(made, CK_INVALID_HANDLE);
    EXPECT_EQ(madePrivate, CK_INVALID_HANDLE);
    const TOKEN_STATE after = State();
    // Compared one member at a time, so that a failure tells which view of the token changed.
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(after.dataFiles, before.dataFiles);
    EXPECT_EQ(after.listing, before.listing);
    // State() holds handles and not values, so a half-applied change to a memory-only object would
    // show only here. For CREATE and GENERATE cases the list is empty and the loop does nothing.
    for (size_t i = 0; i < valuesBefore.size(); i++)
        EXPECT_EQ(Attribute(session, object, test.first[i].type), valuesBefore[i]) << "entry " << i;
}

// Without the name function the cases would be numbered, and a failure would have to be counted
// out in the table.
INSTANTIATE_TEST_SUITE_P(Cases, TemplateCaseTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TEMPLATE_CASE> &info) { return info.param.name; });

// One read of several attributes: each secret value is withheld with its
// length unavailable, every other entry of the same call is filled, and the
// call answers CKR_ATTRIBUTE_SENSITIVE. No key value reaches the trace.
TEST_F(TemplateCodesTest, SecretValuesAreSensitiveAndTheRestIsRead) {
    CK_OBJECT_HANDLE sm1Key = CK_INVALID_HANDLE, ecKey = CK_INVALID_HANDLE;
    // Four bytes repeated four times, sixteen in all, so even a part of the value printed in the
    // trace contains the sequence searched for at the end. There is no zero byte, so the literal
    // needs no length.
    const std::string sm1Value = "\x5A\xA5\x3C\xC3\x5A\xA5\x3C\xC3\x5A\xA5\x3C\xC3\x5A\xA5\x3C\xC3";
    const std::string ecValue = "\x6B\xB6\x4D\xD4\x6B\xB6\x4D\xD4";
    ASSERT_CKR(CKR_OK, Create({kSecretKey, kSm1, {CKA_VALUE, sm1Value}, {CKA_LABEL, "sm1"}}, &sm1Key));
    ASSERT_CKR(CKR_OK,
               Create({kPrivateKey, kEc, kInMemory, {CKA_VALUE, ecValue}, {CKA_LABEL, "ec"}}, &ecKey));
    CK_OBJECT_HANDLE rsaKey = Labelled(session, CKO_PRIVATE_KEY, "QZ_PKCS11_1");
    // `expected` is the code of the whole call, though only the entry for `secret` causes it; the
    // entry for `ordinary` must come back with `ordinaryValue` all the same.
    const struct {
        const char *what;
        CK_OBJECT_HANDLE object;
        CK_ATTRIBUTE_TYPE secret;
        CK_ATTRIBUTE_TYPE ordinary;
        std::string ordinaryValue;
        CK_RV expected;
    } reads[] = {
        {"an SM1 key's value", sm1Key, CKA_VALUE, CKA_LABEL, "sm1", CKR_ATTRIBUTE_SENSITIVE},
        {"an EC private key's value", ecKey, CKA_VALUE, CKA_LABEL, "ec", CKR_ATTRIBUTE_SENSITIVE},
        {"an RSA private exponent", rsaKey, CKA_PRIVATE_EXPONENT, CKA_LABEL, "QZ_PKCS11_1",
         CKR_ATTRIBUTE_SENSITIVE},
        {"an RSA prime", rsaKey, CKA_PRIME_1, CKA_KEY_TYPE, Ulong(CKK_RSA), CKR_ATTRIBUTE_SENSITIVE},
        // An RSA private key has no CKA_VALUE at all.
        {"an RSA private key's value", rsaKey, CKA_VALUE, CKA_LABEL, "QZ_PKCS11_1",
         CKR_ATTRIBUTE_TYPE_INVALID},
    };
    for (const auto &read : reads) {
        SCOPED_TRACE(read.what);
        // Far longer than the 16 and 8 byte values stored above, because a buffer that is too
        // small also makes the length unavailable and would hide whether the value was withheld
        // for being secret.
        CK_BYTE secret[512], ordinary[64];
        CK_OBJECT_CLASS objectClass = 0;
        // The secret stands between two readable attributes: a module that stopped at the first
        // refusal would leave the third length at 64, the size of the buffer, and fail the length
        // check.
        CK_ATTRIBUTE entries[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                  {read.secret, secret, sizeof secret},
                                  {read.ordinary, ordinary, sizeof ordinary}};
        EXPECT_CKR(read.expected, p11->C_GetAttributeValue(session, read.object, entries, 3));
        EXPECT_EQ(entries[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
        EXPECT_EQ(entries[0].ulValueLen, sizeof objectClass);
        // The variable starts at 0 and the objects read here are secret and private keys, whose
        // classes are not 0, so a value other than 0 shows that the entry was really filled.
        EXPECT_NE(objectClass, 0u);
        // Must be an ASSERT: the next line reads this many bytes from a 64-byte buffer, and an
        // unavailable length is the largest CK_ULONG.
        ASSERT_EQ(entries[2].ulValueLen, read.ordinaryValue.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(ordinary), entries[2].ulValueLen), read.ordinaryValue);
        // A length query answers the same.
        CK_ATTRIBUTE query = {read.secret, nullptr, 0};
        // With a null pointer Cryptoki normally gives the length needed; for a secret even the
        // length is withheld.
        EXPECT_CKR(read.expected, p11->C_GetAttributeValue(session, read.object, &query, 1));
        EXPECT_EQ(query.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    }
    // Read after all the calls, so it covers the C_CreateObject calls that carried the values in
    // as well as the reads.
    const std::string trace = Trace();
    // Searches for the bytes as lower-case hex pairs with spaces between them; if the trace's dump
    // format changes, this text must change too or the check no longer finds anything.
    EXPECT_EQ(trace.find("5a a5 3c c3"), std::string::npos);
    EXPECT_EQ(trace.find("6b b6 4d d4"), std::string::npos);
}

// C_GetObjectSize: a token data object's size is its data file's; another
// object's the sum of its attribute values; a handle the session may not
// use, or no place for the size, is refused. Its trace lines are the
// begin and end lines alone.
TEST_F(TemplateCodesTest, ObjectSizes) {
    CK_OBJECT_HANDLE tokenData = CK_INVALID_HANDLE, memoryData = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, Create({kData, kOnToken, {CKA_LABEL, "sized"}, {CKA_VALUE, "12345"}}, &tokenData));
    ASSERT_CKR(CKR_OK, Create({kData, kInMemory, {CKA_LABEL, "abc"}, {CKA_VALUE, "12345"}}, &memoryData));
    // Read after both objects are made, so that the new object's file is among them.
    const std::map<std::string, std::string> files = RawDataFiles();
    const CK_OBJECT_HANDLE fixtureData = DataObject(session, "first label");
    // The test does not know the name the module gives the file, so it finds the file by the label
    // inside it; the label "sized" must not occur in another data file.
    std::string written;
    for (const auto &[name, contents] : files)
        if (contents.find("sized") != std::string::npos) written = contents;
    // Without a file found, the expected size below would be 0 and the failure would point at
    // C_GetObjectSize instead.
    ASSERT_FALSE(written.empty());
    // Looked up while the user is logged in; the handle is kept for use after the logout, when a
    // search would no longer give it.
    CK_OBJECT_HANDLE privateKey = Labelled(session, CKO_PRIVATE_KEY, "QZ_PKCS11_1");
    // The second device must exist before the refresh, and the refresh must come before a session
    // is opened on its slot.
    MakeDevice("DEV2");
    Refresh();
    CK_SESSION_HANDLE otherSlot = Open(0, 2);
    CK_ULONG fixtureSize = files.at("qz_data_1").size();
    // The memory-only object counts its class, its CKA_TOKEN flag, "abc" and "12345": with an
    // eight-byte CK_ULONG that is 8 + 1 + 3 + 5 = 17. The refused rows give 0 as size, which is
    // not compared.
    const struct {
        const char *what;
        CK_SESSION_HANDLE session;
        CK_OBJECT_HANDLE object;
        CK_RV expected;
        CK_ULONG size;
    } sizes[] = {
        {"a data object this module wrote", session, tokenData, CKR_OK, written.size()},
        {"a data object another program wrote", session, fixtureData, CKR_OK, fixtureSize},
        {"a memory-only data object", session, memoryData, CKR_OK, sizeof(CK_ULONG) + 1 + 3 + 5},
        {"no such object", session, 999, CKR_OBJECT_HANDLE_INVALID, 0},
        {"an object of the other slot", otherSlot, memoryData, CKR_OBJECT_HANDLE_INVALID, 0},
        {"no such session", 999, memoryData, CKR_SESSION_HANDLE_INVALID, 0},
    };
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.what);
        // A mark that is none of the expected sizes' placeholders: a refused call must leave it at
        // 77, so writing even a 0 fails.
        CK_ULONG answer = 77;
        EXPECT_CKR(size.expected, p11->C_GetObjectSize(size.session, size.object, &answer));
        EXPECT_EQ(answer, size.expected == CKR_OK ? size.size : 77u);
    }
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_GetObjectSize(session, memoryData, nullptr));
    // A private key's size counts its stored values; the device's key is not among them.
    CK_ULONG keySize = 0;
    EXPECT_CKR(CKR_OK, p11->C_GetObjectSize(session, privateKey, &keySize));
    // Only a lower bound, because the test does not fix which other attributes the module stores
    // for the key; the modulus alone must already be counted.
    EXPECT_GE(keySize, Attribute(session, privateKey, CKA_MODULUS).size());
    // A private object is no object of a session that is not logged in.
    ASSERT_CKR(CKR_OK, p11->C_Logout(session));
    // Set again because the successful call above has overwritten it.
    keySize = 77;
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_GetObjectSize(session, privateKey, &keySize));
    EXPECT_EQ(keySize, 77u);
    // Drops the lines of all the earlier calls, since the comparison at the end is with the whole
    // trace. The data object is not private, so it can still be used after the logout.
    ClearTrace();
    CK_ULONG answer = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetObjectSize(session, memoryData, &answer));
    // Large enough for two numbers of twenty digits: the text then comes to 94 characters and the
    // closing zero.
    char begin[128];
    snprintf(begin, sizeof begin, "* TIME\nC_GetObjectSize() begin.\nhSession: %lu  hObject %lu\n\n",
             static_cast<unsigned long>(session), static_cast<unsigned long>(memoryData));
    // Compared for equality, so one more line, such as the size or an attribute, would fail the
    // test; the time appears as "* TIME" in the text compared.
    EXPECT_EQ(Trace(), std::string(begin) + "* TIME\nC_GetObjectSize() end.[OK]\n\n");
}

}  // namespace
