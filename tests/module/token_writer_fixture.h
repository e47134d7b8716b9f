// Module tests of what the module writes to the token: a read-write session
// with nobody logged in on TokenTest's token, as the writers need, and the
// software device library opened in this process to read the token with.
//
// What the token holds is read in this process straight from the software
// device library the module uses, and read back through the module by a new
// load after C_Finalize and C_Initialize.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session_fixture.h"
#include "tests/common/test_platform.h"

// The data files of a token, name to contents as hex digits.
using FILES = std::map<std::string, std::string>;

// The data files of TokenTest's token as the fixture makes them.
extern const FILES kFilesOfTheFixture;

// ---------------------------------------------------------------- certificates made here

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// OpenSSL's RSA public key of the big-endian modulus and exponent.
KeyPtr RsaPublicKey(const std::string &modulus, const std::string &exponent);

// A DER certificate of `subjectKey` issued (and signed) by `issuerKey`; a CA
// certificate when `ca` is set.
std::string IssueCertificate(EVP_PKEY *subjectKey, const std::string &subject, EVP_PKEY *issuerKey,
                             const std::string &issuer, bool ca);

// ---------------------------------------------------------------- the fixture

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

// A read-write session with nobody logged in, as the writers need, and the
// software device library opened in this process to read the token with.
class TokenWriterTest : public RwPublicSessionTest {
protected:
    void SetUp() override;
    void TearDown() override;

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

    std::vector<std::string> FileNames(HAPPLICATION application);

    // The data files (every file of the token whose name begins with
    // "qz_data_") as the device holds them, name to bytes.
    std::map<std::string, std::string> RawDataFiles();

    // The data files, name to hex, each as the plain format without the
    // identity the module writes first (the count one less): what the
    // values are, whatever the identity.
    FILES DataFiles();

    // The signing certificate of container 1 as the device holds it.
    std::string ContainerOneCertificate() { return ContainerCertificate(1); }

    // The signing certificate of container k (from 1) as the device holds it;
    // empty when there is none.
    std::string ContainerCertificate(size_t k);

    // A new module lifecycle: C_Finalize, C_Initialize, the slots listed, a
    // new session (whose first search loads the token again).
    CK_SESSION_HANDLE Reload();

    CK_RV CreateData(CK_SESSION_HANDLE session, std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>> values,
                     CK_OBJECT_HANDLE *object);

    // The data objects the session sees, by label.
    std::multimap<std::string, CK_OBJECT_HANDLE> DataByLabel(CK_SESSION_HANDLE session);

    CK_OBJECT_HANDLE DataObject(CK_SESSION_HANDLE session, const std::string &label);

    CK_RV SetLabel(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, std::string label);

    // The one object of the class with the label.
    CK_OBJECT_HANDLE Labelled(CK_SESSION_HANDLE in, CK_OBJECT_CLASS objectClass, std::string label);

    // A certificate a CA made here issued for container k's key (the key of
    // its public key object QZ_PKCS11_<k>).
    std::string IssuedForContainer(CK_SESSION_HANDLE in, int k, const std::string &subject);

    // Whether container 1's private key, in a new user session, signs what
    // container 1's certificate on the device verifies.
    bool ContainerOneKeyMatchesItsCertificate();

    // Application and container handles the module holds open right now.
    ULONG OpenTokenHandles() {
        return device.openHandles(SOFTSKF_HANDLE_APPLICATION) + device.openHandles(SOFTSKF_HANDLE_CONTAINER);
    }

    void *library = nullptr;
    DEVICE_VIEW_FUNCTIONS skf = {};
    // A CA key of this test's own, which no container holds.
    KeyPtr caKey = KeyPtr(EVP_RSA_gen(1024), EVP_PKEY_free);
};
