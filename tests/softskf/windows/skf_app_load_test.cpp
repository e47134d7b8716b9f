// SKF_APP.dll as a Windows application takes it: LoadLibrary, functions
// found by their ordinals (SKF_EnumDev 28, SKF_ConnectDev 29,
// SKF_DisConnectDev 30) and by name (SKF_GenRandom, a test control),
// called with the interface's calling convention (DEVAPI, __stdcall), on a
// token that softskf.exe makes in a fresh store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/skf_api.h"
#include "softskf/api/softskf_control.h"
#include "tests/softskf/windows/kill_child.h"
#include "tests/softskf/windows/win32_calls.h"
#include "tests/softskf/windows/windows_test_paths.h"

namespace {

using namespace skf_app_test;

using EnumDevFn = ULONG(DEVAPI *)(BOOL, LPSTR, ULONG *);
using ConnectDevFn = ULONG(DEVAPI *)(LPSTR, DEVHANDLE *);
using DisConnectDevFn = ULONG(DEVAPI *)(DEVHANDLE);
using GenRandomFn = ULONG(DEVAPI *)(DEVHANDLE, BYTE *, ULONG);
using OpenHandlesFn = ULONG (*)(ULONG);
using KillAtCallFn = void (*)(ULONG);

template <typename Fn>
Fn As(void *address) {
    return reinterpret_cast<Fn>(address);
}

class SkfAppLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDirectory();
        ASSERT_FALSE(dir_.empty());
        store_ = dir_ + "\\store.db";
        ASSERT_TRUE(SetEnvironment("SOFTSKF_STORE", store_.c_str()));
        // The PINs stay on the command line, out of the test's output.
        ASSERT_EQ(
            RunProgram(CommandPath(), {"init", "DEV1", "--label", "Load test", "--serial", "0123456789ABCDEF",
                                       "--user-pin", "1234", "--so-pin", "87654321"}),
            0);
        unsigned long error = 0;
        library_ = LoadLibraryFile(LibraryPath(), &error);
        ASSERT_NE(library_, nullptr) << "LoadLibrary " << LibraryPath() << ": error " << error;
    }

    void TearDown() override {
        FreeLibraryFile(library_);
        SetEnvironment("SOFTSKF_STORE", nullptr);
        if (!dir_.empty()) RemoveStoreDirectory(dir_, store_);
    }

    std::string dir_;
    std::string store_;
    void *library_ = nullptr;
};

TEST_F(SkfAppLoadTest, FunctionsFoundByOrdinalAndByNameWork) {
    auto enumDev = As<EnumDevFn>(ExportByOrdinal(library_, 28));
    auto connectDev = As<ConnectDevFn>(ExportByOrdinal(library_, 29));
    auto disconnectDev = As<DisConnectDevFn>(ExportByOrdinal(library_, 30));
    auto genRandom = As<GenRandomFn>(ExportByName(library_, "SKF_GenRandom"));
    auto openHandles = As<OpenHandlesFn>(ExportByName(library_, "softskf_test_open_handles"));
    ASSERT_NE(enumDev, nullptr);
    ASSERT_NE(connectDev, nullptr);
    ASSERT_NE(disconnectDev, nullptr);
    ASSERT_NE(genRandom, nullptr);
    ASSERT_NE(openHandles, nullptr);
    // An ordinal and its name lead to the same function.
    EXPECT_EQ(ExportByOrdinal(library_, 28), ExportByName(library_, "SKF_EnumDev"));
    EXPECT_EQ(ExportByOrdinal(library_, 29), ExportByName(library_, "SKF_ConnectDev"));

    ULONG size = 0;
    ASSERT_EQ(enumDev(TRUE, nullptr, &size), static_cast<ULONG>(SAR_OK));
    ASSERT_EQ(size, 6u);  // "DEV1", its zero and the list's
    std::vector<char> names(size, 'x');
    ASSERT_EQ(enumDev(TRUE, names.data(), &size), static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(std::string(names.data()), "DEV1");
    EXPECT_EQ(names[5], '\0');

    char name[] = "DEV1";
    DEVHANDLE device = nullptr;
    ASSERT_EQ(connectDev(name, &device), static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(openHandles(SOFTSKF_HANDLE_DEVICE), 1u);
    std::vector<BYTE> first(32, 0);
    std::vector<BYTE> second(32, 0);
    EXPECT_EQ(genRandom(device, first.data(), 32), static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(genRandom(device, second.data(), 32), static_cast<ULONG>(SAR_OK));
    EXPECT_NE(first, second);
    EXPECT_EQ(disconnectDev(device), static_cast<ULONG>(SAR_OK));
    EXPECT_EQ(openHandles(SOFTSKF_HANDLE_ALL), 0u);
    // The handle is closed, and the stack survived the stdcall round trips.
    EXPECT_EQ(genRandom(device, first.data(), 32), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

TEST_F(SkfAppLoadTest, OnlyTheInterfaceIsExported) {
    EXPECT_EQ(ExportByName(library_, "SKF_EnumDev@12"), nullptr);
    EXPECT_EQ(ExportByName(library_, "_SKF_EnumDev@12"), nullptr);
    EXPECT_EQ(ExportByName(library_, "sqlite3_open_v2"), nullptr);
    EXPECT_EQ(ExportByName(library_, "EVP_DigestInit_ex"), nullptr);
    EXPECT_NE(ExportByName(library_, "SKF_CloseHandle"), nullptr);
    EXPECT_NE(ExportByOrdinal(library_, 107), nullptr);  // SKF_GetContainerType
}

// The test control's kill ends the process at the start of the nth next
// call, before that call does anything: a child (this program again, with
// --kill-child) connects, schedules a kill for its second call from there,
// and makes two. It ends with the kill's status, never by itself.
TEST_F(SkfAppLoadTest, AScheduledKillTerminatesTheProcess) {
    EXPECT_EQ(RunProgram(ThisProgramPath(), {kKillChildOption, LibraryPath()}), 137);
}

// Once loaded, the DLL stays for the life of the process, as
// libsoftskf.so does with -z nodelete: its tables and store connection are
// never left behind by an unload.
TEST_F(SkfAppLoadTest, StaysLoadedAfterFreeLibrary) {
    FreeLibraryFile(library_);
    library_ = nullptr;
    EXPECT_TRUE(IsLoaded("SKF_APP.dll"));
}

}  // namespace

namespace skf_app_test {

int RunKillChild(const std::string &libraryPath) {
    unsigned long error = 0;
    void *library = LoadLibraryFile(libraryPath, &error);
    if (library == nullptr) return 2;
    auto connectDev = As<ConnectDevFn>(ExportByOrdinal(library, 29));
    auto genRandom = As<GenRandomFn>(ExportByName(library, "SKF_GenRandom"));
    auto killAtCall = As<KillAtCallFn>(ExportByName(library, "softskf_test_kill_at_call"));
    if (connectDev == nullptr || genRandom == nullptr || killAtCall == nullptr) return 3;
    char name[] = "DEV1";
    DEVHANDLE device = nullptr;
    if (connectDev(name, &device) != SAR_OK) return 4;
    killAtCall(2);
    BYTE random[16];
    if (genRandom(device, random, sizeof random) != SAR_OK) return 5;
    genRandom(device, random, sizeof random);
    return 0;  // the kill did not happen
}

}  // namespace skf_app_test
