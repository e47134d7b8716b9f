// The module benchmarks on one token: the quick calls, RSA signing, digests
// and ciphers in parts, then many sessions at once and the trace's append
// cost.
#include <vector>

#include "bench_suites.h"
#include "module_loader.h"

namespace {

// The SHA-256 DigestInfo of some data, as a client signs it with CKM_RSA_PKCS.
const CK_BYTE DIGEST_INFO_PREFIX[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

CK_RV Check(CK_RV rv, const char *call, const char **failedCall) {
    if (rv != CKR_OK) *failedCall = call;
    return rv;
}

struct CIPHER_CASE {
    const char *name;
    const char *mechanismName;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
};

const CIPHER_CASE CIPHER_CASES[] = {
    {"encrypt-sm1-ecb", "CKM_SM1_ECB", CKM_SM1_ECB, CKK_SM1},
    {"encrypt-sm4-ecb", "CKM_SM4_ECB", CKM_SM4_ECB, CKK_SM4},
    {"encrypt-aes-ecb", "CKM_AES_ECB", CKM_AES_ECB, CKK_AES},
};

struct DIGEST_CASE {
    const char *name;
    const char *mechanismName;
    CK_MECHANISM_TYPE mechanism;
};

const DIGEST_CASE DIGEST_CASES[] = {
    {"digest-sm3", "CKM_SM3", CKM_SM3},
    {"digest-sha256", "CKM_SHA256", CKM_SHA256},
};

// A session secret key of 16 bytes. The full template first (SoftHSMv2 and
// most modules), then the bare one a module may insist on.
CK_RV CreateSecretKey(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_KEY_TYPE type,
                      CK_OBJECT_HANDLE *key) {
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_BYTE value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CK_ATTRIBUTE full[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_VALUE, value, sizeof value},    {CKA_TOKEN, &no, sizeof no},
                           {CKA_ENCRYPT, &yes, sizeof yes},     {CKA_DECRYPT, &yes, sizeof yes}};
    if (p11->C_CreateObject(session, full, sizeof full / sizeof full[0], key) == CKR_OK) return CKR_OK;
    return p11->C_CreateObject(session, full, 3, key);
}

}  // namespace

void BenchQuickCalls(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    Run(context, "token-info", 0, "", [&](const char **failedCall) {
        CK_TOKEN_INFO info;
        return Check(p11->C_GetTokenInfo(context.slot, &info), "C_GetTokenInfo", failedCall);
    });
    Run(context, "open-close-session", 0, "", [&](const char **failedCall) {
        CK_SESSION_HANDLE session;
        CK_RV rv = p11->C_OpenSession(context.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK) return Check(rv, "C_OpenSession", failedCall);
        return Check(p11->C_CloseSession(session), "C_CloseSession", failedCall);
    });
    CK_ULONG objects = 0;
    const char *ignored = nullptr;
    FindAll(p11, context.session, nullptr, 0, &objects, &ignored);
    Run(context, "find-empty", 0, " objects=" + std::to_string(objects), [&](const char **failedCall) {
        return FindAll(p11, context.session, nullptr, 0, &objects, failedCall);
    });
    Run(context, "get-attribute-label", 0, "", [&](const char **failedCall) {
        CK_BYTE label[256];
        CK_ATTRIBUTE attribute = {CKA_LABEL, label, sizeof label};
        return Check(p11->C_GetAttributeValue(context.session, context.key, &attribute, 1),
                     "C_GetAttributeValue", failedCall);
    });
}

void BenchSigning(BENCH_CONTEXT &context) {
    if (!HasMechanism(context.p11, context.slot, CKM_RSA_PKCS, CKF_SIGN)) {
        ReportUnsupported("sign-rsa2048-pkcs1", "CKM_RSA_PKCS");
        return;
    }
    std::vector<CK_BYTE> digestInfo(DIGEST_INFO_PREFIX, DIGEST_INFO_PREFIX + sizeof DIGEST_INFO_PREFIX);
    digestInfo.resize(digestInfo.size() + 32, 0x5A);
    CK_BYTE signature[512];
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    Run(context, "sign-rsa2048-pkcs1", 0, "", [&](const char **failedCall) {
        CK_RV rv = context.p11->C_SignInit(context.session, &mechanism, context.key);
        if (rv != CKR_OK) return Check(rv, "C_SignInit", failedCall);
        CK_ULONG length = sizeof signature;
        return Check(
            context.p11->C_Sign(context.session, digestInfo.data(), digestInfo.size(), signature, &length),
            "C_Sign", failedCall);
    });
}

void BenchDigests(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    for (const DIGEST_CASE &digest : DIGEST_CASES) {
        for (const PART_SIZE &part : PART_SIZES) {
            std::string name = std::string(digest.name) + "-" + part.suffix;
            if (!HasMechanism(p11, context.slot, digest.mechanism, CKF_DIGEST)) {
                ReportUnsupported(name, digest.mechanismName);
                continue;
            }
            std::vector<CK_BYTE> data(part.bytes, 0xA5);
            CK_MECHANISM mechanism = {digest.mechanism, nullptr, 0};
            CK_RV rv = p11->C_DigestInit(context.session, &mechanism);
            if (rv != CKR_OK) {
                ReportFailure(name, "C_DigestInit", rv);
                continue;
            }
            MEASUREMENT measurement = Run(context, name, part.bytes, "", [&](const char **failedCall) {
                return Check(p11->C_DigestUpdate(context.session, data.data(), data.size()), "C_DigestUpdate",
                             failedCall);
            });
            if (measurement.rv == CKR_OK) {
                CK_BYTE value[64];
                CK_ULONG length = sizeof value;
                p11->C_DigestFinal(context.session, value, &length);
            }
        }
    }
}

void BenchCiphers(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    for (const CIPHER_CASE &cipher : CIPHER_CASES) {
        bool supported = HasMechanism(p11, context.slot, cipher.mechanism, CKF_ENCRYPT);
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        CK_RV rv = supported ? CreateSecretKey(p11, context.session, cipher.keyType, &key) : CKR_OK;
        for (const PART_SIZE &part : PART_SIZES) {
            std::string name = std::string(cipher.name) + "-" + part.suffix;
            if (!supported) {
                ReportUnsupported(name, cipher.mechanismName);
                continue;
            }
            if (rv != CKR_OK) {
                ReportFailure(name, "C_CreateObject", rv);
                continue;
            }
            std::vector<CK_BYTE> data(part.bytes, 0xA5), out(part.bytes);
            CK_MECHANISM mechanism = {cipher.mechanism, nullptr, 0};
            CK_RV initRv = p11->C_EncryptInit(context.session, &mechanism, key);
            if (initRv != CKR_OK) {
                ReportFailure(name, "C_EncryptInit", initRv);
                continue;
            }
            MEASUREMENT measurement = Run(context, name, part.bytes, "", [&](const char **failedCall) {
                CK_ULONG length = out.size();
                return Check(
                    p11->C_EncryptUpdate(context.session, data.data(), data.size(), out.data(), &length),
                    "C_EncryptUpdate", failedCall);
            });
            if (measurement.rv == CKR_OK) {
                CK_ULONG length = out.size();
                p11->C_EncryptFinal(context.session, out.data(), &length);
            }
        }
        if (key != CK_INVALID_HANDLE) p11->C_DestroyObject(context.session, key);
    }
}

int RunModuleMode(const OPTIONS &options) {
    MODULE module = LoadModule(options.modulePath);
    CK_FUNCTION_LIST_PTR p11 = module.p11;
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) Fail("C_Initialize", rv);
    TraceWatch trace(options.tracePath);
    BENCH_CONTEXT context = {p11, 0, CK_INVALID_HANDLE, CK_INVALID_HANDLE, &options, &trace};
    if ((rv = SelectSlot(p11, options, &context.slot)) != CKR_OK) Fail("finding the token", rv);
    rv = p11->C_OpenSession(context.slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                            &context.session);
    if (rv != CKR_OK) Fail("C_OpenSession", rv);
    std::string pin = ReadPin(options.pinFile);
    rv = p11->C_Login(context.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    if (rv != CKR_OK) Fail("C_Login", rv);
    if ((rv = FindPrivateKey(p11, context.session, options, &context.key)) != CKR_OK)
        Fail("finding the private key", rv);

    trace.ResetTotals();
    BenchQuickCalls(context);
    double entryBytes = trace.BytesPerEntry();  // the mean entry of the quick calls
    BenchSigning(context);
    BenchDigests(context);
    BenchCiphers(context);
    for (unsigned long count : options.sessionCounts) BenchManySessions(context, count);
    p11->C_Logout(context.session);
    p11->C_CloseSession(context.session);
    p11->C_Finalize(nullptr);
    if (trace.Active()) {
        trace.Start();
        BenchTraceAppend(options.limits, options.tracePath + ".append-scratch", size_t(entryBytes + 0.5));
    }
    return 0;
}
