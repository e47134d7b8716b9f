// The tests' operating-system calls on Linux.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/test_helpers.h"
#include "tests/common/test_platform.h"

// RunProgram hands this to the program it starts, which therefore sees what SetEnvironment
// changed.
extern char **environ;

namespace test_helpers {

namespace {

// Reads both pipes until the program has closed them.
void ReadAll(int outFd, int errFd, CommandResult *result) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {&result->out, &result->err};
    int open = 2;
    // Both pipes are polled together: reading one to its end first could leave the program blocked
    // on the other, full one, with neither side going on.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else {
                // End of file or a read error: poll skips a negative descriptor, and RunProgram
                // still closes the real one.
                fds[i].fd = -1;
                open--;
            }
        }
    }
}

}  // namespace

std::string MakeTempDirectory(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the directory's name.
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

CommandResult RunProgram(const std::vector<std::string> &argv) {
    CommandResult result;
    if (argv.empty()) return result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the started program; the copies that dup2
    // makes as 1 and 2 stay open there.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    // posix_spawn takes non-const pointers, so they point into this copy, which must not change
    // until the call is done.
    std::vector<std::string> words = argv;
    std::vector<char *> pointers;
    for (std::string &word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    // There is no search of PATH, so argv[0] must be a path to the program.
    int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, ReadAll would never see the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    // Reading comes before waitpid, because a program blocked on a full pipe would never exit.
    if (spawned == 0) ReadAll(outPipe[0], errPipe[0], &result);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

void *OpenLibrary(const std::string &path, std::string *error) {
    // RTLD_NOW makes unresolved functions fail here, not at a later call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char *words = dlerror();
        *error = words != nullptr ? words : "cannot be loaded";
    }
    return library;
}

void *FindSymbol(void *library, const char *name) {
    return dlsym(library, name);
}

void *FindOrdinal(void *, unsigned) {
    return nullptr;
}

void CloseLibrary(void *library) {
    if (library != nullptr) dlclose(library);
}

void SetEnvironment(const char *name, const char *value) {
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

bool RemoveFile(const std::string &path) {
    // errno is looked at only after unlink failed, so an older value cannot count.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace test_helpers
