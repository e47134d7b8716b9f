// Work in parallel: N threads of one process signing with CKM_RSA_PKCS, each
// in a session of its own, on one token or spread over two; and N processes
// making C_GetInfo calls at once (sharing the module's trace file when the
// trace is on). Each reports the total rate of all its workers.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bench_suites.h"
#include "module_loader.h"

namespace {

struct SIGNER {
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE key;
    unsigned long ops;
    CK_RV rv;
};

CK_RV SignOnce(CK_FUNCTION_LIST_PTR p11, const SIGNER &signer, const std::string &digestInfo) {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = p11->C_SignInit(signer.session, &mechanism, signer.key);
    if (rv != CKR_OK) return rv;
    CK_BYTE signature[512];
    CK_ULONG length = sizeof signature;
    std::string data = digestInfo;
    return p11->C_Sign(signer.session, reinterpret_cast<CK_BYTE_PTR>(data.data()), data.size(), signature,
                       &length);
}

// Reads one record the other end wrote with one write: a pipe passes such
// writes (up to PIPE_BUF bytes) whole, so a read of the record's size gets
// all of it. False at the end of the pipe or on an error.
template <typename RECORD>
bool ReadRecord(int fd, RECORD *record) {
    return read(fd, record, sizeof *record) == ssize_t(sizeof *record);
}

// What a child of the processes mode sends back.
struct CHILD_RESULT {
    unsigned long ops;
    double seconds;
    CK_RV rv;
};

// A child: loads the module, says it is ready, waits for the start and
// calls C_GetInfo until the end it was given.
[[noreturn]] void QuickCallChild(const OPTIONS &options, int ready, int go, int results) {
    MODULE module = LoadModule(options.modulePath);
    CHILD_RESULT result = {0, 0.0, module.p11->C_Initialize(nullptr)};
    char byte = 1;
    if (write(ready, &byte, 1) != 1) _exit(1);
    BenchClock::rep endTicks = 0;
    if (!ReadRecord(go, &endTicks)) _exit(1);
    BenchClock::time_point end{BenchClock::duration(endTicks)};
    BenchClock::time_point start = BenchClock::now();
    while (result.rv == CKR_OK && BenchClock::now() < end) {
        CK_INFO info;
        result.rv = module.p11->C_GetInfo(&info);
        if (result.rv == CKR_OK) result.ops++;
    }
    result.seconds = SecondsSince(start);
    module.p11->C_Finalize(nullptr);
    _exit(write(results, &result, sizeof result) == ssize_t(sizeof result) ? 0 : 1);
}

}  // namespace

int RunThreadsMode(const OPTIONS &options) {
    MODULE module = LoadModule(options.modulePath);
    CK_FUNCTION_LIST_PTR p11 = module.p11;
    CK_C_INITIALIZE_ARGS arguments = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    CK_RV rv = p11->C_Initialize(&arguments);
    if (rv != CKR_OK) Fail("C_Initialize", rv);
    std::vector<CK_SLOT_ID> slots;
    for (const std::string &label : options.tokenLabels) {
        CK_SLOT_ID slot;
        if ((rv = FindSlot(p11, label, &slot)) != CKR_OK) Fail("finding the token", rv);
        slots.push_back(slot);
    }
    std::string pin = ReadPin(options.pinFile), digestInfo = BenchDigestInfo();
    std::vector<SIGNER> signers(options.workers);
    for (size_t i = 0; i < signers.size(); i++) {
        SIGNER &signer = signers[i];
        signer = {CK_INVALID_HANDLE, CK_INVALID_HANDLE, 0, CKR_OK};
        if ((rv = OpenUserSession(p11, slots[i % slots.size()], pin, &signer.session)) != CKR_OK)
            Fail("opening a logged-in session", rv);
        if ((rv = FindPrivateKey(p11, signer.session, options, &signer.key)) != CKR_OK)
            Fail("finding the private key", rv);
        if ((rv = SignOnce(p11, signer, digestInfo)) != CKR_OK) Fail("signing", rv);
    }
    std::atomic<size_t> waiting{signers.size()};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (SIGNER &signer : signers) {
        threads.emplace_back([&, mine = &signer] {
            waiting--;
            while (waiting.load() > 0) std::this_thread::yield();
            while (!stop.load() && mine->rv == CKR_OK) {
                mine->rv = SignOnce(p11, *mine, digestInfo);
                if (mine->rv == CKR_OK) mine->ops++;
            }
        });
    }
    while (waiting.load() > 0) std::this_thread::yield();
    BenchClock::time_point start = BenchClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.limits.seconds));
    stop = true;
    for (std::thread &thread : threads) thread.join();
    MEASUREMENT total = {0, SecondsSince(start), CKR_OK, "C_Sign"};
    for (const SIGNER &signer : signers) {
        total.ops += signer.ops;
        if (signer.rv != CKR_OK) total.rv = signer.rv;
        p11->C_CloseSession(signer.session);
    }
    p11->C_Finalize(nullptr);
    std::string name =
        "sign-rsa2048-threads-" + std::to_string(options.workers) + "-tokens-" + std::to_string(slots.size());
    ReportResult(name, total, 0,
                 " threads=" + std::to_string(options.workers) + " tokens=" + std::to_string(slots.size()));
    return 0;
}

int RunProcessesMode(const OPTIONS &options) {
    int ready[2], go[2], results[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) Fail("pipe", CKR_GENERAL_ERROR);
    fflush(stdout);
    std::vector<pid_t> children;
    for (unsigned long i = 0; i < options.workers; i++) {
        pid_t child = fork();
        if (child < 0) Fail("fork", CKR_GENERAL_ERROR);
        if (child == 0) QuickCallChild(options, ready[1], go[0], results[1]);
        children.push_back(child);
    }
    close(ready[1]);
    close(go[0]);
    close(results[1]);
    bool started = true;
    for (size_t i = 0; i < children.size(); i++) {
        char byte;
        started = started && ReadRecord(ready[0], &byte);
    }
    // Every child starts at once and stops at the same moment.
    BenchClock::time_point end =
        BenchClock::now() + std::chrono::duration_cast<BenchClock::duration>(
                                std::chrono::duration<double>(options.limits.seconds));
    BenchClock::rep endTicks = end.time_since_epoch().count();
    for (size_t i = 0; started && i < children.size(); i++)
        started = write(go[1], &endTicks, sizeof endTicks) == ssize_t(sizeof endTicks);
    close(go[1]);
    MEASUREMENT total = {0, 0.0, started ? CKR_OK : CKR_GENERAL_ERROR, "starting the processes"};
    double rate = 0;
    for (size_t i = 0; i < children.size(); i++) {
        CHILD_RESULT result;
        if (!ReadRecord(results[0], &result)) {
            total.rv = CKR_GENERAL_ERROR;
            break;
        }
        if (result.rv != CKR_OK) {
            total.rv = result.rv;
            total.failedCall = "C_GetInfo";
        }
        total.ops += result.ops;
        total.seconds = result.seconds > total.seconds ? result.seconds : total.seconds;
        rate += result.seconds > 0 ? double(result.ops) / result.seconds : 0;
    }
    for (pid_t child : children) waitpid(child, nullptr, 0);
    // The sum of the processes' own rates, as the seconds the line gives.
    if (total.rv == CKR_OK && rate > 0) total.seconds = double(total.ops) / rate;
    ReportResult(options.name, total, 0, " processes=" + std::to_string(options.workers));
    return 0;
}
