// The child of a process that uses the device: none of the parent's handles,
// verified PINs or store connections is the child's, the child works on a
// connection of its own, and the parent goes on as it was.
#include <unistd.h>

#include <iostream>

#include "tests/common/forked_child.h"
#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

using test_helpers::AwaitChild;
using test_helpers::ChildStep;
using test_helpers::ForkChild;
using test_helpers::HoldsReadLock;

// Forks repeatedly from a process that holds an open device, application and container with a
// verified PIN, and checks both sides. ChildSteps builds, before any fork, an ordered list of
// named checks that the child runs on its copy of the fixture's memory. The child must find the
// inherited handles refused, then connect, verify the PIN and sign for itself. After each child
// has ended the parent signs again with its old handles, and at the end it checks its handle count
// and its lock on the store.
constexpr int kForks = 20;
constexpr int kChildSeconds = 60;

char *Text(const char *text) {
    return const_cast<char *>(text);
}

// What a handle of the parent's is given to in the child.
struct ParentHandleUse {
    // Labels the step, so that a failure can be traced to one particular call.
    const char *what;
    // A plain function pointer, which works because the lambdas below capture nothing. All three
    // handles are passed in, and each lambda uses the one it needs.
    ULONG (*use)(DEVHANDLE device, HAPPLICATION application, HCONTAINER container);
};

// The calls that use a handle come first, then those that close it, from the container out to the
// device. Closing must be refused as well: the child has no claim on what the parent opened.
const ParentHandleUse kParentHandleUses[] = {
    {"SKF_GetDevInfo with the parent's device",
     [](DEVHANDLE device, HAPPLICATION, HCONTAINER) {
         DEVINFO info;
         return SKF_GetDevInfo(device, &info);
     }},
    {"SKF_EnumFiles with the parent's application",
     [](DEVHANDLE, HAPPLICATION application, HCONTAINER) {
         ULONG size = 0;
         return SKF_EnumFiles(application, nullptr, &size);
     }},
    {"SKF_RSASignData with the parent's container",
     [](DEVHANDLE, HAPPLICATION, HCONTAINER container) {
         BYTE data[20] = {1}, signature[128];
         ULONG length = sizeof signature;
         return SKF_RSASignData(container, data, sizeof data, signature, &length);
     }},
    {"SKF_CloseContainer of the parent's container",
     [](DEVHANDLE, HAPPLICATION, HCONTAINER container) { return SKF_CloseContainer(container); }},
    {"SKF_CloseApplication of the parent's application",
     [](DEVHANDLE, HAPPLICATION application, HCONTAINER) { return SKF_CloseApplication(application); }},
    {"SKF_DisConnectDev of the parent's device",
     [](DEVHANDLE device, HAPPLICATION, HCONTAINER) { return SKF_DisConnectDev(device); }},
};

// Signs 20 bytes with the container's key: the device's answer.
ULONG SignWith(HCONTAINER container) {
    // The signature buffer fits the fixture's key exactly: 1024 bits are 128 bytes.
    BYTE data[20] = {7}, signature[128];
    ULONG length = sizeof signature;
    return SKF_RSASignData(container, data, sizeof data, signature, &length);
}

class DeviceForkTest : public StoreTest {
protected:
    // The order follows what each call needs: the container must exist before it is opened, and
    // the PIN is verified on an open application. The trial signature shows that the PIN counts in
    // the parent, so a refusal in the child comes from the fork.
    void SetUp() override {
        StoreTest::SetUp();
        InitDevice("DEV1");
        ASSERT_EQ(Cli({"container", "DEV1", "c1", "--rsa", "1024", "--user-pin", kUserPin}).status, 0);
        device = Connect("DEV1");
        application = OpenFirstApplication(device);
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(application, USER_TYPE, Text(kUserPin), &retries),
                  static_cast<ULONG>(SAR_OK));
        ASSERT_EQ(SKF_OpenContainer(application, Text("c1"), &container), static_cast<ULONG>(SAR_OK));
        ASSERT_EQ(SignWith(container), static_cast<ULONG>(SAR_OK));
    }

    void TearDown() override {
        // The handle is still null if setup stopped before connecting, and a disconnect would then
        // add a second, misleading failure.
        if (device != nullptr) {
            EXPECT_EQ(SKF_DisConnectDev(device), static_cast<ULONG>(SAR_OK));
        }
        StoreTest::TearDown();
    }

    std::vector<ChildStep> ChildSteps() {
        // Must run first: once the child has connected, the count is no longer zero.
        std::vector<ChildStep> steps = {
            {"no handle is open", [] { return softskf_test_open_handles(SOFTSKF_HANDLE_ALL) == 0; }},
        };
        for (const ParentHandleUse &use : kParentHandleUses)
            steps.push_back({use.what, [this, &use] {
                                 // Holding the table entry by reference is fine here because the
                                 // table lives as long as the program, well beyond this loop.
                                 return use.use(device, application, container) == SAR_INVALIDHANDLEERR;
                             }});
        // Writes the child's handles into its own copy of the fixture. The parent's copies stay
        // null, so each new fork starts from the same state.
        steps.push_back({"a new connection opens the container", [this] {
                             return SKF_ConnectDev(Text("DEV1"), &childDevice) == SAR_OK &&
                                    OpenFirst(childDevice, &childApplication) &&
                                    SKF_OpenContainer(childApplication, Text("c1"), &childContainer) ==
                                        SAR_OK;
                         }});
        // Has to come before the child verifies its own PIN, which would make the signature
        // succeed.
        steps.push_back({"the parent's verified PIN does not count",
                         [this] { return SignWith(childContainer) == SAR_USER_NOT_LOGGED_IN; }});
        // The process id is asked for when the step runs, not when the list is built, so it is the
        // child's and the parent's lock cannot satisfy the check.
        steps.push_back({"the child holds its own lock on the store",
                         [this] { return HoldsReadLock(getpid(), store_); }});
        steps.push_back({"after its own PIN the child signs", [this] {
                             ULONG retries = 0;
                             return SKF_VerifyPIN(childApplication, USER_TYPE, Text(kUserPin), &retries) ==
                                        SAR_OK &&
                                    SignWith(childContainer) == SAR_OK;
                         }});
        steps.push_back(
            {"the child disconnects", [this] { return SKF_DisConnectDev(childDevice) == SAR_OK; }});
        return steps;
    }

    // The first application of the device, without gtest (for the child).
    static bool OpenFirst(DEVHANDLE on, HAPPLICATION *opened) {
        // The zero fill and the size of one less than the array keep a zero at the end. The names
        // follow one another with a zero after each, so the array read as a plain string is the
        // first name.
        char names[256] = {};
        ULONG size = sizeof names - 1;
        return SKF_EnumApplication(on, names, &size) == SAR_OK &&
               SKF_OpenApplication(on, names, opened) == SAR_OK;
    }

    DEVHANDLE device = nullptr;
    HAPPLICATION application = nullptr;
    HCONTAINER container = nullptr;
    DEVHANDLE childDevice = nullptr;
    HAPPLICATION childApplication = nullptr;
    HCONTAINER childContainer = nullptr;
};

TEST_F(DeviceForkTest, TheChildStartsAfreshAndTheParentGoesOn) {
    // Built once and given both to the child that runs the steps and to the wait that reports on
    // them, so the two agree on their order.
    const std::vector<ChildStep> steps = ChildSteps();
    int forks = 0;
    for (int i = 0; i < kForks; ++i) {
        pid_t child = ForkChild(steps);
        ++forks;
        // An empty answer means the child passed; any other text becomes part of the failure
        // message. The loop stops at the first failure.
        ASSERT_EQ(AwaitChild(child, steps, kChildSeconds), "") << "fork " << i + 1;
        // The parent's handles and verified PIN are as they were.
        ASSERT_EQ(SignWith(container), static_cast<ULONG>(SAR_OK)) << "fork " << i + 1;
    }
    std::cout << "fork: " << forks << " forks (software device)" << std::endl;
    DEVINFO info;
    EXPECT_EQ(SKF_GetDevInfo(device, &info), static_cast<ULONG>(SAR_OK));
    // The three are the device, application and container from setup. Handles opened in the
    // children must not be counted here, nor may their disconnects have closed any of these.
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_ALL), 3u);
    // The children opened and closed the same store, and none of that may have cost the parent its
    // own lock.
    EXPECT_TRUE(HoldsReadLock(getpid(), store_));
}

}  // namespace
}  // namespace softskf_test
