/*
 * Gives the tests their byte, text, file and process tools. Text forms and data file images are
 * built in memory, while RunProgram starts a program with its output tied to two pipes, has
 * ReadAll drain them, and only then collects the exit status. Failures of the file and process
 * functions show as an empty string, false or a status of -1; no test assertion is raised here.
 */
#include "tests/common/test_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace test_helpers {

Bytes BytesOf(const void *data, size_t length) {
    const auto *begin = static_cast<const uint8_t *>(data);
    return Bytes(begin, begin + length);
}

Bytes BytesOf(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

std::string Hex(const void *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; i++) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string Hex(const std::string &bytes) {
    return Hex(bytes.data(), bytes.size());
}

// Each name's length plus its zero leads to the next one: for "a", "bc" and the closing empty
// name, `at` goes 0, 2, 5 and stops there. A list that starts with a zero gives no names.
std::vector<std::string> SplitNameList(const char *list, size_t size) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < size && list[at] != '\0') {
        std::string name(list + at);
        at += name.size() + 1;
        names.push_back(name);
    }
    return names;
}

namespace {

void Append32(Bytes &bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// Reads both pipes until the program has closed them.
void ReadAll(int outFd, int errFd, CommandResult *result) {
    // Both pipes are watched together: a program that fills one while the parent waits on the
    // other would block, and neither side would go on.
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {&result->out, &result->err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else {
                // poll skips a negative descriptor and sets its revents to 0, so a finished pipe
                // is not read again.
                fds[i].fd = -1;
                open--;
            }
        }
    }
}

}  // namespace

Bytes DataFileOf(uint32_t count, const std::vector<TlvElement> &elements) {
    Bytes bytes;
    // One element with a two-byte value makes 14 bytes: 4 for the count, 4 for the tag, 4 for the
    // length and 2 for the value.
    Append32(bytes, count);
    for (const TlvElement &element : elements) {
        Append32(bytes, element.tag);
        Append32(bytes, static_cast<uint32_t>(element.value.size()));
        bytes.insert(bytes.end(), element.value.begin(), element.value.end());
    }
    return bytes;
}

std::string MakeTempDirectory(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

bool RemoveDirectory(const std::string &path) {
    std::error_code error;
    // A path that does not exist is no error, so it counts as removed.
    std::filesystem::remove_all(path, error);
    return !error;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

CommandResult RunProgram(const std::vector<std::string> &argv) {
    CommandResult result;
    if (argv.empty()) return result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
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
    // PATH is not searched, so argv[0] has to be a path.
    int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends before reading, or the pipes would never report their
    // end and ReadAll would not return.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) ReadAll(outPipe[0], errPipe[0], &result);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace test_helpers
