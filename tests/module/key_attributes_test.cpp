// The key objects' usage and protection attributes: what the loaded keys of
// both containers and generated RSA and SM2 pairs carry, read with
// C_GetAttributeValue and found with C_FindObjects; CKA_TRUSTED of every
// object; the private components; the attributes a key keeps for good.
#include <algorithm>
#include <cstring>

#include "session_fixture.h"

namespace {

// PKCS#11 passes a boolean as one CK_BBOOL byte, so the expected value is a string of length one,
// even when that byte is zero.
std::string Bool(bool value) {
    return std::string(1, value ? CK_TRUE : CK_FALSE);
}

// The number's bytes in the host's own width and order, which is how PKCS#11 hands over a
// CK_ULONG. The text "1024" would never match.
std::string Ulong(CK_ULONG value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// One attribute an object must carry, and its value.
struct EXPECTED_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    // Raw bytes as the module returns them. The comparison covers the length too, so a right value
    // of the wrong size fails.
    std::string value;
};

using EXPECTATIONS = std::vector<EXPECTED_ATTRIBUTE>;

// What every private key of the token carries (with its CKA_LABEL).
EXPECTATIONS PrivateKeyAttributes(const std::string &label) {
    // Signing is the one usage granted. CKA_SENSITIVE and CKA_EXTRACTABLE give the present state,
    // while CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE say that it has been so since the key
    // was made.
    return {{CKA_LABEL, label},
            {CKA_TOKEN, Bool(true)},
            {CKA_PRIVATE, Bool(true)},
            {CKA_MODIFIABLE, Bool(true)},
            {CKA_SIGN, Bool(true)},
            {CKA_DECRYPT, Bool(false)},
            {CKA_SIGN_RECOVER, Bool(false)},
            {CKA_UNWRAP, Bool(false)},
            {CKA_DERIVE, Bool(false)},
            {CKA_SENSITIVE, Bool(true)},
            {CKA_EXTRACTABLE, Bool(false)},
            {CKA_ALWAYS_SENSITIVE, Bool(true)},
            {CKA_NEVER_EXTRACTABLE, Bool(true)},
            {CKA_ALWAYS_AUTHENTICATE, Bool(false)},
            {CKA_LOCAL, Bool(true)},
            {CKA_TRUSTED, Bool(false)}};
}

// What every public key of the token carries: every key verifies on the
// host (RSA and SM2 signatures); `rsa` for the two more the module does
// with an RSA key's public values.
EXPECTATIONS PublicKeyAttributes(const std::string &label, bool rsa) {
    // For an SM2 key the two `rsa` entries are expected to read as false, not to be missing: the
    // reading itself must still succeed.
    return {{CKA_LABEL, label},           {CKA_TOKEN, Bool(true)},   {CKA_PRIVATE, Bool(false)},
            {CKA_MODIFIABLE, Bool(true)}, {CKA_VERIFY, Bool(true)},  {CKA_VERIFY_RECOVER, Bool(rsa)},
            {CKA_ENCRYPT, Bool(rsa)},     {CKA_WRAP, Bool(false)},   {CKA_DERIVE, Bool(false)},
            {CKA_LOCAL, Bool(true)},      {CKA_TRUSTED, Bool(false)}};
}

// The first list is taken by value, so extending it leaves the caller's list alone. The shared
// entries come first, then those for this key's type and size.
EXPECTATIONS With(EXPECTATIONS expectations, const EXPECTATIONS &more) {
    expectations.insert(expectations.end(), more.begin(), more.end());
    return expectations;
}

class KeyAttributesTest : public RwUserSessionTest {
protected:
    // The one object of the class with the label.
    CK_OBJECT_HANDLE Labelled(CK_OBJECT_CLASS objectClass, const std::string &label) {
        // The base must be named here: this two-argument method hides the one of the same name
        // that takes a session.
        return TokenTest::Labelled(session, objectClass, label);
    }

    // Every expected attribute read alone, then all of them in one
    // template; and a search for the object's class with each attribute's
    // value finds the object.
    void ExpectAttributes(CK_OBJECT_HANDLE object, const EXPECTATIONS &expectations) {
        // Taken from the object itself, so the same check serves private and public keys.
        CK_OBJECT_CLASS objectClass = UlongAttribute(session, object, CKA_CLASS);
        std::vector<std::string> buffers;
        for (const EXPECTED_ATTRIBUTE &expected : expectations) {
            SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << expected.type);
            CK_RV rv = CKR_OK;
            EXPECT_EQ(Attribute(session, object, expected.type, &rv), expected.value);
            EXPECT_CKR(CKR_OK, rv);
            // Eight spare bytes let a slightly too long value come back and show up as a mismatch,
            // where an exact buffer would fail the whole call as too small. The filler 0x55 is
            // neither CK_TRUE nor CK_FALSE, so an unwritten boolean is noticed. The buffer is
            // added before the `continue` below, which keeps buffers[i] in step with
            // expectations[i].
            buffers.push_back(std::string(expected.value.size() + 8, '\x55'));
            if (expected.type == CKA_TRUSTED) continue;  // a reading, not a stored value
            // CK_ATTRIBUTE holds a non-const pointer, so the search needs its own copy of the
            // expected bytes.
            std::string value = expected.value;
            CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                     {expected.type, value.data(), value.size()}};
            // Other keys may well share the value, so the object only has to be among the results.
            std::vector<CK_OBJECT_HANDLE> found = Find(session, {search[0], search[1]});
            EXPECT_NE(std::find(found.begin(), found.end(), object), found.end()) << "not found by its value";
        }
        // The pointers are taken only now that `buffers` is full: a vector that grows may move its
        // strings and leave earlier pointers dangling.
        std::vector<CK_ATTRIBUTE> all;
        for (size_t i = 0; i < expectations.size(); i++)
            all.push_back({expectations[i].type, buffers[i].data(), buffers[i].size()});
        // A failed assertion returns from this helper only; the calling test carries on with its
        // next step.
        ASSERT_CKR(CKR_OK, p11->C_GetAttributeValue(session, object, all.data(), all.size()));
        // The call replaced each ulValueLen with the true length, so the spare bytes are cut off
        // before comparing. A boolean had a 9-byte buffer, comes back with length 1, and one byte
        // is compared.
        for (size_t i = 0; i < expectations.size(); i++)
            EXPECT_EQ(buffers[i].substr(0, all[i].ulValueLen), expectations[i].value)
                << "entry " << i << " of the whole template";
    }

    // The templates are taken by value to get the non-const arrays the call wants. Only the
    // CK_ATTRIBUTE entries are copied; the values they point at stay the caller's and must live
    // until the call returns. The result code is handed back for the test to judge.
    CK_RV Generate(CK_MECHANISM_TYPE mechanism, std::vector<CK_ATTRIBUTE> publicTemplate,
                   std::vector<CK_ATTRIBUTE> privateTemplate, CK_OBJECT_HANDLE *publicKey,
                   CK_OBJECT_HANDLE *privateKey) {
        CK_MECHANISM generator = {mechanism, nullptr, 0};
        return p11->C_GenerateKeyPair(session, &generator, publicTemplate.data(), publicTemplate.size(),
                                      privateTemplate.data(), privateTemplate.size(), publicKey, privateKey);
    }

    // Templates store bare pointers to their values, so these are members: they have addresses
    // that stay good for the whole test.
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    // Sent as CKA_EC_PARAMS when the SM2 pair is generated, and expected back from both keys byte
    // for byte.
    CK_BYTE sm2Curve[10] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
};

// The containers hold keys of different sizes, so an answer taken from the wrong container shows
// up in CKA_MODULUS_BITS.
TEST_F(KeyAttributesTest, LoadedKeysOfBothContainers) {
    const struct {
        const char *label;
        CK_ULONG bits;
    } containers[] = {{"QZ_PKCS11_1", 1024}, {"QZ_PKCS11_2", 2048}};
    for (const auto &container : containers) {
        SCOPED_TRACE(container.label);
        // Both halves of a pair must report the modulus size and the key type, so one list serves
        // the private and the public key.
        const EXPECTATIONS size = {{CKA_MODULUS_BITS, Ulong(container.bits)}, {CKA_KEY_TYPE, Ulong(CKK_RSA)}};
        ExpectAttributes(Labelled(CKO_PRIVATE_KEY, container.label),
                         With(PrivateKeyAttributes(container.label), size));
        ExpectAttributes(Labelled(CKO_PUBLIC_KEY, container.label),
                         With(PublicKeyAttributes(container.label, true), size));
        // The three objects of a container share their label and ID.
        const std::string id = Attribute(session, Labelled(CKO_CERTIFICATE, container.label), CKA_ID);
        EXPECT_EQ(Attribute(session, Labelled(CKO_PUBLIC_KEY, container.label), CKA_ID), id);
        EXPECT_EQ(Attribute(session, Labelled(CKO_PRIVATE_KEY, container.label), CKA_ID), id);
    }
}

// A generated pair carries what the next load gives its new container's
// keys (the token's third container here). The template's label is kept,
// else the container's is taken; usage the device cannot honour
// (decrypting, as pkcs11-tool asks by default) is not granted.
TEST_F(KeyAttributesTest, GeneratedRsaAndSm2Pairs) {
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE modulusBits = {CKA_MODULUS_BITS, &bits, sizeof bits};
    CK_ATTRIBUTE token = {CKA_TOKEN, &yes, 1}, decrypt = {CKA_DECRYPT, &yes, 1},
                 encrypt = {CKA_ENCRYPT, &yes, 1};
    CK_OBJECT_HANDLE rsaPublic = 0, rsaPrivate = 0;
    // The call has to succeed although CKA_DECRYPT is asked for: the refusal shows only in the
    // attribute reading false afterwards. Neither template has a label, hence the container's name
    // in the checks below.
    ASSERT_CKR(CKR_OK, Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, {modulusBits, encrypt}, {token, decrypt},
                                &rsaPublic, &rsaPrivate));
    const EXPECTATIONS rsaSize = {{CKA_MODULUS_BITS, Ulong(1024)}, {CKA_KEY_TYPE, Ulong(CKK_RSA)}};
    {
        // The braces end this trace with the RSA checks, so that a later SM2 failure is not
        // reported under it.
        SCOPED_TRACE("RSA");
        ExpectAttributes(rsaPrivate, With(PrivateKeyAttributes("QZ_PKCS11_3"), rsaSize));
        ExpectAttributes(rsaPublic, With(PublicKeyAttributes("QZ_PKCS11_3", true), rsaSize));
    }

    std::string label = "my SM2 pair";
    CK_ATTRIBUTE curve = {CKA_EC_PARAMS, sm2Curve, sizeof sm2Curve};
    CK_ATTRIBUTE named = {CKA_LABEL, label.data(), label.size()};
    // The values are the wrong way round: the public key is asked to be private and the private
    // key to be public. The expected lists still want CKA_PRIVATE false for the public key and
    // true for the private one, so the template must not decide it.
    CK_ATTRIBUTE publicPrivate = {CKA_PRIVATE, &yes, 1}, privatePublic = {CKA_PRIVATE, &no, 1};
    CK_OBJECT_HANDLE ecPublic = 0, ecPrivate = 0;
    ASSERT_CKR(CKR_OK, Generate(CKM_EC_KEY_PAIR_GEN, {curve, named, publicPrivate},
                                {token, named, privatePublic}, &ecPublic, &ecPrivate));
    {
        SCOPED_TRACE("SM2");
        const std::string curveValue(reinterpret_cast<char *>(sm2Curve), sizeof sm2Curve);
        const EXPECTATIONS ec = {{CKA_KEY_TYPE, Ulong(CKK_EC)}, {CKA_EC_PARAMS, curveValue}};
        ExpectAttributes(ecPrivate, With(PrivateKeyAttributes(label), ec));
        ExpectAttributes(ecPublic, With(PublicKeyAttributes(label, false), ec));
        CK_RV rv = CKR_OK;
        // The returned value is ignored; what counts is the code, which must say that the
        // attribute does not exist for this key type.
        Attribute(session, ecPublic, CKA_MODULUS_BITS, &rv);
        EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, rv);  // no RSA key
    }
}

TEST_F(KeyAttributesTest, SearchesByUsage) {
    // These lists, found by class alone, are what the searches below are compared with. The
    // comparison includes the order, so a search by usage must return the keys in the same order
    // as a search by class.
    std::vector<CK_OBJECT_HANDLE> privateKeys = FindClass(session, CKO_PRIVATE_KEY);
    std::vector<CK_OBJECT_HANDLE> publicKeys = FindClass(session, CKO_PUBLIC_KEY);
    // Container 1's keys are expected at index 1, the second place in the order found, so the
    // lists must have exactly two entries before they are indexed.
    ASSERT_EQ(privateKeys.size(), 2u);
    ASSERT_EQ(publicKeys.size(), 2u);
    const CK_ATTRIBUTE privateKey = {CKA_CLASS, &privateClass, sizeof privateClass};
    const CK_ATTRIBUTE publicKey = {CKA_CLASS, &publicClass, sizeof publicClass};
    std::string label1 = "QZ_PKCS11_1";
    const CK_ATTRIBUTE label = {CKA_LABEL, label1.data(), label1.size()};
    // Rows without a class check that no other kind of object answers to the attribute: a search
    // for CKA_SIGN alone must give the private keys and nothing else. Rows with an empty result
    // check that a usage reported as false is not matched by true.
    const struct {
        const char *what;
        std::vector<CK_ATTRIBUTE> search;
        std::vector<CK_OBJECT_HANDLE> expected;
    } searches[] = {
        {"private keys that sign", {privateKey, {CKA_SIGN, &yes, 1}}, privateKeys},
        {"anything that signs", {{CKA_SIGN, &yes, 1}}, privateKeys},
        {"private keys that decrypt", {privateKey, {CKA_DECRYPT, &yes, 1}}, {}},
        {"sensitive, never extractable keys",
         {{CKA_SENSITIVE, &yes, 1}, {CKA_NEVER_EXTRACTABLE, &yes, 1}, {CKA_EXTRACTABLE, &no, 1}},
         privateKeys},
        {"public keys that verify", {publicKey, {CKA_VERIFY, &yes, 1}}, publicKeys},
        {"public keys that encrypt", {publicKey, {CKA_ENCRYPT, &yes, 1}}, publicKeys},
        {"public keys that wrap", {publicKey, {CKA_WRAP, &yes, 1}}, {}},
        {"container 1's public key", {publicKey, label}, {publicKeys[1]}},
        {"container 1's private key", {privateKey, label}, {privateKeys[1]}},
    };
    for (const auto &search : searches) {
        SCOPED_TRACE(search.what);
        EXPECT_EQ(Find(session, search.search), search.expected);
    }
    // Without the login the private keys are hidden from every search.
    ASSERT_CKR(CKR_OK, p11->C_Logout(session));
    EXPECT_TRUE(Find(session, {privateKey, {CKA_SIGN, &yes, 1}}).empty());
    // The public key is still found, and under the handle it had before the logout.
    EXPECT_EQ(Find(session, {publicKey, label}), std::vector<CK_OBJECT_HANDLE>{publicKeys[1]});
}

TEST_F(KeyAttributesTest, NoObjectIsTrusted) {
    std::vector<CK_OBJECT_HANDLE> all = Find(session);
    // The exact count keeps the loop from passing on an empty or partial list. Six of the objects
    // are the certificate, public key and private key of the two containers.
    ASSERT_EQ(all.size(), 8u);
    for (CK_OBJECT_HANDLE object : all) {
        SCOPED_TRACE(object);
        // Starts as an error, so CKR_OK has to come from the reading.
        CK_RV rv = CKR_GENERAL_ERROR;
        EXPECT_EQ(Attribute(session, object, CKA_TRUSTED, &rv), Bool(false));
        EXPECT_CKR(CKR_OK, rv);
    }
    CK_ATTRIBUTE trusted = {CKA_TRUSTED, &yes, 1};
    // The attribute can be read as false on every object, yet searching for true must match none.
    EXPECT_TRUE(Find(session, {trusted}).empty());
}

// Each private component is sensitive; the template's other entries are
// answered all the same, and the trace shows none of the components.
TEST_F(KeyAttributesTest, PrivateComponentsAreSensitive) {
    // This container has the 2048-bit key, so its modulus is 2048 / 8 = 256 bytes, the length
    // checked below.
    const CK_OBJECT_HANDLE key = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_2");
    for (CK_ATTRIBUTE_TYPE component :
         {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        SCOPED_TRACE(testing::Message() << "component 0x" << std::hex << component);
        // The buffers are larger than any value of this key, so a refusal cannot come from lack of
        // room.
        CK_BYTE secret[512], label[32], modulus[512];
        memset(secret, 0x55, sizeof secret);
        CK_BBOOL sign = 0x55;
        // The component is asked for twice, once with a buffer and once with a null pointer as a
        // length query, and neither may reveal its length. Readable entries stand before and after
        // the first request, so the module must go on past the refusal to fill them in.
        CK_ATTRIBUTE read[] = {{CKA_LABEL, label, sizeof label},
                               {component, secret, sizeof secret},
                               {CKA_SIGN, &sign, 1},
                               {CKA_MODULUS, modulus, sizeof modulus},
                               {component, nullptr, 0}};
        // Leaves only the next call in the trace, so the searches below cannot match an earlier
        // one.
        ClearTrace();
        // One code stands for the whole template: the refused entries decide it, even though the
        // others are filled in.
        EXPECT_CKR(CKR_ATTRIBUTE_SENSITIVE, p11->C_GetAttributeValue(session, key, read, 5));
        EXPECT_EQ(read[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
        EXPECT_EQ(read[4].ulValueLen, CK_UNAVAILABLE_INFORMATION);
        EXPECT_EQ(secret[0], 0x55);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(label), read[0].ulValueLen), "QZ_PKCS11_2");
        EXPECT_EQ(sign, CK_TRUE);
        EXPECT_EQ(read[3].ulValueLen, 256u);
        const std::string trace = Trace();
        EXPECT_NE(trace.find("C_GetAttributeValue() end.[ATTRIBUTE SENSITIVE]"), std::string::npos) << trace;
        char typeLine[64];
        // The line is built with the component's number, so that the search below looks at its
        // entries only and not at the readable ones, whose values may be traced.
        snprintf(typeLine, sizeof typeLine, "\ttype: 0x%lx\n", component);
        EXPECT_NE(trace.find(typeLine), std::string::npos) << trace;
        // Visits both entries of the component. Each stretch runs from its type line to the next
        // template entry. After the last entry `next` is npos, and the oversized length makes
        // substr run to the end of the trace.
        for (size_t at = trace.find(typeLine); at != std::string::npos; at = trace.find(typeLine, at + 1)) {
            const size_t next = trace.find("\ttemplate ", at);
            EXPECT_EQ(trace.substr(at, next - at).find("\tvalue:"), std::string::npos) << trace;
        }
    }
}

// What a key keeps for good: its protection may only grow, its history and
// size not change at all. The refused change leaves the key as it was,
// other entries of the template included; other changes stay as they were.
TEST_F(KeyAttributesTest, ProtectionAndHistoryAreReadOnly) {
    const CK_OBJECT_HANDLE privateKey = Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_1");
    const CK_OBJECT_HANDLE publicKey = Labelled(CKO_PUBLIC_KEY, "QZ_PKCS11_1");
    CK_ULONG bits = 2048;
    // The result depends on the attribute, not just on whether the value differs.
    // CKA_ALWAYS_SENSITIVE is already true and setting it to true is still refused, while
    // CKA_SENSITIVE may be set to the true it already has.
    const struct {
        const char *what;
        CK_OBJECT_HANDLE object;
        CK_ATTRIBUTE change;
        CK_RV expected;
    } changes[] = {
        {"private key not sensitive", privateKey, {CKA_SENSITIVE, &no, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {"private key extractable", privateKey, {CKA_EXTRACTABLE, &yes, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {"private key always sensitive",
         privateKey,
         {CKA_ALWAYS_SENSITIVE, &yes, 1},
         CKR_ATTRIBUTE_READ_ONLY},
        {"private key never extractable",
         privateKey,
         {CKA_NEVER_EXTRACTABLE, &yes, 1},
         CKR_ATTRIBUTE_READ_ONLY},
        {"private key local", privateKey, {CKA_LOCAL, &no, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {"private key size", privateKey, {CKA_MODULUS_BITS, &bits, sizeof bits}, CKR_ATTRIBUTE_READ_ONLY},
        {"public key local", publicKey, {CKA_LOCAL, &yes, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {"public key size", publicKey, {CKA_MODULUS_BITS, &bits, sizeof bits}, CKR_ATTRIBUTE_READ_ONLY},
        {"private key sensitive again", privateKey, {CKA_SENSITIVE, &yes, 1}, CKR_OK},
        {"private key not extractable again", privateKey, {CKA_EXTRACTABLE, &no, 1}, CKR_OK},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.what);
        const std::string before = Attribute(session, change.object, change.change.type);
        // The label names the row, so one left behind by another row cannot pass for this one.
        std::string label = std::string("relabelled ") + change.what;
        // The label comes first: a module that applied entries one by one would have changed it
        // before reaching the refused one. The label check below would catch that.
        CK_ATTRIBUTE both[] = {{CKA_LABEL, label.data(), label.size()}, change.change};
        EXPECT_CKR(change.expected, p11->C_SetAttributeValue(session, change.object, both, 2));
        EXPECT_EQ(Attribute(session, change.object, change.change.type), before);
        EXPECT_EQ(Attribute(session, change.object, CKA_LABEL),
                  change.expected == CKR_OK ? label : std::string("QZ_PKCS11_1"));
        // The rows share two keys, and a refused row expects the original label, so an accepted
        // change is undone before the next row.
        if (change.expected == CKR_OK) {
            std::string back = "QZ_PKCS11_1";
            CK_ATTRIBUTE relabel = {CKA_LABEL, back.data(), back.size()};
            ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(session, change.object, &relabel, 1));
        }
    }
    // An SM1 key made here is kept sensitive the same way.
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE sm1 = CKK_SM1;
    CK_BYTE value[16] = {};
    CK_ATTRIBUTE secretKey[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                                {CKA_KEY_TYPE, &sm1, sizeof sm1},
                                {CKA_VALUE, value, sizeof value}};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    // The template does not mention CKA_SENSITIVE, so the true read below is what the module gives
    // such a key by itself.
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, secretKey, 3, &key));
    CK_ATTRIBUTE exposed = {CKA_SENSITIVE, &no, 1};
    EXPECT_CKR(CKR_ATTRIBUTE_READ_ONLY, p11->C_SetAttributeValue(session, key, &exposed, 1));
    EXPECT_EQ(Attribute(session, key, CKA_SENSITIVE), Bool(true));
    // A data object is no key: it has no such attribute at all.
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE note = {CKA_CLASS, &dataClass, sizeof dataClass};
    CK_OBJECT_HANDLE data = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, &note, 1, &data));
    // The same change gets a different code here: the attribute is unknown to the object, not
    // protected on it.
    EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, p11->C_SetAttributeValue(session, data, &exposed, 1));
    // Starts as CKR_OK, so the expected error must come from the reading.
    CK_RV read = CKR_OK;
    Attribute(session, data, CKA_SENSITIVE, &read);
    EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, read);
}

}  // namespace
