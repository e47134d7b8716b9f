// The device library called directly, as the module calls it: SM3 digests
// (SKF_DigestUpdate) and SM1 and SM4 ECB and CBC encryption
// (SKF_EncryptUpdate) of the same parts, under the module benchmarks' names,
// so that the module's own cost per call stands out.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bench_suites.h"
#include "interface/skf_api.h"

namespace {

// The device functions used here, resolved by name from the library.
struct DEVICE_LIBRARY {
// Each entry of the list becomes a function pointer member named after its function; RunDeviceMode
// expands the same list again to fill them, so the members and the resolved symbols cannot drift
// apart.
#define DEVICE_POINTER(name, params) ULONG(DEVAPI *name) params;
    SKF_FUNCTION_LIST(DEVICE_POINTER)
#undef DEVICE_POINTER
};

// Ends the process with status 1 on a missing symbol, so callers use the result without a null
// check.
void *Resolve(void *library, const char *name) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        fprintf(stderr, "p11_bench: the device library lacks %s\n", name);
        exit(1);
    }
    return symbol;
}

// Turns a device result into the CK_RV that Measure expects. Every failure becomes
// CKR_DEVICE_ERROR, so the device's own code is lost and only the call's name tells failures
// apart; `failedCall` is left untouched on success.
CK_RV Device(ULONG result, const char *call, const char **failedCall) {
    if (result == SAR_OK) return CKR_OK;
    *failedCall = call;
    return CKR_DEVICE_ERROR;
}

struct CIPHER_CASE {
    const char *name;
    ULONG algorithm;
    // True for the CBC modes, which need BENCH_IV in the cipher parameter.
    bool chained;
};

const CIPHER_CASE CIPHER_CASES[] = {
    {"encrypt-sm1-ecb", SGD_SM1_ECB, false},
    {"encrypt-sm1-cbc", SGD_SM1_CBC, true},
    {"encrypt-sm4-ecb", SGD_SM4_ECB, false},
    {"encrypt-sm4-cbc", SGD_SM4_CBC, true},
};

}  // namespace

int RunDeviceMode(const OPTIONS &options) {
    // In this mode the module path names the device library itself. RTLD_NOW binds its symbols
    // here, so no lazy binding falls into a timed call.
    void *library = dlopen(options.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "p11_bench: cannot load %s: %s\n", options.modulePath.c_str(), dlerror());
        return 1;
    }
    DEVICE_LIBRARY skf;
#define DEVICE_RESOLVE(name, params) skf.name = reinterpret_cast<decltype(skf.name)>(Resolve(library, #name));
    SKF_FUNCTION_LIST(DEVICE_RESOLVE)
#undef DEVICE_RESOLVE
    std::vector<char> names(4096, '\0');
    // One byte less than the buffer, so that its last zero remains and the names always end.
    ULONG size = ULONG(names.size() - 1);
    DEVHANDLE device = nullptr;
    std::string name = options.device;
    // A device named in the options wins. Otherwise the assignment stops at the first zero byte
    // and so takes the first name of the enumerated list.
    if (name.empty() && skf.SKF_EnumDev(TRUE, names.data(), &size) == SAR_OK) name = names.data();
    if (name.empty() || skf.SKF_ConnectDev(name.data(), &device) != SAR_OK) {
        fprintf(stderr, "p11_bench: no device to connect to\n");
        return 1;
    }
    const char *ignored = nullptr;
    for (const PART_SIZE &part : PART_SIZES) {
        std::vector<BYTE> data(part.bytes, 0xA5);
        HANDLE hash = nullptr;
        std::string result = std::string("digest-sm3-") + part.suffix;
        if (Device(skf.SKF_DigestInit(device, SGD_SM3, nullptr, nullptr, 0, &hash), "SKF_DigestInit",
                   &ignored) != CKR_OK) {
            ReportFailure(result, ignored, CKR_DEVICE_ERROR);
            continue;
        }
        // All operations feed one running digest: with 16-byte parts, 1000 operations hash a
        // single 16000-byte message. Starting and finishing the digest stay outside the measured
        // time.
        MEASUREMENT measurement = Measure(options.limits, [&](const char **failedCall) {
            return Device(skf.SKF_DigestUpdate(hash, data.data(), ULONG(data.size())), "SKF_DigestUpdate",
                          failedCall);
        });
        BYTE value[32];
        ULONG length = sizeof value;
        skf.SKF_DigestFinal(hash, value, &length);
        skf.SKF_CloseHandle(hash);
        ReportResult(result, measurement, part.bytes, " algorithm=SGD_SM3");
    }
    for (const CIPHER_CASE &cipher : CIPHER_CASES) {
        for (const PART_SIZE &part : PART_SIZES) {
            // The output has room for one 16-byte block beyond the input, 1040 bytes for a 1k
            // part.
            std::vector<BYTE> data(part.bytes, 0xA5), out(part.bytes + 16);
            std::string result = std::string(cipher.name) + "-" + part.suffix;
            BYTE value[sizeof BENCH_KEY];
            memcpy(value, BENCH_KEY, sizeof value);
            HANDLE key = nullptr;
            BLOCKCIPHERPARAM parameter;
            // For ECB the parameter stays all zero, with an IV length of 0.
            memset(&parameter, 0, sizeof parameter);
            if (cipher.chained) {
                memcpy(parameter.IV, BENCH_IV, sizeof BENCH_IV);
                parameter.IVLen = sizeof BENCH_IV;
            }
            if (Device(skf.SKF_SetSymmKey(device, value, cipher.algorithm, &key), "SKF_SetSymmKey",
                       &ignored) != CKR_OK ||
                Device(skf.SKF_EncryptInit(key, parameter), "SKF_EncryptInit", &ignored) != CKR_OK) {
                ReportFailure(result, ignored, CKR_DEVICE_ERROR);
                // The key exists already when SKF_EncryptInit is the call that failed.
                if (key != nullptr) skf.SKF_CloseHandle(key);
                continue;
            }
            MEASUREMENT measurement = Measure(options.limits, [&](const char **failedCall) {
                // Set anew for each operation, because the call replaces the buffer's size with
                // the length it wrote.
                ULONG length = ULONG(out.size());
                return Device(
                    skf.SKF_EncryptUpdate(key, data.data(), ULONG(data.size()), out.data(), &length),
                    "SKF_EncryptUpdate", failedCall);
            });
            ULONG length = ULONG(out.size());
            skf.SKF_EncryptFinal(key, out.data(), &length);
            skf.SKF_CloseHandle(key);
            ReportResult(result, measurement, part.bytes, "");
        }
    }
    skf.SKF_DisConnectDev(device);
    // A benchmark that failed shows only in its result line; the status is still 0.
    return 0;
}
