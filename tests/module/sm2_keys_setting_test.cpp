// The sm2_keys setting on a token with an RSA container beside an SM2 one:
// `hide` leaves the SM2 container's certificate and keys out of every
// search (all objects, by class, by ID, by key type) and gives them no
// handle, stores no SM2 certificate and generates no SM2 pair; the
// mechanisms stay listed. `show` gives what a file without the key gives.
#include <algorithm>
#include <set>

#include "sm2_fixture.h"

namespace {

class Sm2KeysSettingTest : public Sm2TokenTest {
protected:
    // Class and label of every object a search of everything finds.
    std::set<std::pair<CK_OBJECT_CLASS, std::string>> Everything() {
        std::set<std::pair<CK_OBJECT_CLASS, std::string>> seen;
        for (CK_OBJECT_HANDLE object : Find(session))
            seen.insert({UlongAttribute(session, object, CKA_CLASS), Attribute(session, object, CKA_LABEL)});
        return seen;
    }
    size_t Count(CK_ATTRIBUTE_TYPE type, const std::string &value) {
        return Find(session, {{type, const_cast<char *>(value.data()), value.size()}}).size();
    }
    void Hide() {
        WriteConfig("sm2_keys = hide\n");
        ASSERT_NO_FATAL_FAILURE(Reload());
    }
};

TEST_F(Sm2KeysSettingTest, HideLeavesTheSm2ContainersObjectsOutOfEverySearch) {
    const auto shown = Everything();
    const std::string sm2Id = Attribute(session, sm2Private, CKA_ID);
    const std::string rsaId = Attribute(session, Labelled(CKO_PRIVATE_KEY, "QZ_PKCS11_1"), CKA_ID);
    ASSERT_EQ(sm2Id.size(), 20u);
    ASSERT_EQ(Count(CKA_ID, sm2Id), 3u);
    const CK_OBJECT_HANDLE hidden[] = {sm2Private, sm2Public, sm2Certificate};

    ASSERT_NO_FATAL_FAILURE(Hide());
    auto expected = shown;
    for (CK_OBJECT_CLASS objectClass : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY})
        ASSERT_EQ(expected.erase({objectClass, "QZ_PKCS11_2"}), 1u);
    EXPECT_EQ(Everything(), expected);
    for (CK_OBJECT_CLASS objectClass : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        SCOPED_TRACE(objectClass);
        std::vector<CK_OBJECT_HANDLE> found = FindClass(session, objectClass);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(Attribute(session, found[0], CKA_LABEL), "QZ_PKCS11_1");
    }
    EXPECT_EQ(Count(CKA_ID, sm2Id), 0u);
    EXPECT_EQ(Count(CKA_ID, rsaId), 3u);
    const CK_KEY_TYPE ec = CKK_EC;
    EXPECT_EQ(Count(CKA_KEY_TYPE, std::string(reinterpret_cast<const char *>(&ec), sizeof ec)), 0u);
    // No handle reaches a hidden object: every handle number up to far past
    // the token's objects (the SM2 objects' handles of the earlier load
    // among them) is invalid or one a search of everything gives.
    const std::vector<CK_OBJECT_HANDLE> all = Find(session);
    for (CK_OBJECT_HANDLE object : hidden) ASSERT_LT(object, 512u);
    for (CK_OBJECT_HANDLE object = 1; object < 512; object++) {
        CK_OBJECT_CLASS objectClass = 0;
        CK_ATTRIBUTE read = {CKA_CLASS, &objectClass, sizeof objectClass};
        CK_RV rv = p11->C_GetAttributeValue(session, object, &read, 1);
        if (std::find(all.begin(), all.end(), object) != all.end())
            EXPECT_CKR(CKR_OK, rv);
        else
            EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);
    }

    // Shown again, explicitly, as without the setting.
    WriteConfig("sm2_keys = show\n");
    ASSERT_NO_FATAL_FAILURE(Reload());
    EXPECT_EQ(Everything(), shown);
    EXPECT_EQ(Count(CKA_ID, sm2Id), 3u);
}

TEST_F(Sm2KeysSettingTest, HideStoresNoSm2CertificateGeneratesNoSm2PairAndKeepsTheMechanisms) {
    const std::string certificate = Attribute(session, sm2Certificate, CKA_VALUE);
    ASSERT_NO_FATAL_FAILURE(Hide());
    const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, const_cast<CK_OBJECT_CLASS *>(&certificateClass), sizeof certificateClass},
        {CKA_CERTIFICATE_TYPE, const_cast<CK_CERTIFICATE_TYPE *>(&x509), sizeof x509},
        {CKA_TOKEN, &yes, 1},
        {CKA_VALUE, const_cast<char *>(certificate.data()), certificate.size()}};
    CK_OBJECT_HANDLE stored = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, p11->C_CreateObject(session, templ, 4, &stored));

    CK_MECHANISM generator = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    std::string curve = Sm2CurveParameters();
    CK_ATTRIBUTE publicTemplate = {CKA_EC_PARAMS, curve.data(), curve.size()};
    CK_ATTRIBUTE privateTemplate = {CKA_TOKEN, &yes, 1};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_MECHANISM_INVALID, p11->C_GenerateKeyPair(session, &generator, &publicTemplate, 1,
                                                             &privateTemplate, 1, &publicKey, &privateKey));
    EXPECT_EQ(FindClass(session, CKO_PRIVATE_KEY).size(), 1u);

    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetMechanismList(1, nullptr, &count));
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    ASSERT_CKR(CKR_OK, p11->C_GetMechanismList(1, mechanisms.data(), &count));
    for (CK_MECHANISM_TYPE listed : {CKM_SM2, CKM_SM2_SM3, CKM_EC_KEY_PAIR_GEN})
        EXPECT_NE(std::find(mechanisms.begin(), mechanisms.end(), listed), mechanisms.end()) << listed;
    // The token's own SM2 objects are where they were.
    WriteConfig("");
    ASSERT_NO_FATAL_FAILURE(Reload());
    EXPECT_EQ(FindClass(session, CKO_PRIVATE_KEY).size(), 2u);
}

}  // namespace
