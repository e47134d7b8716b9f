// Containers made and removed through the device interface: SKF_CreateContainer
// and SKF_DeleteContainer, their names and PIN rule, key pairs generated in new
// containers, what a deletion leaves behind, many containers on one token, and
// the test controls on the two functions.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <string.h>

#include <fstream>

#include "tests/module/host_keys.h"
#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Drives SKF container creation and deletion and checks each result from two sides, through the
// same interface in this process and through the `softskf` command run as another one. The fixture
// supplies an open device and application. A test logs in, makes containers with Create, and
// compares Names with ListedContainers, which must agree in content and order. GenerateAndSign
// goes further and has OpenSSL verify what the new key signed. The softskf_test_ hooks count open
// handles and calls and inject failures, so a handle left open in one step shows up in a later
// count.
char *Text(const char *text) {
    return const_cast<char *>(text);
}

// The pointer goes into the string's own buffer, so the string must outlive the call that gets it.
// Null arguments go through the other overload, which passes them on unchanged.
char *Text(const std::string &text) {
    return const_cast<char *>(text.c_str());
}

// The public key of an SM2 blob, for checking signatures on the host.
EVP_PKEY *Sm2PublicKeyOf(const ECCPUBLICKEYBLOB &blob) {
    // An uncompressed point takes 65 bytes: the marker 0x04, then 32 bytes of X and 32 of Y. The
    // blob's coordinate fields are 64 bytes wide with the value right-aligned, so the copy starts
    // 32 bytes into each.
    unsigned char point[65] = {0x04};
    memcpy(point + 1, blob.XCoordinate + 32, 32);
    memcpy(point + 33, blob.YCoordinate + 32, 32);
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    return PublicKeyFromData("SM2", build);
}

// The full 256-byte modulus field is passed for a 1024-bit key too; its modulus then stands behind
// 128 leading zero bytes, which do not change a big-endian number.
EVP_PKEY *RsaPublicKeyOfBlob(const RSAPUBLICKEYBLOB &blob) {
    return RsaPublicKeyOf(std::string(reinterpret_cast<const char *>(blob.Modulus), sizeof blob.Modulus),
                          std::string(reinterpret_cast<const char *>(blob.PublicExponent), 4));
}

// Whether the host verifies the device's raw signature of data with key:
// PKCS#1 v1.5 for RSA, SM2 of the digest as given.
bool Verifies(EVP_PKEY *key, const BYTE *signature, size_t signatureLength, const BYTE *data,
              size_t dataLength) {
    // No digest algorithm is set on the context, so OpenSSL takes data as the finished input and
    // neither hashes it nor adds a DigestInfo, which matches what the device signed.
    EVP_PKEY_CTX *verifier = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    bool ok = verifier != nullptr && EVP_PKEY_verify_init(verifier) == 1;
    // SM2 has no padding mode, so setting one is limited to RSA keys.
    if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        ok = EVP_PKEY_CTX_set_rsa_padding(verifier, RSA_PKCS1_PADDING) == 1;
    // The chain of && skips this call once an earlier step failed, and the result is compared with
    // 1 because OpenSSL reports errors with negative values as well as 0.
    ok = ok && EVP_PKEY_verify(verifier, signature, signatureLength, data, dataLength) == 1;
    EVP_PKEY_CTX_free(verifier);
    return ok;
}

// Generates a signing pair of the kind in the container (logged in), signs
// a digest with it and checks the signature on the host.
enum class KeyKind { kRsa1024, kRsa2048, kSm2 };

::testing::AssertionResult GenerateAndSign(HCONTAINER container, KeyKind kind) {
    // Returns an assertion result instead of asserting, so the caller's EXPECT_TRUE prints which
    // step failed and its return code in hex.
    BYTE digest[32];
    // Gives 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so no byte wraps and no two are equal; a
    // shifted or cut digest would not verify.
    for (size_t i = 0; i < sizeof digest; i++) digest[i] = static_cast<BYTE>(i * 7 + 1);
    EVP_PKEY *key = nullptr;
    std::vector<BYTE> signature;
    if (kind == KeyKind::kSm2) {
        ECCPUBLICKEYBLOB blob;
        ULONG rv = SKF_GenECCKeyPair(container, SGD_SM2_1, &blob);
        if (rv != SAR_OK) return ::testing::AssertionFailure() << "SKF_GenECCKeyPair " << std::hex << rv;
        ECCSIGNATUREBLOB sm2;
        if ((rv = SKF_ECCSignData(container, digest, sizeof digest, &sm2)) != SAR_OK)
            return ::testing::AssertionFailure() << "SKF_ECCSignData " << std::hex << rv;
        // OpenSSL verifies SM2 signatures in DER form, while the device returns r and s as two
        // 64-byte big-endian fields, so they are repacked here. Leading zeros vanish in BN_bin2bn.
        ECDSA_SIG *sig = ECDSA_SIG_new();
        // The signature object takes ownership of both numbers, so freeing sig below frees them
        // too.
        ECDSA_SIG_set0(sig, BN_bin2bn(sm2.r, 64, nullptr), BN_bin2bn(sm2.s, 64, nullptr));
        unsigned char *der = nullptr;
        // With der null, OpenSSL allocates the buffer, hence OPENSSL_free. On failure the length
        // is not positive, signature stays empty and the verification below fails.
        int derLength = i2d_ECDSA_SIG(sig, &der);
        if (derLength > 0) signature.assign(der, der + derLength);
        OPENSSL_free(der);
        ECDSA_SIG_free(sig);
        key = Sm2PublicKeyOf(blob);
    } else {
        ULONG bits = kind == KeyKind::kRsa1024 ? 1024 : 2048;
        RSAPUBLICKEYBLOB blob;
        ULONG rv = SKF_GenRSAKeyPair(container, bits, &blob);
        if (rv != SAR_OK) return ::testing::AssertionFailure() << "SKF_GenRSAKeyPair " << std::hex << rv;
        // Room for the larger kind, 2048 / 8 = 256 bytes. A 1024-bit key fills 128 of them, which
        // the length check below demands exactly.
        signature.resize(256);
        ULONG length = static_cast<ULONG>(signature.size());
        if ((rv = SKF_RSASignData(container, digest, sizeof digest, signature.data(), &length)) != SAR_OK)
            return ::testing::AssertionFailure() << "SKF_RSASignData " << std::hex << rv;
        if (length != bits / 8) return ::testing::AssertionFailure() << "signature of " << length << " bytes";
        // The unused tail has to go, because an RSA signature of the wrong length is refused by
        // the verification.
        signature.resize(length);
        key = RsaPublicKeyOfBlob(blob);
    }
    // A key that could not be built counts as a failed verification; EVP_PKEY_free accepts null,
    // so both outcomes share the cleanup.
    bool verified =
        key != nullptr && Verifies(key, signature.data(), signature.size(), digest, sizeof digest);
    EVP_PKEY_free(key);
    if (!verified) return ::testing::AssertionFailure() << "the signature does not verify";
    return ::testing::AssertionSuccess();
}

// A token made with `softskf init` alone: no container at all.
class ContainerLifecycleTest : public OpenApplicationTest {
protected:
    // The ASSERT leaves just this helper when it fails, so the test goes on and its later calls
    // then report that no user is logged in.
    void Login() {
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    }
    // Asks twice, first with a null buffer for the size and then for the list itself. A token
    // without containers must pass both calls and give an empty vector.
    std::vector<std::string> Names() {
        ULONG size = 0;
        EXPECT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_OK);
        std::vector<char> list(size);
        EXPECT_EQ(SKF_EnumContainer(app_, list.data(), &size), SAR_OK);
        return SplitNameList(list.data(), size);
    }
    // The caller owns the returned handle and has to close it, or the handle counts checked later
    // are off by one. The result stays null if the creation did not set it.
    HCONTAINER Create(const std::string &name) {
        HCONTAINER container = nullptr;
        EXPECT_EQ(SKF_CreateContainer(app_, Text(name), &container), SAR_OK) << name;
        EXPECT_NE(container, nullptr) << name;
        return container;
    }
    // What `softskf list DEV1` prints, run as another process, with Unix
    // line ends (the Windows command writes CR LF).
    std::string Listing() const {
        CommandResult result = Cli({"list", "DEV1"});
        EXPECT_EQ(result.status, 0) << result.err;
        std::erase(result.out, '\r');
        return result.out;
    }
    // The container lines of the listing.
    std::vector<std::string> ListedContainers() const {
        std::string listing = Listing();
        std::vector<std::string> names;
        const std::string mark = "    container ";
        // After a match, at moves past the mark to the start of the name. For a line at offset 0
        // ending in c01, the mark is 14 characters long, the line end is at 17, and 17 - 14 = 3
        // characters are taken. The next search goes on from the name.
        for (size_t at = listing.find(mark); at != std::string::npos; at = listing.find(mark, at)) {
            at += mark.size();
            names.push_back(listing.substr(at, listing.find('\n', at) - at));
        }
        return names;
    }
};

// A new container is empty and open; the pairs generated in it sign, and
// the list (here and in another process) is in creation order.
TEST_F(ContainerLifecycleTest, NewContainersOnAFreshTokenTakeGeneratedKeys) {
    EXPECT_TRUE(Names().empty());
    Login();
    // The last column is the container type expected once the pair exists: 2 for RSA-2048 and 0
    // for SM2.
    struct Case {
        const char *name;
        KeyKind kind;
        ULONG type;
    } cases[] = {{"rsa-new", KeyKind::kRsa2048, 2}, {"sm2-new", KeyKind::kSm2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HCONTAINER container = Create(c.name);
        // The round before closed its handle, so one open handle is right for both rounds.
        EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 1u) << "created and opened";
        // Starting from 99 shows that the call really wrote the 0 expected below.
        ULONG type = 99, length = 0;
        EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
        EXPECT_EQ(type, 0u) << "no key pair yet";
        EXPECT_EQ(SKF_ExportPublicKey(container, TRUE, nullptr, &length), SAR_KEYNOTFOUNTERR);
        EXPECT_EQ(SKF_ExportPublicKey(container, FALSE, nullptr, &length), SAR_KEYNOTFOUNTERR);
        EXPECT_EQ(SKF_ExportCertificate(container, TRUE, nullptr, &length), SAR_CERTNOTFOUNTERR);
        EXPECT_EQ(SKF_ExportCertificate(container, FALSE, nullptr, &length), SAR_CERTNOTFOUNTERR);
        EXPECT_TRUE(GenerateAndSign(container, c.kind));
        EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
        // For SM2 this is the same 0 as for the empty container, so it is the verified signature,
        // not the type, that proves the pair is there.
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
        // Opened again by name, it is the same container.
        ASSERT_EQ(SKF_OpenContainer(app_, Text(c.name), &container), SAR_OK);
        EXPECT_EQ(SKF_ExportPublicKey(container, TRUE, nullptr, &length), SAR_OK);
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"rsa-new", "sm2-new"}));
    EXPECT_EQ(ListedContainers(), (std::vector<std::string>{"rsa-new", "sm2-new"}));
    std::string listing = Listing();
    EXPECT_NE(listing.find("signing    key RSA-2048"), std::string::npos) << listing;
    EXPECT_NE(listing.find("signing    key SM2"), std::string::npos) << listing;
}

// The table runs twice, first for creation and then for deletion, so the refused names are tried
// on both functions and the accepted ones are removed again at the end.
TEST_F(ContainerLifecycleTest, NamesOfOneTo64BytesEachOnce) {
    Login();
    // One name exactly at the limit and one a byte over it, to pin down the boundary.
    const std::string longest(64, 'n'), tooLong(65, 'o');
    struct Case {
        const char *what;
        const char *name;
        ULONG create, remove;
    } cases[] = {
        {"null", nullptr, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR},
        {"empty", "", SAR_NAMELENERR, SAR_NAMELENERR},
        {"65 bytes", tooLong.c_str(), SAR_NAMELENERR, SAR_NAMELENERR},
        {"64 bytes", longest.c_str(), SAR_OK, SAR_OK},
        {"one byte", "x", SAR_OK, SAR_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HCONTAINER container = nullptr;
        EXPECT_EQ(SKF_CreateContainer(app_, Text(c.name), &container), c.create);
        // A handle must come back exactly when the creation succeeded; a refused name leaves the
        // null in place.
        EXPECT_EQ(container != nullptr, c.create == SAR_OK);
        // Refused names made nothing that could be created twice or opened again.
        if (container == nullptr) continue;
        // A second creation of the name changes nothing and opens nothing.
        HCONTAINER again = nullptr;
        // A name in use answers SAR_FAIL, unlike the length and parameter errors of the table.
        EXPECT_EQ(SKF_CreateContainer(app_, Text(c.name), &again), SAR_FAIL);
        EXPECT_EQ(again, nullptr);
        EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 1u);
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
        ASSERT_EQ(SKF_OpenContainer(app_, Text(c.name), &container), SAR_OK);
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{longest, "x"}));
    // The command takes the longest name too.
    CommandResult result = Cli({"container", "DEV1", longest, "--rsa", "1024", "--user-pin", kUserPin});
    // The container already exists here, so the command adds an RSA pair to it. The deletion below
    // therefore also covers a container that another process has written to.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Cli({"container", "DEV1", tooLong}).status, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Deletion reports null, empty and too long names with the same codes as creation, before
        // it matters whether such a container exists.
        EXPECT_EQ(SKF_DeleteContainer(app_, Text(c.name)), c.remove);
    }
    EXPECT_TRUE(Names().empty());
    // A well-formed name that is not there gives a parameter error, not the name length error.
    EXPECT_EQ(SKF_DeleteContainer(app_, Text("x")), SAR_INVALIDPARAMERR) << "no such container";
    HCONTAINER container = nullptr;
    // Without a place for the handle the creation must be refused as a whole; the empty list below
    // shows that no container y was left behind.
    EXPECT_EQ(SKF_CreateContainer(app_, Text("y"), nullptr), SAR_INVALIDPARAMERR);
    // A device handle is valid in itself but of the wrong kind for both functions.
    EXPECT_EQ(SKF_CreateContainer(device_, Text("y"), &container), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_DeleteContainer(device_, Text("y")), SAR_INVALIDHANDLEERR);
    EXPECT_TRUE(Names().empty()) << "nothing half made";
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 0u);
}

// Both need the user PIN verified in this process: the administrator's
// does not do, and SKF_ClearSecureState ends it.
TEST_F(ContainerLifecycleTest, CreatingAndDeletingNeedTheUserPin) {
    ULONG retries = 0;
    HCONTAINER container = nullptr;
    EXPECT_EQ(SKF_CreateContainer(app_, Text("c1"), &container), SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, Text(kSoPin), &retries), SAR_OK);
    // The administrator is logged in at this point, and the answer must be the same as with nobody
    // logged in.
    EXPECT_EQ(SKF_CreateContainer(app_, Text("c1"), &container), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(container, nullptr);
    EXPECT_TRUE(Names().empty());
    // Made without a PIN by the command, so there is a real container to delete. For a missing
    // name the refusal could come from the name instead of the login.
    ASSERT_EQ(Cli({"container", "DEV1", "made-by-command"}).status, 0);
    EXPECT_EQ(SKF_DeleteContainer(app_, Text("made-by-command")), SAR_USER_NOT_LOGGED_IN);
    Login();
    container = Create("c1");
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    // Ends the login while the application stays open, so the refusal after it is due to the PIN
    // state and not to a stale handle.
    ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
    EXPECT_EQ(SKF_DeleteContainer(app_, Text("c1")), SAR_USER_NOT_LOGGED_IN);
    // Both containers outlived the refused deletions, and the one made by the other process comes
    // first because it was created first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"made-by-command", "c1"}));
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_ALL), 2u) << "the device and the application";
}

// A deletion takes the keys and certificates with it and keeps the order of
// the others; handles of the deleted container answer invalid (and still
// close), and a new container of the same name starts empty at the end.
TEST_F(ContainerLifecycleTest, DeletionTakesEverythingOfTheContainer) {
    Login();
    // The handles are closed at once so that the later count of 2 covers just the two opened on
    // doomed.
    for (const char *name : {"first", "doomed", "last"}) EXPECT_EQ(SKF_CloseContainer(Create(name)), SAR_OK);
    // Fills the existing container with an RSA pair and a signing certificate; the encryption
    // certificate follows through SKF_ImportCertificate.
    CommandResult made = Cli({"container", "DEV1", "doomed", "--rsa", "2048", "--self-signed-cert",
                              "/CN=Doomed", "--user-pin", kUserPin});
    ASSERT_EQ(made.status, 0) << made.err;
    HCONTAINER doomed = nullptr, second = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app_, Text("doomed"), &doomed), SAR_OK);
    // A second handle on the same container, kept open past the deletion and the re-creation to
    // check that it never comes back to life.
    ASSERT_EQ(SKF_OpenContainer(app_, Text("doomed"), &second), SAR_OK);
    BYTE cert[3] = {1, 2, 3}, digest[32] = {4}, signature[256];
    ASSERT_EQ(SKF_ImportCertificate(doomed, FALSE, cert, sizeof cert), SAR_OK);
    ULONG length = sizeof signature;
    // The key is used once before the deletion, so the refusals below also hold for a key this
    // process has already worked with.
    ASSERT_EQ(SKF_RSASignData(doomed, digest, sizeof digest, signature, &length), SAR_OK) << "key unsealed";
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 2u);

    // Two open handles on the container do not hold up its deletion.
    ASSERT_EQ(SKF_DeleteContainer(app_, Text("doomed")), SAR_OK);
    EXPECT_EQ(Names(), (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(ListedContainers(), (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(Listing().find("Doomed"), std::string::npos) << "its certificate is gone";
    ULONG type = 0;
    length = sizeof signature;
    // Handles opened separately must both turn invalid, for reading and writing calls alike.
    for (HCONTAINER handle : {doomed, second}) {
        EXPECT_EQ(SKF_GetContainerType(handle, &type), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(SKF_RSASignData(handle, digest, sizeof digest, signature, &length), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(SKF_ExportPublicKey(handle, TRUE, nullptr, &length), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(SKF_ExportCertificate(handle, FALSE, nullptr, &length), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(SKF_ImportCertificate(handle, FALSE, cert, sizeof cert), SAR_INVALIDHANDLEERR);
    }
    // The deletion alone did not end the handles: two were open, one close succeeds, and one is
    // still counted.
    EXPECT_EQ(SKF_CloseContainer(doomed), SAR_OK);
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 1u);
    EXPECT_EQ(SKF_OpenContainer(app_, Text("doomed"), &doomed), SAR_INVALIDPARAMERR);
    length = sizeof signature;
    // Looks the key up by device and container name instead of by handle, so a key kept somewhere
    // behind the stale handles would be found here.
    EXPECT_EQ(softskf_test_private_key("DEV1", "doomed", TRUE, signature, &length), SAR_INVALIDPARAMERR);

    HCONTAINER reborn = Create("doomed");
    EXPECT_EQ(Names(), (std::vector<std::string>{"first", "last", "doomed"}));
    EXPECT_EQ(SKF_GetContainerType(reborn, &type), SAR_OK);
    EXPECT_EQ(type, 0u);
    length = sizeof signature;
    // The answer has to be a missing key, not an invalid handle: the new handle is good, but
    // nothing was carried over from the old container of that name.
    EXPECT_EQ(SKF_RSASignData(reborn, digest, sizeof digest, signature, &length), SAR_KEYNOTFOUNTERR)
        << "no key of the deleted container";
    EXPECT_EQ(SKF_ExportCertificate(reborn, TRUE, nullptr, &length), SAR_CERTNOTFOUNTERR);
    EXPECT_EQ(SKF_ExportCertificate(reborn, FALSE, nullptr, &length), SAR_CERTNOTFOUNTERR);
    // A handle bound to the name alone would now reach the new container; this one must stay dead.
    EXPECT_EQ(SKF_GetContainerType(second, &type), SAR_INVALIDHANDLEERR) << "not the new container";
    // Closing the application closes the stale handle with the rest.
    HAPPLICATION other = OpenFirstApplication(device_);
    // Create opens under app_, so the handle is closed and the container opened again under the
    // other application. Only then is the stale handle one that closing that application has to
    // clean up.
    HCONTAINER underOther = Create("under-other");
    EXPECT_EQ(SKF_CloseContainer(underOther), SAR_OK);
    ASSERT_EQ(SKF_OpenContainer(other, Text("under-other"), &underOther), SAR_OK);
    ASSERT_EQ(SKF_DeleteContainer(other, Text("under-other")), SAR_OK);
    EXPECT_EQ(SKF_CloseApplication(other), SAR_OK);
    EXPECT_EQ(SKF_CloseContainer(reborn), SAR_OK);
    EXPECT_EQ(SKF_CloseContainer(second), SAR_OK);
    // Two handles were closed by hand and the stale one went with its application, which brings
    // the count to zero.
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 0u);
}

// Twelve containers: listed in order here and by the command, each opened
// by name, with a key pair, a certificate and a signature of its own; each
// reached by `softskf container` too (half of them get their signing pair
// and certificate from it, all an encryption certificate).
TEST_F(ContainerLifecycleTest, TwelveContainersEachWithItsOwnKeysAndCertificates) {
    Login();
    std::vector<std::string> names;
    for (int i = 1; i <= 12; i++) {
        char name[8];
        snprintf(name, sizeof name, "c%02d", i);
        names.push_back(name);
    }
    // Takes the index, not the number in the name: index 0 is c01 and goes to the command, index 1
    // is c02 and gets its SM2 pair here.
    auto byCommand = [](size_t i) { return i % 2 == 0; };  // RSA-1024 by the command, else SM2 here
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        // The handle stays open while the command writes to the same container from its own
        // process.
        HCONTAINER container = Create(names[i]);
        if (byCommand(i)) {
            CommandResult result = Cli({"container", "DEV1", names[i], "--rsa", "1024", "--self-signed-cert",
                                        "/CN=" + names[i], "--user-pin", kUserPin});
            EXPECT_EQ(result.status, 0) << result.err;
        } else {
            EXPECT_TRUE(GenerateAndSign(container, KeyKind::kSm2));
            // Plain text is enough, since an import keeps the bytes as given, and the name in it
            // shows later whose certificate came back.
            std::string cert = "certificate of " + names[i];
            EXPECT_EQ(SKF_ImportCertificate(container, TRUE, reinterpret_cast<BYTE *>(cert.data()),
                                            static_cast<ULONG>(cert.size())),
                      SAR_OK);
        }
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    }
    EXPECT_EQ(Names(), names);
    EXPECT_EQ(ListedContainers(), names);
    // The first container's certificate becomes every container's
    // encryption certificate.
    HCONTAINER first = nullptr;
    // Index 0 belongs to the command's half, so its signing certificate is a real X.509 one and
    // can be given to the command as a file.
    ASSERT_EQ(SKF_OpenContainer(app_, Text(names[0]), &first), SAR_OK);
    std::vector<BYTE> encryption(4096);
    ULONG length = static_cast<ULONG>(encryption.size());
    ASSERT_EQ(SKF_ExportCertificate(first, TRUE, encryption.data(), &length), SAR_OK);
    encryption.resize(length);
    EXPECT_EQ(SKF_CloseContainer(first), SAR_OK);
    std::string encPath = dir_ + "/enc.der";
    std::ofstream(encPath, std::ios::binary)
        .write(reinterpret_cast<const char *>(encryption.data()), static_cast<std::streamsize>(length));
    for (const std::string &name : names) {
        // No PIN is passed: storing an encryption certificate works without one, unlike making a
        // key.
        CommandResult result = Cli({"container", "DEV1", name, "--enc-cert", encPath});
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    }
    std::string listing = Listing();
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        if (byCommand(i)) {
            EXPECT_NE(listing.find("certificate CN=" + names[i] + "\n"), std::string::npos) << listing;
        }
        HCONTAINER container = nullptr;
        ASSERT_EQ(SKF_OpenContainer(app_, Text(names[i]), &container), SAR_OK);
        std::vector<BYTE> cert(4096);
        length = static_cast<ULONG>(cert.size());
        ASSERT_EQ(SKF_ExportCertificate(container, TRUE, cert.data(), &length), SAR_OK);
        if (!byCommand(i)) {
            EXPECT_EQ(std::string(cert.begin(), cert.begin() + length), "certificate of " + names[i]);
        }
        // The first export replaced length with the size of the signing certificate, so the full
        // buffer size is set again before the second.
        length = static_cast<ULONG>(cert.size());
        ASSERT_EQ(SKF_ExportCertificate(container, FALSE, cert.data(), &length), SAR_OK);
        cert.resize(length);
        // The encryption certificate is the same in all twelve, while the signing certificate and
        // key must still be the container's own.
        EXPECT_EQ(cert, encryption);
        ULONG type = 9;
        EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
        EXPECT_EQ(type, byCommand(i) ? 1u : 0u);
        BYTE digest[32] = {7};
        ECCSIGNATUREBLOB sm2;
        BYTE signature[128];
        length = sizeof signature;
        // Just one of the two calls runs, the one that fits the container's kind of key.
        EXPECT_EQ(byCommand(i) ? SKF_RSASignData(container, digest, sizeof digest, signature, &length)
                               : SKF_ECCSignData(container, digest, sizeof digest, &sm2),
                  SAR_OK)
            << "the key of this container, after all were made";
        EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    }
    // Every other one goes; the rest keep their order.
    std::vector<std::string> kept;
    for (size_t i = 0; i < names.size(); i++) {
        // Odd indexes go, c02, c04 and so on to c12, which leaves the six RSA containers c01 to
        // c11.
        if (i % 2 == 1)
            EXPECT_EQ(SKF_DeleteContainer(app_, Text(names[i])), SAR_OK) << names[i];
        else
            kept.push_back(names[i]);
    }
    EXPECT_EQ(Names(), kept);
    EXPECT_EQ(ListedContainers(), kept);
}

// What this process made and removed is there for a fresh load of the store.
TEST_F(ContainerLifecycleTest, AFreshLoadOfTheStoreSeesCreationsAndDeletions) {
    Login();
    for (const char *name : {"a", "b", "c"}) EXPECT_EQ(SKF_CloseContainer(Create(name)), SAR_OK);
    ASSERT_EQ(SKF_DeleteContainer(app_, Text("b")), SAR_OK);
    // Disconnecting comes before the store is released and the state reset; device_ and app_ are
    // then taken anew, because the old handles ended with the connection.
    EXPECT_EQ(SKF_DisConnectDev(device_), SAR_OK);
    softskf_test_release_store();
    softskf_test_reset();
    device_ = Connect("DEV1");
    app_ = OpenFirstApplication(device_);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c"}));
    HCONTAINER container = nullptr;
    EXPECT_EQ(SKF_OpenContainer(app_, Text("b"), &container), SAR_INVALIDPARAMERR);
    // The container is there, so the refusal shows that the login did not survive the reset,
    // though the containers did.
    EXPECT_EQ(SKF_DeleteContainer(app_, Text("a")), SAR_USER_NOT_LOGGED_IN) << "a new process state";
}

// An injected failure does nothing else: no container, no handle, no
// deletion; the call is counted and the next one works.
TEST_F(ContainerLifecycleTest, InjectedFailuresChangeNothing) {
    // Logged in first, so that the codes below can come from the injected failures and not from a
    // missing PIN.
    Login();
    HCONTAINER container = nullptr;
    softskf_test_fail_call("SKF_CreateContainer", 1, SAR_NO_ROOM);
    EXPECT_EQ(SKF_CreateContainer(app_, Text("c1"), &container), SAR_NO_ROOM);
    EXPECT_EQ(container, nullptr);
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_CONTAINER), 0u);
    // Starts at the second call and covers two: call 1 gives its real answer, calls 2 and 3 fail,
    // and call 4 works again.
    softskf_test_fail_calls("SKF_DeleteContainer", 2, 2, SAR_DEVICE_REMOVED);
    container = Create("c1");
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    // This call uses up number 1, which puts the loop below exactly on the two faulted calls.
    EXPECT_EQ(SKF_DeleteContainer(app_, Text("nosuch")), SAR_INVALIDPARAMERR)
        << "the first call is not faulted";
    for (int i = 0; i < 2; i++) EXPECT_EQ(SKF_DeleteContainer(app_, Text("c1")), SAR_DEVICE_REMOVED);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(SKF_DeleteContainer(app_, Text("c1")), SAR_OK);
    EXPECT_TRUE(Names().empty());
    // Faulted calls count as well: one failed and one successful creation make 2, and one unknown
    // name, two faulted calls and one success make 4 deletions.
    EXPECT_EQ(softskf_test_call_count("SKF_CreateContainer"), 2u);
    EXPECT_EQ(softskf_test_call_count("SKF_DeleteContainer"), 4u);
}

}  // namespace
}  // namespace softskf_test
