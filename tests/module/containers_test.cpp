// Every key container of the token is shown, in the device's order, each
// with its certificate and its keys under the label of its place.
#include "token_fixture.h"

namespace {

using ContainersTest = TokenTest;

TEST_F(ContainersTest, TenContainersAreShownInTheDevicesOrder) {
    MakeDevice("DEV2", "Many containers", "FEDCBA9876543210");
    const int kContainers = 10;
    // Names that sort otherwise than the order they are made in; RSA and SM2
    // pairs in turn.
    auto nameOf = [](int k) { return "c" + std::to_string(kContainers - k); };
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
        SCOPED_TRACE("container " + std::to_string(k));
        const std::string label = "QZ_PKCS11_" + std::to_string(k);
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
