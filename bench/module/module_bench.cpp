// Speed of the module on the software token, each figure beside bare
// OpenSSL doing the same work in the same run:
//   - C_SignInit + C_Sign with an RSA-2048 key, against EVP_PKEY_sign;
//   - C_DigestUpdate with SM3 in 1 MiB parts, against EVP_DigestUpdate;
//   - C_EncryptUpdate with CKM_SM1_ECB in 1 MiB parts (SM4 on the software
//     token), against EVP_EncryptUpdate with SM4-ECB.
// It reports rates and their ratio; it asserts nothing.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/cryptoki.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls `work` repeatedly for about `seconds`; the rate in calls per second.
template <typename WORK>
double Rate(double seconds, WORK work) {
    // The first call pays for one-time work such as cold caches and lazy set-up, so it is neither
    // timed nor counted.
    work();  // warm up
    unsigned long calls = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point now = start;
    // The clock is read after every call, so the last call may run past `end`. The rate divides by
    // the time really taken, not by `seconds`: with a limit of 3 s and calls of 0.4 s, 8 calls end
    // at 3.2 s and give 2.5 calls per second.
    while (now < end) {
        work();
        calls++;
        now = Clock::now();
    }
    return double(calls) / std::chrono::duration<double>(now - start).count();
}

// Callers put the PKCS#11 or OpenSSL call itself in the argument, so it runs in every build,
// unlike the operand of an assert. A failure ends the whole run, because each later step builds on
// the earlier ones.
void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "module_bench: %s failed\n", what);
        exit(1);
    }
}

// The ratio is module over OpenSSL, so a higher figure is better for the module: 500 against 1000
// prints 0.500. Both rates must be in the same unit.
void Report(const char *what, const char *unit, double module, double openssl) {
    printf("%-44s module %10.1f %s   OpenSSL %10.1f %s   ratio %.3f\n", what, module, unit, openssl, unit,
           module / openssl);
}

// Builds a throwaway token inside `directory` and returns the path of its store. `init` has to
// come first, since `container` adds its RSA key to the token BENCH that `init` made. The user PIN
// given here must match the one `main` logs in with.
std::string MakeToken(const std::string &directory) {
    std::string store = directory + "/store.db";
    std::string base = std::string(QZ_SOFTSKF_COMMAND) + " --store '" + store + "' ";
    Check(system((base + "init BENCH --label Bench --serial 1 --user-pin 1234 --so-pin 87654321 >/dev/null")
                     .c_str()) == 0,
          "softskf init");
    Check(system(
              (base + "container BENCH c1 --rsa 2048 --self-signed-cert /CN=Bench --user-pin 1234 >/dev/null")
                  .c_str()) == 0,
          "softskf container");
    return store;
}

}  // namespace

// The optional argument is the time of one loop, not of the run. There are six timed loops, so the
// default of 3 s takes about 18 s plus set-up.
int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    char pattern[] = "/tmp/qz-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` has to be a writable array and is copied
    // into `directory` only afterwards.
    Check(mkdtemp(pattern) != nullptr, "mkdtemp");
    std::string directory = pattern;
    std::string store = MakeToken(directory);
    std::string config = directory + "/qz-pkcs11.conf";
    FILE *file = fopen(config.c_str(), "w");
    fprintf(file, "trace_log = %s/qzck.log\n", directory.c_str());
    fclose(file);
    // Both variables are set before the module is loaded, so that it finds this store and this
    // configuration when it first looks. The trace then goes into the temporary directory and is
    // removed with it.
    setenv("SOFTSKF_STORE", store.c_str(), 1);
    setenv("QZ_PKCS11_CONF", config.c_str(), 1);

    void *module = dlopen(QZ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    Check(module != nullptr, "loading the module");
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    // This is the one symbol looked up by name; all other calls go through the function table it
    // fills in.
    reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&p11);
    Check(p11->C_Initialize(nullptr) == CKR_OK, "C_Initialize");
    CK_ULONG count = 0;
    // A null list asks for the number of slots alone.
    Check(p11->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count == 1, "C_GetSlotList");
    CK_SESSION_HANDLE session;
    Check(p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK,
          "C_OpenSession");
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    Check(p11->C_Login(session, CKU_USER, pin, 4) == CKR_OK, "C_Login");
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search = {CKA_CLASS, &privateClass, sizeof privateClass};
    CK_OBJECT_HANDLE key;
    // The search comes after the login because private objects are hidden from a session that is
    // not logged in.
    Check(p11->C_FindObjectsInit(session, &search, 1) == CKR_OK, "C_FindObjectsInit");
    Check(p11->C_FindObjects(session, &key, 1, &count) == CKR_OK && count == 1, "C_FindObjects");
    p11->C_FindObjectsFinal(session);

    // Signing: a SHA-256 DigestInfo.
    std::vector<CK_BYTE> digestInfo(51, 0x5A);
    std::vector<CK_BYTE> signature(256);
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
    // C_Sign ends the signing operation, so every signature needs its own C_SignInit and the
    // figure includes both calls. `length` is set anew each time: it passes in the room and comes
    // back as the size written.
    double moduleSign = Rate(seconds, [&] {
        CK_ULONG length = signature.size();
        Check(p11->C_SignInit(session, &rsa, key) == CKR_OK, "C_SignInit");
        Check(p11->C_Sign(session, digestInfo.data(), digestInfo.size(), signature.data(), &length) == CKR_OK,
              "C_Sign");
    });
    // This is a fresh key and not the token's; only the size is the same. The context is prepared
    // once outside the loop, as one initialised context serves any number of EVP_PKEY_sign calls.
    EVP_PKEY *rsaKey = EVP_RSA_gen(2048);
    EVP_PKEY_CTX *signContext = EVP_PKEY_CTX_new(rsaKey, nullptr);
    EVP_PKEY_sign_init(signContext);
    EVP_PKEY_CTX_set_rsa_padding(signContext, RSA_PKCS1_PADDING);
    double opensslSign = Rate(seconds, [&] {
        size_t length = signature.size();
        Check(
            EVP_PKEY_sign(signContext, signature.data(), &length, digestInfo.data(), digestInfo.size()) == 1,
            "EVP_PKEY_sign");
    });
    EVP_PKEY_CTX_free(signContext);
    EVP_PKEY_free(rsaKey);
    Report("RSA-2048 C_SignInit+C_Sign", "sig/s", moduleSign, opensslSign);

    // SM3 in 1 MiB parts.
    std::vector<CK_BYTE> part(1 << 20, 0xA5), out(part.size());
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    // One digest operation spans the whole loop, so only the hashing of parts is timed. No digest
    // value is ever asked for.
    Check(p11->C_DigestInit(session, &sm3) == CKR_OK, "C_DigestInit");
    double moduleSm3 = Rate(seconds, [&] {
        Check(p11->C_DigestUpdate(session, part.data(), part.size()) == CKR_OK, "C_DigestUpdate");
    });
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sm3(), nullptr);
    double opensslSm3 = Rate(seconds, [&] { EVP_DigestUpdate(digest, part.data(), part.size()); });
    EVP_MD_CTX_free(digest);
    // Each call handles exactly 1 MiB, so calls per second can be printed as MiB/s without
    // conversion. A change to the size of `part` would break that.
    Report("SM3 C_DigestUpdate, 1 MiB parts", "MiB/s", moduleSm3, opensslSm3);

    // SM1-ECB in 1 MiB parts.
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE sm1 = CKK_SM1;
    CK_BYTE value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Without CKA_TOKEN the key is a session object, which is not kept on the token. The OpenSSL
    // side uses the same 16 bytes.
    CK_ATTRIBUTE keyTemplate[] = {{CKA_CLASS, &secret, sizeof secret},
                                  {CKA_KEY_TYPE, &sm1, sizeof sm1},
                                  {CKA_VALUE, value, sizeof value}};
    CK_OBJECT_HANDLE secretKey;
    Check(p11->C_CreateObject(session, keyTemplate, 3, &secretKey) == CKR_OK, "C_CreateObject");
    CK_MECHANISM ecb = {CKM_SM1_ECB, nullptr, 0};
    Check(p11->C_EncryptInit(session, &ecb, secretKey) == CKR_OK, "C_EncryptInit");
    double moduleSm1 = Rate(seconds, [&] {
        CK_ULONG length = out.size();
        Check(p11->C_EncryptUpdate(session, part.data(), part.size(), out.data(), &length) == CKR_OK,
              "C_EncryptUpdate");
    });
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(cipher, EVP_sm4_ecb(), nullptr, value, nullptr);
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    // A part is 65536 whole blocks of 16 bytes, so no call leaves a partial block over and `out`
    // needs no more room than the input.
    double opensslSm4 = Rate(seconds, [&] {
        int length = 0;
        EVP_EncryptUpdate(cipher, out.data(), &length, part.data(), int(part.size()));
    });
    EVP_CIPHER_CTX_free(cipher);
    Report("SM1-ECB C_EncryptUpdate, 1 MiB parts", "MiB/s", moduleSm1, opensslSm4);

    // The module is shut down before its store and trace file are deleted. The exit status here
    // depends on the removal alone, as an earlier failed check has already ended the run.
    p11->C_Finalize(nullptr);
    std::string remove = "rm -rf '" + directory + "'";
    return system(remove.c_str()) == 0 ? 0 : 1;
}
