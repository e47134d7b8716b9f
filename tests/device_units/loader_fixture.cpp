/*
 * Builds software tokens on disk, loads them through the module's own loader and hands the tests
 * plain copies of the rows. A TokenStore writes the configuration and fills the token by running
 * the softskf command; after Select, LoaderTest::Attach reads the settings, loads the device
 * library, resolves its test controls and binds the slots, in that order. Load then brackets one
 * read between BeginTokenLoad and EndTokenLoad, copying the rows before the work area goes.
 * TearDown releases the slots, checks that no device handle stays open and unloads the library.
 */
#include "device_units/loader_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/memory.h"
#include "base/settings.h"
#include "device/device_calls.h"
#include "slots/token_access.h"
#include "softskf/api/softskf_control.h"
#include "storage/data_file_codec.h"
#include "storage/token_loader.h"

namespace loader_test {

// ---------------------------------------------------------------- keys and certificates

Pkey GenerateRsaKey(int bits) {
    // A failed generation gives an empty Pkey, which SelfSignedCertificate answers with empty
    // bytes.
    return Pkey(EVP_RSA_gen(static_cast<unsigned int>(bits)));
}

Pkey GenerateEcKey() {
    return Pkey(EVP_EC_gen("P-256"));
}

namespace {

struct X509Free {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};

// The first -1 lets OpenSSL measure the string, the second appends the entry at the end of the
// name, and the final 0 starts a new name component for it.
bool SetCommonName(X509_NAME *name, const std::string &commonName) {
    return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1,
                                      0) == 1;
}

bool AddComment(X509 *certificate, size_t commentBytes) {
    std::string comment(commentBytes, 'c');
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_comment, comment.c_str());
    if (extension == nullptr) return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
    // worked.
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

}  // namespace

namespace {

// SM2 keys sign with SM3, the others with SHA-256.
const EVP_MD *Digest(EVP_PKEY *key) {
    return EVP_PKEY_is_a(key, "SM2") ? EVP_sm3() : EVP_sha256();
}

}  // namespace

// Returns empty bytes for a null key or when a step fails. AddContainer takes empty bytes to mean
// "no certificate", so a failure here shows up as a missing certificate row and not as an error of
// its own.
Bytes SelfSignedCertificate(EVP_PKEY *key, const std::string &commonName, size_t commentBytes) {
    std::unique_ptr<X509, X509Free> certificate(X509_new());
    if (!certificate || key == nullptr) return {};
    X509 *x = certificate.get();
    // The version field counts from zero, so 2 means X.509 v3, which extensions need. The chain
    // stops at the first failing step, and signing comes last because the signature covers the
    // fields set before it.
    bool made = X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234) == 1 &&
                X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365) != nullptr &&
                X509_set_pubkey(x, key) == 1 && SetCommonName(X509_get_subject_name(x), commonName) &&
                SetCommonName(X509_get_issuer_name(x), commonName) &&
                (commentBytes == 0 || AddComment(x, commentBytes)) && X509_sign(x, key, Digest(key)) > 0;
    if (!made) return {};
    // The first call, with a null output, only measures. The second moves the pointer it is given
    // past the bytes it wrote, hence the separate `out`.
    int length = i2d_X509(x, nullptr);
    if (length <= 0) return {};
    Bytes der(static_cast<size_t>(length));
    unsigned char *out = der.data();
    i2d_X509(x, &out);
    return der;
}

Bytes RsaModulus(EVP_PKEY *key) {
    BIGNUM *n = nullptr;
    // With `n` null on entry OpenSSL allocates the number, and the caller has to free it.
    // BN_num_bytes counts no leading zero bytes, so an RSA-1024 modulus comes out as 128 bytes.
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return {};
    Bytes modulus(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    return modulus;
}

Bytes Sha1(const Bytes &bytes) {
    Bytes digest(20);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) return {};
    digest.resize(length);
    return digest;
}

// ---------------------------------------------------------------- the software device

bool DeviceControls::Resolve() {
    // RTLD_NOLOAD finds the library only if it is already in the process. LoadDeviceLibrary must
    // therefore run first, and the controls then act on the same instance the module calls, not on
    // a fresh one with its own counters.
    void *library = dlopen(QZ_SOFTSKF_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    openHandles = reinterpret_cast<decltype(openHandles)>(dlsym(library, "softskf_test_open_handles"));
    callCount = reinterpret_cast<decltype(callCount)>(dlsym(library, "softskf_test_call_count"));
    failCall = reinterpret_cast<decltype(failCall)>(dlsym(library, "softskf_test_fail_call"));
    reset = reinterpret_cast<decltype(reset)>(dlsym(library, "softskf_test_reset"));
    // The module's own reference keeps the library loaded.
    dlclose(library);
    return openHandles != nullptr && callCount != nullptr && failCall != nullptr && reset != nullptr;
}

TokenStore::~TokenStore() {
    // The path stays empty until Create has made a directory, so a store that was never created
    // removes nothing.
    if (!directory_.empty()) test_helpers::RemoveDirectory(directory_);
}

bool TokenStore::Create() {
    directory_ = test_helpers::MakeTempDirectory("qz-loader");
    if (directory_.empty()) return false;
    store_ = directory_ + "/store.db";
    config_ = directory_ + "/qz-pkcs11.conf";
    std::ofstream config(config_);
    config << "skf_library = " << QZ_SOFTSKF_LIBRARY << "\n"
           << "trace_log = " << directory_ << "/trace.log\n";
    // Flushing here brings a failed open or write to light in the return value, and puts the
    // settings on disk before anything reads them.
    return bool(config.flush());
}

// These variables belong to the whole process and replace earlier values, so the last store
// selected wins. Call it after Create, which fills in both paths, and before LoaderTest::Attach.
void TokenStore::Select() const {
    setenv("SOFTSKF_STORE", store_.c_str(), 1);
    setenv("QZ_PKCS11_CONF", config_.c_str(), 1);
}

// The store is named on the command line, so tokens can be prepared whether or not this store is
// the selected one.
int TokenStore::Softskf(const std::vector<std::string> &args, std::string *errors) const {
    std::vector<std::string> words = {QZ_SOFTSKF_COMMAND, "--store", store_};
    words.insert(words.end(), args.begin(), args.end());
    test_helpers::CommandResult result = test_helpers::RunProgram(words);
    if (errors != nullptr) *errors = result.err;
    return result.status;
}

std::string TokenStore::WriteFile(const std::string &name, const Bytes &bytes) const {
    std::string path = directory_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The PEM is written without encryption, so the file is created with mode 0600 rather than through
// WriteFile. The path is returned even when the file could not be written.
std::string TokenStore::WriteKeyFile(const std::string &name, EVP_PKEY *key) const {
    std::string path = directory_ + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return path;
    FILE *file = fdopen(fd, "w");
    if (file == nullptr) {
        // No stream took over the descriptor, so it is closed by hand; on the normal path fclose
        // closes it.
        close(fd);
        return path;
    }
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(file);
    return path;
}

void TokenStore::InitToken(const std::string &device) const {
    std::string errors;
    EXPECT_EQ(Softskf({"init", device, "--label", "Loader test", "--serial", "LT-0001", "--user-pin",
                       kUserPin, "--so-pin", kSoPin},
                      &errors),
              0)
        << "softskf init: " << errors;
}

// File names derive from the container: "first" with a key and a signing certificate leaves
// first.key.pem and first.sign.der in the directory. The user PIN is passed only along with a key.
void TokenStore::AddContainer(const std::string &device, const std::string &container, EVP_PKEY *key,
                              const Bytes &signCertificate, const Bytes &encryptionCertificate) const {
    std::vector<std::string> args = {"container", device, container};
    if (key != nullptr) {
        args.insert(args.end(), {"--key", WriteKeyFile(container + ".key.pem", key), "--user-pin", kUserPin});
    }
    if (!signCertificate.empty())
        args.insert(args.end(), {"--cert", WriteFile(container + ".sign.der", signCertificate)});
    if (!encryptionCertificate.empty())
        args.insert(args.end(), {"--enc-cert", WriteFile(container + ".enc.der", encryptionCertificate)});
    std::string errors;
    EXPECT_EQ(Softskf(args, &errors), 0) << "softskf container: " << errors;
}

// Each call overwrites the same file.bin, which works because the command has finished before
// Softskf returns.
void TokenStore::AddFile(const std::string &device, const std::string &fileName,
                         const Bytes &contents) const {
    std::string errors;
    EXPECT_EQ(Softskf({"file", device, fileName, "--data", WriteFile("file.bin", contents)}, &errors), 0)
        << "softskf file " << fileName << ": " << errors;
}

// ---------------------------------------------------------------- loads

std::vector<CK_ULONG> LoadResult::DeviceRefs() const {
    // The loader's row order is kept, so tests can compare the result with an ordered list.
    std::vector<CK_ULONG> refs;
    for (const LoadedRow &row : rows) refs.push_back(row.deviceRef);
    return refs;
}

// Gives the first match or null. The pointer refers into `rows` and lasts only as long as this
// result is alive and unchanged.
const LoadedRow *LoadResult::Find(CK_ULONG deviceRef) const {
    for (const LoadedRow &row : rows)
        if (row.deviceRef == deviceRef) return &row;
    return nullptr;
}

namespace {

// A null pointer gives empty bytes whatever the length says, so a copied row cannot tell an absent
// field from an empty one.
Bytes Copy(const CK_BYTE *bytes, CK_ULONG length) {
    if (bytes == nullptr) return {};
    return Bytes(bytes, bytes + length);
}

// The length decides where the text ends: no terminator is needed, and zero bytes inside it
// survive.
std::string Text(const CK_BYTE *bytes, CK_ULONG length) {
    if (bytes == nullptr) return {};
    return std::string(reinterpret_cast<const char *>(bytes), length);
}

void CopyCertificate(const CERTIFICATE_DESC *description, LoadedRow *row) {
    row->privateFlag = description->privateFlag;
    row->modifiable = description->modifiable;
    row->label = Text(description->label, description->labelLen);
    row->certificateType = description->certificateType;
    const X509_FIELDS *fields = description->fields;
    row->subject = Copy(fields->subject, fields->subjectLen);
    row->id = Copy(fields->id, fields->idLen);
    row->issuer = Copy(fields->issuer, fields->issuerLen);
    row->serialNumber = Copy(fields->serialNumber, fields->serialNumberLen);
    row->value = Copy(fields->value, fields->valueLen);
}

// A row gets EC fields, RSA fields or neither, depending on which parameter pointers are set; the
// others keep their defaults. The private and modifiable flags are not copied for public keys.
void CopyPublicKey(const PUBLIC_KEY_DESC *description, LoadedRow *row) {
    row->keyType = description->keyType;
    row->label = Text(description->label, description->labelLen);
    row->id = Copy(description->id, description->idLen);
    if (description->ecParams != nullptr) {
        row->ecParams = Copy(description->ecParams->ecParams, description->ecParams->ecParamsLen);
        row->ecPoint = Copy(description->ecParams->ecPoint, description->ecParams->ecPointLen);
    }
    if (description->rsaParams == nullptr) return;
    row->modulusBits = description->rsaParams->modulusBits;
    row->modulus = Copy(description->rsaParams->modulus, description->rsaParams->modulusLen);
    row->publicExponent =
        Copy(description->rsaParams->publicExponent, description->rsaParams->publicExponentLen);
}

// The key type is not copied and stays 0, which is also the value of CKK_RSA, so a test cannot
// learn the type from a private key's row. RSA parameters are left out too.
void CopyPrivateKey(const PRIVATE_KEY_DESC *description, LoadedRow *row) {
    row->privateFlag = description->privateFlag;
    row->modifiable = description->modifiable;
    row->label = Text(description->label, description->labelLen);
    row->id = Copy(description->id, description->idLen);
    if (description->ecParams != nullptr) {
        row->ecParams = Copy(description->ecParams->ecParams, description->ecParams->ecParamsLen);
        row->ecPoint = Copy(description->ecParams->ecPoint, description->ecParams->ecPointLen);
    }
}

void CopyDataObject(const DATA_OBJECT_DESC *description, LoadedRow *row) {
    row->privateFlag = CK_BBOOL(description->privateFlag);
    row->modifiable = CK_BBOOL(description->modifiable);
    row->label = Text(description->label, description->labelLen);
    row->application = Copy(description->application, description->applicationLen);
    row->objectId = Copy(description->objectId, description->objectIdLen);
    row->value = Copy(description->value, description->valueLen);
}

// The description is untyped, and the object class alone decides which structure it is cast to, so
// a new class needs its own case and copy function. A null description or an unknown class fails
// the test but still yields a row with its reference and class.
LoadedRow CopyRow(const LOADED_OBJECT &object) {
    LoadedRow row;
    row.deviceRef = object.deviceRef;
    row.objectClass = object.objectClass;
    EXPECT_NE(object.description, nullptr) << "row " << std::hex << object.deviceRef;
    if (object.description == nullptr) return row;
    switch (object.objectClass) {
        case CKO_CERTIFICATE:
            CopyCertificate(static_cast<const CERTIFICATE_DESC *>(object.description), &row);
            break;
        case CKO_PUBLIC_KEY:
            CopyPublicKey(static_cast<const PUBLIC_KEY_DESC *>(object.description), &row);
            break;
        case CKO_PRIVATE_KEY:
            CopyPrivateKey(static_cast<const PRIVATE_KEY_DESC *>(object.description), &row);
            break;
        case CKO_DATA:
            CopyDataObject(static_cast<const DATA_OBJECT_DESC *>(object.description), &row);
            break;
        default:
            ADD_FAILURE() << "row of class " << object.objectClass;
    }
    return row;
}

}  // namespace

// Needs a selected store that already holds a token, since the last check wants a device bound to
// slot 1. Called from a test body, a failed assertion here ends only Attach, not the test.
void LoaderTest::Attach() {
    ASSERT_TRUE(LoadSettings()) << Settings().fault;
    char reason[512] = "";
    ASSERT_CKR(CKR_OK, LoadDeviceLibrary(QZ_SOFTSKF_LIBRARY, reason, sizeof reason)) << reason;
    // Set directly after the load, so that TearDown unloads the library even when binding the
    // slots below fails.
    attached_ = true;
    ASSERT_TRUE(controls_.Resolve()) << "the software device's test controls";
    controls_.reset();
    ResetSlots();
    ASSERT_CKR(CKR_OK, RefreshSlots());
    ASSERT_NE(slot()->deviceName, nullptr) << "no token bound to slot 1";
}

void LoaderTest::TearDown() {
    // Disarms an allocation failure the test may have left pending, so that it cannot strike
    // during the cleanup.
    FailAllocationAfter(0);
    if (!attached_) return;
    // A slot's connection counts as an open handle, so the slots are released before the count is
    // checked. The controls point into the library and must be used before it is unloaded.
    ReleaseSlots();
    EXPECT_EQ(OpenHandles(), 0u) << "device handles left open";
    controls_.reset();
    UnloadDeviceLibrary();
    attached_ = false;
}

LoadResult LoaderTest::Load() {
    LoadResult result;
    SLOT_ENTRY *entry = slot();
    result.beginRv = BeginTokenLoad(entry->deviceName);
    // No work area was claimed, so there is nothing to end; `rv` keeps its initial
    // CKR_GENERAL_ERROR and `rows` stays empty.
    if (result.beginRv != CKR_OK) return result;
    const LOADED_OBJECT *rows = nullptr;
    CK_ULONG count = 0;
    result.rv = ReadTokenObjects(entry, &rows, &count);
    if (result.rv == CKR_OK) {
        EXPECT_LE(count, CK_ULONG(MAX_LOADED_OBJECTS));
        EXPECT_NE(rows, nullptr);
        // A failed EXPECT does not stop the function, so the loop guards against null rows itself.
        for (CK_ULONG i = 0; rows != nullptr && i < count; i++) result.rows.push_back(CopyRow(rows[i]));
    } else {
        EXPECT_EQ(count, 0u) << "rows handed back by a failed read";
        EXPECT_EQ(rows, nullptr);
    }
    // Runs after a failed read as well, since the work area was claimed by BeginTokenLoad. The
    // loader's rows must not be touched from here on.
    EXPECT_CKR(CKR_OK, EndTokenLoad(entry->deviceName));
    return result;
}

ULONG LoaderTest::OpenHandles() const {
    return controls_.openHandles(SOFTSKF_HANDLE_ALL);
}

std::vector<std::string> LoaderTest::DeviceFileNames() {
    std::vector<std::string> names;
    void *application = OpenTokenApplication(slot());
    if (application == nullptr) {
        ADD_FAILURE() << "the token's application cannot be opened";
        return names;
    }
    // The device is offered 65535 of the 65536 bytes, so the last one stays zero and the name list
    // is terminated even if the device fills all it was given.
    std::vector<char> list(64 * 1024, '\0');
    ULONG size = ULONG(list.size() - 1);
    if (device::SKF_EnumFiles(application, list.data(), &size) == SAR_OK) {
        names = test_helpers::SplitNameList(list.data(), list.size());
    } else {
        ADD_FAILURE() << "the token's files cannot be listed";
    }
    // Reached whether or not the listing worked; an application left open would be counted by
    // TearDown.
    device::SKF_CloseApplication(application);
    return names;
}

// Stops short of Attach, so that the test can first put a token into the empty store.
void FreshStoreTest::SetUp() {
    ASSERT_TRUE(store_.Create());
    store_.Select();
}

}  // namespace loader_test
