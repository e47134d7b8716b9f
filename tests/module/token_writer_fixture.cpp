#include "token_writer_fixture.h"

#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "host_keys.h"
#include "storage/data_file_codec.h"

using test_helpers::Hex;

const FILES kFilesOfTheFixture = {
    {"qz_data_1", DataFileHex({{3, "first label"}, {17, "hello"}, {16, "app"}})},
    {"qz_data_12", DataFileHex({})},
    {"qz_data_3", "00000001000000030000ffff41"},
    {"qz_data_x", DataFileHex({{3, "not a data file"}})},
};

// ---------------------------------------------------------------- certificates made here

KeyPtr RsaPublicKey(const std::string &modulus, const std::string &exponent) {
    return KeyPtr(RsaPublicKeyOf(modulus, exponent), EVP_PKEY_free);
}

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

namespace {

// Whether the PKCS#1 v1.5 signature of `digestInfo` verifies with the key of
// the DER certificate.
bool CertificateVerifies(const std::string &certificateDer, const std::string &digestInfo,
                         const std::string &signature) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(certificateDer.data());
    X509 *certificate = d2i_X509(nullptr, &bytes, static_cast<long>(certificateDer.size()));
    EVP_PKEY *key = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
    bool ok = key != nullptr && Pkcs1Verifies(key, digestInfo, signature);
    X509_free(certificate);
    return ok;
}

// A file's identity element, when it starts with one: the object's
// identifier (hex) and the generation.
struct FILE_IDENTITY {
    std::string id;
    uint32_t generation = 0;
};

bool IdentityOf(const std::string &file, FILE_IDENTITY *identity) {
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

}  // namespace

// ---------------------------------------------------------------- the fixture

void TokenWriterTest::SetUp() {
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

void TokenWriterTest::TearDown() {
    RwPublicSessionTest::TearDown();
    test_helpers::CloseLibrary(library);
}

std::vector<std::string> TokenWriterTest::FileNames(HAPPLICATION application) {
    ULONG size = 0;
    EXPECT_EQ(skf.enumFiles(application, nullptr, &size), SAR_OK);
    std::vector<char> list(size + 2, '\0');
    if (size != 0) {
        EXPECT_EQ(skf.enumFiles(application, list.data(), &size), SAR_OK);
    }
    return test_helpers::SplitNameList(list.data(), list.size());
}

std::map<std::string, std::string> TokenWriterTest::RawDataFiles() {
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

FILES TokenWriterTest::DataFiles() {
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

std::string TokenWriterTest::ContainerCertificate(size_t k) {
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
        if (skf.exportCertificate(container, TRUE, reinterpret_cast<BYTE *>(certificate.data()), &length) !=
            SAR_OK)
            length = 0;
        certificate.resize(length);
        skf.closeContainer(container);
    });
    return certificate;
}

CK_SESSION_HANDLE TokenWriterTest::Reload() {
    EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    Refresh();
    return Open(CKF_RW_SESSION);
}

CK_RV TokenWriterTest::CreateData(CK_SESSION_HANDLE session,
                                  std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> values,
                                  CK_OBJECT_HANDLE *object) {
    static CK_OBJECT_CLASS dataClass = CKO_DATA;
    static CK_BBOOL onToken = CK_TRUE;
    std::vector<CK_ATTRIBUTE> attributes = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                            {CKA_TOKEN, &onToken, 1}};
    for (auto &[type, value] : values) attributes.push_back({type, value.data(), value.size()});
    return p11->C_CreateObject(session, attributes.data(), attributes.size(), object);
}

std::multimap<std::string, CK_OBJECT_HANDLE> TokenWriterTest::DataByLabel(CK_SESSION_HANDLE session) {
    std::multimap<std::string, CK_OBJECT_HANDLE> objects;
    for (CK_OBJECT_HANDLE object : FindClass(session, CKO_DATA))
        objects.emplace(Attribute(session, object, CKA_LABEL), object);
    return objects;
}

CK_OBJECT_HANDLE TokenWriterTest::DataObject(CK_SESSION_HANDLE session, const std::string &label) {
    auto objects = DataByLabel(session);
    EXPECT_EQ(objects.count(label), 1u) << label;
    auto found = objects.find(label);
    return found != objects.end() ? found->second : CK_INVALID_HANDLE;
}

CK_RV TokenWriterTest::SetLabel(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, std::string label) {
    CK_ATTRIBUTE change = {CKA_LABEL, label.data(), label.size()};
    return p11->C_SetAttributeValue(session, object, &change, 1);
}

CK_OBJECT_HANDLE TokenWriterTest::Labelled(CK_SESSION_HANDLE in, CK_OBJECT_CLASS objectClass,
                                           std::string label) {
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                             {CKA_LABEL, label.data(), label.size()}};
    std::vector<CK_OBJECT_HANDLE> found = Find(in, {search[0], search[1]});
    EXPECT_EQ(found.size(), 1u) << label;
    return found.size() == 1 ? found[0] : CK_INVALID_HANDLE;
}

std::string TokenWriterTest::IssuedForContainer(CK_SESSION_HANDLE in, int k, const std::string &subject) {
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

bool TokenWriterTest::ContainerOneKeyMatchesItsCertificate() {
    CK_SESSION_HANDLE signer = Open(CKF_RW_SESSION);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    std::string pin = kUserPin;
    // A user already logged in on the slot stays logged in afterwards.
    CK_SESSION_INFO info = {};
    p11->C_GetSessionInfo(signer, &info);
    const bool loggedInHere = info.state != CKS_RW_USER_FUNCTIONS;
    CK_RV rv = loggedInHere
                   ? p11->C_Login(signer, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size())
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
