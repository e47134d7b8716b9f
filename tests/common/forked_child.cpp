/*
 * Runs a list of steps in a forked process and turns the way it ended into text a test can print.
 * The failed step's number travels in the exit status, so AwaitChild needs the same list that
 * ForkChild ran in order to name it. A separate check searches the kernel's lock table for a read
 * lock that a given process holds.
 */
#include "tests/common/forked_child.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace test_helpers {

pid_t ForkChild(const std::vector<ChildStep> &steps) {
    // Nothing buffered is written twice: the child's _exit flushes nothing,
    // and the parent's buffers are empty at the fork.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    // An exit status keeps only eight bits, so the number stops at 255: a failure at index 2 ends
    // with 3, one at index 299 with 255.
    for (size_t i = 0; i < steps.size(); ++i)
        if (!steps[i].run()) _exit(static_cast<int>(i + 1 < 255 ? i + 1 : 255));
    _exit(0);
}

std::string AwaitChild(pid_t pid, const std::vector<ChildStep> &steps, int seconds) {
    if (pid < 0) return "fork failed";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        const timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    std::ostringstream outcome;
    // Zero here means the time ran out first. The second waitpid collects the killed child, so no
    // zombie is left.
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        outcome << "the child did not end within " << seconds << " s and was killed";
    } else if (ended != pid) {
        outcome << "waitpid failed";
    } else if (WIFSIGNALED(status)) {
        outcome << "the child was ended by signal " << WTERMSIG(status);
    } else if (WEXITSTATUS(status) != 0) {
        size_t step = static_cast<size_t>(WEXITSTATUS(status));
        outcome << "the child failed at step " << step << ": "
                << (step <= steps.size() ? steps[step - 1].name : "(not a step)");
    }
    return outcome.str();
}

bool HoldsReadLock(pid_t pid, const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    // "1: POSIX  ADVISORY  READ 1234 fe:00:10954497 1073741826 1073742335";
    // a waiter's line has "->" after the number and holds nothing.
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long holder = 0;
        if (!(fields >> number >> kind >> mode >> access >> holder >> file)) continue;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (sscanf(file.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        // Inode numbers repeat across file systems, so the device must match too; in the sample,
        // fe:00 is major 254, minor 0.
        if (kind == "POSIX" && access == "READ" && holder == pid && inode == status.st_ino &&
            major == major(status.st_dev) && minor == minor(status.st_dev))
            return true;
    }
    return false;
}

}  // namespace test_helpers
