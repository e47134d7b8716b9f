// Objects written to the token: data objects as data files (created,
// rewritten, deleted), X.509 certificates imported into the container of
// their key (or an empty container 1) and refused otherwise, and
// what every failing device call along the way leaves behind.
//
// What the token holds is read in this process straight from the software
// device library the module uses, and read back through the module by a new
// load after C_Finalize and C_Initialize.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "host_keys.h"
#include "session_fixture.h"
#include "storage/data_file_codec.h"
#include "tests/common/test_platform.h"

namespace {

using FILES = std::map<std::string, std::string>;

constexpr ULONG kInjectedFault = SAR_FAIL;

using test_helpers::Hex;

// The device functions the tests read the token with.
struct DEVICE_VIEW_FUNCTIONS {
    decltype(&::SKF_ConnectDev) connectDev;
    decltype(&::SKF_DisConnectDev) disConnectDev;
    decltype(&::SKF_EnumApplication) enumApplication;
    decltype(&::SKF_OpenApplication) openApplication;
    decltype(&::SKF_CloseApplication) closeApplication;
    decltype(&::SKF_EnumFiles) enumFiles;
    decltype(&::SKF_GetFileInfo) getFileInfo;
    decltype(&::SKF_ReadFile) readFile;
    decltype(&::SKF_CreateFile) createFile;
    decltype(&::SKF_EnumContainer) enumContainer;
    decltype(&::SKF_OpenContainer) openContainer;
    decltype(&::SKF_CloseContainer) closeContainer;
    decltype(&::SKF_ExportCertificate) exportCertificate;
};

// ---------------------------------------------------------------- certificates made here

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr RsaPublicKey(const std::string &modulus, const std::string &exponent) {
    return KeyPtr(RsaPublicKeyOf(modulus, exponent), EVP_PKEY_free);
}

// A DER certificate of `subjectKey` issued (and signed) by `issuerKey`; a CA
// certificate when `ca` is set.
std::string IssueCertificate(EVP_PKEY *subjectKey, const std::string &subject, EVP_PKEY *issuerKey,
                             const std::string &issuer, bool ca) {
    X509 *certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 7);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(subject.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(issuer.c_str()), -1, -1, 0);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, subjectKey);
    if (ca) {
        X509_EXTENSION *constraints =
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(certificate, constraints, -1);
        X509_EXTENSION_free(constraints);
    }
    EXPECT_GT(X509_sign(certificate, issuerKey, EVP_sha256()), 0);
    unsigned char *der = nullptr;
    int length = i2d_X509(certificate, &der);
    std::string bytes = length > 0 ? std::string(reinterpret_cast<char *>(der), length) : std::string();
    OPENSSL_free(der);
    X509_free(certificate);
    return bytes;
}

// A SHA-256 DigestInfo, as an application signs it.
std::string DigestInfo(const std::string &message) {
    static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char *>(prefix), sizeof prefix) +
           std::string(reinterpret_cast<char *>(digest), length);
}

// Whether the PKCS#1 v1.5 signature of `digestInfo` verifies with the key of
// the DER certificate.
bool CertificateVerifies(const std::string &certificateDer, const std::string &digestInfo,
                         const std::string &signature) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(certificateDer.data());
    X509 *certificate = d2i_X509(nullptr, &bytes, static_cast<long>(certificateDer.size()));
    EVP_PKEY *key = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
    EVP_PKEY_CTX *context = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    bool ok =
        context != nullptr && EVP_PKEY_verify_init(context) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_verify(context, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                        reinterpret_cast<const unsigned char *>(digestInfo.data()), digestInfo.size()) == 1;
    EVP_PKEY_CTX_free(context);
    X509_free(certificate);
    return ok;
}

// A read-write session with nobody logged in, as the writers need, and the
// software device library opened in this process to read the token with.
class TokenWriterTest : public RwPublicSessionTest {
protected:
    void SetUp() override {
        RwPublicSessionTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        library = test_helpers::OpenLibrary(QZ_SOFTSKF_LIBRARY, &error);
        ASSERT_NE(library, nullptr) << error;
        Resolve("SKF_ConnectDev", &skf.connectDev);
        Resolve("SKF_DisConnectDev", &skf.disConnectDev);
        Resolve("SKF_EnumApplication", &skf.enumApplication);
        Resolve("SKF_OpenApplication", &skf.openApplication);
        Resolve("SKF_CloseApplication", &skf.closeApplication);
        Resolve("SKF_EnumFiles", &skf.enumFiles);
        Resolve("SKF_GetFileInfo", &skf.getFileInfo);
        Resolve("SKF_ReadFile", &skf.readFile);
        Resolve("SKF_CreateFile", &skf.createFile);
        Resolve("SKF_EnumContainer", &skf.enumContainer);
        Resolve("SKF_OpenContainer", &skf.openContainer);
        Resolve("SKF_CloseContainer", &skf.closeContainer);
        Resolve("SKF_ExportCertificate", &skf.exportCertificate);
    }
    void TearDown() override {
        RwPublicSessionTest::TearDown();
        test_helpers::CloseLibrary(library);
    }

    template <typename FUNCTION>
    void Resolve(const char *name, FUNCTION *function) {
        *function = reinterpret_cast<FUNCTION>(test_helpers::FindSymbol(library, name));
        ASSERT_NE(*function, nullptr) << name;
    }

    // Runs `use` with the first application of DEV1 opened in this process,
    // and closes it again.
    template <typename USE>
    void WithApplication(USE use) {
        DEVHANDLE connection = nullptr;
        char name[] = "DEV1";
        ASSERT_EQ(skf.connectDev(name, &connection), SAR_OK);
        char applications[256] = {};
        ULONG size = sizeof applications - 1;
        HAPPLICATION application = nullptr;
        EXPECT_EQ(skf.enumApplication(connection, applications, &size), SAR_OK);
        EXPECT_EQ(skf.openApplication(connection, applications, &application), SAR_OK);
        if (application != nullptr) {
            use(application);
            skf.closeApplication(application);
        }
        skf.disConnectDev(connection);
    }

    std::vector<std::string> FileNames(HAPPLICATION application) {
        ULONG size = 0;
        EXPECT_EQ(skf.enumFiles(application, nullptr, &size), SAR_OK);
        std::vector<char> list(size + 2, '\0');
        if (size != 0) {
            EXPECT_EQ(skf.enumFiles(application, list.data(), &size), SAR_OK);
        }
        return test_helpers::SplitNameList(list.data(), list.size());
    }

    // Every file of the token whose name begins with "qz_data_", with its
    // contents as hex digits.
    // The data files as the device holds them, name to bytes.
    std::map<std::string, std::string> RawDataFiles() {
        std::map<std::string, std::string> files;
        WithApplication([&](HAPPLICATION application) {
            for (std::string &name : FileNames(application)) {
                if (name.rfind("qz_data_", 0) != 0) continue;
                FILEATTRIBUTE information = {};
                EXPECT_EQ(skf.getFileInfo(application, name.data(), &information), SAR_OK);
                std::string contents(information.FileSize, '\0');
                ULONG length = information.FileSize;
                EXPECT_EQ(skf.readFile(application, name.data(), 0, information.FileSize,
                                       reinterpret_cast<BYTE *>(contents.data()), &length),
                          SAR_OK);
                contents.resize(length);
                files[name] = contents;
            }
        });
        return files;
    }

    // A file's identity element, when it starts with one: the object's
    // identifier (hex) and the generation.
    struct FILE_IDENTITY {
        std::string id;
        uint32_t generation = 0;
    };
    static bool IdentityOf(const std::string &file, FILE_IDENTITY *identity) {
        auto number = [&](size_t at) {
            uint32_t value = 0;
            for (size_t i = 0; i < 4; i++) value = (value << 8) | static_cast<uint8_t>(file[at + i]);
            return value;
        };
        const size_t element = 12 + kDataFileIdentitySize;
        if (file.size() < element || number(0) == 0 || number(4) != kDataFileIdentityTag) return false;
        identity->id = Hex(file.substr(13, 16));
        identity->generation = number(29);
        return true;
    }

    // The data files, name to hex, each as the plain format without the
    // identity the module writes first (the count one less): what the
    // values are, whatever the identity.
    FILES DataFiles() {
        FILES files;
        for (auto &[name, contents] : RawDataFiles()) {
            FILE_IDENTITY identity;
            if (!IdentityOf(contents, &identity)) {
                files[name] = Hex(contents);
                continue;
            }
            const size_t element = 12 + kDataFileIdentitySize;
            std::string plain = contents.substr(0, 4) + contents.substr(element);
            plain[3] = static_cast<char>(static_cast<uint8_t>(plain[3]) - 1);  // counts stay small
            files[name] = Hex(plain);
        }
        return files;
    }

    // The signing certificate of container 1 as the device holds it.
    std::string ContainerOneCertificate() { return ContainerCertificate(1); }

    // The signing certificate of container k (from 1) as the device holds it;
    // empty when there is none.
    std::string ContainerCertificate(size_t k) {
        std::string certificate;
        WithApplication([&](HAPPLICATION application) {
            ULONG size = 0;
            EXPECT_EQ(skf.enumContainer(application, nullptr, &size), SAR_OK);
            std::vector<char> list(size + 2, '\0');
            EXPECT_EQ(skf.enumContainer(application, list.data(), &size), SAR_OK);
            std::vector<std::string> names = test_helpers::SplitNameList(list.data(), list.size());
            ASSERT_GE(names.size(), k);
            HCONTAINER container = nullptr;
            ASSERT_EQ(skf.openContainer(application, names[k - 1].data(), &container), SAR_OK);
            certificate.resize(8192);
            ULONG length = ULONG(certificate.size());
            if (skf.exportCertificate(container, TRUE, reinterpret_cast<BYTE *>(certificate.data()),
                                      &length) != SAR_OK)
                length = 0;
            certificate.resize(length);
            skf.closeContainer(container);
        });
        return certificate;
    }

    // Makes qz_data_1 to qz_data_255, as far as they do not exist, as empty
    // files.
    void TakeEveryDataFileNumber() {
        WithApplication([&](HAPPLICATION application) {
            std::vector<std::string> names = FileNames(application);
            std::set<std::string> existing(names.begin(), names.end());
            for (int n = 1; n <= 255; n++) {
                std::string name = "qz_data_" + std::to_string(n);
                if (existing.count(name) != 0) continue;
                ASSERT_EQ(
                    skf.createFile(application, name.data(), 0, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT),
                    SAR_OK);
            }
        });
    }

    // A new module lifecycle: C_Finalize, C_Initialize, the slots listed, a
    // new session (whose first search loads the token again).
    CK_SESSION_HANDLE Reload() {
        EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        Refresh();
        return Open(CKF_RW_SESSION);
    }

    CK_RV CreateData(CK_SESSION_HANDLE session, std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> values,
                     CK_OBJECT_HANDLE *object) {
        static CK_OBJECT_CLASS dataClass = CKO_DATA;
        static CK_BBOOL onToken = CK_TRUE;
        std::vector<CK_ATTRIBUTE> attributes = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                                {CKA_TOKEN, &onToken, 1}};
        for (auto &[type, value] : values) attributes.push_back({type, value.data(), value.size()});
        return p11->C_CreateObject(session, attributes.data(), attributes.size(), object);
    }

    // The data objects the session sees, by label.
    std::multimap<std::string, CK_OBJECT_HANDLE> DataByLabel(CK_SESSION_HANDLE session) {
        std::multimap<std::string, CK_OBJECT_HANDLE> objects;
        for (CK_OBJECT_HANDLE object : FindClass(session, CKO_DATA))
            objects.emplace(Attribute(session, object, CKA_LABEL), object);
        return objects;
    }

    CK_OBJECT_HANDLE DataObject(CK_SESSION_HANDLE session, const std::string &label) {
        auto objects = DataByLabel(session);
        EXPECT_EQ(objects.count(label), 1u) << label;
        auto found = objects.find(label);
        return found != objects.end() ? found->second : CK_INVALID_HANDLE;
    }

    CK_RV SetLabel(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, std::string label) {
        CK_ATTRIBUTE change = {CKA_LABEL, label.data(), label.size()};
        return p11->C_SetAttributeValue(session, object, &change, 1);
    }

    // The one object of the class with the label.
    CK_OBJECT_HANDLE Labelled(CK_SESSION_HANDLE in, CK_OBJECT_CLASS objectClass, std::string label) {
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                 {CKA_LABEL, label.data(), label.size()}};
        std::vector<CK_OBJECT_HANDLE> found = Find(in, {search[0], search[1]});
        EXPECT_EQ(found.size(), 1u) << label;
        return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
    }

    // A certificate a CA made here issued for container k's key (the key of
    // its public key object QZ_PKCS11_<k>).
    std::string IssuedForContainer(CK_SESSION_HANDLE in, int k, const std::string &subject) {
        std::string label = "QZ_PKCS11_" + std::to_string(k);
        CK_OBJECT_HANDLE certificate = Labelled(in, CKO_CERTIFICATE, label);
        std::string id = Attribute(in, certificate, CKA_ID);
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE byId[] = {{CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_ID, id.data(), id.size()}};
        std::vector<CK_OBJECT_HANDLE> keys = Find(in, {byId[0], byId[1]});
        EXPECT_EQ(keys.size(), 1u);
        if (keys.size() != 1) return std::string();
        KeyPtr key =
            RsaPublicKey(Attribute(in, keys[0], CKA_MODULUS), Attribute(in, keys[0], CKA_PUBLIC_EXPONENT));
        return IssueCertificate(key.get(), subject, caKey.get(), "Test CA", false);
    }

    // Whether container 1's private key, in a new user session, signs what
    // container 1's certificate on the device verifies.
    bool ContainerOneKeyMatchesItsCertificate() {
        CK_SESSION_HANDLE signer = Open(CKF_RW_SESSION);
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        std::string pin = kUserPin;
        // A user already logged in on the slot stays logged in afterwards.
        CK_SESSION_INFO info = {};
        p11->C_GetSessionInfo(signer, &info);
        const bool loggedInHere = info.state != CKS_RW_USER_FUNCTIONS;
        CK_RV rv = loggedInHere ? p11->C_Login(signer, CKU_USER,
                                               reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size())
                                : CKR_OK;
        if (rv == CKR_OK) key = Labelled(signer, CKO_PRIVATE_KEY, "QZ_PKCS11_1");
        CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
        std::string digestInfo = DigestInfo("container one"), signature(256, '\0');
        CK_ULONG length = signature.size();
        if (rv == CKR_OK) rv = p11->C_SignInit(signer, &mechanism, key);
        if (rv == CKR_OK)
            rv = p11->C_Sign(signer, reinterpret_cast<CK_BYTE_PTR>(digestInfo.data()), digestInfo.size(),
                             reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length);
        signature.resize(length);
        EXPECT_CKR(CKR_OK, rv);
        if (loggedInHere) p11->C_Logout(signer);
        p11->C_CloseSession(signer);
        return rv == CKR_OK && CertificateVerifies(ContainerOneCertificate(), digestInfo, signature);
    }

    CK_RV CreateCertificate(CK_SESSION_HANDLE in, const std::string &der, CK_OBJECT_HANDLE *object) {
        static CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        static CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        static CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE certificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                      {CKA_TOKEN, &onToken, 1},
                                      {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                      {CKA_VALUE, const_cast<char *>(der.data()), der.size()}};
        return p11->C_CreateObject(in, certificate, 4, object);
    }

    // Application and container handles the module holds open right now.
    ULONG OpenTokenHandles() {
        return device.openHandles(SOFTSKF_HANDLE_APPLICATION) + device.openHandles(SOFTSKF_HANDLE_CONTAINER);
    }

    void *library = nullptr;
    DEVICE_VIEW_FUNCTIONS skf = {};
    // A CA key of this test's own, which no container holds.
    KeyPtr caKey = KeyPtr(EVP_RSA_gen(1024), EVP_PKEY_free);
};

const FILES kFilesOfTheFixture = {
    {"qz_data_1", DataFileHex({{3, "first label"}, {17, "hello"}, {16, "app"}})},
    {"qz_data_12", DataFileHex({})},
    {"qz_data_3", "00000001000000030000ffff41"},
    {"qz_data_x", DataFileHex({{3, "not a data file"}})},
};

TEST_F(TokenWriterTest, TheFixtureTokenIsReadAsWritten) {
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
}

struct DATA_FILE_CASE {
    const char *what;
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> values;
    std::string fileHex;
};

TEST_F(TokenWriterTest, CreatedDataObjectsFileHoldsExactlyTheTlvOfItsTemplate) {
    // The expected bytes as hex words: count, then tag, length, value per element.
    const DATA_FILE_CASE cases[] = {
        {"value only", {{CKA_VALUE, "12345"}}, "00000001 00000011 00000005 3132333435"},
        {"label, empty application",
         {{CKA_LABEL, "abc"}, {CKA_APPLICATION, ""}},
         "00000001 00000003 00000003 616263"},
        {"nothing", {}, "00000000"},
        {"all four, written in fixed order",
         {{CKA_VALUE, "v"},
          {CKA_OBJECT_ID, std::string("\x06\x01\x2a", 3)},
          {CKA_APPLICATION, "ap"},
          {CKA_LABEL, "lb"}},
         "00000004 00000003 00000002 6c62 00000010 00000002 6170 00000012 00000003 06012a 00000011 00000001 "
         "76"},
        {"other attributes are not written",
         {{CKA_LABEL, "x"}, {CKA_PRIVATE, std::string(1, CK_FALSE)}, {CKA_TOKEN, std::string(1, CK_TRUE)}},
         "00000001 00000003 00000001 78"},
    };
    for (const DATA_FILE_CASE &test : cases) {
        SCOPED_TRACE(test.what);
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK, CreateData(session, test.values, &object));
        FILES expected = kFilesOfTheFixture;
        std::string fileHex = test.fileHex;
        std::erase(fileHex, ' ');
        expected["qz_data_2"] = fileHex;  // 1 and 3 are taken
        EXPECT_EQ(DataFiles(), expected);
        // The object holds its template, nothing more.
        EXPECT_EQ(Attribute(session, object, CKA_CLASS).size(), sizeof(CK_OBJECT_CLASS));
        for (const auto &[type, value] : test.values) EXPECT_EQ(Attribute(session, object, type), value);
        ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, object));
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    }
}

TEST_F(TokenWriterTest, NewDataFilesTakeTheLowestFreeNumbersAndAreNotLoadedTwice) {
    CK_OBJECT_HANDLE first, second;
    // Made before the token's first load: the load must not add their files
    // a second time.
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "made first"}}, &first));
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "made second"}}, &second));
    FILES files = DataFiles();
    EXPECT_EQ(files["qz_data_2"], DataFileHex({{3, "made first"}}));
    EXPECT_EQ(files["qz_data_4"], DataFileHex({{3, "made second"}}));
    EXPECT_EQ(files.size(), kFilesOfTheFixture.size() + 2);

    auto data = DataByLabel(session);
    EXPECT_EQ(data.size(), 4u);  // qz_data_1, qz_data_12 and the two made
    EXPECT_EQ(data.count("made first"), 1u);
    EXPECT_EQ(data.count("made second"), 1u);

    // A number freed is taken again.
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, first));
    CK_OBJECT_HANDLE third;
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "made third"}}, &third));
    EXPECT_EQ(DataFiles()["qz_data_2"], DataFileHex({{3, "made third"}}));
}

TEST_F(TokenWriterTest, CreatedDataObjectComesBackAtTheNextLoad) {
    CK_OBJECT_HANDLE object;
    const std::string objectId("\x06\x03\x2a\x03\x04", 5);
    ASSERT_CKR(CKR_OK, CreateData(session,
                                  {{CKA_LABEL, "kept"},
                                   {CKA_APPLICATION, "writer test"},
                                   {CKA_OBJECT_ID, objectId},
                                   {CKA_VALUE, std::string("v\0lue", 5)}},
                                  &object));
    session = Reload();
    CK_OBJECT_HANDLE loaded = DataObject(session, "kept");
    ASSERT_NE(loaded, CK_INVALID_HANDLE);
    EXPECT_EQ(Attribute(session, loaded, CKA_APPLICATION), "writer test");
    EXPECT_EQ(Attribute(session, loaded, CKA_OBJECT_ID), objectId);
    EXPECT_EQ(Attribute(session, loaded, CKA_VALUE), std::string("v\0lue", 5));
    EXPECT_EQ(Attribute(session, loaded, CKA_PRIVATE), std::string(1, CK_FALSE));
    EXPECT_EQ(Attribute(session, loaded, CKA_MODIFIABLE), std::string(1, CK_TRUE));
}

TEST_F(TokenWriterTest, ChangedDataObjectIsWrittenWholeAndSurvivesTheNextLoad) {
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    ASSERT_CKR(CKR_OK, SetLabel(session, object, "renamed"));
    // The new contents went to a file of their own (the lowest free number),
    // the old file is gone; the label changed, the rest was kept.
    FILES expected = kFilesOfTheFixture;
    expected.erase("qz_data_1");
    expected["qz_data_2"] = DataFileHex({{3, "renamed"}, {16, "app"}, {17, "hello"}});
    EXPECT_EQ(DataFiles(), expected);
    EXPECT_EQ(Attribute(session, object, CKA_LABEL), "renamed");

    // A second change follows the object to its new file.
    std::string value = "new value";
    CK_ATTRIBUTE change[] = {{CKA_VALUE, value.data(), value.size()}, {CKA_APPLICATION, nullptr, 0}};
    change[1].pValue = value.data();  // non-null, empty: the application is left out
    ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(session, object, change, 2));
    expected.erase("qz_data_2");
    expected["qz_data_1"] = DataFileHex({{3, "renamed"}, {17, "new value"}});
    EXPECT_EQ(DataFiles(), expected);

    session = Reload();
    auto data = DataByLabel(session);
    EXPECT_EQ(data.count("first label"), 0u);
    ASSERT_EQ(data.count("renamed"), 1u);
    EXPECT_EQ(Attribute(session, data.find("renamed")->second, CKA_VALUE), "new value");
    // And the object read back can be changed and destroyed in turn.
    object = data.find("renamed")->second;
    ASSERT_CKR(CKR_OK, SetLabel(session, object, "again"));
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, object));
    expected.erase("qz_data_1");
    EXPECT_EQ(DataFiles(), expected);
}

TEST_F(TokenWriterTest, ARefusedChangeTouchesNeitherTheTokenNorTheObject) {
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    ULONG creates = device.callCount("SKF_CreateFile"), deletes = device.callCount("SKF_DeleteFile");
    CK_ATTRIBUTE nullValue = {CKA_VALUE, nullptr, 3};
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, p11->C_SetAttributeValue(session, object, &nullValue, 1));
    EXPECT_EQ(device.callCount("SKF_CreateFile"), creates);
    EXPECT_EQ(device.callCount("SKF_DeleteFile"), deletes);
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    EXPECT_EQ(Attribute(session, object, CKA_VALUE), "hello");
}

TEST_F(TokenWriterTest, DestroyingADataObjectDeletesItsFileOnly) {
    std::string certificate = ContainerOneCertificate();
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, DataObject(session, "first label")));
    FILES expected = kFilesOfTheFixture;
    expected.erase("qz_data_1");
    EXPECT_EQ(DataFiles(), expected);
    // Certificates stay in their containers: destroying one alone is refused.
    for (CK_OBJECT_HANDLE object : FindClass(session, CKO_CERTIFICATE))
        ASSERT_CKR(CKR_ACTION_PROHIBITED, p11->C_DestroyObject(session, object));
    EXPECT_EQ(ContainerOneCertificate(), certificate);

    session = Reload();
    EXPECT_EQ(DataByLabel(session).count("first label"), 0u);
    EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);
}

// A certificate of the key of a container after the first two (one made
// without a certificate) goes to that container, and pairs with its keys at
// once: the object gets the keys' CKA_ID, and the next load shows it there.
TEST_F(TokenWriterTest, ACertificateGoesToAnyContainerWhoseKeyItCertifies) {
    COMMAND_RESULT made = Softskf({"container", "DEV1", "third", "--rsa", "1024", "--user-pin", kUserPin});
    ASSERT_EQ(made.status, 0) << made.err;
    session = Reload();
    LoginUser(session);
    const CK_OBJECT_HANDLE publicKey = Labelled(session, CKO_PUBLIC_KEY, "QZ_PKCS11_3");
    const std::string keyId = Attribute(session, publicKey, CKA_ID);
    KeyPtr key = RsaPublicKey(Attribute(session, publicKey, CKA_MODULUS),
                              Attribute(session, publicKey, CKA_PUBLIC_EXPONENT));
    const std::string der = IssueCertificate(key.get(), "Issued to third", caKey.get(), "Test CA", false);
    const std::string firstBefore = ContainerCertificate(1), secondBefore = ContainerCertificate(2);
    CK_OBJECT_HANDLE stored = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, CreateCertificate(session, der, &stored));
    EXPECT_EQ(Attribute(session, stored, CKA_ID), keyId);
    EXPECT_EQ(ContainerCertificate(3), der);
    EXPECT_EQ(ContainerCertificate(1), firstBefore);
    EXPECT_EQ(ContainerCertificate(2), secondBefore);
    session = Reload();
    const CK_OBJECT_HANDLE loaded = Labelled(session, CKO_CERTIFICATE, "QZ_PKCS11_3");
    EXPECT_EQ(Attribute(session, loaded, CKA_VALUE), der);
    EXPECT_EQ(Attribute(session, loaded, CKA_ID), keyId);
}

// A certificate goes to the container whose signing key it certifies, in
// place of the certificate there, and comes back from it at the next load
// with the identifier its key pair has. The other container is left alone.
TEST_F(TokenWriterTest, CertificateReplacesContainerOnesAndIsReadBackAtTheNextLoad) {
    const std::string secondOwn = ContainerCertificate(2);
    struct CASE {
        const char *what;
        int container;
        std::string der;
    };
    const CASE cases[] = {
        {"issued for container 1's key", 1, IssuedForContainer(session, 1, "Issued to first")},
        {"issued for container 2's key", 2, IssuedForContainer(session, 2, "Issued to second")},
        {"container 2's own certificate again", 2, secondOwn},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.der.empty());
        const int other = 3 - c.container;
        const std::string otherBefore = ContainerCertificate(other);
        const std::string label = "QZ_PKCS11_" + std::to_string(c.container);
        // The container's certificate and key pair share the identifier made
        // from the key.
        const std::string keyId = Attribute(session, Labelled(session, CKO_CERTIFICATE, label), CKA_ID);
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE byId[] = {{CKA_CLASS, &publicClass, sizeof publicClass},
                               {CKA_ID, const_cast<char *>(keyId.data()), keyId.size()}};
        ASSERT_EQ(Find(session, {byId[0], byId[1]}).size(), 1u);
        std::string myLabel = "imported";
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE certificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                      {CKA_TOKEN, &onToken, 1},
                                      {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                      {CKA_LABEL, myLabel.data(), myLabel.size()},
                                      {CKA_VALUE, const_cast<char *>(c.der.data()), c.der.size()}};
        CK_OBJECT_HANDLE stored;
        LoginUser(session);
        ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, certificate, 5, &stored));
        EXPECT_EQ(ContainerCertificate(c.container), c.der);
        EXPECT_EQ(ContainerCertificate(other), otherBefore);
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
        // The object carries its key pair's identifier, the one the next load
        // gives it, and a container's certificate reference: a change is
        // accepted.
        EXPECT_EQ(Attribute(session, stored, CKA_ID), keyId);
        EXPECT_CKR(CKR_OK, SetLabel(session, stored, "relabelled"));
        // In place of the loaded object of the certificate the container held:
        // no object shows a certificate the device no longer holds.
        EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);

        session = Reload();
        CK_OBJECT_HANDLE loaded = Labelled(session, CKO_CERTIFICATE, label);
        EXPECT_EQ(Attribute(session, loaded, CKA_VALUE), c.der);
        EXPECT_EQ(Attribute(session, loaded, CKA_ID), keyId);
        EXPECT_EQ(Attribute(session, Labelled(session, CKO_CERTIFICATE, "QZ_PKCS11_" + std::to_string(other)),
                            CKA_VALUE),
                  otherBefore);
        EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);
        EXPECT_TRUE(ContainerOneKeyMatchesItsCertificate());
    }
}

// A certificate of no container's key goes to container 1 only while that
// container holds nothing; the next load gives it the identifier of its own
// key.
TEST_F(TokenWriterTest, AnEmptyContainerOneTakesAnyCertificate) {
    MakeDevice("DEV2");
    COMMAND_RESULT made = Softskf({"container", "DEV2", "empty"});
    ASSERT_EQ(made.status, 0) << made.err;
    Refresh();
    CK_SESSION_HANDLE second = Open(CKF_RW_SESSION, 2);
    LoginUser(second);
    ASSERT_TRUE(FindClass(second, CKO_CERTIFICATE).empty());
    const std::string der = IssueCertificate(caKey.get(), "Test CA", caKey.get(), "Test CA", true);
    CK_OBJECT_HANDLE stored = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, CreateCertificate(second, der, &stored));
    const std::string id = Attribute(second, stored, CKA_ID);
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(ContainerOneCertificate(), Attribute(session, Labelled(session, CKO_CERTIFICATE, "QZ_PKCS11_1"),
                                                   CKA_VALUE));  // DEV1 untouched

    Reload();
    second = Open(CKF_RW_SESSION, 2);
    LoginUser(second);
    std::vector<CK_OBJECT_HANDLE> loaded = FindClass(second, CKO_CERTIFICATE);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(Attribute(second, loaded[0], CKA_VALUE), der);
    EXPECT_EQ(Attribute(second, loaded[0], CKA_LABEL), "QZ_PKCS11_1");
    EXPECT_EQ(Attribute(second, loaded[0], CKA_ID), id);
    // Now container 1 holds a certificate: another one of no container's key
    // does not replace it.
    KeyPtr otherKey(EVP_RSA_gen(1024), EVP_PKEY_free);
    const std::string other = IssueCertificate(otherKey.get(), "Someone", caKey.get(), "Test CA", false);
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, CreateCertificate(second, other, &stored));
    Reload();
    second = Open(CKF_RW_SESSION, 2);
    loaded = FindClass(second, CKO_CERTIFICATE);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(Attribute(second, loaded[0], CKA_VALUE), der);
}

TEST_F(TokenWriterTest, CreationRefusalsLeaveNothingBehind) {
    MakeDevice("DEV2");  // no containers
    Refresh();
    CK_SESSION_HANDLE empty = Open(CKF_RW_SESSION, 2);
    const std::string certificate = ContainerOneCertificate(), second = ContainerCertificate(2);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509, unknownType = 3;
    CK_BBOOL onToken = CK_TRUE;
    std::string der = "not parsed here";
    CK_ATTRIBUTE noValue[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                              {CKA_TOKEN, &onToken, 1},
                              {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}};
    CK_ATTRIBUTE unknown[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                              {CKA_TOKEN, &onToken, 1},
                              {CKA_CERTIFICATE_TYPE, &unknownType, sizeof unknownType},
                              {CKA_VALUE, der.data(), der.size()}};
    CK_ATTRIBUTE noType[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                             {CKA_TOKEN, &onToken, 1},
                             {CKA_VALUE, der.data(), der.size()}};
    CK_ATTRIBUTE complete[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                               {CKA_TOKEN, &onToken, 1},
                               {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                               {CKA_VALUE, der.data(), der.size()}};
    // A CA's certificate and a peer's: of keys no container holds, while
    // both containers hold keys and certificates.
    const std::string caCertificate = IssueCertificate(caKey.get(), "Test CA", caKey.get(), "Test CA", true);
    KeyPtr peerKey(EVP_RSA_gen(1024), EVP_PKEY_free), ecKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const std::string peerCertificate =
        IssueCertificate(peerKey.get(), "Peer", caKey.get(), "Test CA", false);
    const std::string ecCertificate = IssueCertificate(ecKey.get(), "EC", ecKey.get(), "EC", false);
    const std::string certificateOfFirst = IssuedForContainer(session, 1, "Issued to first");
    auto x509Of = [&](const std::string &bytes) {
        return std::vector<CK_ATTRIBUTE>{{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                         {CKA_TOKEN, &onToken, 1},
                                         {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                         {CKA_VALUE, const_cast<char *>(bytes.data()), bytes.size()}};
    };
    std::vector<CK_ATTRIBUTE> ca = x509Of(caCertificate), peer = x509Of(peerCertificate),
                              ec = x509Of(ecCertificate), ofFirst = x509Of(certificateOfFirst);
    std::string tooLong(4097, 'c');
    CK_ATTRIBUTE longCertificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                      {CKA_TOKEN, &onToken, 1},
                                      {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                      {CKA_VALUE, tooLong.data(), tooLong.size()}};
    struct REFUSAL {
        const char *what;
        CK_SESSION_HANDLE session;
        CK_ATTRIBUTE *attributes;
        CK_ULONG count;
        CK_RV expected;
    };
    const REFUSAL refusals[] = {
        {"X.509 without a value", session, noValue, 3, CKR_TEMPLATE_INCOMPLETE},
        {"unknown certificate type", session, unknown, 4, CKR_GENERAL_ERROR},
        {"no certificate type", session, noType, 3, CKR_TEMPLATE_INCOMPLETE},
        {"not a certificate", session, complete, 4, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a CA's certificate", session, ca.data(), 4, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a peer's certificate", session, peer.data(), 4, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a certificate of an EC key", session, ec.data(), 4, CKR_ATTRIBUTE_VALUE_INVALID},
        // A token without containers holds no key the certificate could certify.
        {"token without containers", empty, ofFirst.data(), 4, CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificate longer than a load reads", session, longCertificate, 4, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    LoginUser(session);
    LoginUser(empty);
    const size_t objectsBefore = Find(session).size();
    for (const REFUSAL &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        ULONG imports = device.callCount("SKF_ImportCertificate");
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_CKR(refusal.expected,
                   p11->C_CreateObject(refusal.session, refusal.attributes, refusal.count, &object));
        EXPECT_EQ(object, CK_INVALID_HANDLE);
        EXPECT_EQ(device.callCount("SKF_ImportCertificate"), imports);
        EXPECT_EQ(OpenTokenHandles(), 0u);
        EXPECT_EQ(ContainerOneCertificate(), certificate);
        EXPECT_TRUE(ContainerOneKeyMatchesItsCertificate());
    }
    EXPECT_EQ(Find(session).size(), objectsBefore);
    EXPECT_TRUE(Find(empty).empty());
    EXPECT_EQ(ContainerOneCertificate(), certificate);
    EXPECT_EQ(ContainerCertificate(2), second);
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    // The next load finds container 1's certificate as it was.
    session = Reload();
    EXPECT_EQ(Attribute(session, Labelled(session, CKO_CERTIFICATE, "QZ_PKCS11_1"), CKA_VALUE), certificate);
    EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), 2u);
}

// Data files are readable by anyone and load as public objects: a private
// data object is refused, at creation and as a change, and nothing is written.
TEST_F(TokenWriterTest, PrivateDataObjectsAreRefused) {
    LoginUser(session);
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    std::string value = "secret note";
    CK_ATTRIBUTE privateData[] = {{CKA_CLASS, &data, sizeof data},
                                  {CKA_TOKEN, &yes, 1},
                                  {CKA_PRIVATE, &yes, 1},
                                  {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    ULONG creates = device.callCount("SKF_CreateFile");
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, p11->C_CreateObject(session, privateData, 4, &object));
    EXPECT_EQ(object, CK_INVALID_HANDLE);
    CK_ATTRIBUTE publicData[] = {
        {CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_VALUE, value.data(), value.size()}};
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, publicData, 3, &object));
    CK_ATTRIBUTE makePrivate = {CKA_PRIVATE, &yes, 1};
    EXPECT_CKR(CKR_ATTRIBUTE_VALUE_INVALID, p11->C_SetAttributeValue(session, object, &makePrivate, 1));
    EXPECT_EQ(Attribute(session, object, CKA_PRIVATE, nullptr), "");
    EXPECT_EQ(device.callCount("SKF_CreateFile"), creates + 1);
}

TEST_F(TokenWriterTest, EveryDataFileNumberTakenGivesDeviceMemory) {
    CK_OBJECT_HANDLE loaded = DataObject(session, "first label");  // loads the token first
    TakeEveryDataFileNumber();
    const FILES full = DataFiles();
    ASSERT_EQ(full.size(), 256u);  // qz_data_1 to qz_data_255 and qz_data_x
    const size_t objectsBefore = Find(session).size();

    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_DEVICE_MEMORY, CreateData(session, {{CKA_LABEL, "no room"}}, &object));
    EXPECT_EQ(object, CK_INVALID_HANDLE);
    // No room for the new contents either: the object and its file stay as they were.
    EXPECT_CKR(CKR_DEVICE_MEMORY, SetLabel(session, loaded, "no room"));
    EXPECT_EQ(Attribute(session, loaded, CKA_LABEL), "first label");
    EXPECT_EQ(Find(session).size(), objectsBefore);
    EXPECT_EQ(DataFiles(), full);
    EXPECT_EQ(OpenTokenHandles(), 0u);

    // A number freed can be taken again.
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, loaded));
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "room again"}}, &object));
    EXPECT_EQ(DataFiles()["qz_data_1"], DataFileHex({{3, "room again"}}));
}

TEST_F(TokenWriterTest, DestroyingAnSm1KeyFreesItsRowForTheNextKey) {
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE sm1 = CKK_SM1;
    CK_BYTE value[16] = {0x01, 0x23, 0x45, 0x67};
    CK_ATTRIBUTE key[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                          {CKA_KEY_TYPE, &sm1, sizeof sm1},
                          {CKA_VALUE, value, sizeof value}};
    std::vector<CK_OBJECT_HANDLE> keys;
    CK_RV rv = CKR_OK;
    while (rv == CKR_OK && keys.size() <= 64) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        rv = p11->C_CreateObject(session, key, 3, &object);
        if (rv == CKR_OK) keys.push_back(object);
    }
    EXPECT_CKR(CKR_DEVICE_MEMORY, rv);
    ASSERT_EQ(keys.size(), 32u);  // every row of the secret-key table taken
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, keys[5]));
    CK_OBJECT_HANDLE again = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_OK, p11->C_CreateObject(session, key, 3, &again));
    EXPECT_CKR(CKR_DEVICE_MEMORY, p11->C_CreateObject(session, key, 3, &again));
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
}

// A secret key's attributes change in memory only, CKA_KEY_TYPE too: the row
// the key took is still freed when it is destroyed.
TEST_F(TokenWriterTest, AnSm1KeyWhoseKeyTypeChangedStillFreesItsRow) {
    CK_SESSION_HANDLE session = Open(CKF_RW_SESSION);
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE sm1 = CKK_SM1, aes = CKK_AES;
    CK_BYTE value[16] = {0x89, 0xAB, 0xCD, 0xEF};
    CK_ATTRIBUTE key[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                          {CKA_KEY_TYPE, &sm1, sizeof sm1},
                          {CKA_VALUE, value, sizeof value}};
    std::vector<CK_OBJECT_HANDLE> keys;
    CK_RV rv = CKR_OK;
    while (rv == CKR_OK && keys.size() <= 64) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        rv = p11->C_CreateObject(session, key, 3, &object);
        if (rv == CKR_OK) keys.push_back(object);
    }
    EXPECT_CKR(CKR_DEVICE_MEMORY, rv);
    ASSERT_EQ(keys.size(), 32u);
    CK_ATTRIBUTE otherType = {CKA_KEY_TYPE, &aes, sizeof aes};
    ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(session, keys[7], &otherType, 1));
    ASSERT_EQ(UlongAttribute(session, keys[7], CKA_KEY_TYPE), CKK_AES);
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, keys[7]));
    CK_OBJECT_HANDLE again = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_OK, p11->C_CreateObject(session, key, 3, &again));
    EXPECT_CKR(CKR_DEVICE_MEMORY, p11->C_CreateObject(session, key, 3, &again));
}

// ---------------------------------------------------------------- failing device calls

// One device call made to fail: the nth call of the function from now.
struct FAULT {
    const char *function;
    ULONG nth;
};

class TokenWriterFaultTest : public TokenWriterTest {
protected:
    // Makes the fault pending and runs the operation; checks that the fault
    // was reached (the function was called at least nth times) and that no
    // application, container or extra device handle was left open.
    template <typename OPERATION>
    CK_RV Fail(const FAULT &fault, OPERATION operation) {
        ULONG callsBefore = device.callCount(fault.function);
        device.failCall(fault.function, fault.nth, kInjectedFault);
        CK_RV rv = operation();
        device.failCall(fault.function, 0, 0);
        EXPECT_GE(device.callCount(fault.function) - callsBefore, fault.nth) << "the fault was never reached";
        EXPECT_EQ(OpenTokenHandles(), 0u);
        EXPECT_LE(device.openHandles(SOFTSKF_HANDLE_DEVICE), 1u);  // at most the slot's own connection
        return rv;
    }
};

// The calls through which the writers reach the token's application.
const FAULT kOpeningFaults[] = {
    {"SKF_EnumApplication", 1}, {"SKF_EnumApplication", 2}, {"SKF_OpenApplication", 1}};

TEST_F(TokenWriterFaultTest, FailedCreationLeavesNoFileAndNoObject) {
    std::vector<FAULT> faults(std::begin(kOpeningFaults), std::end(kOpeningFaults));
    faults.insert(faults.end(), {{"SKF_EnumFiles", 1},
                                 {"SKF_EnumFiles", 2},
                                 {"SKF_CreateFile", 1},
                                 {"SKF_WriteFile", 1},    // everything behind the count
                                 {"SKF_WriteFile", 2}});  // the count
    const size_t objectsBefore = Find(session).size();
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " #" + std::to_string(fault.nth));
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_CKR(CKR_GENERAL_ERROR, Fail(fault, [&] {
                       return CreateData(session, {{CKA_LABEL, "never"}, {CKA_VALUE, "x"}}, &object);
                   }));
        EXPECT_EQ(object, CK_INVALID_HANDLE);
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);  // a file created but not written went again
        EXPECT_EQ(Find(session).size(), objectsBefore);
    }
    // The token takes the next creation as if nothing had happened.
    CK_OBJECT_HANDLE object;
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "after"}}, &object));
    EXPECT_EQ(DataFiles()["qz_data_2"], DataFileHex({{3, "after"}}));
}

TEST_F(TokenWriterFaultTest, FailedChangeLeavesTheOldFileAndTheObjectAsTheyWere) {
    std::vector<FAULT> faults(std::begin(kOpeningFaults), std::end(kOpeningFaults));
    faults.insert(faults.end(),
                  {{"SKF_EnumFiles", 1},
                   {"SKF_EnumFiles", 2},
                   {"SKF_GetFileInfo", 1},  // reading the old file: does it hold the object still?
                   {"SKF_ReadFile", 1},
                   {"SKF_CreateFile", 1},
                   {"SKF_WriteFile", 1},
                   {"SKF_WriteFile", 2},
                   {"SKF_DeleteFile", 1}});  // the old file's deletion: the new file goes again
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " #" + std::to_string(fault.nth));
        EXPECT_CKR(CKR_GENERAL_ERROR, Fail(fault, [&] { return SetLabel(session, object, "changed"); }));
        EXPECT_EQ(Attribute(session, object, CKA_LABEL), "first label");
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    }
    // The object still names its file: the next change and the next load work.
    ASSERT_CKR(CKR_OK, SetLabel(session, object, "changed"));
    session = Reload();
    auto data = DataByLabel(session);
    EXPECT_EQ(data.count("changed"), 1u);
    EXPECT_EQ(data.count("first label"), 0u);
}

// Two failures in a row: a creation whose clean-up deletion fails too, and a
// change whose deletion of the old file and whose taking back of the new
// one both fail. Each object is still there once at the next load, with its
// old or its new contents, and the next write removes what was left over.
TEST_F(TokenWriterFaultTest, DoubleFailuresStillLeaveEachObjectOnce) {
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload ? "a new load after each failure" : "this process going on");
        session = Reload();
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        device.failCall("SKF_WriteFile", 1, kInjectedFault);
        device.failCall("SKF_DeleteFile", 1, kInjectedFault);
        EXPECT_CKR(CKR_GENERAL_ERROR, CreateData(session, {{CKA_LABEL, "never"}}, &object));
        device.failCall("SKF_WriteFile", 0, 0);
        device.failCall("SKF_DeleteFile", 0, 0);
        ASSERT_EQ(DataFiles().size(), kFilesOfTheFixture.size() + 1) << "the unfinished file";
        if (reload) session = Reload();
        EXPECT_EQ(DataByLabel(session).count("never"), 0u);

        // The change: the unfinished file goes first, then both deletions fail.
        CK_OBJECT_HANDLE first = DataObject(session, "first label");
        device.failCalls("SKF_DeleteFile", 2, 2, kInjectedFault);
        EXPECT_CKR(CKR_GENERAL_ERROR, SetLabel(session, first, "changed"));
        device.failCalls("SKF_DeleteFile", 0, 0, 0);
        EXPECT_EQ(OpenTokenHandles(), 0u);
        ASSERT_EQ(DataFiles().size(), kFilesOfTheFixture.size() + 1) << "the object's old and new copies";
        CK_OBJECT_HANDLE writer = first;
        if (reload) {
            // What any process's load shows: the changed object, once.
            session = Reload();
            auto data = DataByLabel(session);
            EXPECT_EQ(data.count("first label"), 0u);
            ASSERT_EQ(data.count("changed"), 1u);
            writer = data.find("changed")->second;
        } else {
            EXPECT_EQ(Attribute(session, first, CKA_LABEL), "first label");
        }
        // The next write takes the other copy away.
        ASSERT_CKR(CKR_OK, SetLabel(session, writer, "first label"));
        EXPECT_EQ(DataFiles().size(), kFilesOfTheFixture.size());
        session = Reload();
        auto data = DataByLabel(session);
        EXPECT_EQ(data.count("first label"), 1u);
        EXPECT_EQ(data.count("changed") + data.count("never"), 0u);
    }
}

// A change whose deletion of the old file and taking back of the new one
// both fail, then a destruction whose removal of that new copy is refused
// too: the object stays, since the copy left would be the object at the
// next load; once the device deletes again, the destruction removes both
// files and no load shows the object.
TEST_F(TokenWriterFaultTest, DestroyedObjectDoesNotComeBackFromTheCopyAChangeLeft) {
    session = Reload();
    CK_OBJECT_HANDLE first = DataObject(session, "first label");
    device.failCalls("SKF_DeleteFile", 1, 3, kInjectedFault);
    EXPECT_CKR(CKR_GENERAL_ERROR, SetLabel(session, first, "changed"));
    EXPECT_CKR(CKR_DEVICE_ERROR, p11->C_DestroyObject(session, first));
    device.failCalls("SKF_DeleteFile", 0, 0, 0);
    EXPECT_EQ(DataFiles().size(), kFilesOfTheFixture.size() + 1) << "the object's old and new copies";
    ASSERT_CKR(CKR_OK, p11->C_DestroyObject(session, first));
    EXPECT_EQ(DataFiles().size(), kFilesOfTheFixture.size() - 1);
    session = Reload();
    auto data = DataByLabel(session);
    EXPECT_EQ(data.count("first label") + data.count("changed"), 0u);
}

TEST_F(TokenWriterFaultTest, FailedCertificateImportLeavesContainerOneAsItWas) {
    std::vector<FAULT> faults(std::begin(kOpeningFaults), std::end(kOpeningFaults));
    // Reading the containers fails: none is taken for empty, none written.
    faults.insert(faults.end(), {{"SKF_EnumContainer", 1},
                                 {"SKF_EnumContainer", 2},
                                 {"SKF_OpenContainer", 1},
                                 {"SKF_ExportPublicKey", 1},
                                 {"SKF_ExportPublicKey", 2},
                                 {"SKF_ExportCertificate", 1},
                                 {"SKF_ExportCertificate", 2},
                                 {"SKF_OpenContainer", 2},
                                 {"SKF_ImportCertificate", 1}});
    const std::string certificate = ContainerOneCertificate();
    const size_t certificatesBefore = FindClass(session, CKO_CERTIFICATE).size();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_BBOOL onToken = CK_TRUE;
    std::string der = IssuedForContainer(session, 1, "Replacement");
    CK_ATTRIBUTE complete[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                               {CKA_TOKEN, &onToken, 1},
                               {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                               {CKA_VALUE, der.data(), der.size()}};
    LoginUser(session);
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " #" + std::to_string(fault.nth));
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_CKR(CKR_GENERAL_ERROR,
                   Fail(fault, [&] { return p11->C_CreateObject(session, complete, 4, &object); }));
        EXPECT_EQ(object, CK_INVALID_HANDLE);
        EXPECT_EQ(ContainerOneCertificate(), certificate);
        EXPECT_EQ(FindClass(session, CKO_CERTIFICATE).size(), certificatesBefore);
    }
    CK_OBJECT_HANDLE object;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, complete, 4, &object));
    EXPECT_EQ(ContainerOneCertificate(), der);
}

// A slot whose device connection is not open yet: the writer connects and
// authenticates first.
TEST_F(TokenWriterFaultTest, FailedConnectionOnAFreshSlotWritesNothing) {
    const FAULT faults[] = {{"SKF_ConnectDev", 1}, {"SKF_DevAuth", 1}};
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(fault.function);
        session = Reload();
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_CKR(CKR_GENERAL_ERROR, Fail(fault, [&] {
                       return CreateData(session, {{CKA_LABEL, "never"}}, &object);
                   }));
        EXPECT_EQ(object, CK_INVALID_HANDLE);
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_DEVICE), 0u);  // a refused connection is not kept
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    }
}

// A file the device does not delete keeps its object, here and at the next
// load; the destruction is answered as a device error.
TEST_F(TokenWriterFaultTest, ARefusedDeletionKeepsTheObjectAndItsFile) {
    std::vector<FAULT> faults(std::begin(kOpeningFaults), std::end(kOpeningFaults));
    faults.insert(faults.end(), {{"SKF_DeleteFile", 1}});
    for (const FAULT &fault : faults) {
        SCOPED_TRACE(std::string(fault.function) + " #" + std::to_string(fault.nth));
        CK_OBJECT_HANDLE object = DataObject(session, "first label");
        EXPECT_CKR(CKR_DEVICE_ERROR, Fail(fault, [&] { return p11->C_DestroyObject(session, object); }));
        EXPECT_EQ(DataObject(session, "first label"), object);
        EXPECT_EQ(Attribute(session, object, CKA_VALUE), "hello");
        EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
        session = Reload();
        EXPECT_NE(DataObject(session, "first label"), CK_INVALID_HANDLE);
    }
    // Refused deletion and a failing file list both: still a refusal.
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    device.failCall("SKF_EnumFiles", 1, kInjectedFault);
    EXPECT_CKR(CKR_DEVICE_ERROR,
               Fail({"SKF_DeleteFile", 1}, [&] { return p11->C_DestroyObject(session, object); }));
    device.failCall("SKF_EnumFiles", 0, 0);
    EXPECT_EQ(DataObject(session, "first label"), object);
    EXPECT_EQ(DataFiles(), kFilesOfTheFixture);
    // Once the device deletes it, the object goes.
    EXPECT_CKR(CKR_OK, p11->C_DestroyObject(session, object));
    EXPECT_EQ(DataByLabel(session).count("first label"), 0u);
    session = Reload();
    EXPECT_EQ(DataByLabel(session).count("first label"), 0u);
}

// A file another program removed: the object this process knows is stale.
// The destruction deletes nothing and says so; the handle is gone, and the
// next search shows the token as it is.
TEST_F(TokenWriterTest, DestroyingADataObjectWhoseFileIsGoneRemovesTheObject) {
    CK_OBJECT_HANDLE object = DataObject(session, "first label");
    ASSERT_EQ(Softskf({"rm-file", "DEV1", "qz_data_1"}).status, 0);
    FILES expected = kFilesOfTheFixture;
    expected.erase("qz_data_1");
    ASSERT_EQ(DataFiles(), expected);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(session, object));
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, p11->C_DestroyObject(session, object));
    EXPECT_EQ(DataByLabel(session).count("first label"), 0u);
    EXPECT_EQ(DataFiles(), expected);
    EXPECT_EQ(OpenTokenHandles(), 0u);
}

// ---------------------------------------------------------------- where objects live, who writes the token

// What the token holds as a whole: its data files, container 1's
// certificate and the software device's own listing of the token.
struct TOKEN_VIEW {
    FILES files;
    std::string certificate;
    std::string listing;
    bool operator==(const TOKEN_VIEW &) const = default;
};

class TokenPlaceTest : public TokenWriterTest {
protected:
    TOKEN_VIEW View() {
        COMMAND_RESULT listed = Softskf({"list", "DEV1"});
        EXPECT_EQ(listed.status, 0) << listed.out;
        return {DataFiles(), ContainerOneCertificate(), listed.out};
    }

    // Device calls that write the token, summed.
    ULONG WritingCalls() {
        ULONG calls = 0;
        for (const char *function : {"SKF_CreateFile", "SKF_WriteFile", "SKF_DeleteFile",
                                     "SKF_ImportCertificate", "SKF_GenRSAKeyPair", "SKF_GenECCKeyPair"})
            calls += device.callCount(function);
        return calls;
    }

    std::vector<CK_OBJECT_HANDLE> ByLabel(CK_SESSION_HANDLE session, const std::string &label) {
        CK_ATTRIBUTE byLabel = {CKA_LABEL, const_cast<char *>(label.data()), label.size()};
        return Find(session, {byLabel});
    }

    // The certificates of the label; the container's public key carries it
    // too.
    std::vector<CK_OBJECT_HANDLE> CertificatesByLabel(CK_SESSION_HANDLE session, const std::string &label) {
        CK_ATTRIBUTE byLabel[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                  {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
        return Find(session, {byLabel[0], byLabel[1]});
    }

    // The DER of container 2's certificate, a certificate the device takes.
    std::string SomeCertificate(CK_SESSION_HANDLE session) {
        std::vector<CK_OBJECT_HANDLE> second = CertificatesByLabel(session, "QZ_PKCS11_2");
        EXPECT_EQ(second.size(), 1u);
        return second.empty() ? std::string() : Attribute(session, second[0], CKA_VALUE);
    }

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
    int n = 0;
    for (const CASE &test : cases) {
        SCOPED_TRACE(test.what);
        const std::string label = "in memory " + std::to_string(n++);
        std::vector<CK_ATTRIBUTE> attributes = {{CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
        if (test.isCertificate) {
            attributes.push_back({CKA_CLASS, &certificateClass, sizeof certificateClass});
            attributes.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
            attributes.push_back({CKA_VALUE, const_cast<char *>(der.data()), der.size()});
        } else {
            attributes.push_back({CKA_CLASS, &dataClass, sizeof dataClass});
            attributes.push_back({CKA_VALUE, const_cast<char *>("kept in memory"), 14});
        }
        if (test.token != nullptr) attributes.push_back({CKA_TOKEN, const_cast<CK_BBOOL *>(test.token), 1});
        const ULONG writes = WritingCalls();
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK, p11->C_CreateObject(test.session, attributes.data(), attributes.size(), &object));
        EXPECT_EQ(Attribute(test.session, object, CKA_TOKEN), std::string(1, CK_FALSE));
        EXPECT_EQ(ByLabel(session, label), std::vector<CK_OBJECT_HANDLE>{object});
        // A change is made in memory only.
        std::string changed = label + " changed";
        CK_ATTRIBUTE relabel = {CKA_LABEL, changed.data(), changed.size()};
        ASSERT_CKR(CKR_OK, p11->C_SetAttributeValue(test.session, object, &relabel, 1));
        EXPECT_EQ(Attribute(session, object, CKA_LABEL), changed);
        EXPECT_EQ(WritingCalls(), writes);
        EXPECT_EQ(View(), before);
        // Gone at the next load, from the token's every reader.
        session = Reload();
        readOnly = Open();
        EXPECT_TRUE(ByLabel(session, changed).empty());
        EXPECT_TRUE(ByLabel(session, label).empty());
        EXPECT_EQ(View(), before);
    }
    // Destroyed, they touch no device either.
    CK_ATTRIBUTE note[] = {{CKA_CLASS, &dataClass, sizeof dataClass}, {CKA_TOKEN, &no, 1}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(readOnly, note, 2, &object));
    const ULONG writes = WritingCalls(), enumerations = device.callCount("SKF_EnumApplication");
    EXPECT_CKR(CKR_OK, p11->C_DestroyObject(readOnly, object));
    EXPECT_EQ(WritingCalls(), writes);
    EXPECT_EQ(device.callCount("SKF_EnumApplication"), enumerations);
    CK_RV rv;
    Attribute(session, object, CKA_CLASS, &rv);
    EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, rv);
    EXPECT_EQ(View(), before);
    // Container 1's key still signs what its certificate verifies.
    EXPECT_TRUE(ContainerOneKeyMatchesItsCertificate());
}

// CKA_TOKEN true: the token, as the class says, back at the next load.
TEST_F(TokenPlaceTest, TokenObjectsAreWrittenAndComeBack) {
    const TOKEN_VIEW before = View();
    std::string value = "on the token";
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &yes, 1},
                           {CKA_LABEL, const_cast<char *>("kept"), 4},
                           {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, data, 4, &object));
    TOKEN_VIEW expected = before;
    expected.files["qz_data_2"] = DataFileHex({{3, "kept"}, {17, value}});
    TOKEN_VIEW after = View();
    EXPECT_EQ(after.files, expected.files);
    EXPECT_EQ(after.certificate, before.certificate);
    EXPECT_NE(after.listing.find("qz_data_2"), std::string::npos) << after.listing;
    session = Reload();
    std::vector<CK_OBJECT_HANDLE> loaded = ByLabel(session, "kept");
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
    ASSERT_CKR(CKR_OK, p11->C_CreateObject(session, note, 1, &memoryObject));
    const TOKEN_VIEW before = View();
    const size_t objectsBefore = Find(session).size();

    std::string label = "never";
    CK_ATTRIBUTE tokenData[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                {CKA_TOKEN, &yes, 1},
                                {CKA_LABEL, label.data(), label.size()}};
    CK_ATTRIBUTE tokenCertificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                       {CKA_TOKEN, &yes, 1},
                                       {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                       {CKA_VALUE, const_cast<char *>(der.data()), der.size()}};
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
        std::function<CK_RV()> call;
        CK_RV expected;
    };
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
        EXPECT_EQ(OpenTokenHandles(), 0u);
    };
    for (const REFUSAL &refusal : withoutLogin) check(refusal);

    // The user logged in: a read-only session still writes nothing.
    LoginUser(session);
    const size_t privateObjects = Find(session).size() - objectsBefore;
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
    ASSERT_CKR(CKR_OK,
               p11->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR *>(const_cast<char *>(kSoPin)),
                            strlen(kSoPin)));
    const TOKEN_VIEW before = View();
    CK_ATTRIBUTE tokenCertificate[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                       {CKA_TOKEN, &yes, 1},
                                       {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
                                       {CKA_VALUE, const_cast<char *>(der.data()), der.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, p11->C_CreateObject(session, tokenCertificate, 4, &object));
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE keyTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    CK_MECHANISM generator = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE, privateKey = CK_INVALID_HANDLE;
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, p11->C_GenerateKeyPair(session, &generator, keyTemplate, 1, nullptr, 0,
                                                              &publicKey, &privateKey));
    EXPECT_EQ(View(), before);
    ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, "by the officer"}}, &object));
    EXPECT_EQ(DataFiles()["qz_data_2"], DataFileHex({{3, "by the officer"}}));
}

// 250 data objects made one after the other are all on the token, and every
// later load (the same process after C_Finalize, and a new process) shows
// each of them with its value.
TEST_F(TokenPlaceTest, TwoHundredFiftyDataObjectsAllComeBack) {
    constexpr int kObjects = 250;
    auto labelOf = [](int i) { return "object " + std::to_string(i); };
    auto valueOf = [](int i) { return "value of " + std::to_string(i); };
    for (int i = 0; i < kObjects; i++) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        ASSERT_CKR(CKR_OK, CreateData(session, {{CKA_LABEL, labelOf(i)}, {CKA_VALUE, valueOf(i)}}, &object))
            << i;
    }
    FILES files = DataFiles();
    EXPECT_EQ(files.size(), kFilesOfTheFixture.size() + kObjects);
    COMMAND_RESULT listed = Softskf({"list", "DEV1"});
    ASSERT_EQ(listed.status, 0);
    for (const auto &[name, contents] : files) EXPECT_NE(listed.out.find(name), std::string::npos) << name;

    session = Reload();
    auto data = DataByLabel(session);
    EXPECT_EQ(data.size(), size_t(kObjects) + 2);  // with qz_data_1 and qz_data_12 of the fixture
    for (int i = 0; i < kObjects; i++) {
        ASSERT_EQ(data.count(labelOf(i)), 1u) << i;
        EXPECT_EQ(Attribute(session, data.find(labelOf(i))->second, CKA_VALUE), valueOf(i));
    }

#if !defined(_WIN32)  // the client is Python's PyKCS11 of the build machine
    // A new process: every data object as label and value, one a line.
    EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    std::string script = directory + "/data.py";
    std::ofstream(script) << "import sys, PyKCS11\n"
                             "lib = PyKCS11.PyKCS11Lib()\n"
                             "lib.load(sys.argv[1])\n"
                             "slot = lib.getSlotList(tokenPresent=True)[0]\n"
                             "session = lib.openSession(slot)\n"
                             "for o in session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_DATA)]):\n"
                             "    label, value = session.getAttributeValue(o, [PyKCS11.CKA_LABEL, "
                             "PyKCS11.CKA_VALUE])\n"
                             "    text = label if isinstance(label, str) else bytes(label or []).decode()\n"
                             "    print('%s=%s' % (text, bytes(value or []).decode()))\n";
    int status = -1;
    std::string out =
        RunClient(std::string("/usr/bin/python3 '") + script + "' '" + QZ_MODULE_PATH + "'", &status);
    ASSERT_EQ(status, 0) << out;
    out = "\n" + out;
    for (int i = 0; i < kObjects; i++) {
        std::string line = "\n";
        line += labelOf(i);
        line += "=";
        line += valueOf(i);
        line += "\n";
        EXPECT_NE(out.find(line), std::string::npos) << i;
    }
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
#endif
}

// ---------------------------------------------------------------- a real client

#if !defined(_WIN32)  // pkcs11-tool and the certificate reading client run on Linux

class TokenWriterClientTest : public TokenWriterTest {};

// pkcs11-tool writes a CA's certificate as readily as the user's own: the
// CA's is refused and container 1 keeps its certificate; one issued for
// container 1's key replaces it.
TEST_F(TokenWriterClientTest, Pkcs11ToolWritesADataObjectAndACertificateThatANewProcessReads) {
    const std::string der = IssuedForContainer(session, 1, "Issued by the CA");
    const std::string caDer = IssueCertificate(caKey.get(), "Test CA", caKey.get(), "Test CA", true);
    const std::string before = ContainerOneCertificate();
    EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));  // the clients are the token's only users now

    const std::string dataPath = directory + "/data.bin", certificatePath = directory + "/cert.der",
                      caPath = directory + "/ca.der";
    std::ofstream(dataPath, std::ios::binary) << "written by pkcs11-tool";
    std::ofstream(certificatePath, std::ios::binary) << der;
    std::ofstream(caPath, std::ios::binary) << caDer;
    int status = -1;
    std::string out = Pkcs11Tool(
        "--login --pin 1234 --write-object '" + dataPath + "' --type data --label tool-data", &status);
    ASSERT_EQ(status, 0) << out;
    out = Pkcs11Tool("--login --pin 1234 --write-object '" + caPath + "' --type cert --label ca", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(ContainerOneCertificate(), before);
    out = Pkcs11Tool("--list-objects --type cert", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("CN=First container"), std::string::npos) << out;
    EXPECT_EQ(out.find("CN=Test CA"), std::string::npos) << out;
    out = Pkcs11Tool(
        "--login --pin 1234 --write-object '" + certificatePath + "' --type cert --label tool-cert", &status);
    ASSERT_EQ(status, 0) << out;

    FILES files = DataFiles();
    EXPECT_EQ(files.size(), kFilesOfTheFixture.size() + 1);
    EXPECT_NE(files["qz_data_2"].find(Hex("written by pkcs11-tool")), std::string::npos)
        << files["qz_data_2"];
    EXPECT_EQ(ContainerOneCertificate(), der);

    out = Pkcs11Tool("--list-objects --type data", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("tool-data"), std::string::npos) << out;
    out = Pkcs11Tool("--read-object --type data --label tool-data", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("written by pkcs11-tool"), std::string::npos) << out;
    out = Pkcs11Tool("--list-objects --type cert", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("CN=First container"), std::string::npos) << out;  // replaced
}

#endif

}  // namespace
