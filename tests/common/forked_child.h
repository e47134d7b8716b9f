// Children made with fork() inside a test process: the child runs a list of
// named steps and reports through its exit status which one failed, and
// the parent waits for it within a bound, so a child that hangs fails the
// test instead of stopping it. A child never uses gtest (its assertions and
// output belong to the parent) and ends with _exit, which runs no exit
// handler: no static destructor of the parent's objects and no leak check
// of the sanitizers over what the child inherited and left.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test_helpers {

struct ChildStep {
    const char *name;
    std::function<bool()> run;
};

// Forks. The child runs the steps in order until one returns false and ends
// with status 0 when all passed, else with the failed step's number (1 for
// the first). Returns the child's pid, or -1 when fork failed.
pid_t ForkChild(const std::vector<ChildStep> &steps);

// Waits for the child made by ForkChild at most `seconds`, killing it when
// it is still running then. Empty when it ended with status 0; otherwise
// what happened, naming the failed step.
std::string AwaitChild(pid_t pid, const std::vector<ChildStep> &steps, int seconds);

// Whether the process holds a POSIX read lock on the file (from
// /proc/locks).
bool HoldsReadLock(pid_t pid, const std::string &path);

}  // namespace test_helpers
