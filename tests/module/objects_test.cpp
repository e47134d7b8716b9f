// The token's contents as objects: loading, search, and the object calls.
#include <cstring>
#include <type_traits>

#include "session_fixture.h"

namespace {

// A CK_ULONG value of the other platform's width (4 bytes on 64-bit Linux, 8
// on 32-bit Windows), which the module never takes for a CK_ULONG.
using WrongWidthUlong = std::conditional_t<sizeof(CK_ULONG) == 8, uint32_t, uint64_t>;

// A read-only session with nobody logged in; the tests log the user in where
// they need the private objects.
class ObjectsTest : public RoPublicSessionTest {};

// The labels of containers 1 and 2. Searches return the newer container first, so label2 belongs
// to index 0 in the tests below.
const std::string label1 = "QZ_PKCS11_1", label2 = "QZ_PKCS11_2";

// Checks what a search shows before and after login, and that the certificate, public key and
// private key of one container can be matched to each other. Two objects each of three public
// classes make 6; login adds two private keys and makes 8.
TEST_F(ObjectsTest, PublicObjectsBeforeLoginAndPrivateKeysAfter) {
    std::vector<CK_OBJECT_HANDLE> all = Find(session);
    // Newest first: the load put the token's rows in front in reverse order:
    // data files (qz_data_1 and qz_data_12), then container 2, container 1.
    ASSERT_EQ(all.size(), 6u);
    std::vector<CK_OBJECT_HANDLE> certificates = FindClass(session, CKO_CERTIFICATE);
    std::vector<CK_OBJECT_HANDLE> publicKeys = FindClass(session, CKO_PUBLIC_KEY);
    std::vector<CK_OBJECT_HANDLE> data = FindClass(session, CKO_DATA);
    EXPECT_EQ(certificates.size(), 2u);
    EXPECT_EQ(publicKeys.size(), 2u);
    EXPECT_EQ(data.size(), 2u);
    EXPECT_TRUE(FindClass(session, CKO_PRIVATE_KEY).empty());

    // Login changes what is visible but does not renumber anything: the certificate and public key
    // handles collected above are used again below.
    LoginUser(session);
    std::vector<CK_OBJECT_HANDLE> privateKeys = FindClass(session, CKO_PRIVATE_KEY);
    ASSERT_EQ(privateKeys.size(), 2u);
    EXPECT_EQ(Find(session).size(), 8u);
    // Container 2's objects are newer than container 1's.
    for (size_t k = 0; k < 2; k++) {
        // Index 0 is container 2 with a 2048-bit key, so its modulus has 2048 / 8 = 256 bytes;
        // index 1 is container 1 with 1024 bits and 128 bytes.
        const std::string &label = k == 0 ? label2 : label1;
        // The 20-byte CKA_ID is the link between the three objects of a container. Clients find
        // the private key for a certificate by it, so it must be equal on all three.
        std::string id = Attribute(session, certificates[k], CKA_ID);
        EXPECT_EQ(id.size(), 20u);
        EXPECT_EQ(Attribute(session, certificates[k], CKA_LABEL), label);
        EXPECT_EQ(Attribute(session, privateKeys[k], CKA_LABEL), label);
        EXPECT_EQ(Attribute(session, publicKeys[k], CKA_ID), id);
        EXPECT_EQ(Attribute(session, privateKeys[k], CKA_ID), id);
        EXPECT_EQ(UlongAttribute(session, publicKeys[k], CKA_MODULUS_BITS), k == 0 ? 2048u : 1024u);
        EXPECT_EQ(Attribute(session, publicKeys[k], CKA_MODULUS).size(), k == 0 ? 256u : 128u);
        // This is 65537 in big-endian bytes. The explicit length is needed because the zero in the
        // middle would end a plain C string.
        EXPECT_EQ(Attribute(session, publicKeys[k], CKA_PUBLIC_EXPONENT), std::string("\x01\x00\x01", 3));
        // The private key carries the public values too, for the clients that build their key from them.
        EXPECT_EQ(Attribute(session, privateKeys[k], CKA_MODULUS),
                  Attribute(session, publicKeys[k], CKA_MODULUS));
        // The public key carries its container's label too.
        EXPECT_EQ(Attribute(session, publicKeys[k], CKA_LABEL), label);
    }
    // If both containers had the same ID, a client could pair a certificate with the wrong key.
    EXPECT_NE(Attribute(session, certificates[0], CKA_ID), Attribute(session, certificates[1], CKA_ID));
}

TEST_F(ObjectsTest, DataObjectsFromDataFilesOnly) {
    std::vector<CK_OBJECT_HANDLE> data = FindClass(session, CKO_DATA);
    ASSERT_EQ(data.size(), 2u);
    // qz_data_12 (empty) is newer than qz_data_1.
    EXPECT_EQ(Attribute(session, data[0], CKA_LABEL), "");
    // An empty file still yields an object, whose attributes are present with length zero; the
    // default rv argument is not needed to tell them apart here.
    EXPECT_EQ(Attribute(session, data[0], CKA_VALUE), "");
    EXPECT_EQ(Attribute(session, data[1], CKA_LABEL), "first label");
    EXPECT_EQ(Attribute(session, data[1], CKA_VALUE), "hello");
    EXPECT_EQ(Attribute(session, data[1], CKA_APPLICATION), "app");
    // A CK_BBOOL is one byte, so it is compared as a string of length one holding 1 or 0.
    EXPECT_EQ(Attribute(session, data[1], CKA_TOKEN), std::string(1, CK_TRUE));
    EXPECT_EQ(Attribute(session, data[1], CKA_PRIVATE), std::string(1, CK_FALSE));
    EXPECT_EQ(Attribute(session, data[1], CKA_MODIFIABLE), std::string(1, CK_TRUE));
    // A data object has none of the flags of keys; no object is trusted.
    CK_RV rv;
    Attribute(session, data[1], CKA_SENSITIVE, &rv);
    EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, rv);
    EXPECT_EQ(Attribute(session, data[1], CKA_TRUSTED), std::string(1, CK_FALSE));
}

TEST_F(ObjectsTest, SearchTemplatesMatchStoredBytes) {
    WrongWidthUlong shortClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE wrongWidth = {CKA_CLASS, &shortClass, sizeof shortClass};
    EXPECT_TRUE(Find(session, {wrongWidth}).empty());
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE sensitive = {CKA_SENSITIVE, &yes, 1};
    EXPECT_TRUE(Find(session, {sensitive}).empty());
    CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char *>(label1.data()), label1.size()};
    std::vector<CK_OBJECT_HANDLE> labelled = Find(session, {label});
    EXPECT_EQ(labelled.size(), 2u);  // the certificate and the public key; the private key is hidden
}

TEST_F(ObjectsTest, ObjectsOfTheOtherSlotNeverAppear) {
    MakeDevice("DEV2");
    Refresh();
    // Slot 2 holds the new device, which has no containers or files, so its search is empty while
    // slot 1 still has its objects.
    CK_SESSION_HANDLE other = Open(0, 2);
    EXPECT_TRUE(Find(other).empty());
    std::vector<CK_OBJECT_HANDLE> mine = Find(session);
    ASSERT_FALSE(mine.empty());
    CK_RV rv;
    // The handle is valid in slot 1. A session of slot 2 must refuse it, since handles are looked
    // up in the store of the session's own slot.
    Attribute(other, mine[0], CKA_CLASS, &rv);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);
}

// Walks one search through its states: not started, active, exhausted and ended. An exhausted
// search still counts as active until C_FindObjectsFinal.
TEST_F(ObjectsTest, SearchStateMachine) {
    CK_OBJECT_HANDLE handle;
    CK_ULONG count = 7;
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjects(session, &handle, 1, &count));
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjectsFinal(session));
    // No session has handle 99. The session is checked before the search state, hence a different
    // code from the line above.
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_FindObjectsFinal(99));
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_ATTRIBUTE search = {CKA_CLASS, &data, sizeof data};
    ASSERT_CKR(CKR_OK, p11->C_FindObjectsInit(session, &search, 1));
    // The refused second start must leave the first search untouched; the counts read below still
    // come from the CKO_DATA template.
    EXPECT_CKR(CKR_OPERATION_ACTIVE, p11->C_FindObjectsInit(session, nullptr, 0));
    // A null buffer with room for zero handles is a valid call. It sets count to 0 and consumes no
    // match, and neither does the refused call after it.
    EXPECT_CKR(CKR_OK, p11->C_FindObjects(session, nullptr, 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_FindObjects(session, nullptr, 1, &count));
    // The two data objects come one at a time, then each further call succeeds with a count of
    // zero.
    for (CK_ULONG expected : {1u, 1u, 0u, 0u}) {
        EXPECT_CKR(CKR_OK, p11->C_FindObjects(session, &handle, 1, &count));
        EXPECT_EQ(count, expected);
    }
    EXPECT_CKR(CKR_OK, p11->C_FindObjectsFinal(session));
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjectsFinal(session));
}

TEST_F(ObjectsTest, LogoutDuringASearchHidesPrivateObjects) {
    LoginUser(session);
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search = {CKA_CLASS, &privateKey, sizeof privateKey};
    // Two private keys match. One is fetched before the logout and the other is still pending when
    // the user goes away.
    ASSERT_CKR(CKR_OK, p11->C_FindObjectsInit(session, &search, 1));
    CK_OBJECT_HANDLE handle;
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_FindObjects(session, &handle, 1, &count));
    EXPECT_EQ(count, 1u);
    ASSERT_CKR(CKR_OK, p11->C_Logout(session));
    // The search stays active, so the call succeeds, but the pending key is withheld: visibility
    // is judged when results are handed out and not just at the start.
    ASSERT_CKR(CKR_OK, p11->C_FindObjects(session, &handle, 1, &count));
    EXPECT_EQ(count, 0u);
    CK_RV rv;
    // The handle still names the key fetched before the logout. It gets the same answer as a
    // handle that does not exist.
    Attribute(session, handle, CKA_CLASS, &rv);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);  // private, and nobody is logged in
}

TEST_F(ObjectsTest, TheTokenIsReadOnceUntilItsBindingEnds) {
    std::vector<CK_OBJECT_HANDLE> first = Find(session);
    ULONG reads = device.callCount("SKF_EnumContainer");
    EXPECT_EQ(Find(session), first);
    EXPECT_EQ(device.callCount("SKF_EnumContainer"), reads);
    // Unplugged, the token's objects leave the store (and its sessions
    // end); plugged again, a new session's search reads it anew and holds
    // each object once.
    ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
    Refresh();
    ASSERT_EQ(Softskf({"plug", "DEV1"}).status, 0);
    Refresh();
    session = Open();
    CK_RV rv;
    Attribute(session, first[0], CKA_CLASS, &rv);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);
    EXPECT_EQ(Find(session).size(), first.size());
    EXPECT_GT(device.callCount("SKF_EnumContainer"), reads);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
}

TEST_F(ObjectsTest, CreatedObjectsLiveInTheStoreOfTheirSlot) {
    MakeDevice("DEV2");
    Refresh();
    CK_SESSION_HANDLE other = Open(0, 2);
    ASSERT_EQ(Find(session).size(), 6u);  // the token is loaded: handles 1-8 with the private keys
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_BYTE modulus[] = {0xC1, 0x02, 0x03};
    CK_ATTRIBUTE key[] = {{CKA_CLASS, &publicKey, sizeof publicKey},
                          {CKA_KEY_TYPE, &rsa, sizeof rsa},
                          {CKA_MODULUS, modulus, sizeof modulus}};
    CK_OBJECT_HANDLE made[3];
    for (CK_OBJECT_HANDLE &handle : made) ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, key, 3, &handle));
    EXPECT_EQ(made[0], 9u);
    EXPECT_EQ(made[2], 11u);
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, made[1]));
    // The destroyed object's handle names nothing, also once another object
    // has taken its place.
    CK_OBJECT_HANDLE again = 0;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, key, 3, &again));
    EXPECT_NE(again, made[1]);
    CK_RV read = CKR_OK;
    Attribute(session, made[1], CKA_MODULUS, &read);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, read);
    EXPECT_EQ(FindClass(session, CKO_PUBLIC_KEY).size(), 5u);
    EXPECT_TRUE(FindClass(other, CKO_PUBLIC_KEY).empty());
    // Closing the creating session leaves the object in place.
    CK_SESSION_HANDLE later = Open();
    ASSERT_CKR(CKR_OK, p11->C_CloseSession(session));
    EXPECT_EQ(Attribute(later, made[0], CKA_MODULUS), std::string("\xC1\x02\x03", 3));
    // Created without CKA_TOKEN: a memory-only object, changed in memory
    // only, and no device call is made for it.
    CK_BYTE newModulus[] = {0x09};
    CK_ATTRIBUTE change = {CKA_MODULUS, newModulus, 1};
    ULONG enumerations = device.callCount("SKF_EnumApplication");
    EXPECT_CKR(CKR_OK, p11->C_SetAttributeValue(later, made[0], &change, 1));
    EXPECT_EQ(Attribute(later, made[0], CKA_MODULUS), std::string("\x09", 1));
    EXPECT_EQ(device.callCount("SKF_EnumApplication"), enumerations);
}

TEST_F(ObjectsTest, CreationRefusals) {
    CK_SESSION_HANDLE readWrite = Open(CKF_RW_SESSION);
    CK_BYTE value[] = {1, 2};
    CK_ATTRIBUTE noClass = {CKA_VALUE, value, sizeof value};
    CK_OBJECT_HANDLE handle = 0;
    EXPECT_CKR(CKR_TEMPLATE_INCOMPLETE, p11->C_CreateObject(readWrite, &noClass, 1, &handle));
    WrongWidthUlong shortClass = CKO_DATA;
    CK_ATTRIBUTE wrongWidth = {CKA_CLASS, &shortClass, sizeof shortClass};
    EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, p11->C_CreateObject(readWrite, &wrongWidth, 1, &handle));
    EXPECT_CKR(CKR_TEMPLATE_INCOMPLETE, p11->C_CreateObject(readWrite, nullptr, 0, nullptr));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_CreateObject(readWrite, nullptr, 1, &handle));
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE odd = 3;
    CK_ATTRIBUTE unknownType[] = {{CKA_CLASS, &certificate, sizeof certificate},
                                  {CKA_CERTIFICATE_TYPE, &odd, sizeof odd}};
    EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_CreateObject(readWrite, unknownType, 2, &handle));
    EXPECT_CKR(CKR_TEMPLATE_INCOMPLETE, p11->C_CreateObject(readWrite, unknownType, 1, &handle));
    EXPECT_EQ(handle, 0u);
    // None of them left an object behind.
    EXPECT_EQ(Find(readWrite).size(), 6u);
    // A WTLS certificate lives in memory only and accepts changes.
    CK_CERTIFICATE_TYPE wtls = CKC_WTLS;
    CK_ATTRIBUTE wtlsCertificate[] = {{CKA_CLASS, &certificate, sizeof certificate},
                                      {CKA_CERTIFICATE_TYPE, &wtls, sizeof wtls}};
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(readWrite, wtlsCertificate, 2, &handle));
    CK_ATTRIBUTE label = {CKA_LABEL, value, sizeof value};
    EXPECT_CKR(CKR_OK, p11->C_SetAttributeValue(readWrite, handle, &label, 1));
}

TEST_F(ObjectsTest, CopyIsNotOfferedAndTheSizeIsAnswered) {
    std::vector<CK_OBJECT_HANDLE> all = Find(session);
    CK_OBJECT_HANDLE copy = 0;
    CK_ULONG size = 77;
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_CopyObject(session, all[0], nullptr, 0, &copy));
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_CopyObject(session, 999, nullptr, 0, &copy));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_CopyObject(session, all[0], nullptr, 0, nullptr));
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_GetObjectSize(session, 999, &size));
    EXPECT_CKR(CKR_SESSION_HANDLE_INVALID, p11->C_GetObjectSize(99, all[0], &size));
    EXPECT_EQ(size, 77u);
    // The newest object is the empty data file qz_data_12: its count alone.
    EXPECT_CKR(CKR_OK, p11->C_GetObjectSize(session, all[0], &size));
    EXPECT_EQ(size, 4u);
}

// A container's certificate and public key cannot be destroyed on their
// own: the device keeps them with the private key. Their destruction is
// refused, logged in or not, and changes nothing, here or at the next load.
TEST_F(ObjectsTest, ContainerCertificatesAndPublicKeysAreNotDestroyedOnTheirOwn) {
    // A token object is destroyed from a read-write session only.
    std::vector<CK_OBJECT_HANDLE> certificates = FindClass(session, CKO_CERTIFICATE);
    ASSERT_EQ(certificates.size(), 2u);
    EXPECT_CKR(CKR_SESSION_READ_ONLY, p11->C_DestroyObject(session, certificates[0]));
    CK_SESSION_HANDLE writer = Open(CKF_RW_SESSION);
    for (bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn ? "logged in" : "logged out");
        if (loggedIn) LoginUser(writer);
        for (CK_OBJECT_CLASS objectClass : {CKO_CERTIFICATE, CKO_PUBLIC_KEY})
            for (CK_OBJECT_HANDLE object : FindClass(writer, objectClass))
                EXPECT_CKR(CKR_ACTION_PROHIBITED, p11->C_DestroyObject(writer, object));
        EXPECT_EQ(FindClass(writer, CKO_CERTIFICATE), certificates);
        EXPECT_EQ(FindClass(writer, CKO_PUBLIC_KEY).size(), 2u);
    }
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    EXPECT_EQ(FindClass(Open(), CKO_CERTIFICATE).size(), 2u);
}

// Destroying a token private key deletes its container on the device: its
// certificate and public key leave with it, the other container stays, and
// the next load shows the token as it is now.
TEST_F(ObjectsTest, DestroyingAPrivateKeyDeletesItsContainer) {
    CK_SESSION_HANDLE writer = Open(CKF_RW_SESSION);
    LoginUser(writer);
    CK_OBJECT_HANDLE firstKey = CK_INVALID_HANDLE, secondKey = CK_INVALID_HANDLE;
    for (CK_OBJECT_HANDLE key : FindClass(writer, CKO_PRIVATE_KEY))
        (Attribute(writer, key, CKA_LABEL) == "QZ_PKCS11_1" ? firstKey : secondKey) = key;
    ASSERT_NE(firstKey, CK_INVALID_HANDLE);
    ASSERT_NE(secondKey, CK_INVALID_HANDLE);
    const std::string secondId = Attribute(writer, secondKey, CKA_ID);
    const std::string firstId = Attribute(writer, firstKey, CKA_ID);
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(writer, firstKey));
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(writer, firstKey));
    std::string id = firstId;
    EXPECT_TRUE(Find(writer, {{CKA_ID, id.data(), id.size()}}).empty())
        << "an object of the deleted container";
    EXPECT_EQ(FindClass(writer, CKO_CERTIFICATE).size(), 1u);
    const std::string token = Softskf({"list", "DEV1"}).out;
    EXPECT_EQ(token.find("container first"), std::string::npos) << token;
    EXPECT_NE(token.find("container second"), std::string::npos) << token;
    // The other container's key still signs.
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    CK_BYTE data[] = "still signs", signature[256];
    CK_ULONG length = sizeof signature;
    ASSERT_CKR(CKR_OK, p11->C_SignInit(writer, &rsa, secondKey));
    EXPECT_CKR(CKR_OK, p11->C_Sign(writer, data, sizeof data, signature, &length));
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    CK_SESSION_HANDLE later = Open();
    LoginUser(later);
    std::vector<CK_OBJECT_HANDLE> keys = FindClass(later, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(Attribute(later, keys[0], CKA_ID), secondId);
    EXPECT_EQ(Attribute(later, keys[0], CKA_LABEL), "QZ_PKCS11_1") << "the first container now";
}

TEST_F(ObjectsTest, ASearchSurvivesTheDestructionOfItsNextObject) {
    CK_SESSION_HANDLE other = Open(CKF_RW_SESSION);
    std::vector<CK_OBJECT_HANDLE> all = Find(session);
    ASSERT_EQ(all.size(), 6u);
    // A null template with count 0 matches every visible object, so the results follow the order
    // of the list in all.
    ASSERT_CKR(CKR_OK, p11->C_FindObjectsInit(session, nullptr, 0));
    CK_OBJECT_HANDLE handle;
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_FindObjects(session, &handle, 1, &count));
    EXPECT_EQ(handle, all[0]);
    // Destroyed through another session while the search is about to return it. The search must
    // step over the gap without stopping or handing out a dead handle.
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(other, all[1]));  // the search's next object
    std::vector<CK_OBJECT_HANDLE> rest(8);
    // There is room for 8 but 4 remain: of the 6 objects, one was returned and one destroyed. The
    // vector is cut to count before the comparison.
    ASSERT_CKR(CKR_OK, p11->C_FindObjects(session, rest.data(), rest.size(), &count));
    rest.resize(count);
    EXPECT_EQ(rest, std::vector<CK_OBJECT_HANDLE>(all.begin() + 2, all.end()));
}

// Token objects change from a read-write session (the read-only one is
// refused in the authority tests).
TEST_F(ObjectsTest, ChangingLoadedKeysAndCertificates) {
    // Hides the fixture's read-only session of the same name, so everything below runs in the
    // read-write one.
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    std::vector<CK_OBJECT_HANDLE> publicKeys = FindClass(session, CKO_PUBLIC_KEY);
    ASSERT_EQ(publicKeys.size(), 2u);
    CK_BYTE label[] = {'k', 'e', 'y'};
    CK_BYTE id[] = {7};
    // The empty CKA_ID in the middle is the one that is refused. Changes are applied in order up
    // to the first refusal and are not rolled back, so a failed call can leave an object partly
    // changed.
    CK_ATTRIBUTE changes[] = {{CKA_LABEL, label, sizeof label}, {CKA_ID, nullptr, 0}, {CKA_SUBJECT, id, 1}};
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, p11->C_SetAttributeValue(session, publicKeys[0], changes, 3));
    EXPECT_EQ(Attribute(session, publicKeys[0], CKA_LABEL), "key");  // the first applied
    // The refused change left the original 20-byte ID in place.
    EXPECT_EQ(Attribute(session, publicKeys[0], CKA_ID).size(), 20u);
    CK_RV rv;
    Attribute(session, publicKeys[0], CKA_SUBJECT, &rv);
    EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, rv);  // the third not tried
    CK_ATTRIBUTE relabel = {CKA_LABEL, label, sizeof label};
    LoginUser(session);
    // The private keys can be found only after the login above; the public key changes before it
    // needed none.
    std::vector<CK_OBJECT_HANDLE> privateKeys = FindClass(session, CKO_PRIVATE_KEY);
    EXPECT_CKR(CKR_OK, p11->C_SetAttributeValue(session, privateKeys[0], &relabel, 1));
    EXPECT_CKR(CKR_OK,
               p11->C_SetAttributeValue(session, FindClass(session, CKO_CERTIFICATE)[0], &relabel, 1));
}

TEST_F(ObjectsTest, GetAttributeValueRulesAndTrace) {
    LoginUser(session);
    CK_OBJECT_HANDLE privateKey = FindClass(session, CKO_PRIVATE_KEY)[0];
    CK_BYTE buffer[4];
    // The three entries share one buffer. That works because the first two are refused without
    // writing, which leaves buffer[0] to CKA_EXTRACTABLE.
    CK_ATTRIBUTE attributes[] = {
        {CKA_PRIVATE_EXPONENT, buffer, sizeof buffer}, {CKA_ID, buffer, 1}, {CKA_EXTRACTABLE, buffer, 1}};
    // An error for one attribute does not stop the rest. The exponent is sensitive, the 20-byte ID
    // does not fit into 1 byte, and the third value is still delivered.
    EXPECT_CKR(CKR_ATTRIBUTE_SENSITIVE, p11->C_GetAttributeValue(session, privateKey, attributes, 3));
    EXPECT_EQ(attributes[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(attributes[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(attributes[2].ulValueLen, 1u);
    EXPECT_EQ(buffer[0], CK_FALSE);
    // Drops the entries of the login, the search and the failed read, so that the trace compared
    // below holds a single call.
    ClearTrace();
    CK_BBOOL token = 0;
    CK_ATTRIBUTE read = {CKA_TOKEN, &token, 1};
    ASSERT_CKR(CKR_OK, p11->C_GetAttributeValue(session, privateKey, &read, 1));
    char begin[128];
    // The handles are printed in the trace, so the expected text is built from the values of this
    // run.
    snprintf(begin, sizeof begin, "C_GetAttributeValue() begin.\nhSession: %lu  hObject: %lu\n\n", session,
             privateKey);
    // One call writes three stamped entries: the request with the template as passed in, the
    // template again with the value filled in, and the result. Type 0x1 is CKA_TOKEN.
    EXPECT_EQ(Trace(), std::string("* TIME\n") + begin +
                           "\tTemplate detail:\n\ttemplate 0:\n\ttype: 0x1\n\tlength: 0x1\n"
                           "* TIME\nC_GetAttributeValue():\n\n"
                           "\tTemplate detail:\n\ttemplate 0:\n\ttype: 0x1\n\tlength: 0x1\n\tvalue: 1\n\n"
                           "* TIME\nC_GetAttributeValue() end.[OK]\n\n");
}

TEST_F(ObjectsTest, FailedLoadsMakeNoObjectsAndLeakNothing) {
    // Which device function fails, at which of its calls, and the code the search must return. A
    // second call is chosen where part of the load should already be done when the fault strikes.
    const struct {
        const char *function;
        ULONG nth;
        CK_RV expected;
    } faults[] = {
        {"SKF_OpenApplication", 1, CKR_GENERAL_ERROR},
        {"SKF_GetContainerType", 2, CKR_GENERAL_ERROR},
        // A device call that fails in the middle of the load fails the
        // search with a Cryptoki code; the next search loads anew.
        {"SKF_EnumContainer", 1, CKR_DEVICE_ERROR},
        {"SKF_OpenContainer", 2, CKR_DEVICE_ERROR},
        {"SKF_ExportCertificate", 1, CKR_DEVICE_ERROR},
        {"SKF_EnumFiles", 1, CKR_DEVICE_ERROR},
    };
    // Each round needs a fresh load to reach its fault, so this also shows that a failed load is
    // not remembered as a finished one.
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.function);
        device.failCall(fault.function, fault.nth, SAR_FAIL);
        EXPECT_CKR(fault.expected, p11->C_FindObjectsInit(session, nullptr, 0));
        // The error path must close the container and application handles just as a successful
        // load does.
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_CONTAINER), 0u);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_APPLICATION), 0u);
        CK_ULONG count = 0;
        CK_OBJECT_HANDLE handle;
        // A failed start leaves no active search behind, so there is nothing to fetch from or to
        // end.
        EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, p11->C_FindObjects(session, &handle, 1, &count));
        // Withdraws the fault so that it cannot strike in a later round or in the final search.
        device.failCall(fault.function, 0, SAR_OK);
    }
    // Exactly 6 shows that the failed attempts left neither partial nor duplicate objects in the
    // store.
    EXPECT_EQ(Find(session).size(), 6u);
}

}  // namespace
