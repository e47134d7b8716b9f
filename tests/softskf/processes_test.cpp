// Several processes on one store: what one writes the other sees (also
// through the library's cache), and concurrent writers lose nothing.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Lets child processes, the command-line tool and threads work on the same store, then checks from
// the test process what arrived. A child does its work inside WithApplication and reports only
// through its exit status, since a failed test assertion in a child would never reach the parent.
// StartChild and ChildSucceeded form a pair: each started child has to be waited for once. Some
// tests connect only after the child has ended, while others keep a connection open during the
// change to see whether cached state follows.
char *Text(const char *text) {
    return const_cast<char *>(text);
}

// LeakSanitizer's check, present in sanitized builds only. It runs at
// exit, which a child ending with _exit skips, so the children ask for it.
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();

// Whether the child leaked (false in a build without the check).
bool ChildLeaked() {
    // The order matters: without the sanitizer the weak symbol has a null address, and calling it
    // would crash.
    return __lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0;
}

// Runs body in a child process (which opens the store anew through the
// library); the child's exit status is 0 when body returned true and the
// child leaked nothing.
pid_t StartChild(const std::function<bool()> &body) {
    pid_t pid = fork();
    // _exit ends the child here, so it neither returns into its copy of the test run nor runs the
    // parent's exit handlers. The leak check runs only after a body that returned true.
    if (pid == 0) _exit(body() && !ChildLeaked() ? 0 : 1);
    return pid;
}

bool ChildSucceeded(pid_t pid) {
    int status = 0;
    // A failed fork gives -1, and waitpid would take that as any child, so the sign is tested
    // first. A child ended by a signal counts as failed, like one with a nonzero status.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child: connect, open the first application, run body, disconnect.
bool WithApplication(const std::function<bool(HAPPLICATION)> &body) {
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;
    char names[64];
    ULONG size = sizeof names;
    if (SKF_ConnectDev(Text("DEV1"), &device) != SAR_OK) return false;
    // names receives a list of zero-terminated names. Passed on as a plain string it ends at the
    // first zero byte, which is how the first application gets chosen.
    bool ok = SKF_EnumApplication(device, names, &size) == SAR_OK &&
              SKF_OpenApplication(device, names, &app) == SAR_OK && body(app);
    // The disconnect stands before ok so that it runs even when body failed. It also takes along
    // the handles that body left open, so a body need not close its application or containers.
    return SKF_DisConnectDev(device) == SAR_OK && ok;
}

class ProcessTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InitDevice("DEV1");
        // Creates c1 without a key. Tests that need one add it later, through the command or in a
        // child.
        ASSERT_EQ(Cli({"container", "DEV1", "c1"}).status, 0);
    }
};

TEST_F(ProcessTest, ASecondProcessSeesWhatTheFirstWrote) {
    pid_t child = StartChild([] {
        return WithApplication([](HAPPLICATION app) {
            ULONG retries = 0;
            HCONTAINER container = nullptr;
            RSAPUBLICKEYBLOB blob;
            BYTE data[3] = {'a', 'b', 'c'};
            // The order sets up the counts checked later. The wrong user PIN is followed by the
            // right one, which restores that count, while the wrong admin PIN comes last and stays
            // counted.
            return SKF_VerifyPIN(app, USER_TYPE, Text("0000"), &retries) == SAR_PIN_INCORRECT &&
                   SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &retries) == SAR_OK &&
                   SKF_CreateFile(app, Text("from_child"), 3, 0xFF, 0xFF) == SAR_OK &&
                   SKF_WriteFile(app, Text("from_child"), 0, data, 3) == SAR_OK &&
                   SKF_OpenContainer(app, Text("c1"), &container) == SAR_OK &&
                   SKF_GenRSAKeyPair(container, 1024, &blob) == SAR_OK &&
                   SKF_VerifyPIN(app, ADMIN_TYPE, Text("bad"), &retries) == SAR_PIN_INCORRECT;
        });
    });
    ASSERT_TRUE(ChildSucceeded(child));
    DEVHANDLE device = Connect("DEV1");
    HAPPLICATION app = OpenFirstApplication(device);
    BYTE data[8];
    ULONG length = 0;
    // Asks for 8 bytes and must get only the 3 that the child wrote.
    ASSERT_EQ(SKF_ReadFile(app, Text("from_child"), 0, sizeof data, data, &length), SAR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), length), "abc");
    HCONTAINER container = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app, Text("c1"), &container), SAR_OK);
    ULONG type = 0, max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(SKF_GetPINInfo(app, ADMIN_TYPE, &max, &remaining, &isDefault), SAR_OK);
    // The child's one wrong admin PIN was kept in the store, so it counts in this process too.
    EXPECT_EQ(remaining, max - 1);
    EXPECT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max, &remaining, &isDefault), SAR_OK);
    EXPECT_EQ(remaining, max) << "the child's right PIN reset its count";
    // The child's verified PIN is the child's: this process is not logged in.
    BYTE digest[20] = {1}, signature[128];
    length = sizeof signature;
    EXPECT_EQ(SKF_RSASignData(container, digest, sizeof digest, signature, &length), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

// Cached key records and device state follow another process's changes.
TEST_F(ProcessTest, CacheFollowsChangesOfAnotherProcess) {
    // Gives the existing c1 a 2048-bit key, which the tests below recognise by type 2 and by
    // signatures of 256 bytes.
    ASSERT_EQ(Cli({"container", "DEV1", "c1", "--rsa", "2048", "--user-pin", kUserPin}).status, 0);
    DEVHANDLE device = Connect("DEV1");
    HAPPLICATION app = OpenFirstApplication(device);
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    HCONTAINER container = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app, Text("c1"), &container), SAR_OK);
    BYTE digest[20] = {1}, signature[256];
    ULONG type = 0, length = sizeof signature;
    // Signing once makes the library use the first key before it is replaced, so a stale copy
    // would show in the second signature.
    ASSERT_EQ(SKF_RSASignData(container, digest, sizeof digest, signature, &length), SAR_OK);
    EXPECT_EQ(length, 256u);
    ASSERT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
    EXPECT_EQ(type, 2u);
    // Replaces the key while this process keeps its container handle and its login. Both must
    // still work afterwards, as neither is renewed before the next signature.
    ASSERT_EQ(Cli({"container", "DEV1", "c1", "--rsa", "1024", "--user-pin", kUserPin}).status, 0);
    ASSERT_EQ(SKF_GetContainerType(container, &type), SAR_OK);
    EXPECT_EQ(type, 1u) << "the cache kept the replaced key";
    // The first call left the signature's length here, so the buffer size is set again. The new
    // key has 1024 bits and therefore signs with 128 bytes.
    length = sizeof signature;
    ASSERT_EQ(SKF_RSASignData(container, digest, sizeof digest, signature, &length), SAR_OK);
    EXPECT_EQ(length, 128u) << "signed with the replaced key";
    ASSERT_EQ(Cli({"container", "DEV1", "c2"}).status, 0);
    ULONG size = 0;
    ASSERT_EQ(SKF_EnumContainer(app, nullptr, &size), SAR_OK);
    // Two names of two characters with a zero byte each, and one closing zero byte: 3 + 3 + 1 = 7.
    EXPECT_EQ(size, 7u) << "c1\\0c2\\0\\0";
    ASSERT_EQ(Cli({"unplug", "DEV1"}).status, 0);
    // The device goes away under an open connection. Calls on its handles then report the removal,
    // but the disconnect must still succeed so that the handles can be given up.
    EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

// Containers another process creates and deletes: this process lists
// them at its next call, and its handle of a deleted container, whose key
// it had unsealed, answers invalid.
TEST_F(ProcessTest, ContainersMadeAndDeletedByAnotherProcess) {
    ASSERT_EQ(Cli({"container", "DEV1", "c1", "--rsa", "1024", "--user-pin", kUserPin}).status, 0);
    DEVHANDLE device = Connect("DEV1");
    HAPPLICATION app = OpenFirstApplication(device);
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &retries), SAR_OK);
    HCONTAINER container = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app, Text("c1"), &container), SAR_OK);
    BYTE digest[20] = {1}, signature[128];
    ULONG length = sizeof signature;
    // Uses the key once before the child deletes its container, so that the refusal further down
    // cannot come from a key that was never loaded.
    ASSERT_EQ(SKF_RSASignData(container, digest, sizeof digest, signature, &length), SAR_OK);
    // The child is forked while the parent is connected, but it opens its own connection and
    // verifies the PIN itself instead of using the parent's handles.
    pid_t child = StartChild([] {
        return WithApplication([](HAPPLICATION app) {
            ULONG retries = 0;
            HCONTAINER made = nullptr;
            return SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &retries) == SAR_OK &&
                   SKF_CreateContainer(app, Text("c2"), &made) == SAR_OK &&
                   SKF_CloseContainer(made) == SAR_OK &&
                   SKF_CreateContainer(app, Text("c3"), &made) == SAR_OK &&
                   SKF_CloseContainer(made) == SAR_OK && SKF_DeleteContainer(app, Text("c1")) == SAR_OK;
        });
    });
    ASSERT_TRUE(ChildSucceeded(child));
    char list[64];
    ULONG size = sizeof list;
    ASSERT_EQ(SKF_EnumContainer(app, list, &size), SAR_OK);
    EXPECT_EQ(SplitNameList(list, size), (std::vector<std::string>{"c2", "c3"}));
    length = sizeof signature;
    EXPECT_EQ(SKF_RSASignData(container, digest, sizeof digest, signature, &length), SAR_INVALIDHANDLEERR);
    // The container is gone, but the handle still belongs to this process, and closing it must
    // succeed.
    EXPECT_EQ(SKF_CloseContainer(container), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

// Two processes write at the same time: every file and every lowered retry
// count arrives.
TEST_F(ProcessTest, ConcurrentWritersFromTwoProcesses) {
    constexpr int kFilesEach = 20;
    constexpr int kWrongPinsEach = 3;
    // Builds the body for one child. The tag is captured by value at each level because the inner
    // functions run after the call that received it has returned.
    auto writer = [](char tag) {
        return [tag] {
            return WithApplication([tag](HAPPLICATION app) {
                for (int i = 0; i < kFilesEach; ++i) {
                    // The tag keeps the names apart, a0 to a19 and b0 to b19, so the two writers
                    // compete for the store but never for a file name.
                    std::string name = std::string(1, tag) + std::to_string(i);
                    BYTE value = static_cast<BYTE>(i);
                    if (SKF_CreateFile(app, Text(name.c_str()), 1, 0xFF, 0xFF) != SAR_OK ||
                        SKF_WriteFile(app, Text(name.c_str()), 0, &value, 1) != SAR_OK)
                        return false;
                    ULONG retries = 0;
                    // The wrong PINs fall into the first three rounds, between file writes, so
                    // that both kinds of change can meet those of the other process.
                    if (i < kWrongPinsEach &&
                        SKF_VerifyPIN(app, ADMIN_TYPE, Text("bad"), &retries) != SAR_PIN_INCORRECT)
                        return false;
                }
                return true;
            });
        };
    };
    pid_t first = StartChild(writer('a'));
    // Both children are started before either is waited for; otherwise they would run one after
    // the other and test no concurrency.
    pid_t second = StartChild(writer('b'));
    // EXPECT, not ASSERT, so that the second child is still waited for when the first has failed.
    EXPECT_TRUE(ChildSucceeded(first));
    EXPECT_TRUE(ChildSucceeded(second));
    DEVHANDLE device = Connect("DEV1");
    HAPPLICATION app = OpenFirstApplication(device);
    ULONG size = 0;
    ASSERT_EQ(SKF_EnumFiles(app, nullptr, &size), SAR_OK);
    std::vector<char> list(size);
    ASSERT_EQ(SKF_EnumFiles(app, list.data(), &size), SAR_OK);
    EXPECT_EQ(SplitNameList(list.data(), size).size(), 2u * kFilesEach);
    for (char tag : {'a', 'b'}) {
        for (int i = 0; i < kFilesEach; ++i) {
            std::string name = std::string(1, tag) + std::to_string(i);
            // 0xEE lies outside the written values 0 to 19, so a read that reports success without
            // storing a byte is noticed.
            BYTE value = 0xEE;
            ULONG length = 0;
            EXPECT_EQ(SKF_ReadFile(app, Text(name.c_str()), 0, 1, &value, &length), SAR_OK) << name;
            EXPECT_EQ(value, static_cast<BYTE>(i)) << name;
        }
    }
    ULONG max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    ASSERT_EQ(SKF_GetPINInfo(app, ADMIN_TYPE, &max, &remaining, &isDefault), SAR_OK);
    // Two children with three wrong tries each lower the count by 6. If both read the same count
    // and wrote it back, fewer would be missing.
    EXPECT_EQ(remaining, max - 2 * kWrongPinsEach) << "a lowered retry count was lost";
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

// Threads of one process share the library: each signs and writes its own
// file through its own connection, and nothing is lost or left open.
// A kill scheduled for the nth next call stops the process at the start of
// that call: the calls before it are done and kept, that call and the rest
// never happen. A cancelled kill and a reset one do nothing.
TEST_F(ProcessTest, AScheduledKillStopsTheProcessBeforeItsCall) {
    // Forks directly instead of using StartChild, because the test needs the raw status to see
    // which signal ended the child.
    pid_t child = fork();
    if (child == 0) {
        bool ok = WithApplication([](HAPPLICATION app) {
            // Schedules a kill at the very next call twice, undone once by 0 and once by the
            // reset. If either failed to undo it, the child would die before kept0 exists.
            softskf_test_kill_at_call(1);
            softskf_test_kill_at_call(0);
            softskf_test_kill_at_call(1);
            softskf_test_reset();
            if (SKF_CreateFile(app, Text("kept0"), 4, 0xFF, 0xFF) != SAR_OK) return false;
            // Counts from the next call: kept1 is the first, kept2 the second, and the creation of
            // never is the third, at which the process dies.
            softskf_test_kill_at_call(3);
            return SKF_CreateFile(app, Text("kept1"), 4, 0xFF, 0xFF) == SAR_OK &&
                   SKF_CreateFile(app, Text("kept2"), 4, 0xFF, 0xFF) == SAR_OK &&
                   SKF_CreateFile(app, Text("never"), 4, 0xFF, 0xFF) == SAR_OK;
        });
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // Lists the files through the command after the child's death, so the store must also have
    // stayed usable although no disconnect took place.
    CommandResult listed = Cli({"list", "DEV1"});
    for (const char *name : {"kept0", "kept1", "kept2"})
        EXPECT_NE(listed.out.find(name), std::string::npos) << name << " in\n" << listed.out;
    EXPECT_EQ(listed.out.find("never"), std::string::npos) << listed.out;
}

TEST_F(ProcessTest, ThreadsShareTheLibrary) {
    ASSERT_EQ(Cli({"container", "DEV1", "c1", "--rsa", "1024", "--user-pin", kUserPin}).status, 0);
    std::atomic<int> failures{0};
    // Each round opens and closes its own connection, so threads connect and disconnect while
    // others are signing. Results go into an atomic counter that the threads share by reference.
    auto worker = [&failures](int index) {
        for (int round = 0; round < 10; ++round) {
            bool ok = WithApplication([index, round](HAPPLICATION app) {
                ULONG retries = 0, length = 128;
                HCONTAINER container = nullptr;
                BYTE data[20] = {static_cast<BYTE>(index)}, signature[128];
                char name[32];
                // Thread and round make the name unique, from t0_0 to t3_9, so a creation cannot
                // fail because the file already exists.
                snprintf(name, sizeof name, "t%d_%d", index, round);
                return SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &retries) == SAR_OK &&
                       SKF_OpenContainer(app, Text("c1"), &container) == SAR_OK &&
                       SKF_RSASignData(container, data, sizeof data, signature, &length) == SAR_OK &&
                       SKF_CreateFile(app, Text(name), 4, 0xFF, 0xFF) == SAR_OK;
            });
            if (!ok) ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(worker, i);
    // All threads have to be joined before the counter and the open handles are looked at, as a
    // running thread could still change both.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Has to be checked before this test connects for itself below. The workers never close their
    // containers, so zero also shows that each disconnect released them.
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_ALL), 0u);
    DEVHANDLE device = Connect("DEV1");
    HAPPLICATION app = OpenFirstApplication(device);
    ULONG size = 0;
    ASSERT_EQ(SKF_EnumFiles(app, nullptr, &size), SAR_OK);
    std::vector<char> list(size);
    ASSERT_EQ(SKF_EnumFiles(app, list.data(), &size), SAR_OK);
    // Four threads with ten rounds each make 40 files. A smaller number would mean that one
    // thread's creation overwrote another's.
    EXPECT_EQ(SplitNameList(list.data(), size).size(), 40u);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

}  // namespace
}  // namespace softskf_test
