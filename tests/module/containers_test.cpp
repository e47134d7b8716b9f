// Every key container of the token is shown, in the device's order, each
// with its certificate and its keys under the label of its place.
#include <openssl/evp.h>
#include <stdio.h>

#include <utility>

#include "host_keys.h"
#include "sm2_fixture.h"
#include "token_fixture.h"

namespace {

using ContainersTest = TokenTest;

// "<prefix><k>", made with snprintf: MinGW's GCC 12 warns, wrongly, of an
// overlapping copy in "text" + std::to_string(k).
std::string Numbered(const char *prefix, int k) {
    char text[64];
    snprintf(text, sizeof text, "%s%d", prefix, k);
    return text;
}

TEST_F(ContainersTest, TenContainersAreShownInTheDevicesOrder) {
    MakeDevice("DEV2", "Many containers", "FEDCBA9876543210");
    const int kContainers = 10;
    // Names that sort otherwise than the order they are made in; RSA and SM2
    // pairs in turn.
    auto nameOf = [](int k) { return Numbered("c", kContainers - k); };
    for (int k = 1; k <= kContainers; k++) {
        std::vector<std::string> command = {"container", "DEV2", nameOf(k)};
        if (k % 2 == 0)
            command.push_back("--sm2");
        else
            command.insert(command.end(), {"--rsa", "1024"});
        command.insert(command.end(), {"--self-signed-cert", "/CN=" + nameOf(k), "--user-pin", kUserPin});
        COMMAND_RESULT made = Softskf(command);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    Refresh();
    CK_SESSION_HANDLE session = Open(0, 2);
    LoginUser(session);
    ASSERT_EQ(FindClass(session, CKO_CERTIFICATE).size(), size_t(kContainers));
    ASSERT_EQ(FindClass(session, CKO_PRIVATE_KEY).size(), size_t(kContainers));
    for (int k = 1; k <= kContainers; k++) {
        SCOPED_TRACE(Numbered("container ", k));
        const std::string label = Numbered("QZ_PKCS11_", k);
        std::vector<CK_OBJECT_HANDLE> objects =
            Find(session, {{CKA_LABEL, const_cast<char *>(label.data()), label.size()}});
        ASSERT_EQ(objects.size(), 3u);
        // Container k's objects are those of the pair made k-th, and share
        // the certificate's identifier.
        const std::string id = Attribute(session, objects[0], CKA_ID);
        for (CK_OBJECT_HANDLE object : objects) {
            EXPECT_EQ(Attribute(session, object, CKA_ID), id);
            const CK_OBJECT_CLASS objectClass = UlongAttribute(session, object, CKA_CLASS);
            if (objectClass == CKO_CERTIFICATE)
                EXPECT_NE(Attribute(session, object, CKA_SUBJECT).find(nameOf(k)), std::string::npos);
            else
                EXPECT_EQ(UlongAttribute(session, object, CKA_KEY_TYPE), k % 2 == 0 ? CKK_EC : CKK_RSA);
        }
    }
}

}  // namespace

namespace {

std::string SignedBy(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                     CK_MECHANISM_TYPE mechanism, const std::string &message) {
    CK_MECHANISM signing = {mechanism, nullptr, 0};
    std::string signature(512, '\0');
    CK_ULONG length = signature.size();
    EXPECT_CKR(CKR_OK, p11->C_SignInit(session, &signing, key));
    EXPECT_CKR(CKR_OK, p11->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(message.data())),
                                   message.size(), reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length));
    signature.resize(length);
    return signature;
}

// Whether OpenSSL finds the signature the RSA key's SHA-256 PKCS#1 v1.5
// signature of the message.
bool RsaVerifies(EVP_PKEY *key, const std::string &message, const std::string &signature) {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok =
        context != nullptr && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

}  // namespace

// A token with no container at all enrolls through the module: an RSA-2048
// and an SM2 pair are made, each in a container of its own named after its
// label; both sign what OpenSSL verifies with the public keys read back,
// here and in a new lifecycle of the module, where each pair shows under
// the label it was made with.
TEST_F(ContainersTest, AFreshTokenEnrollsRsaAndSm2Pairs) {
    MakeDevice("DEV2", "Fresh token", "FEDCBA9876543210");
    ASSERT_EQ(Softskf({"list", "DEV2"}).out.find("container"), std::string::npos) << "not a fresh token";
    Refresh();
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION, 2);
    LoginUser(session);
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 2048;
    std::string rsaLabel = "enrolled RSA", sm2Label = "enrolled SM2";
    const std::string curve = Sm2CurveParameters();
    CK_ATTRIBUTE rsaPublicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE rsaPrivateTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_LABEL, rsaLabel.data(), rsaLabel.size()}};
    CK_ATTRIBUTE sm2PublicTemplate[] = {{CKA_EC_PARAMS, const_cast<char *>(curve.data()), curve.size()}};
    CK_ATTRIBUTE sm2PrivateTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_LABEL, sm2Label.data(), sm2Label.size()}};
    CK_MECHANISM rsaGenerator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_MECHANISM sm2Generator = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE rsaPublic = 0, rsaPrivate = 0, sm2Public = 0, sm2Private = 0;
    ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &rsaGenerator, rsaPublicTemplate, 1,
                                              rsaPrivateTemplate, 2, &rsaPublic, &rsaPrivate));
    ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &sm2Generator, sm2PublicTemplate, 1,
                                              sm2PrivateTemplate, 2, &sm2Public, &sm2Private));
    const std::string token = Softskf({"list", "DEV2"}).out;
    EXPECT_NE(token.find("container enrolled RSA"), std::string::npos) << token;
    EXPECT_NE(token.find("container enrolled SM2"), std::string::npos) << token;
    const std::string rsaId = Attribute(session, rsaPrivate, CKA_ID),
                      sm2Id = Attribute(session, sm2Private, CKA_ID);
    EXPECT_EQ(Attribute(session, rsaPublic, CKA_ID), rsaId);
    EXPECT_EQ(Attribute(session, sm2Public, CKA_ID), sm2Id);
    EXPECT_NE(rsaId, sm2Id);
    EXPECT_EQ(Attribute(session, rsaPrivate, CKA_LABEL), rsaLabel);
    EXPECT_EQ(Attribute(session, sm2Private, CKA_LABEL), sm2Label);
    const std::string message = "enrolled through the module";
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "the generating process" : "a new lifecycle");
        EVP_PKEY *rsaKey = RsaPublicKeyOf(Attribute(session, rsaPublic, CKA_MODULUS),
                                          Attribute(session, rsaPublic, CKA_PUBLIC_EXPONENT));
        EVP_PKEY *sm2Key = Sm2KeyOfPoint(Attribute(session, sm2Public, CKA_EC_POINT).substr(2));
        ASSERT_NE(rsaKey, nullptr);
        ASSERT_NE(sm2Key, nullptr);
        EXPECT_TRUE(
            RsaVerifies(rsaKey, message, SignedBy(p11, session, rsaPrivate, CKM_SHA256_RSA_PKCS, message)));
        EXPECT_TRUE(OpensslVerifiesMessage(sm2Key, kDefaultSm2Id, message,
                                           SignedBy(p11, session, sm2Private, CKM_SM2_SM3, message)));
        EVP_PKEY_free(rsaKey);
        EVP_PKEY_free(sm2Key);
        if (round == 1) break;
        ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        Refresh();
        session = Open(CKF_RW_SESSION, 2);
        LoginUser(session);
        // Each pair under the label it was made with, which the token kept.
        for (const auto &[label, id] : {std::pair<std::string, std::string>{rsaLabel, rsaId},
                                        std::pair<std::string, std::string>{sm2Label, sm2Id}}) {
            std::vector<CK_OBJECT_HANDLE> objects =
                Find(session, {{CKA_LABEL, const_cast<char *>(label.data()), label.size()}});
            ASSERT_EQ(objects.size(), 2u) << label;
            for (CK_OBJECT_HANDLE object : objects) {
                EXPECT_EQ(Attribute(session, object, CKA_ID), id) << label;
                if (UlongAttribute(session, object, CKA_CLASS) == CKO_PRIVATE_KEY)
                    (id == rsaId ? rsaPrivate : sm2Private) = object;
                else
                    (id == rsaId ? rsaPublic : sm2Public) = object;
            }
        }
    }
}

// A pair made with a label keeps it in a small file of the token, which
// goes with the pair's container when its private key is destroyed.
TEST_F(ContainersTest, AGeneratedPairsLabelGoesWithItsContainer) {
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    LoginUser(session);
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 1024;
    std::string label = "short-lived";
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_LABEL, label.data(), label.size()}};
    CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &generator, publicTemplate, 1, privateTemplate, 2,
                                              &publicKey, &privateKey));
    std::string token = Softskf({"list", "DEV1"}).out;
    EXPECT_NE(token.find("container short-lived"), std::string::npos) << token;
    EXPECT_NE(token.find("qz_label_"), std::string::npos) << token;
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, privateKey));
    CK_RV read = CKR_OK;
    Attribute(session, publicKey, CKA_LABEL, &read);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, read) << "the public key left with its container";
    token = Softskf({"list", "DEV1"}).out;
    EXPECT_EQ(token.find("container short-lived"), std::string::npos) << token;
    EXPECT_EQ(token.find("qz_label_"), std::string::npos) << token;
}

// Which name a new pair's container gets, and which label a later load
// shows, for labels that are or are not container names: a free plain
// label names the container; a label in use, one with bytes beyond
// printable ASCII, or none gets a generated name; the label (up to 62
// bytes) comes back at the next load, a longer one or none as the
// container's place.
TEST_F(ContainersTest, ANewPairsContainerNameAndTheLabelALoadShows) {
    const struct {
        const char *what;
        std::string label;  // empty: none
        bool namesTheContainer;
        bool shownAgain;
    } cases[] = {
        {"a plain label", "plain label", true, true},
        {"the name of a container already there", "first", false, true},
        {"UTF-8 beyond ASCII", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", false, true},
        {"no label", "", false, false},
        {"a label of 70 bytes", std::string(70, 'L'), false, false},
    };
    int containers = 2;  // the fixture's
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
        LoginUser(session);
        CK_BBOOL yes = CK_TRUE;
        CK_ULONG bits = 1024;
        std::string label = c.label;
        CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, 1}, {CKA_LABEL, label.data(), label.size()}};
        CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        // How many containers the label names; a new one only when the label
        // named the new container.
        auto named = [this, &label] {
            // (The Windows command ends its lines with CR LF.)
            std::string token = Softskf({"list", "DEV1"}).out;
            std::erase(token, '\r');
            const std::string line = "container " + label + "\n";
            size_t count = 0;
            for (size_t at = token.find(line); !label.empty() && at != std::string::npos;
                 at = token.find(line, at + 1))
                count++;
            return count;
        };
        const size_t namedBefore = named();
        ASSERT_CKR(CKR_OK, p11->C_GenerateKeyPair(session, &generator, publicTemplate, 1, privateTemplate,
                                                  label.empty() ? 1 : 2, &publicKey, &privateKey));
        containers++;
        const std::string id = Attribute(session, privateKey, CKA_ID);
        EXPECT_EQ(named(), namedBefore + (c.namesTheContainer ? 1 : 0));
        ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        Refresh();
        session = Open();
        LoginUser(session);
        std::string keyId = id;
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        std::vector<CK_OBJECT_HANDLE> found = Find(
            session, {{CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_ID, keyId.data(), keyId.size()}});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(Attribute(session, found[0], CKA_LABEL),
                  c.shownAgain ? label : Numbered("QZ_PKCS11_", containers));
        // The slot's last session takes the login with it: the next case
        // logs in anew.
        ASSERT_CKR(CKR_OK, p11->C_CloseSession(session));
    }
}
