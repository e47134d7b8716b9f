// The invariants of the module's fixed tables: the mechanism table and the
// object class tables.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "mechanisms/mechanism_table.h"
#include "objects/object_classes.h"
#include "tests/common/test_helpers.h"

namespace {

TEST(MechanismTable, RowsInTheOrderTheListPromises) {
    unsigned long count = 0;
    const MECHANISM_ENTRY *rows = MechanismRows(&count);
    const CK_MECHANISM_TYPE *order = test_helpers::kModuleMechanisms;
    ASSERT_EQ(count, test_helpers::kModuleMechanismCount);
    std::set<CK_MECHANISM_TYPE> seen;
    for (unsigned long i = 0; i < count; i++) {
        EXPECT_EQ(rows[i].type, order[i]) << i;
        EXPECT_TRUE(seen.insert(rows[i].type).second) << "type twice: " << rows[i].type;
        EXPECT_EQ(FindMechanism(rows[i].type), &rows[i]);
        EXPECT_NE(rows[i].flags & CKF_HW, 0u);
        EXPECT_LE(rows[i].ulMinKeySize, rows[i].ulMaxKeySize);
        // No row offers sign-recover, key digests, wrapping or derivation;
        // only the block ciphers' key generators make single keys.
        EXPECT_EQ(rows[i].SignRecoverInit, nullptr);
        EXPECT_EQ(rows[i].DigestKey, nullptr);
        EXPECT_EQ(rows[i].GenerateKey != nullptr,
                  rows[i].type == CKM_SM1_KEY_GEN || rows[i].type == CKM_SM4_KEY_GEN);
        EXPECT_EQ(rows[i].WrapKey, nullptr);
        EXPECT_EQ(rows[i].UnwrapKey, nullptr);
        EXPECT_EQ(rows[i].DeriveKey, nullptr);
        // A row that can start an operation can also end it.
        EXPECT_TRUE(rows[i].EncryptInit == nullptr || rows[i].Encrypt != nullptr);
        EXPECT_TRUE(rows[i].DecryptInit == nullptr || rows[i].Decrypt != nullptr);
        EXPECT_TRUE(rows[i].SignInit == nullptr || rows[i].Sign != nullptr);
        EXPECT_TRUE(rows[i].VerifyInit == nullptr || rows[i].Verify != nullptr);
        EXPECT_TRUE(rows[i].VerifyRecoverInit == nullptr || rows[i].VerifyRecover != nullptr);
        EXPECT_TRUE(rows[i].DigestInit == nullptr || rows[i].Digest != nullptr);
        // Parts come with their final call.
        EXPECT_EQ(rows[i].SignUpdate == nullptr, rows[i].SignFinal == nullptr) << i;
        EXPECT_EQ(rows[i].VerifyUpdate == nullptr, rows[i].VerifyFinal == nullptr) << i;
        // The flags announce exactly the operations the row can start.
        const struct {
            CK_FLAGS flag;
            bool implemented;
        } operations[] = {
            {CKF_ENCRYPT, rows[i].EncryptInit != nullptr},
            {CKF_DECRYPT, rows[i].DecryptInit != nullptr},
            {CKF_DIGEST, rows[i].DigestInit != nullptr},
            {CKF_SIGN, rows[i].SignInit != nullptr},
            {CKF_SIGN_RECOVER, rows[i].SignRecoverInit != nullptr},
            {CKF_VERIFY, rows[i].VerifyInit != nullptr},
            {CKF_VERIFY_RECOVER, rows[i].VerifyRecoverInit != nullptr},
            {CKF_GENERATE, rows[i].GenerateKey != nullptr},
            {CKF_GENERATE_KEY_PAIR, rows[i].GenerateKeyPair != nullptr},
            {CKF_WRAP, rows[i].WrapKey != nullptr},
            {CKF_UNWRAP, rows[i].UnwrapKey != nullptr},
            {CKF_DERIVE, rows[i].DeriveKey != nullptr},
        };
        for (const auto &operation : operations)
            EXPECT_EQ((rows[i].flags & operation.flag) != 0, operation.implemented)
                << "type " << rows[i].type << " flag " << operation.flag;
    }
    EXPECT_EQ(FindMechanism(CKM_ECDSA), nullptr);
    EXPECT_EQ(FindMechanism(CKM_SHA512), nullptr);
    EXPECT_NE(FindMechanism(CKM_RSA_PKCS)->Sign, nullptr);
    EXPECT_EQ(FindMechanism(CKM_RSA_PKCS)->SignUpdate, nullptr);
    EXPECT_EQ(FindMechanism(CKM_RSA_PKCS)->VerifyUpdate, nullptr);
    EXPECT_EQ(FindMechanism(CKM_RSA_PKCS)->DecryptInit, nullptr);
    EXPECT_NE(FindMechanism(CKM_SHA256_RSA_PKCS)->SignUpdate, nullptr);
    EXPECT_NE(FindMechanism(CKM_SHA256_RSA_PKCS)->VerifyUpdate, nullptr);
    EXPECT_NE(FindMechanism(CKM_RSA_PKCS_KEY_PAIR_GEN)->GenerateKeyPair, nullptr);
    EXPECT_NE(FindMechanism(CKM_EC_KEY_PAIR_GEN)->GenerateKeyPair, nullptr);
}

TEST(ClassTables, KeysInOrderAndUnique) {
    const struct {
        CLASS_TABLE_VIEW view;
        std::vector<CK_ULONG> keys;
    } tables[] = {
        {ClassTable(), {CKO_DATA, CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_SECRET_KEY}},
        {CertificateTypeTable(), {CKC_X_509, CKC_WTLS, CKC_X_509_ATTR_CERT}},
        {PublicKeyTypeTable(), {CKK_RSA, CKK_EC}},
        {SecretKeyTypeTable(), {CKK_SM1, CKK_SM4}},
    };
    for (const auto &table : tables) {
        ASSERT_EQ(table.view.count, table.keys.size());
        for (unsigned long i = 0; i < table.view.count; i++) EXPECT_EQ(table.view.rows[i].key, table.keys[i]);
    }
    EXPECT_EQ(FindClass(CKO_DOMAIN_PARAMETERS), nullptr);
    EXPECT_EQ(FindClass(CKO_SECRET_KEY)->load, nullptr);  // secret keys are never read from the token
    EXPECT_EQ(FindClass(CKO_PUBLIC_KEY)->store, nullptr);
    EXPECT_EQ(FindCertificateType(CKC_WTLS)->store, nullptr);
    EXPECT_NE(FindCertificateType(CKC_X_509)->load, nullptr);
    EXPECT_EQ(FindSecretKeyType(CKK_AES), nullptr);
}

TEST(ClassTables, EveryClassOnTheTokenSaysWhatItsDestructionDoes) {
    const CLASS_TABLE_VIEW classes = ClassTable();
    for (unsigned long i = 0; i < classes.count; i++) {
        const CLASS_ENTRY &row = classes.rows[i];
        // A class whose objects the module writes out destroys them there;
        // a class of the token's containers deletes the container (private
        // keys) or refuses (public keys): none answers a destruction that
        // the next load would undo.
        if (row.store != nullptr || row.tokenCopy) {
            EXPECT_NE(row.destroy, nullptr) << "class " << row.key;
        }
    }
    const struct {
        CK_OBJECT_CLASS objectClass;
        CLASS_TABLE_VIEW view;
    } typeTables[] = {
        {CKO_CERTIFICATE, CertificateTypeTable()},
        {CKO_PUBLIC_KEY, PublicKeyTypeTable()},
        {CKO_SECRET_KEY, SecretKeyTypeTable()},
    };
    for (const auto &table : typeTables) {
        for (unsigned long i = 0; i < table.view.count; i++) {
            const CLASS_ENTRY &row = table.view.rows[i];
            SCOPED_TRACE(testing::Message() << "class " << table.objectClass << " type " << row.key);
            // A type's destroy is reached through its class's destroy, and
            // a type whose objects go to the token says what destroying them
            // does.
            if (row.destroy != nullptr) {
                EXPECT_NE(FindClass(table.objectClass)->destroy, nullptr);
            }
            if (row.store != nullptr) {
                EXPECT_NE(row.destroy, nullptr);
            }
        }
    }
    EXPECT_NE(FindClass(CKO_DATA)->destroy, nullptr);
    EXPECT_NE(FindClass(CKO_PUBLIC_KEY)->destroy, nullptr);
    EXPECT_NE(FindClass(CKO_PRIVATE_KEY)->destroy, nullptr);
    EXPECT_NE(FindCertificateType(CKC_X_509)->destroy, nullptr);
    EXPECT_NE(FindSecretKeyType(CKK_SM1)->destroy, nullptr);
    EXPECT_NE(FindSecretKeyType(CKK_SM4)->destroy, nullptr);
}

}  // namespace
