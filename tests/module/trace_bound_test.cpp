// The trace's bound: past trace_max_size the file is renamed to
// "<trace_log>.1" and started anew, each file holding whole entries.
#if !defined(_WIN32)
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/common/forked_child.h"
#endif

#include <string>

#include "module_fixture.h"

namespace {

class TraceBoundTest : public ModuleTest {};

TEST_F(TraceBoundTest, TheTraceIsRenamedPastItsBoundAndStartedAnew) {
    WriteConfig("trace_max_size = 1K\n");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    CK_INFO info;
    for (int i = 0; i < 40; i++) ASSERT_CKR(CKR_OK, p11->C_GetInfo(&info));
    // The bound holds for the files' bytes (on Windows with their "\r\n").
    EXPECT_LE(ReadFile(tracePath).size(), 1024u);
    EXPECT_LE(ReadFile(tracePath + ".1").size(), 1024u);
    const std::string current = ReadTextFile(tracePath), old = ReadTextFile(tracePath + ".1");
    ASSERT_FALSE(old.empty());
    const std::string last = "C_GetInfo() end.[OK]\n\n";
    ASSERT_GE(current.size(), last.size());
    EXPECT_EQ(current.substr(current.size() - last.size()), last);
    EXPECT_EQ(current.substr(0, 2), "* ") << "the new file starts with a whole entry";
    EXPECT_EQ(old.substr(0, 2), "* ");
    EXPECT_EQ(old.substr(old.size() - 2), "\n\n") << "the old file ends with a whole entry";
#if !defined(_WIN32)
    struct stat status;
    ASSERT_EQ(stat((tracePath + ".1").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
#endif
}

#if !defined(_WIN32)
// A template dump stays in the file of the begin line it follows, however
// the rotations of other processes fall: 8 threads in each of 2 processes
// call C_FindObjectsInit with a template of one attribute whose type names
// the call, as its session handle does, with a bound of 4 KiB (a rotation
// every few calls). Every dump in either file has its begin line there, and
// no file starts with a dump.
TEST_F(TraceBoundTest, ATemplateDumpStaysInTheFileOfItsBeginLine) {
    WriteConfig("trace_max_size = 4K\n");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    constexpr int kThreads = 8, kCalls = 150;
    // Calls of unknown sessions, in the child as in the parent (whose
    // module the child finds not initialised).
    auto makeCalls = [this](int process) {
        std::vector<std::thread> threads;
        for (int thread = 0; thread < kThreads; thread++) {
            threads.emplace_back([this, process, thread] {
                CK_BYTE value[24] = {};
                for (int n = 0; n < kCalls; n++) {
                    const CK_ULONG call =
                        static_cast<CK_ULONG>((process * kThreads + thread) * kCalls + n + 1);
                    CK_ATTRIBUTE attribute = {CKA_VENDOR_DEFINED + call, value, sizeof value};
                    p11->C_FindObjectsInit(call, &attribute, 1);
                }
            });
        }
        for (std::thread &t : threads) t.join();
    };
    const std::vector<test_helpers::ChildStep> steps = {{"the calls are made", [&] {
                                                             makeCalls(1);
                                                             return true;
                                                         }}};
    pid_t child = test_helpers::ForkChild(steps);
    ASSERT_GT(child, 0);
    makeCalls(0);
    ASSERT_EQ(test_helpers::AwaitChild(child, steps, 120), "");
    size_t dumps = 0;
    for (const std::string &path : {tracePath, tracePath + ".1"}) {
        SCOPED_TRACE(path);
        const std::string text = ReadFile(path);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.substr(0, 2), "* ") << "the file starts with a dump";
        std::set<unsigned long> begun;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            unsigned long call = 0;
            if (sscanf(line.c_str(), "hSession: %lu", &call) == 1) begun.insert(call);
            unsigned long type = 0;
            if (sscanf(line.c_str(), "\ttype: 0x%lx", &type) == 1) {
                call = type - static_cast<unsigned long>(CKA_VENDOR_DEFINED);
                EXPECT_EQ(begun.count(call), 1u) << "the dump of call " << call << " without its begin line";
                dumps++;
            }
        }
    }
    EXPECT_GT(dumps, 10u);
}
#endif

}  // namespace
