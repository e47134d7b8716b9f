// The module benchmarks on one token: the quick calls (and the trace
// writer's own cost of their entries), RSA-2048 key pair generation, and
// SM3 digests and SM1 and SM4 encryption in parts; the lifecycle and
// session-object suites are in session_benchmarks.cpp.
#include <vector>

#include "bench_suites.h"
#include "module_loader.h"

namespace {

// One row describes one cipher benchmark. BenchCiphers reads the mechanism and key type to set the
// run up, and the two names to label its result lines.
struct CIPHER_CASE {
    const char *name;
    const char *mechanismName;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    // When true, the mechanism parameter is the 16-byte IV; when false, the parameter is null with
    // length 0.
    bool chained;  // takes the IV as its parameter
};

// A new cipher needs just a row here, provided its key has the size of BENCH_KEY and its IV, if it
// takes one, is 16 bytes.
const CIPHER_CASE CIPHER_CASES[] = {
    {"encrypt-sm1-ecb", "CKM_SM1_ECB", CKM_SM1_ECB, CKK_SM1, false},
    {"encrypt-sm1-cbc", "CKM_SM1_CBC", CKM_SM1_CBC, CKK_SM1, true},
    {"encrypt-sm4-ecb", "CKM_SM4_ECB", CKM_SM4_ECB, CKK_SM4, false},
    {"encrypt-sm4-cbc", "CKM_SM4_CBC", CKM_SM4_CBC, CKK_SM4, true},
};

// A session SM1 or SM4 key. The full template first, then the bare one a
// module may insist on.
CK_RV CreateSecretKey(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_KEY_TYPE type,
                      CK_OBJECT_HANDLE *key) {
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // CK_ATTRIBUTE holds a plain void pointer, so the constant key is copied into a writable
    // buffer first.
    CK_BYTE value[sizeof BENCH_KEY];
    std::copy(BENCH_KEY, BENCH_KEY + sizeof BENCH_KEY, value);
    // The order matters: the fallback below passes just the first three entries, so class, key
    // type and value must stay in front.
    CK_ATTRIBUTE full[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &type, sizeof type},
                           {CKA_VALUE, value, sizeof value},    {CKA_TOKEN, &no, sizeof no},
                           {CKA_ENCRYPT, &yes, sizeof yes},     {CKA_DECRYPT, &yes, sizeof yes}};
    // The error of this first attempt is dropped. If both attempts fail, the caller sees the code
    // of the bare template.
    if (p11->C_CreateObject(session, full, sizeof full / sizeof full[0], key) == CKR_OK) return CKR_OK;
    // Without CKA_TOKEN the object is still a session object, since PKCS#11 defaults that
    // attribute to false.
    return p11->C_CreateObject(session, full, 3, key);
}

// The quick calls, each as a name and one call.
struct QUICK_CALL {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must take
    // the slot and session from the context.
    CK_RV (*call)(const BENCH_CONTEXT &context);
    // The PKCS#11 function that Check is given to name if the call fails, as opposed to the
    // benchmark name above.
    const char *callName;
};

const QUICK_CALL QUICK_CALLS[] = {
    {"get-info",
     [](const BENCH_CONTEXT &context) {
         CK_INFO info;
         return context.p11->C_GetInfo(&info);
     },
     "C_GetInfo"},
    {"get-slot-info",
     [](const BENCH_CONTEXT &context) {
         CK_SLOT_INFO info;
         return context.p11->C_GetSlotInfo(context.slot, &info);
     },
     "C_GetSlotInfo"},
    {"get-session-info",
     [](const BENCH_CONTEXT &context) {
         CK_SESSION_INFO info;
         return context.p11->C_GetSessionInfo(context.session, &info);
     },
     "C_GetSessionInfo"},
};

}  // namespace

// Builds the 51 bytes to be signed: a 19-byte prefix and 32 filler bytes in place of a real
// digest. Signing cost does not depend on the digest being genuine.
std::string BenchDigestInfo() {
    static const char PREFIX[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, char(0x86), 0x48, 0x01,
                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,       0x20};
    // The length is passed explicitly because the prefix contains a zero byte after its first 16
    // bytes; a string built from the bare pointer would end there.
    return std::string(PREFIX, sizeof PREFIX) + std::string(32, 0x5A);
}

void BenchQuickCalls(BENCH_CONTEXT &context) {
    // The trace floor is measured only beside a quick call, so SUITE_TRACE has an effect here only
    // when SUITE_QUICK is chosen too.
    const bool floor = (context.options->suites & SUITE_TRACE) != 0;
    for (const QUICK_CALL &quick : QUICK_CALLS) {
        Run(context, quick.name, 0, "",
            [&](const char **failedCall) { return Check(quick.call(context), quick.callName, failedCall); });
        // The floor gets a path of its own next to the module's trace file: t.log leads to
        // t.log.floor.
        if (floor)
            BenchTraceFloor(context.options->limits, std::string("trace-floor-") + quick.name,
                            context.options->tracePath + ".floor", *context.trace);
    }
}

void BenchKeyGeneration(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    // The generate flag is checked as well as the mechanism, because a token may list a mechanism
    // without offering it for this use.
    if (!HasMechanism(p11, context.slot, CKM_RSA_PKCS_KEY_PAIR_GEN, CKF_GENERATE_KEY_PAIR)) {
        ReportUnsupported("keygen-rsa2048", "CKM_RSA_PKCS_KEY_PAIR_GEN");
        return;
    }
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 2048;
    // PKCS#11 big integers are big-endian, so these bytes are 0x010001, or 65537.
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    // CKA_TOKEN is true in both templates, so the timed call covers storing the pair on the token
    // as well as generating it. The counts of 4 in the call below must follow any change to either
    // template.
    CK_ATTRIBUTE publicTemplate[] = {{CKA_TOKEN, &yes, sizeof yes},
                                     {CKA_VERIFY, &yes, sizeof yes},
                                     {CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &yes, sizeof yes},
                                      {CKA_PRIVATE, &yes, sizeof yes},
                                      {CKA_SIGN, &yes, sizeof yes},
                                      {CKA_SENSITIVE, &yes, sizeof yes}};
    Run(context, "keygen-rsa2048", 0, "", [&](const char **failedCall) {
        CK_OBJECT_HANDLE publicKey, privateKey;
        return Check(p11->C_GenerateKeyPair(context.session, &mechanism, publicTemplate, 4, privateTemplate,
                                            4, &publicKey, &privateKey),
                     "C_GenerateKeyPair", failedCall);
    });
}

// Times C_DigestUpdate alone. For each part size one C_DigestInit opens a digest, every timed
// operation feeds the same buffer into it, and C_DigestFinal closes it outside the measurement.
void BenchDigests(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    for (const PART_SIZE &part : PART_SIZES) {
        std::string name = std::string("digest-sm3-") + part.suffix;
        // Checked inside the loop so that each part size gets its own unsupported line.
        if (!HasMechanism(p11, context.slot, CKM_SM3, CKF_DIGEST)) {
            ReportUnsupported(name, "CKM_SM3");
            continue;
        }
        std::vector<CK_BYTE> data(part.bytes, 0xA5);
        CK_MECHANISM mechanism = {CKM_SM3, nullptr, 0};
        CK_RV rv = p11->C_DigestInit(context.session, &mechanism);
        if (rv != CKR_OK) {
            ReportFailure(name, "C_DigestInit", rv);
            continue;
        }
        MEASUREMENT measurement = Run(context, name, part.bytes, "", [&](const char **failedCall) {
            return Check(p11->C_DigestUpdate(context.session, data.data(), data.size()), "C_DigestUpdate",
                         failedCall);
        });
        // A session holds one digest operation at a time, so it must be ended before the next size
        // calls C_DigestInit, which would otherwise return CKR_OPERATION_ACTIVE. A failed
        // C_DigestUpdate has already ended it, so there is nothing to finish then.
        if (measurement.rv == CKR_OK) {
            CK_BYTE value[64];
            CK_ULONG length = sizeof value;
            p11->C_DigestFinal(context.session, value, &length);
        }
    }
}

// Creates one key per cipher and reuses it for all part sizes, with a fresh C_EncryptInit for each
// size. As with the digests, just the update call is timed.
void BenchCiphers(BENCH_CONTEXT &context) {
    CK_FUNCTION_LIST_PTR p11 = context.p11;
    for (const CIPHER_CASE &cipher : CIPHER_CASES) {
        bool supported = HasMechanism(p11, context.slot, cipher.mechanism, CKF_ENCRYPT);
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        // An unsupported cipher keeps CKR_OK and an invalid handle: the loop below then reports it
        // as unsupported rather than failed, and the clean-up at the end skips it.
        CK_RV rv = supported ? CreateSecretKey(p11, context.session, cipher.keyType, &key) : CKR_OK;
        for (const PART_SIZE &part : PART_SIZES) {
            std::string name = std::string(cipher.name) + "-" + part.suffix;
            if (!supported) {
                ReportUnsupported(name, cipher.mechanismName);
                continue;
            }
            // The one failed key creation is reported under every part size, so no result name
            // goes missing.
            if (rv != CKR_OK) {
                ReportFailure(name, "C_CreateObject", rv);
                continue;
            }
            std::vector<CK_BYTE> data(part.bytes, 0xA5), out(part.bytes), iv(BENCH_IV, BENCH_IV + 16);
            // The parameter points into iv, so that vector has to outlive C_EncryptInit.
            CK_MECHANISM mechanism = {cipher.mechanism, cipher.chained ? iv.data() : nullptr,
                                      cipher.chained ? CK_ULONG(iv.size()) : 0};
            CK_RV initRv = p11->C_EncryptInit(context.session, &mechanism, key);
            if (initRv != CKR_OK) {
                ReportFailure(name, "C_EncryptInit", initRv);
                continue;
            }
            MEASUREMENT measurement = Run(context, name, part.bytes, "", [&](const char **failedCall) {
                // The length is the buffer's capacity going in and the bytes written coming out,
                // so it is set afresh for every call.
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

// Sets up one logged-in session that the chosen suites share, then runs them in a fixed order
// whatever order --suites named them in. Set-up errors end the program through Fail.
int RunModuleMode(const OPTIONS &options) {
    MODULE module = LoadModule(options.modulePath);
    CK_FUNCTION_LIST_PTR p11 = module.p11;
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) Fail("C_Initialize", rv);
    TraceWatch trace(options.tracePath);
    // The slot and session are placeholders that the next two steps fill in; the slot must be
    // known before the session is opened.
    BENCH_CONTEXT context = {p11, 0, CK_INVALID_HANDLE, ReadPin(options.pinFile), &options, &trace};
    if ((rv = SelectSlot(p11, options, &context.slot)) != CKR_OK) Fail("finding the token", rv);
    if ((rv = OpenUserSession(p11, context.slot, context.pin, &context.session)) != CKR_OK)
        Fail("opening a logged-in session", rv);

    if ((options.suites & SUITE_QUICK) != 0) BenchQuickCalls(context);
    if ((options.suites & SUITE_LIFECYCLE) != 0) BenchOpeningSessions(context);
    if ((options.suites & SUITE_OBJECTS) != 0) BenchSessionObjects(context);
    if ((options.suites & SUITE_DATA) != 0) {
        BenchDigests(context);
        BenchCiphers(context);
    }
    if ((options.suites & SUITE_KEYGEN) != 0) BenchKeyGeneration(context);
    p11->C_Logout(context.session);
    p11->C_CloseSession(context.session);
    // The initialise and finalise suite needs the module uninitialised, as a second C_Initialize
    // would return CKR_CRYPTOKI_ALREADY_INITIALIZED. The handle left in context.session is no
    // longer valid from here on.
    p11->C_Finalize(nullptr);
    // Last: the module is initialised and finalised again and again.
    if ((options.suites & SUITE_LIFECYCLE) != 0) BenchInitializeFinalize(context);
    return 0;
}
