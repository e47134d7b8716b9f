/*
 * Holds what the threads of a run share: who is still running, which finalize each worker has last
 * reacted to, the faults and each worker's current action. Workers report changes under one mutex
 * and wake the waiters, which test their condition again. Faults have a mutex of their own.
 */
#include "stress_run.h"

namespace {
// The faults kept word for word; later ones are only counted.
constexpr size_t kFaultsKept = 40;
}  // namespace

STRESS_RUN::STRESS_RUN(CK_FUNCTION_LIST_PTR functions, int workers)
    : p11(functions), running_(workers, true), forgotAt_(workers, 0), doing_(workers) {
    for (auto &what : doing_) what.store("starting");
}

void STRESS_RUN::ForgotHandles(int worker) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stores the round, not a flag, so an old report cannot pass for a new one: after the
        // second finalize a worker still at 1 is waited for until it reports 2.
        forgotAt_[worker] = finalizesStarted.load();
    }
    changed_.notify_all();
}

void STRESS_RUN::WorkerFinished(int worker) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_[worker] = false;
    }
    changed_.notify_all();
}

void STRESS_RUN::AwaitForgottenHandles() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        const uint64_t round = finalizesStarted.load();
        // Finished workers are passed over, since they will never report again and the wait would
        // not end.
        for (size_t i = 0; i < running_.size(); i++)
            if (running_[i] && forgotAt_[i] != round) return false;
        return true;
    });
}

// The empty lock matters: a waiter holds the mutex from testing its condition until it sleeps, so
// the wake-up cannot fall between the two and be lost.
void STRESS_RUN::Notify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

// Takes no lock, because wait conditions call it with the mutex already held.
bool STRESS_RUN::AllFinished() const {
    for (bool running : running_)
        if (running) return false;
    return true;
}

bool STRESS_RUN::AwaitFinishedUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return AllFinished(); });
}

void STRESS_RUN::Fault(const std::string &what) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    if (faults_.size() < kFaultsKept) faults_.push_back(what);
    faultCount_++;
}

std::vector<std::string> STRESS_RUN::Faults() {
    std::lock_guard<std::mutex> lock(faultMutex_);
    return faults_;
}

size_t STRESS_RUN::FaultCount() {
    std::lock_guard<std::mutex> lock(faultMutex_);
    return faultCount_;
}

void STRESS_RUN::SetDoing(int worker, const char *what) {
    // Only the pointer is stored, so the text must outlive the run, as a string literal does.
    doing_[worker].store(what);
}

std::string STRESS_RUN::Doings() {
    std::string text;
    for (size_t i = 0; i < doing_.size(); i++)
        text += "  worker " + std::to_string(i) + ": " + doing_[i].load() + "\n";
    return text;
}
