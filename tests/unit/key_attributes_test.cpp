// The key attributes of objects/key_attributes.h on store entries made
// directly: what a load of a container's keys gives them, a load that runs
// out of memory at any allocation, and the changes a key refuses.
#include "objects/key_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/object_classes.h"
#include "objects/object_store.h"
#include "storage/sm2_public_key.h"
#include "storage/token_loader.h"
#include "unit_support.h"

namespace {

using unit_support::AllocationFailureGuard;

// The container's description a load hands to the class table's loads.
struct CONTAINER_KEYS {
    // Eleven characters and a closing zero: the descriptions below give the length as 11, so the
    // zero is no part of the label.
    CK_BYTE label[12] = {'Q', 'Z', '_', 'P', 'K', 'C', 'S', '1', '1', '_', '1', 0};
    CK_BYTE id[20] = {1, 2, 3};
    // 128 bytes make the 1024 bits stated in rsa, and the first byte 0xC1 has its top bit set, so
    // the number really is that long.
    CK_BYTE modulus[128] = {0xC1};
    CK_BYTE exponent[3] = {1, 0, 1};
    // The descriptions point into this same object, so a copy of it would still point at the
    // arrays of the original.
    RSA_PUBLIC_PARAMS rsa = {1024, modulus, sizeof modulus, exponent, sizeof exponent};
    PUBLIC_KEY_DESC publicKey = {CKK_RSA, label, 11, id, sizeof id, &rsa, nullptr};
    PRIVATE_KEY_DESC privateKey = {CK_TRUE, CK_TRUE, label, 11, id, sizeof id, &rsa, nullptr};
    // An SM2 pair: the curve and the DER OCTET STRING of a point.
    CK_BYTE ecPoint[67] = {0x04, 0x41, 0x04, 0x11};
    // The point's 67 bytes are the tag 0x04, the length 0x41 (65) and 65 bytes of point: 0x04 for
    // an uncompressed one, then two coordinates of 32 bytes.
    EC_PUBLIC_PARAMS ec = {kSm2CurveParameters, SM2_CURVE_PARAMETERS_LEN, ecPoint, sizeof ecPoint};
    PUBLIC_KEY_DESC sm2PublicKey = {CKK_EC, label, 11, id, sizeof id, nullptr, &ec};
    // No key type is given here: this differs from privateKey only in which of the last two
    // pointers is set, and the load must still yield a CKK_EC key.
    PRIVATE_KEY_DESC sm2PrivateKey = {CK_TRUE, CK_TRUE, label, 11, id, sizeof id, nullptr, &ec};
};

// Counts over all slots, from 1 on, so an entry left in a slot other than the one loaded is
// noticed too.
size_t StoreSize() {
    size_t count = 0;
    for (CK_SLOT_ID slotID = 1; slotID <= SLOT_COUNT; slotID++)
        for (OBJECT_ENTRY *entry = FirstObject(slotID); entry != nullptr; entry = entry->next) count++;
    return count;
}

class KeyLoadTest : public testing::Test {
protected:
    // The store outlives a test, and a failed ASSERT leaves the test early; emptying the store
    // here keeps its entries from the next test's counts.
    void TearDown() override { RemoveAllObjects(); }
    CONTAINER_KEYS keys;
};

// Every allocation of a key load may fail: the load then answers
// CKR_HOST_MEMORY and leaves no entry; past the last one it succeeds with
// every attribute set.
TEST_F(KeyLoadTest, ALoadThatRunsOutOfMemoryLeavesNoEntry) {
    AllocationFailureGuard guard;
    const struct {
        const char *what;
        CLASS_LOAD load;
        // Untyped, so the compiler does not notice a load paired with the wrong description: each
        // row must match the two by hand.
        const void *description;
    } loads[] = {{"public key", RsaPublicKeyLoad, &keys.publicKey},
                 {"private key", PrivateKeyLoad, &keys.privateKey},
                 {"SM2 public key", EcPublicKeyLoad, &keys.sm2PublicKey},
                 {"SM2 private key", PrivateKeyLoad, &keys.sm2PrivateKey}};
    for (const auto &load : loads) {
        SCOPED_TRACE(load.what);
        bool loaded = false;
        // k is the allocation that fails. A load making five allocations fails for k from 1 to 5
        // and succeeds at 6, which ends the loop; 200 only bounds a load that never succeeds.
        for (unsigned long k = 1; k < 200 && !loaded; k++) {
            SCOPED_TRACE(k);
            OBJECT_ENTRY *entry = nullptr;
            FailAllocationAfter(k);
            CK_RV rv = load.load(1, load.description, &entry);
            // Asked straight after the load, so that the answer is about the load's own
            // allocations and not about the checks that follow.
            const bool failureUsed = !unit_support::PendingFailureUnused();
            if (rv == CKR_OK) {
                ASSERT_NE(entry, nullptr);
                // Success with the failure used up would mean that the load ignored a failed
                // allocation and may have left an attribute out.
                EXPECT_FALSE(failureUsed) << "a failed allocation went unnoticed";
                EXPECT_EQ(GetBoolAttribute(&entry->attributes, CKA_LOCAL), 1);
                EXPECT_EQ(StoreSize(), 1u);
                loaded = true;
            } else {
                EXPECT_EQ(rv, CKR_HOST_MEMORY);
                // An entry already added when a later allocation fails has to be taken out again
                // by the load itself.
                EXPECT_EQ(StoreSize(), 0u);
            }
            unit_support::ExpectNoLeaks();
        }
        EXPECT_TRUE(loaded);
        // The next load expects to find its own entry alone in the store.
        RemoveAllObjects();
    }
}

TEST_F(KeyLoadTest, LoadedKeysTellTheirUsage) {
    OBJECT_ENTRY *publicKey = nullptr, *privateKey = nullptr;
    ASSERT_EQ(RsaPublicKeyLoad(1, &keys.publicKey, &publicKey), CKR_OK);
    ASSERT_EQ(PrivateKeyLoad(1, &keys.privateKey, &privateKey), CKR_OK);
    const struct {
        OBJECT_ENTRY *entry;
        CK_ATTRIBUTE_TYPE type;
        // 1 is true, 0 is false, and -1 means that the key does not have the attribute at all, as
        // with CKA_SENSITIVE on a public key.
        int expected;
    } flags[] = {
        {privateKey, CKA_SIGN, 1},      {privateKey, CKA_DECRYPT, 0},     {privateKey, CKA_UNWRAP, 0},
        {privateKey, CKA_SENSITIVE, 1}, {privateKey, CKA_EXTRACTABLE, 0}, {privateKey, CKA_PRIVATE, 1},
        {publicKey, CKA_VERIFY, 1},     {publicKey, CKA_ENCRYPT, 1},      {publicKey, CKA_WRAP, 0},
        {publicKey, CKA_SENSITIVE, -1}, {publicKey, CKA_PRIVATE, 0},      {publicKey, CKA_MODIFIABLE, 1},
    };
    for (const auto &flag : flags)
        EXPECT_EQ(GetBoolAttribute(&flag.entry->attributes, flag.type), flag.expected)
            << "attribute 0x" << std::hex << flag.type << " of class " << flag.entry->objectClass;
    CK_ATTRIBUTE label = {CKA_LABEL, keys.label, 11};
    EXPECT_EQ(MatchAttribute(&publicKey->attributes, &label), 0);
}

// An SM2 pair: the private key signs and carries its pair's curve and point,
// the public key verifies (on the host) and does nothing else.
TEST_F(KeyLoadTest, LoadedSm2KeysTellTheirUsageAndValues) {
    OBJECT_ENTRY *publicKey = nullptr, *privateKey = nullptr;
    ASSERT_EQ(EcPublicKeyLoad(1, &keys.sm2PublicKey, &publicKey), CKR_OK);
    ASSERT_EQ(PrivateKeyLoad(1, &keys.sm2PrivateKey, &privateKey), CKR_OK);
    const struct {
        OBJECT_ENTRY *entry;
        CK_ATTRIBUTE_TYPE type;
        int expected;
    } flags[] = {
        {privateKey, CKA_SIGN, 1},  {privateKey, CKA_DECRYPT, 0},       {privateKey, CKA_DERIVE, 0},
        {publicKey, CKA_VERIFY, 1}, {publicKey, CKA_VERIFY_RECOVER, 0}, {publicKey, CKA_ENCRYPT, 0},
        {publicKey, CKA_DERIVE, 0}, {publicKey, CKA_PRIVATE, 0},        {privateKey, CKA_SENSITIVE, 1},
    };
    for (const auto &flag : flags)
        EXPECT_EQ(GetBoolAttribute(&flag.entry->attributes, flag.type), flag.expected)
            << "attribute 0x" << std::hex << flag.type << " of class " << flag.entry->objectClass;
    for (OBJECT_ENTRY *entry : {publicKey, privateKey}) {
        CK_KEY_TYPE ec = CKK_EC;
        CK_ATTRIBUTE keyType = {CKA_KEY_TYPE, &ec, sizeof ec};
        EXPECT_EQ(MatchAttribute(&entry->attributes, &keyType), 0);
        // The cast is needed because the value pointer of a CK_ATTRIBUTE is not const, while the
        // curve's bytes are.
        CK_ATTRIBUTE curve = {CKA_EC_PARAMS, const_cast<CK_BYTE *>(kSm2CurveParameters),
                              SM2_CURVE_PARAMETERS_LEN};
        EXPECT_EQ(MatchAttribute(&entry->attributes, &curve), 0);
        CK_ATTRIBUTE point = {CKA_EC_POINT, keys.ecPoint, sizeof keys.ecPoint};
        EXPECT_EQ(MatchAttribute(&entry->attributes, &point), 0);
    }
}

// Only keys keep their protection; the first refused entry refuses the
// whole template.
TEST_F(KeyLoadTest, ChangesAKeyRefuses) {
    OBJECT_ENTRY *privateKey = nullptr;
    ASSERT_EQ(PrivateKeyLoad(1, &keys.privateKey, &privateKey), CKR_OK);
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // Begins with CK_TRUE but is two bytes long, where a CK_BBOOL is one: a check reading just the
    // first byte would wrongly accept it.
    CK_BYTE wideTrue[2] = {CK_TRUE, 0};
    // Protection may be confirmed but not lowered: CKA_SENSITIVE accepts true only,
    // CKA_EXTRACTABLE false only. CKA_LOCAL is refused even with the value the key already has,
    // and CKA_MODULUS_BITS without any value.
    const struct {
        CK_ATTRIBUTE change;
        CK_RV expected;
    } changes[] = {
        {{CKA_SENSITIVE, &no, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_SENSITIVE, wideTrue, 2}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_SENSITIVE, nullptr, 0}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_SENSITIVE, &yes, 1}, CKR_OK},
        {{CKA_EXTRACTABLE, &yes, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_EXTRACTABLE, &no, 1}, CKR_OK},
        {{CKA_LOCAL, &yes, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_ALWAYS_SENSITIVE, &yes, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_NEVER_EXTRACTABLE, &no, 1}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_MODULUS_BITS, nullptr, 0}, CKR_ATTRIBUTE_READ_ONLY},
        {{CKA_SIGN, &no, 1}, CKR_OK},
        {{CKA_LABEL, &no, 1}, CKR_OK},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << change.change.type);
        EXPECT_EQ(CheckKeyAttributeChanges(privateKey, &change.change, 1), change.expected);
        // The harmless label comes first, so a check that stopped after one entry would answer
        // CKR_OK for the refused changes.
        CK_ATTRIBUTE withLabel[] = {{CKA_LABEL, &no, 1}, change.change};
        EXPECT_EQ(CheckKeyAttributeChanges(privateKey, withLabel, 2), change.expected);
    }
    // A data object is no key.
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // The class is the object's single attribute, so the count of 1 at the end proves that
    // SetTokenKeyAttributes added nothing.
    CK_ATTRIBUTE data = {CKA_CLASS, &dataClass, sizeof dataClass};
    OBJECT_ENTRY *entry = nullptr;
    ASSERT_EQ(AddObject(1, &data, 1, &entry), CKR_OK);
    CK_ATTRIBUTE exposed = {CKA_SENSITIVE, &no, 1};
    // The very change that the private key refused above.
    EXPECT_EQ(CheckKeyAttributeChanges(entry, &exposed, 1), CKR_OK);
    EXPECT_EQ(SetTokenKeyAttributes(entry), CKR_OK);
    EXPECT_EQ(entry->attributes.count, 1u);  // left alone
}

}  // namespace
