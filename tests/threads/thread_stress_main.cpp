// The thread stress run: 16 workers (by default) call the module on both
// slots at once while another thread finalizes and re-initializes the
// library. It fails (exit status 1) on any answer a call may not give in
// its state, on any deterministic result that is not the serial run's, and
// on device handles left open once every session is closed; it gives up (exit status 3) when the run
// has not ended by the deadline, which only a deadlock explains. Built with
// ThreadSanitizer (tools/threads.sh), a data race or a lock-order inversion
// ends it with the sanitizer's report.
//
//   thread_stress [--threads N] [--operations-per-thread N] [--rounds N]
//                 [--deadline-seconds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "serial_run.h"
#include "softskf/api/softskf_control.h"
#include "stress_lifecycle.h"
#include "stress_tokens.h"
#include "stress_worker.h"
#include "tests/common/test_helpers.h"

namespace {

struct OPTIONS {
    int threads = 16;
    uint64_t operationsPerThread = 300;
    uint64_t rounds = 4;
    uint64_t deadlineSeconds = 300;
};

bool ParseOptions(int argc, char **argv, OPTIONS *options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const uint64_t value = strtoull(argv[i + 1], nullptr, 10);
        if (strcmp(argv[i], "--threads") == 0 && value > 0 && value <= 64)
            options->threads = static_cast<int>(value);
        else if (strcmp(argv[i], "--operations-per-thread") == 0 && value > 0)
            options->operationsPerThread = value;
        else if (strcmp(argv[i], "--rounds") == 0)
            options->rounds = value;
        else if (strcmp(argv[i], "--deadline-seconds") == 0 && value > 0)
            options->deadlineSeconds = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

int Report(const char *part, STRESS_RUN &run) {
    if (run.FaultCount() == 0) return 0;
    fprintf(stderr, "threads: %zu faults in the %s\n", run.FaultCount(), part);
    for (const std::string &fault : run.Faults()) fprintf(stderr, "  %s\n", fault.c_str());
    return 1;
}

// With every session closed, the module holds no device handle but each
// bound slot's device connection.
void CheckDeviceHandles(const STRESS_TOKENS &tokens, STRESS_RUN &run) {
    const struct {
        ULONG kind;
        const char *name;
        ULONG most;
    } kinds[] = {{SOFTSKF_HANDLE_DEVICE, "device", kStressSlots},
                 {SOFTSKF_HANDLE_APPLICATION, "application", 0},
                 {SOFTSKF_HANDLE_CONTAINER, "container", 0},
                 {SOFTSKF_HANDLE_KEY, "key", 0},
                 {SOFTSKF_HANDLE_HASH, "hash", 0}};
    for (const auto &kind : kinds) {
        ULONG count = 0;
        if (!tokens.OpenDeviceHandles(kind.kind, &count))
            run.Fault("the module has no device library loaded at the end");
        else if (count > kind.most)
            run.Fault(std::to_string(count) + " " + kind.name + " handles are open at the end");
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    OPTIONS options;
    if (!ParseOptions(argc, argv, &options)) {
        fprintf(stderr,
                "usage: thread_stress [--threads N] [--operations-per-thread N] [--rounds N] "
                "[--deadline-seconds N]\n");
        return 2;
    }
    STRESS_TOKENS tokens;
    std::string why;
    if (!tokens.Make(&why)) {
        fprintf(stderr, "threads: %s\n", why.c_str());
        return 1;
    }
    CK_FUNCTION_LIST_PTR p11 = tokens.p11;
    CK_RV rv = InitializeForThreads(p11);
    if (rv != CKR_OK) {
        fprintf(stderr, "threads: C_Initialize answered %s\n", test_helpers::CkrName(rv).c_str());
        return 1;
    }

    RESULT_BOOK book;
    STRESS_RUN serial(p11, 1);
    const auto serialStart = std::chrono::steady_clock::now();
    RunSerially(serial, book);
    if (Report("serial run", serial) != 0) return 1;
    book.Close();
    printf("threads: the serial run kept %zu results in %.1f s\n", book.Size(), SecondsSince(serialStart));

    STRESS_RUN run(p11, options.threads);
    const uint64_t total = options.operationsPerThread * static_cast<uint64_t>(options.threads);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < options.threads; i++) {
        threads.emplace_back([&run, &book, &options, i] {
            STRESS_WORKER worker(run, book, i);
            worker.Run(options.operationsPerThread, 0x5eed0000u + static_cast<uint32_t>(i));
            worker.CloseSessions();
            run.WorkerFinished(i);
        });
    }
    threads.emplace_back([&run, &options, total] { RunLifecycle(run, options.rounds, total); });

    // A bound on the whole run, not a measure of its speed: a run that has
    // not ended by then is stuck.
    const auto deadline = start + std::chrono::seconds(options.deadlineSeconds);
    if (!run.AwaitFinishedUntil(deadline)) {
        fprintf(stderr, "threads: the workers have not finished within %llu s: a deadlock? They are at\n%s",
                static_cast<unsigned long long>(options.deadlineSeconds), run.Doings().c_str());
        tokens.Keep();
        fflush(nullptr);
        std::_Exit(3);
    }
    for (std::thread &thread : threads) thread.join();
    const double seconds = SecondsSince(start);

    CheckDeviceHandles(tokens, run);
    rv = p11->C_Finalize(nullptr);
    if (rv != CKR_OK) run.Fault("the last C_Finalize answered " + test_helpers::CkrName(rv));
    if (run.rounds.load() != options.rounds)
        run.Fault("only " + std::to_string(run.rounds.load()) + " finalize/re-initialize rounds were done");
    if (run.figures.operations.load() != total)
        run.Fault(std::to_string(run.figures.operations.load()) + " operations were done, not " +
                  std::to_string(total));

    const STRESS_FIGURES &f = run.figures;
    printf("threads: %llu operations in %d threads, %llu finalize/re-initialize rounds\n",
           static_cast<unsigned long long>(f.operations.load()), options.threads,
           static_cast<unsigned long long>(run.rounds.load()));
    printf(
        "threads: %llu calls in %.1f s; %llu answered CKR_CRYPTOKI_NOT_INITIALIZED; %llu logins, %llu "
        "times a login another thread had ended\n",
        static_cast<unsigned long long>(f.calls.load()), seconds,
        static_cast<unsigned long long>(f.notInitialized.load()),
        static_cast<unsigned long long>(f.logins.load()),
        static_cast<unsigned long long>(f.loggedOutByOthers.load()));
    printf(
        "threads: %llu signatures, %llu digests, %llu SM1 round trips, %llu sessions opened, %llu data "
        "objects made and destroyed\n",
        static_cast<unsigned long long>(f.signatures.load()),
        static_cast<unsigned long long>(f.digests.load()),
        static_cast<unsigned long long>(f.sm1RoundTrips.load()),
        static_cast<unsigned long long>(f.sessionsOpened.load()),
        static_cast<unsigned long long>(f.objectsMade.load()));
    if (Report("threaded run", run) != 0) {
        tokens.Keep();
        fprintf(stderr, "threads: the store and the trace are in %s\n", tokens.Directory().c_str());
        return 1;
    }
    printf("threads: every answer was one its call may give, every result the serial run's\n");
    return 0;
}
