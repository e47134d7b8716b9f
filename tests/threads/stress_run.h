// What the threads of one stress run share: the module's function table,
// the counters that tell when the library may be down and when a slot's
// user login may have been ended by another thread, the handshake between
// the workers and the thread that finalizes and re-initializes the library,
// the faults found and the figures.
//
// The handshake: the module hands out the lowest free session and object
// handle, so a handle kept from before a C_Finalize may name another
// thread's session after the next C_Initialize. Every worker therefore
// forgets its handles the moment a call answers CKR_CRYPTOKI_NOT_INITIALIZED
// and says so here; the library is initialized again only when every worker
// still running has said so. A handle a worker holds is thus always one it
// got from the library as it is now.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/cryptoki.h"

inline constexpr CK_ULONG kStressSlots = 2;

struct STRESS_FIGURES {
    std::atomic<uint64_t> operations{0};
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> notInitialized{0};
    std::atomic<uint64_t> loggedOutByOthers{0};
    std::atomic<uint64_t> logins{0};
    std::atomic<uint64_t> signatures{0};
    std::atomic<uint64_t> digests{0};
    std::atomic<uint64_t> sm1RoundTrips{0};
    std::atomic<uint64_t> sessionsOpened{0};
    std::atomic<uint64_t> objectsMade{0};
};

class STRESS_RUN {
public:
    STRESS_RUN(CK_FUNCTION_LIST_PTR functions, int workers);

    CK_FUNCTION_LIST_PTR p11;
    STRESS_FIGURES figures;

    // The library's ups and downs: finalizesStarted counts up just before
    // each C_Finalize, initializesDone just after each C_Initialize that
    // succeeded. A call that began when initializesDone was n and ended with
    // finalizesStarted above n may have met the library finalized.
    std::atomic<uint64_t> finalizesStarted{0};
    std::atomic<uint64_t> initializesDone{0};

    // Per slot (index slot - 1): logouts that have begun, and those whose
    // C_Logout has returned. A call that finds the user logged out although
    // this thread's login of the slot succeeded is sound only when a logout
    // began after logoutsEnded was read before that login.
    std::atomic<uint64_t> logoutsBegun[kStressSlots] = {};
    std::atomic<uint64_t> logoutsEnded[kStressSlots] = {};

    // Set when the run cannot go on (the library did not initialize again):
    // the workers stop at their next step.
    std::atomic<bool> abandoned{false};
    std::atomic<uint64_t> rounds{0};

    // A worker met CKR_CRYPTOKI_NOT_INITIALIZED and has forgotten its handles.
    void ForgotHandles(int worker);
    // A worker has made its last call.
    void WorkerFinished(int worker);
    // Waits until every worker still running has forgotten its handles
    // since the last C_Finalize began.
    void AwaitForgottenHandles();
    // Wakes the lifecycle thread's waits (progress was made).
    void Notify();
    // Waits until `done` says yes; `done` is asked with the lock held, after
    // every notification.
    template <typename DONE>
    void AwaitLocked(DONE done) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done(); });
    }
    bool AllFinished() const;  // with the lock held (inside AwaitLocked)
    // Waits until every worker has finished or the deadline has passed;
    // false at the deadline.
    bool AwaitFinishedUntil(std::chrono::steady_clock::time_point deadline);

    // A fault: an answer no call may give in its state, a result that is not
    // the serial run's, a missing figure. Kept for the report.
    void Fault(const std::string &what);
    std::vector<std::string> Faults();
    size_t FaultCount();

    // What each worker is doing, for the report of a run that did not end.
    void SetDoing(int worker, const char *what);
    std::string Doings();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> running_;
    std::vector<uint64_t> forgotAt_;  // finalizesStarted when the worker last forgot
    std::vector<std::atomic<const char *>> doing_;
    std::mutex faultMutex_;
    std::vector<std::string> faults_;
    size_t faultCount_ = 0;
};
