#include "tests/softskf/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace softskf_test {
namespace {

void ReadAll(int outFd, int errFd, CommandResult *result) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {&result->out, &result->err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string> &args) {
    CommandResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
    std::vector<char *> argv;
    std::string program = SOFTSKF_COMMAND;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string &arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    ReadAll(outPipe[0], errPipe[0], &result);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

std::string Hex(const void *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::vector<std::string> SplitNameList(const char *list, ULONG size) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < size && list[at] != '\0') {
        std::string name(list + at);
        at += name.size() + 1;
        names.push_back(name);
    }
    return names;
}

void StoreTest::SetUp() {
    char pattern[] = "/tmp/softskf-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ = dir_ + "/store/store.db";
    setenv("SOFTSKF_STORE", store_.c_str(), 1);
    softskf_test_reset();
}

void StoreTest::TearDown() {
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_ALL), 0u) << "a test left handles open";
    softskf_test_reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

CommandResult StoreTest::Cli(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--store", store_});
    return RunCommand(args);
}

void StoreTest::InitDevice(const std::string &name, const std::vector<std::string> &extra) const {
    std::vector<std::string> args = {"init", name, "--label", "Label " + name, "--serial", "SERIAL-" + name,
                                     "--user-pin", kUserPin, "--so-pin", kSoPin};
    args.insert(args.end(), extra.begin(), extra.end());
    CommandResult result = Cli(args);
    ASSERT_EQ(result.status, 0) << result.err;
}

DEVHANDLE StoreTest::Connect(const std::string &name) {
    DEVHANDLE device = nullptr;
    EXPECT_EQ(SKF_ConnectDev(const_cast<char *>(name.c_str()), &device), SAR_OK);
    return device;
}

HAPPLICATION StoreTest::OpenFirstApplication(DEVHANDLE device) {
    char names[256];
    ULONG size = sizeof names;
    EXPECT_EQ(SKF_EnumApplication(device, names, &size), SAR_OK);
    HAPPLICATION app = nullptr;
    EXPECT_EQ(SKF_OpenApplication(device, names, &app), SAR_OK);
    return app;
}

}  // namespace softskf_test
