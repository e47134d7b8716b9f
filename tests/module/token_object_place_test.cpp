// Where objects live and who writes the token: objects of the module's
// memory never reach it, token objects are written and come back, and every
// refused write (read-only session, nobody or the security officer logged
// in, attributes that cannot change) leaves the token as it was.
#include <functional>

#include "token_writer_fixture.h"

namespace {

// What the token holds as a whole: its data files, container 1's
// certificate and the software device's own listing of the token.
struct TOKEN_VIEW {
    FILES files;
    std::string certificate;
    // The listing also covers what the other two members leave out, such as the PIN retry counts,
    // so a wrong PIN between two views would make them differ.
    std::string listing;
    // Compares all three members in turn, so equal views mean equal files, certificate and
    // listing.
    bool operator==(const TOKEN_VIEW &) const = default;
};

class TokenPlaceTest : public TokenWriterTest {
protected:
    // Makes a fresh snapshot through device listing and reads. Tests take one before an operation
    // and compare it with another taken afterwards.
    TOKEN_VIEW View() {
        COMMAND_RESULT listed = Softskf({"list", "DEV1"});
        EXPECT_EQ(listed.status, 0) << listed.out;
        return {DataFiles(), ContainerOneCertificate(), listed.out};
    }

    // Device calls that write the token, summed.
    ULONG WritingCalls() {
        // Complements View(): a write that puts back identical content leaves the view equal but
        // still raises this sum. Only the functions listed here count, so a module that starts
        // writing through another one needs it added.
        ULONG calls = 0;
        for (const char *function : {"SKF_CreateFile", "SKF_WriteFile", "SKF_DeleteFile",
                                     "SKF_ImportCertificate", "SKF_GenRSAKeyPair", "SKF_GenECCKeyPair"})
            calls += device.callCount(function);
        return calls;
    }

    std::vector<CK_OBJECT_HANDLE> ByLabel(CK_SESSION_HANDLE session, const std::string &label) {
        // CK_ATTRIBUTE carries a plain void pointer, hence the cast. The template points into the
        // caller's string, which therefore has to outlive the search.
        CK_ATTRIBUTE byLabel = {CKA_LABEL, const_cast<char *>(label.data()), label.size()};
        return Find(session, {byLabel});
    }

    // The certificates of the label; the container's public key carries it
    // too.
    std::vector<CK_OBJECT_HANDLE> CertificatesByLabel(CK_SESSION_HANDLE session, const std::string &label) {
        // With the class in the template too, the public key of the same label drops out of the
        // result.
        CK_ATTRIBUTE byLabel[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                  {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
        return Find(session, {byLabel[0], byLabel[1]});
    }

    // The DER of container 2's certificate, a certificate the device takes.
    std::string SomeCertificate(CK_SESSION_HANDLE session) {
        std::vector<CK_OBJECT_HANDLE> second = CertificatesByLabel(session, "QZ_PKCS11_2");
        EXPECT_EQ(second.size(), 1u);
        // An empty string stands for a certificate that was not found, so callers assert that the
        // result is not empty before they build a template from it.
        return second.empty() ? std::string() : Attribute(session, second[0], CKA_VALUE);
    }

    // Templates hold pointers, not values, so these constants are members: they have an address
    // and live as long as the test.
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
};

// CKA_TOKEN false or absent: an object of the module's memory, made, changed
// and destroyed without a device write, also from a read-only session, and
// gone at the next load.
TEST_F(TokenPlaceTest, MemoryOnlyObjectsNeverReachTheToken) {
    const std::string der = SomeCertificate(session);
    ASSERT_FALSE(der.empty());
    CK_SESSION_HANDLE readOnly = Open();
    const TOKEN_VIEW before = View();
    struct CASE {
        const char *what;
        CK_SESSION_HANDLE session;
        bool isCertificate;
        const CK_BBOOL *token;  // null: no CKA_TOKEN in the template
    };
    const CASE cases[] = {
        {"data, CKA_TOKEN false", session, false, &no},
        {"data, no CKA_TOKEN", session, false, nullptr},
        {"data, read-only session", readOnly, false, &no},
        {"certificate, CKA_TOKEN false", session, true, &no},
        {"certificate, no CKA_TOKEN, read-only session", readOnly, true, nullptr},
    };
    // Numbers the labels, so that each case searches for an object no other case has made.
    int n = 0;
    for (const CASE &test : cases) {
        SCOPED_TRACE(test.what);
        // Appended, not "literal" + string: GCC 12 warns wrongly at that
        // concatenation in optimised builds.
        std::string label = "in memory ";
        label += std::to_string(n++);
        std::vector<CK_ATTRIBUTE> attributes = {{CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
        if (test.isCertificate) {
            attributes.push_back({CKA_CLASS, &certificateClass, sizeof certificateClass});
            attributes.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
            attributes.push_back({CKA_VALUE, const_cast<char *>(der.data()), der.size()});
        } else {
            attributes.push_back({CKA_CLASS, &dataClass, sizeof dataClass});
            // 14 is the length of "kept in memory" without its terminating zero.
            attributes.push_back({CKA_VALUE, const_cast<char *>("kept in memory"), 14});
        }
        // Leaving the attribute out altogether tests the default, which PKCS#11 sets to false.
        if (test.token != nullptr) attributes.push_back({CKA_TOKEN, const_cast<CK_BBOOL *>(test.token), 1});
        // Taken just before the creation, so the later comparison covers both the creation and the
        // relabelling.
        const ULONG writes = WritingCalls();
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK, p11->C_CreateObject(test.session, attributes.data(), attributes.size(), &object));
        // Reads back as one zero byte even when the template did not name the attribute.
        EXPECT_EQ(Attribute(test.session, object, CKA_TOKEN), std::string(1, CK_FALSE));
        // The search runs in the read-write session even when the read-only one made the object:
        // session objects are visible to all sessions of the application.
        EXPECT_EQ(ByLabel(session, label), std::vector<CK_OBJECT_HANDLE>{object});
        // A change is made in memory only.
        std::string changed = label + " changed";
        CK_ATTRIBUTE relabel = {CKA_LABEL, changed.data(), changed.size()};
        ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(test.session, object, &relabel, 1));
        // The change, too, is visible from the other session.
        EXPECT_EQ(Attribute(session, object, CKA_LABEL), changed);
        EXPECT_EQ(WritingCalls(), writes);
        EXPECT_EQ(View(), before);
        // Gone at the next load, from the token's every reader.
        session = Reload();
        readOnly = Open();
        // Both labels are searched, so neither the changed object nor its first form can have come
        // back.
        EXPECT_TRUE(ByLabel(session, changed).empty());
        EXPECT_TRUE(ByLabel(session, label).empty());
        EXPECT_EQ(View(), before);
    }
    // Destroyed, they touch no device either.
    CK_ATTRIBUTE note[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &no, 1}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(readOnly, note, 2, &object));
    // The enumeration count is stricter than the write count: destroying a memory object must not
    // even look for the application on the device.
    const ULONG writes = WritingCalls(), enumerations = device.callCount("SKF_EnumApplication");
    EXPECT_CKR(CKR_OK, p11->C_DestroyObject(readOnly, object));
    EXPECT_EQ(WritingCalls(), writes);
    EXPECT_EQ(device.callCount("SKF_EnumApplication"), enumerations);
    CK_RV rv;
    // The value does not matter here; the call is made for its return code, which shows that the
    // handle died with the object.
    Attribute(session, object, CKA_CLASS, &rv);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);
    EXPECT_EQ(View(), before);
    // Container 1's key still signs what its certificate verifies.
    EXPECT_TRUE(ContainerOneKeyMatchesItsCertificate());
}

// CKA_TOKEN true: the token, as the class says, back at the next load.
TEST_F(TokenPlaceTest, TokenObjectsAreWrittenAndComeBack) {
    const TOKEN_VIEW before = View();
    // The value is a variable because the same bytes are used three times: in the template, in the
    // expected file and in the check after the reload.
    std::string value = "on the token";
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &yes, 1},
                           {CKA_LABEL, const_cast<char *>("kept"), 4},
                           {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, data, 4, &object));
    TOKEN_VIEW expected = before;
    // Tags 3 and 17 are the numbers of CKA_LABEL and CKA_VALUE (0x11). CKA_CLASS and CKA_TOKEN are
    // in the template but not among the elements of the file.
    expected.files["qz_data_2"] = DataFileHex({{3, "kept"}, {17, value}});
    TOKEN_VIEW after = View();
    // Members are compared one by one, since the listing has to change here: it gains the new
    // file, and a comparison of whole views would fail.
    EXPECT_EQ(after.files, expected.files);
    EXPECT_EQ(after.certificate, before.certificate);
    EXPECT_NE(after.listing.find("qz_data_2"), std::string::npos) << after.listing;
    session = Reload();
    std::vector<CK_OBJECT_HANDLE> loaded = ByLabel(session, "kept");
    // Exactly one object after the reload; the assertion also guards the index used below.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(Attribute(session, loaded[0], CKA_VALUE), value);
    EXPECT_EQ(Attribute(session, loaded[0], CKA_TOKEN), std::string(1, CK_TRUE));
}

// Every refusal of a token write leaves the token, and the objects, as they
// were, and reaches no writing device call.
TEST_F(TokenPlaceTest, RefusedTokenWritesLeaveTheTokenUnchanged) {
    const std::string der = SomeCertificate(session);
    ASSERT_FALSE(der.empty());
    CK_SESSION_HANDLE readOnly = Open();
    const CK_OBJECT_HANDLE data = DataObject(session, "first label");
    const std::vector<CK_OBJECT_HANDLE> certificate = CertificatesByLabel(session, "QZ_PKCS11_1");
    ASSERT_EQ(certificate.size(), 1u);
    CK_OBJECT_HANDLE memoryObject = CK_INVALID_HANDLE;
    CK_ATTRIBUTE note[] = {{CKA_CLASS, &dataClass, sizeof dataClass}};
    // Made before the snapshot and the object count, so it is part of the starting state that each
    // refusal has to preserve.
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, note, 1, &memoryObject));
    const TOKEN_VIEW before = View();
    // Counted with nobody logged in, so private objects are not included; the checks after the
    // login add them separately.
    const size_t objectsBefore = Find(session).size();

    std::string label = "never";
    CK_ATTRIBUTE tokenData[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                {CKA_TOKEN, &yes, 1},
                                {CKA_LABEL, label.data(), label.size()}};
    CK_ATTRIBUTE tokenCertificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                       {CKA_TOKEN, &yes, 1},
                                       {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                       {CKA_VALUE, const_cast<char *>(der.data()), der.size()}};
    // The two malformed values fail for different reasons: this one holds a true value but is two
    // bytes long, where a CK_BBOOL is one; the next has the right size but is neither 0 nor 1.
    uint16_t twoBytes = CK_TRUE;
    CK_BBOOL two = 2;
    CK_ATTRIBUTE wideToken[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &twoBytes, 2}};
    CK_ATTRIBUTE oddToken[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &two, 1}};
    CK_ATTRIBUTE relabel = {CKA_LABEL, label.data(), label.size()};
    CK_OBJECT_CLASS otherClass = CKO_SECRET_KEY;
    CK_ATTRIBUTE reclass = {CKA_CLASS, &otherClass, sizeof otherClass};
    CK_ATTRIBUTE toMemory = {CKA_TOKEN, &no, 1}, toToken = {CKA_TOKEN, &yes, 1};
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE keyTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // For refused calls only: it also expects the handle to stay invalid, so a call that succeeds
    // fails inside the helper before its result is compared.
    auto create = [&](CK_SESSION_HANDLE in, CK_ATTRIBUTE *attributes, CK_ULONG count) {
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
        CK_RV rv = p11->C_CreateObject(in, attributes, count, &made);
        EXPECT_EQ(made, CK_INVALID_HANDLE);
        return rv;
    };
    auto generate = [&](CK_SESSION_HANDLE in) {
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
        return p11->C_GenerateKeyPair(in, &generator, keyTemplate, 1, nullptr, 0, &publicKey, &privateKey);
    };
    struct REFUSAL {
        const char *what;
        // The call is stored rather than made, so that the write count can be taken just before it
        // runs. The lambdas capture locals by reference, which is sound because they run within
        // this test.
        std::function<CK_RV()> call;
        CK_RV expected;
    };
    // Nobody is logged in for these rows, so creating a certificate or a key pair in the read-only
    // session breaks two rules at once. The expected code shows that the session kind is reported
    // before the missing login.
    const REFUSAL withoutLogin[] = {
        {"read-only: create a token data object", [&] { return create(readOnly, tokenData, 3); },
         CKR_SESSION_READ_ONLY},
        {"read-only: import a certificate", [&] { return create(readOnly, tokenCertificate, 4); },
         CKR_SESSION_READ_ONLY},
        {"read-only: change a token data object",
         [&] { return p11->C_SetAttributeValue(readOnly, data, &relabel, 1); }, CKR_SESSION_READ_ONLY},
        {"read-only: change a loaded certificate",
         [&] { return p11->C_SetAttributeValue(readOnly, certificate[0], &relabel, 1); },
         CKR_SESSION_READ_ONLY},
        {"read-only: destroy a token data object", [&] { return p11->C_DestroyObject(readOnly, data); },
         CKR_SESSION_READ_ONLY},
        {"read-only: destroy a loaded certificate",
         [&] { return p11->C_DestroyObject(readOnly, certificate[0]); }, CKR_SESSION_READ_ONLY},
        {"read-only: generate a key pair", [&] { return generate(readOnly); }, CKR_SESSION_READ_ONLY},
        {"no user: generate a key pair", [&] { return generate(session); }, CKR_USER_NOT_LOGGED_IN},
        {"no user: import a certificate", [&] { return create(session, tokenCertificate, 4); },
         CKR_USER_NOT_LOGGED_IN},
        {"change CKA_CLASS", [&] { return p11->C_SetAttributeValue(session, data, &reclass, 1); },
         CKR_ATTRIBUTE_READ_ONLY},
        {"move a token object to memory",
         [&] { return p11->C_SetAttributeValue(session, data, &toMemory, 1); }, CKR_ATTRIBUTE_READ_ONLY},
        {"move a memory object to the token",
         [&] { return p11->C_SetAttributeValue(session, memoryObject, &toToken, 1); },
         CKR_ATTRIBUTE_READ_ONLY},
        {"CKA_TOKEN of two bytes", [&] { return create(session, wideToken, 2); },
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"CKA_TOKEN neither true nor false", [&] { return create(session, oddToken, 2); },
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    // Runs one refusal and checks it from three sides: no writing device call, an unchanged token,
    // and unchanged objects in the module's memory. The last matters because a change could be
    // made in memory first and only then be refused.
    auto check = [&](const REFUSAL &refusal) {
        SCOPED_TRACE(refusal.what);
        const ULONG writes = WritingCalls();
        EXPECT_CKR(refusal.expected, refusal.call());
        EXPECT_EQ(WritingCalls(), writes);
        EXPECT_EQ(View(), before);
        EXPECT_EQ(Find(session).size(), objectsBefore);
        EXPECT_EQ(Attribute(session, data, CKA_LABEL), "first label");
        EXPECT_EQ(UlongAttribute(session, data, CKA_CLASS), CKO_DATA);
        EXPECT_EQ(Attribute(session, certificate[0], CKA_LABEL), "QZ_PKCS11_1");
        EXPECT_EQ(Attribute(session, memoryObject, CKA_TOKEN), std::string(1, CK_FALSE));
        // An early return on refusal must not leave a handle on the token open.
        EXPECT_EQ(OpenTokenHandles(), 0u);
    };
    // These have to run before the login below, as several expected codes depend on nobody being
    // logged in.
    for (const REFUSAL &refusal : withoutLogin) check(refusal);

    // The user logged in: a read-only session still writes nothing.
    LoginUser(session);
    // The login reveals private objects. If a search finds 10 objects before and 12 after, 2 are
    // private, and each later count must again be 12.
    const size_t privateObjects = Find(session).size() - objectsBefore;
    // The login holds for every session of the slot, the read-only one included, so a missing
    // login can no longer be the cause and the session kind alone explains the refusals.
    const REFUSAL asUser[] = {
        {"read-only user: create a token data object", [&] { return create(readOnly, tokenData, 3); },
         CKR_SESSION_READ_ONLY},
        {"read-only user: import a certificate", [&] { return create(readOnly, tokenCertificate, 4); },
         CKR_SESSION_READ_ONLY},
        {"read-only user: destroy a token data object", [&] { return p11->C_DestroyObject(readOnly, data); },
         CKR_SESSION_READ_ONLY},
        {"read-only user: generate a key pair", [&] { return generate(readOnly); }, CKR_SESSION_READ_ONLY},
    };
    for (const REFUSAL &refusal : asUser) {
        SCOPED_TRACE(refusal.what);
        const ULONG writes = WritingCalls();
        EXPECT_CKR(refusal.expected, refusal.call());
        EXPECT_EQ(WritingCalls(), writes);
        EXPECT_EQ(View(), before);
        EXPECT_EQ(Find(session).size(), objectsBefore + privateObjects);
    }

    // And none of it is in the next load either.
    session = Reload();
    auto loaded = DataByLabel(session);
    EXPECT_EQ(loaded.count("first label"), 1u);
    EXPECT_EQ(loaded.count("never"), 0u);
    EXPECT_EQ(CertificatesByLabel(session, "QZ_PKCS11_1").size(), 1u);
    EXPECT_EQ(View(), before);
    EXPECT_TRUE(ContainerOneKeyMatchesItsCertificate());
}

// The security officer writes public token objects but neither the user's
// certificate nor the user's key pair.
TEST_F(TokenPlaceTest, TheSecurityOfficerWritesDataObjectsOnly) {
    const std::string der = SomeCertificate(session);
    ASSERT_FALSE(der.empty());
    // The officer can log in only while the slot has no read-only session, so unlike the tests
    // above this one opens none.
    ASSERT_CKR(CKR_OK,
               p11->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR *>(const_cast<char *>(kSoPin)),
                            strlen(kSoPin)));
    // Taken after the login, so the comparison below covers just the two refused calls.
    const TOKEN_VIEW before = View();
    CK_ATTRIBUTE tokenCertificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                       {CKA_TOKEN, &yes, 1},
                                       {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                       {CKA_VALUE, const_cast<char *>(der.data()), der.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    // The officer's session is read-write, so the refusal is about who is logged in: for these
    // objects only the user counts, and an officer is treated like nobody.
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, p11->C_CreateObject(session, tokenCertificate, 4, &object));
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE keyTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, p11->C_GenerateKeyPair(session, &generator, keyTemplate, 1, nullptr, 0,
                                                              &publicKey, &privateKey));
    EXPECT_EQ(View(), before);
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "by the officer"}}, &object));
    // With only a label in the template, the file holds the single element 3 and no element for a
    // value. Had the file not been written, the lookup would give an empty entry and the
    // comparison would fail.
    EXPECT_EQ(DataFiles()["qz_data_2"], DataFileHex({{3, "by the officer"}}));
}

}  // namespace
