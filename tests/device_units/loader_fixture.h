// What the token loader's device tests share: a software token store in a
// temporary directory made with the softskf command, the module's settings
// pointing at the software device library, the device's test controls, X.509
// certificates made with OpenSSL, and a load whose rows are copied out as
// plain values before its work area is freed.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/cryptoki.h"
#include "interface/skf_api.h"
#include "slots/slot_registry.h"
#include "tests/common/test_helpers.h"

namespace loader_test {

using test_helpers::Bytes;
using test_helpers::BytesOf;
using test_helpers::DataFileOf;
using test_helpers::kSoPin;
using test_helpers::kUserPin;
using test_helpers::TlvElement;

// ---------------------------------------------------------------- keys and certificates

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey GenerateRsaKey(int bits);
Pkey GenerateEcKey();
// A self-signed X.509 certificate (DER) for the key, with the subject and
// issuer CN=`commonName`; `commentBytes` adds a comment extension of that
// many bytes, to make a certificate as long as a test needs.
Bytes SelfSignedCertificate(EVP_PKEY *key, const std::string &commonName, size_t commentBytes = 0);
// The key's RSA modulus, big-endian without leading zeros.
Bytes RsaModulus(EVP_PKEY *key);
Bytes Sha1(const Bytes &bytes);

// ---------------------------------------------------------------- the software device

// The software device's test controls, resolved from the loaded library.
struct DeviceControls {
    ULONG (*openHandles)(ULONG kind) = nullptr;
    ULONG (*callCount)(const char *functionName) = nullptr;
    void (*failCall)(const char *functionName, ULONG nth, ULONG code) = nullptr;
    void (*reset)() = nullptr;
    bool Resolve();
};

// A store of software tokens in a new temporary directory, with a module
// configuration file beside it.
class TokenStore {
public:
    TokenStore() = default;
    TokenStore(const TokenStore &) = delete;
    TokenStore &operator=(const TokenStore &) = delete;
    ~TokenStore();

    // Makes the directory and the configuration; false on failure.
    bool Create();
    // Points SOFTSKF_STORE and QZ_PKCS11_CONF at this store.
    void Select() const;

    // Runs `softskf --store STORE args...`; the exit status (-1 when it did
    // not exit). The arguments are never printed: they hold PINs.
    int Softskf(const std::vector<std::string> &args, std::string *errors = nullptr) const;
    // Writes bytes to a file of the directory and returns its path.
    std::string WriteFile(const std::string &name, const Bytes &bytes) const;
    // A PEM file holding the private key (in the temporary directory only).
    std::string WriteKeyFile(const std::string &name, EVP_PKEY *key) const;

    // Commands used by the tests; each adds a test failure when it fails.
    void InitToken(const std::string &device) const;
    // A container with the key pair imported and the certificates stored
    // (null key / empty certificate: none).
    void AddContainer(const std::string &device, const std::string &container, EVP_PKEY *key,
                      const Bytes &signCertificate, const Bytes &encryptionCertificate = {}) const;
    void AddFile(const std::string &device, const std::string &fileName, const Bytes &contents) const;

    const std::string &directory() const { return directory_; }

private:
    std::string directory_;
    std::string store_;
    std::string config_;
};

// ---------------------------------------------------------------- loads

// One loaded row, copied out of its description.
struct LoadedRow {
    CK_ULONG deviceRef = 0;
    CK_OBJECT_CLASS objectClass = 0;
    CK_BBOOL privateFlag = 0;
    CK_BBOOL modifiable = 0;
    std::string label;
    Bytes id;
    // Certificates.
    CK_CERTIFICATE_TYPE certificateType = 0;
    Bytes subject, issuer, serialNumber;
    Bytes value;  // the certificate, or a data object's value
    // Public keys.
    CK_KEY_TYPE keyType = 0;
    CK_ULONG modulusBits = 0;
    Bytes modulus, publicExponent;
    // SM2 keys (public and private).
    Bytes ecParams, ecPoint;
    // Data objects.
    Bytes application, objectId;
};

struct LoadResult {
    CK_RV beginRv = CKR_GENERAL_ERROR;
    CK_RV rv = CKR_GENERAL_ERROR;
    std::vector<LoadedRow> rows;
    std::vector<CK_ULONG> DeviceRefs() const;
    const LoadedRow *Find(CK_ULONG deviceRef) const;
};

// The software device library loaded as the module loads it, the slots
// reset, and the test controls resolved. Each test selects a store first.
class LoaderTest : public testing::Test {
protected:
    // Loads settings and the device library for the selected store, binds
    // the slots; slot() is slot 1 afterwards.
    void Attach();
    void TearDown() override;

    // BeginTokenLoad, ReadTokenObjects, the rows copied, EndTokenLoad.
    LoadResult Load();
    SLOT_ENTRY *slot() const { return FindSlot(1); }
    ULONG OpenHandles() const;
    // The names of the token's files in the order the device lists them.
    std::vector<std::string> DeviceFileNames();

    DeviceControls controls_;
    bool attached_ = false;
};

// A test with its own fresh store, selected before the test body runs.
class FreshStoreTest : public LoaderTest {
protected:
    void SetUp() override;
    TokenStore store_;
};

}  // namespace loader_test
