// The entry lock across fork(): a fork waits for another thread's call to
// end and the child finds the lock free; a fork made by the thread that
// holds the lock (a device library starting a helper inside a call) does not
// wait for itself; the child's first entry sees the fork once. Each scenario
// runs in a child of the test, within a time bound, so a deadlock fails the
// test instead of stopping it.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "base/platform.h"
#include "tests/common/forked_child.h"

namespace {

using test_helpers::AwaitChild;
using test_helpers::ChildStep;
using test_helpers::ForkChild;

constexpr int kBoundSeconds = 60;

void Pause(long milliseconds) {
    const timespec pause = {0, milliseconds * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// In the grandchild: the lock is usable and the fork is seen at the first
// entry only.
const std::vector<ChildStep> kGrandchildSteps = {
    {"the first entry sees the fork", [] { return PlatformFirstEntryAfterFork(); }},
    {"the next one does not", [] { return !PlatformFirstEntryAfterFork(); }},
    {"the lock is taken and released",
     [] {
         PlatformLockEntry();
         PlatformUnlockEntry();
         return true;
     }},
};

// Forks a grandchild with kGrandchildSteps and waits for it.
bool GrandchildSucceeds() {
    pid_t grandchild = ForkChild(kGrandchildSteps);
    return AwaitChild(grandchild, kGrandchildSteps, kBoundSeconds).empty();
}

struct LockForkCase {
    const char *name;
    std::vector<ChildStep> steps;
};

const LockForkCase kLockForkCases[] = {
    {"AnotherThreadHoldsTheLock",
     {
         {"the test's own fork is seen", [] { return PlatformFirstEntryAfterFork(); }},
         {"a fork while another thread is inside leaves the child a free lock",
          [] {
              std::atomic<bool> locked{false}, done{false};
              // The holder runs until the grandchild is done, so that it is
              // a live thread of the process at the fork.
              std::thread holder([&locked, &done] {
                  PlatformLockEntry();
                  locked.store(true);
                  Pause(100);
                  PlatformUnlockEntry();
                  while (!done.load()) Pause(1);
              });
              while (!locked.load()) Pause(1);
              bool ok = GrandchildSucceeds();
              done.store(true);
              holder.join();
              return ok;
          }},
     }},
    {"TheForkingThreadHoldsTheLock",
     {
         {"the test's own fork is seen", [] { return PlatformFirstEntryAfterFork(); }},
         {"a fork from inside an entry does not wait for its own lock",
          [] {
              // The grandchild inherits the lock held by its own thread, and
              // the call in progress releases it there as it returns.
              std::vector<ChildStep> steps = {{"the call in progress ends", [] {
                                                   PlatformUnlockEntry();
                                                   return true;
                                               }}};
              steps.insert(steps.end(), kGrandchildSteps.begin(), kGrandchildSteps.end());
              PlatformLockEntry();
              pid_t grandchild = ForkChild(steps);
              bool ok = AwaitChild(grandchild, steps, kBoundSeconds).empty();
              PlatformUnlockEntry();
              return ok;
          }},
         {"the parent's lock is free again",
          [] {
              PlatformLockEntry();
              PlatformUnlockEntry();
              return !PlatformFirstEntryAfterFork();
          }},
     }},
};

class EntryLockForkTest : public ::testing::TestWithParam<LockForkCase> {};

TEST_P(EntryLockForkTest, TheLockIsWholeInTheChild) {
    const std::vector<ChildStep> &steps = GetParam().steps;
    pid_t child = ForkChild(steps);
    EXPECT_EQ(AwaitChild(child, steps, kBoundSeconds), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryLockForkTest, ::testing::ValuesIn(kLockForkCases),
                         [](const ::testing::TestParamInfo<LockForkCase> &info) { return info.param.name; });

}  // namespace
