// Measures one SKF_RSASignData with an RSA-2048 key together with the calls
// the PKCS#11 module makes around it (connect, device authentication, list
// and open the application, list and open the container, sign, close
// container, application and connection), against a bare OpenSSL RSA-2048
// PKCS#1 v1.5 signature of the same data, in the same run. Rounds of the
// two alternate so that both see the same machine state; the figure is the
// median of the per-round ratios (each device round against the bare round
// just before it), which keeps a busy machine's drift out of the figure. A benchmark, not a test: it reports,
// it never fails on speed.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "interface/skf_api.h"

namespace {

constexpr int kRounds = 31;
constexpr int kSignaturesPerRound = 20;
BYTE gData[51] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
                  0x02, 0x01, 0x05, 0x00, 0x04, 0x20, 1,    2,    3,    4,    5,    6,    7,
                  8,    9,    10,   11,   12,   13,   14,   15,   16,   17,   18,   19,   20,
                  21,   22,   23,   24,   25,   26,   27,   28,   29,   30,   31,   32};
const char kPin[] = "24682468";  // a throw-away token made for this run

bool RunCommand(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        std::string program = SOFTSKF_COMMAND;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string &arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The module's signing sequence; returns false on any failure.
bool SignThroughDevice(BYTE *signature, ULONG *length) {
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
    BYTE auth[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    char names[256];
    ULONG size = 0;
    bool ok = SKF_ConnectDev(const_cast<char *>("BENCH"), &device) == SAR_OK &&
              SKF_DevAuth(device, auth, sizeof auth) == SAR_OK &&
              SKF_EnumApplication(device, nullptr, &size) == SAR_OK && size <= sizeof names &&
              SKF_EnumApplication(device, names, &size) == SAR_OK &&
              SKF_OpenApplication(device, names, &app) == SAR_OK &&
              SKF_EnumContainer(app, nullptr, &size) == SAR_OK && size <= sizeof names &&
              SKF_EnumContainer(app, names, &size) == SAR_OK &&
              SKF_OpenContainer(app, names, &container) == SAR_OK &&
              SKF_RSASignData(container, gData, sizeof gData, signature, length) == SAR_OK;
    if (container != nullptr) ok = SKF_CloseContainer(container) == SAR_OK && ok;
    if (app != nullptr) ok = SKF_CloseApplication(app) == SAR_OK && ok;
    if (device != nullptr) ok = SKF_DisConnectDev(device) == SAR_OK && ok;
    return ok;
}

bool SignWithOpenSsl(EVP_PKEY *key, BYTE *signature, size_t *length) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_sign(ctx, signature, length, gData, sizeof gData) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

template <typename Body>
double MicrosecondsPerCall(Body body) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSignaturesPerRound; ++i)
        if (!body()) return -1;
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kSignaturesPerRound;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool PrepareToken(const std::string &store) {
    setenv("SOFTSKF_STORE", store.c_str(), 1);
    return RunCommand({"--store", store, "init", "BENCH", "--label", "bench", "--serial", "1", "--user-pin",
                       kPin, "--so-pin", kPin}) &&
           RunCommand({"--store", store, "container", "BENCH", "c1", "--rsa", "2048", "--user-pin", kPin});
}

bool VerifyUser() {
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;
    ULONG retries = 0;
    bool ok = SKF_ConnectDev(const_cast<char *>("BENCH"), &device) == SAR_OK &&
              SKF_OpenApplication(device, const_cast<char *>("softskf"), &app) == SAR_OK &&
              SKF_VerifyPIN(app, USER_TYPE, const_cast<char *>(kPin), &retries) == SAR_OK;
    if (device != nullptr) SKF_DisConnectDev(device);
    return ok;
}

}  // namespace

int main() {
    char dir[] = "/tmp/softskf-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    std::string store = std::string(dir) + "/store.db";
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    if (!PrepareToken(store) || !VerifyUser() || key == nullptr) {
        fprintf(stderr, "softskf_sign_bench: cannot prepare the token\n");
        return 1;
    }
    BYTE signature[256];
    std::vector<double> device, bare;
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(MicrosecondsPerCall([&] {
            size_t length = sizeof signature;
            return SignWithOpenSsl(key, signature, &length);
        }));
        device.push_back(MicrosecondsPerCall([&] {
            ULONG length = sizeof signature;
            return SignThroughDevice(signature, &length);
        }));
    }
    EVP_PKEY_free(key);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "softskf_sign_bench: could not remove %s\n", dir);
    if (*std::min_element(device.begin(), device.end()) < 0 ||
        *std::min_element(bare.begin(), bare.end()) < 0) {
        fprintf(stderr, "softskf_sign_bench: a signature failed\n");
        return 1;
    }
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) ratios.push_back(device[round] / bare[round]);
    printf("RSA-2048 signature, median of %d rounds of %d:\n", kRounds, kSignaturesPerRound);
    printf("  bare OpenSSL EVP_PKEY_sign:              %8.1f us\n", Median(bare));
    printf("  softskf connect..sign..disconnect:       %8.1f us\n", Median(device));
    printf("  ratio, median of rounds (goal <= 1.10):  %8.3f\n", Median(ratios));
    return 0;
}
