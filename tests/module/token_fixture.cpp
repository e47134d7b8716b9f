/*
 * Puts a device with two containers and five files before the module for each test and wraps the
 * PKCS#11 calls that tests repeat. SetUp initializes the module, fills the device through Softskf
 * and calls Refresh last, once the files are in place. Searches go through Find and attribute
 * reads through Attribute. A failed attribute read comes back through rv or a fallback value,
 * while the other PKCS#11 helpers record a test failure.
 */
#include "token_fixture.h"

#include <cstring>
#include <tuple>

void TokenTest::SetUp() {
    ModuleTest::SetUp();
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    MakeDevice("DEV1");
    for (const auto &[container, bits, subject] : {std::tuple{"first", "1024", "/CN=First container"},
                                                   std::tuple{"second", "2048", "/CN=Second container"}}) {
        COMMAND_RESULT made = Softskf({"container", "DEV1", container, "--rsa", bits, "--self-signed-cert",
                                       subject, "--user-pin", kUserPin});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // Once loaded, just qz_data_1 and the empty qz_data_12 count as data objects in the capacity
    // test.
    AddFile("qz_data_1", DataFileHex({{3, "first label"}, {17, "hello"}, {16, "app"}}));
    AddFile("notes", "00");
    AddFile("qz_data_12", DataFileHex({}));
    // One element with tag 3 claims 0xffff = 65535 bytes, but a single byte, 41, follows.
    AddFile("qz_data_3", "00000001000000030000ffff41");  // an element running past the end
    AddFile("qz_data_x", DataFileHex({{3, "not a data file"}}));
    Refresh();
}

void TokenTest::AddFile(const std::string &name, const std::string &hex) {
    COMMAND_RESULT made = Softskf({"file", "DEV1", name, "--hex", hex});
    // A failure leaves only AddFile, so SetUp goes on, but gtest skips the test body after a fatal
    // failure in SetUp.
    ASSERT_EQ(made.status, 0) << made.err;
}

std::string DataFileHex(const std::vector<std::pair<uint32_t, std::string>> &elements) {
    std::vector<test_helpers::TlvElement> tlv;
    for (const auto &[tag, value] : elements) tlv.push_back({tag, test_helpers::BytesOf(value)});
    test_helpers::Bytes file = test_helpers::DataFileOf(static_cast<uint32_t>(elements.size()), tlv);
    return test_helpers::Hex(file.data(), file.size());
}

void TokenTest::Refresh() {
    // A null list asks for the count only, and in PKCS#11 this is the call at which the set of
    // slots is checked anew.
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
}

CK_SESSION_HANDLE TokenTest::Open(CK_FLAGS flags, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE session = 0;
    EXPECT_CKR(CKR_OK, p11->C_OpenSession(slot, CKF_SERIAL_SESSION | flags, nullptr, nullptr, &session));
    return session;
}

void TokenTest::LoginUser(CK_SESSION_HANDLE session) {
    std::string pin = kUserPin;
    ASSERT_CKR(CKR_OK,
               p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()));
}

std::vector<CK_OBJECT_HANDLE> TokenTest::Find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> search) {
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_CKR(CKR_OK, p11->C_FindObjectsInit(session, search.data(), search.size()));
    CK_OBJECT_HANDLE handles[4];
    CK_ULONG count = 0;
    // Handles come in batches of up to four: six matches can arrive as 4, 2 and 0, and the 0 ends
    // the loop.
    do {
        EXPECT_CKR(CKR_OK, p11->C_FindObjects(session, handles, 4, &count));
        found.insert(found.end(), handles, handles + count);
    } while (count != 0);
    EXPECT_CKR(CKR_OK, p11->C_FindObjectsFinal(session));
    return found;
}

std::vector<CK_OBJECT_HANDLE> TokenTest::FindClass(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass) {
    CK_ATTRIBUTE search = {CKA_CLASS, &objectClass, sizeof objectClass};
    return Find(session, {search});
}

CK_OBJECT_HANDLE TokenTest::Labelled(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                                     const std::string &label) {
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                             {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
    std::vector<CK_OBJECT_HANDLE> found = Find(session, {search[0], search[1]});
    // No match and several matches both fail the test and give CK_INVALID_HANDLE.
    EXPECT_EQ(found.size(), 1u) << label << " of class " << objectClass;
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
}

std::string TokenTest::Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                 CK_RV *rv) {
    // A null pValue asks for the length; for "first label" it is 11, and the second call fills a
    // string of that size.
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    CK_RV result = p11->C_GetAttributeValue(session, object, &attribute, 1);
    std::string value;
    if (result == CKR_OK) {
        value.resize(attribute.ulValueLen);
        attribute.pValue = value.data();
        result = p11->C_GetAttributeValue(session, object, &attribute, 1);
    }
    // Only rv tells a failed read from an empty value, since both return an empty string.
    if (rv != nullptr) *rv = result;
    return result == CKR_OK ? value : std::string();
}

CK_ULONG TokenTest::UlongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                   CK_ATTRIBUTE_TYPE type) {
    std::string value = Attribute(session, object, type);
    // Stays all ones when the read fails or the value has another size.
    CK_ULONG number = ~0UL;
    if (value.size() == sizeof number) memcpy(&number, value.data(), sizeof number);
    return number;
}
