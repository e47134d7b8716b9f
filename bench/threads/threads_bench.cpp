// Signatures per second (C_SignInit + C_Sign, CKM_RSA_PKCS with RSA-2048
// keys on the software token) of threads that sign at once: one thread on
// one token, 2, 4 and 8 threads spread over two tokens, 8 threads on one
// token; each thread signs in a session of its own. Every figure is beside
// the one-thread figure of the same run. The trace is off unless the second
// argument is "trace". A benchmark, not a test: it reports, it asserts
// nothing.
//   threads_bench [SECONDS] [trace]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/cryptoki.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the whole process, from a worker thread as well, so code after a Check can take the step as
// done.
void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "threads_bench: %s failed\n", what);
        exit(1);
    }
}

// Puts both tokens in one store file, each with one RSA-2048 container. The user PIN given here
// must be the one main logs in with.
std::string MakeTokens(const std::string &directory) {
    std::string store = directory + "/store.db";
    std::string base = std::string(QZ_SOFTSKF_COMMAND) + " --store '" + store + "' ";
    for (const char *name : {"BENCH1", "BENCH2"}) {
        std::string init = base + "init " + name + " --label " + name + " --serial " + name +
                           " --user-pin 1234 --so-pin 87654321 >/dev/null";
        Check(system(init.c_str()) == 0, "softskf init");
        std::string container = base + "container " + name + " c1 --rsa 2048 --user-pin 1234 >/dev/null";
        Check(system(container.c_str()) == 0, "softskf container");
    }
    return store;
}

// Set by main before any worker starts and only read afterwards, so the threads share it without a
// lock.
CK_FUNCTION_LIST_PTR p11 = nullptr;

// Takes the first private key the search gives. Private keys normally show only after a login, so
// main logs in to each token before any SignRate call.
CK_OBJECT_HANDLE SigningKey(CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search = {CKA_CLASS, &privateClass, sizeof privateClass};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG count = 0;
    Check(p11->C_FindObjectsInit(session, &search, 1) == CKR_OK, "C_FindObjectsInit");
    Check(p11->C_FindObjects(session, &key, 1, &count) == CKR_OK && count == 1, "C_FindObjects");
    p11->C_FindObjectsFinal(session);
    return key;
}

// Signatures per second of `threads` threads, thread i on slot
// slots[i % slots.size()], for about `seconds`.
double SignRate(int threads, const std::vector<CK_SLOT_ID> &slots, double seconds) {
    // The workers report in through ready and wait for go, so opening sessions and finding keys
    // stays outside the measured time.
    std::atomic<bool> go{false}, stop{false};
    std::atomic<unsigned long> signatures{0};
    std::vector<std::thread> workers;
    std::atomic<int> ready{0};
    for (int i = 0; i < threads; i++) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and lives until the joins below.
        workers.emplace_back([&, i] {
            CK_SESSION_HANDLE session;
            // With slots {1, 2} and 4 threads, threads 0 and 2 use slot 1, and threads 1 and 3 use
            // slot 2.
            Check(p11->C_OpenSession(slots[i % slots.size()], CKF_SERIAL_SESSION, nullptr, nullptr,
                                     &session) == CKR_OK,
                  "C_OpenSession");
            CK_OBJECT_HANDLE key = SigningKey(session);
            CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
            // CKM_RSA_PKCS pads its input without hashing it and takes up to 245 bytes with a
            // 2048-bit key, so 51 filler bytes will do. The signature is as long as the modulus,
            // 256 bytes.
            std::vector<CK_BYTE> digestInfo(51, 0x5A), signature(256);
            ready++;
            while (!go) std::this_thread::yield();
            unsigned long made = 0;
            // The flag is looked at only between signatures, so one already begun is finished and
            // counted.
            while (!stop) {
                // Set anew each time, because C_Sign takes the buffer size here and writes the
                // signature length back.
                CK_ULONG length = signature.size();
                // A successful C_Sign ends the signing operation, so each signature needs its own
                // C_SignInit.
                Check(p11->C_SignInit(session, &rsa, key) == CKR_OK, "C_SignInit");
                Check(p11->C_Sign(session, digestInfo.data(), digestInfo.size(), signature.data(), &length) ==
                          CKR_OK,
                      "C_Sign");
                made++;
            }
            // Added once at the end, so that the threads do not contend for the shared counter
            // while they are timed.
            signatures += made;
            p11->C_CloseSession(session);
        });
    }
    while (ready < threads) std::this_thread::yield();
    Clock::time_point start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread &worker : workers) worker.join();
    // Read after the joins, so the time covers the last signatures too: 6000 signatures in 3.01 s
    // give about 1993 per second, not 2000.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return double(signatures) / elapsed;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    bool trace = argc > 2 && strcmp(argv[2], "trace") == 0;
    char pattern[] = "/tmp/qz-threads-bench-XXXXXX";
    // mkdtemp writes the final name into pattern, which is why it is an array and is copied only
    // afterwards.
    Check(mkdtemp(pattern) != nullptr, "mkdtemp");
    std::string directory = pattern;
    std::string store = MakeTokens(directory);
    std::string config = directory + "/qz-pkcs11.conf";
    FILE *file = fopen(config.c_str(), "w");
    Check(file != nullptr, "writing the configuration");
    if (trace)
        fprintf(file, "trace_log = %s/qzck.log\n", directory.c_str());
    else
        fprintf(file, "trace = off\n");
    fclose(file);
    // Both variables are set before the module is loaded, so they are in place whenever it reads
    // them.
    setenv("SOFTSKF_STORE", store.c_str(), 1);
    setenv("QZ_PKCS11_CONF", config.c_str(), 1);

    void *module = dlopen(QZ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    Check(module != nullptr, "loading the module");
    reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&p11);
    Check(p11->C_Initialize(nullptr) == CKR_OK, "C_Initialize");
    CK_ULONG count = 0;
    // A null list asks only for the number of slots. Slots 1 and 2 are then used by number.
    Check(p11->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count == 2, "C_GetSlotList");
    // One session per token holds the login its other sessions share.
    for (CK_SLOT_ID slot : {1, 2}) {
        // Left open on purpose: a token's login ends when the application closes its last session
        // there, and SignRate closes all of its own after each run.
        CK_SESSION_HANDLE session;
        Check(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK,
              "C_OpenSession");
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
        Check(p11->C_Login(session, CKU_USER, pin, 4) == CKR_OK, "C_Login");
    }

    struct CASE {
        const char *what;
        int threads;
        std::vector<CK_SLOT_ID> slots;
    };
    // The one-thread case has to stay first, since its rate is the base for the others.
    const CASE cases[] = {{"1 thread, one token", 1, {1}},
                          {"2 threads, two tokens", 2, {1, 2}},
                          {"4 threads, two tokens", 4, {1, 2}},
                          {"8 threads, two tokens", 8, {1, 2}},
                          {"8 threads, one token", 8, {1}}};
    printf("RSA-2048 C_SignInit+C_Sign, trace %s, %u cores\n", trace ? "on" : "off",
           std::thread::hardware_concurrency());
    double single = 0;
    for (const CASE &row : cases) {
        double rate = SignRate(row.threads, row.slots, seconds);
        // Only the first row finds single at 0 and so prints x1.00; after 500 per second there, a
        // later 2000 prints x4.00.
        if (single == 0) single = rate;
        printf("%-24s %10.1f sig/s   x%.2f of one thread\n", row.what, rate, rate / single);
    }
    // Also closes the two login sessions, before the store they use is deleted.
    p11->C_Finalize(nullptr);
    std::string remove = "rm -rf '" + directory + "'";
    // The exit status tells only whether the directory was removed; a failed Check has already
    // ended the program with 1.
    return system(remove.c_str()) == 0 ? 0 : 1;
}
