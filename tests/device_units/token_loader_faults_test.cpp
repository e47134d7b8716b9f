// The token load when things go wrong: every device call of a load failing
// in turn, every allocation failing in turn, and the work areas' own rules.
// Whatever happens, no device handle is left open and no block leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/memory.h"
#include "device/device_faults.h"
#include "device_units/loader_fixture.h"
#include "slots/token_access.h"
#include "storage/token_loader.h"
#include "unit/unit_support.h"

namespace loader_test {
namespace {

constexpr const char *kDevice = "fault-token";

// Everything a load reads: containers 1 (RSA-1024) and 2 (RSA-2048) with
// signing certificates only, and the data files 3 and 7, in this order.
const std::vector<CK_ULONG> kAllRows = {0x401, 0x601, 0x801, 0x402, 0x602, 0x802, 0x203, 0x207};

std::vector<CK_ULONG> Without(std::vector<CK_ULONG> refs, std::initializer_list<CK_ULONG> gone) {
    for (CK_ULONG ref : gone) refs.erase(std::remove(refs.begin(), refs.end(), ref), refs.end());
    return refs;
}

const std::vector<CK_ULONG> kWithoutContainer1 = Without(kAllRows, {0x401, 0x601, 0x801});
const std::vector<CK_ULONG> kWithoutContainer2 = Without(kAllRows, {0x402, 0x602, 0x802});
const std::vector<CK_ULONG> kWithoutFile3 = Without(kAllRows, {0x203});
const std::vector<CK_ULONG> kWithoutFile7 = Without(kAllRows, {0x207});

// The token of the whole suite: the load only reads it.
class SharedTokenTest : public LoaderTest {
protected:
    static void SetUpTestSuite() {
        store = new TokenStore;
        ASSERT_TRUE(store->Create());
        Pkey key1024 = GenerateRsaKey(1024);
        Pkey key2048 = GenerateRsaKey(2048);
        store->InitToken(kDevice);
        store->AddContainer(kDevice, "first", key1024.get(), SelfSignedCertificate(key1024.get(), "First"));
        store->AddContainer(kDevice, "second", key2048.get(), SelfSignedCertificate(key2048.get(), "Second"));
        store->AddFile(kDevice, "qz_data_3", DataFileOf(1, {{CKA_LABEL, BytesOf("three")}}));
        store->AddFile(kDevice, "qz_data_7", DataFileOf(1, {{CKA_VALUE, BytesOf("seven")}}));
    }
    static void TearDownTestSuite() {
        delete store;
        store = nullptr;
    }
    void SetUp() override {
        store->Select();
        Attach();
    }
    // The handles a load may leave: the slot's connection, when it has one.
    ULONG ConnectionHandles() { return slot()->deviceConnection != nullptr ? 1 : 0; }

    static TokenStore *store;
};

TokenStore *SharedTokenTest::store = nullptr;

TEST_F(SharedTokenTest, UndisturbedLoadReadsEverything) {
    LoadResult result = Load();
    ASSERT_CKR(CKR_OK, result.rv);
    EXPECT_EQ(result.DeviceRefs(), kAllRows);
    EXPECT_EQ(OpenHandles(), 1u);
    CloseSlotConnection(slot());
    EXPECT_EQ(OpenHandles(), 0u);
}

// ---------------------------------------------------------------- device calls failing

struct DeviceFaultCase {
    const char *name;
    const char *function;
    ULONG nth;  // which call of the load fails
    CK_RV expected;
    std::vector<CK_ULONG> rows;  // on CKR_OK
    ULONG code = SAR_FILEERR;    // what the call fails with
};

void PrintTo(const DeviceFaultCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<DeviceFaultCase> DeviceFaultCases() {
    return {
        // The application cannot be opened.
        {"ConnectDev", "SKF_ConnectDev", 1, CKR_GENERAL_ERROR, {}},
        {"DevAuth", "SKF_DevAuth", 1, CKR_GENERAL_ERROR, {}},
        {"EnumApplicationSize", "SKF_EnumApplication", 1, CKR_GENERAL_ERROR, {}},
        {"EnumApplicationList", "SKF_EnumApplication", 2, CKR_GENERAL_ERROR, {}},
        {"OpenApplication", "SKF_OpenApplication", 1, CKR_GENERAL_ERROR, {}},
        // The container list that cannot be read, a container that cannot be
        // opened or whose certificate the device fails to export: the load
        // fails rather than pass for a token without that container.
        // The container list is read once, for all containers.
        {"EnumContainerSize", "SKF_EnumContainer", 1, CKR_DEVICE_ERROR, {}},
        {"EnumContainerList", "SKF_EnumContainer", 2, CKR_DEVICE_ERROR, {}},
        {"OpenContainer1", "SKF_OpenContainer", 1, CKR_DEVICE_ERROR, {}},
        {"OpenContainer2", "SKF_OpenContainer", 2, CKR_DEVICE_ERROR, {}},
        {"ExportCertificate1", "SKF_ExportCertificate", 1, CKR_DEVICE_ERROR, {}},
        {"ExportCertificate2", "SKF_ExportCertificate", 2, CKR_DEVICE_ERROR, {}},
        {"ExportCertificateRemoved", "SKF_ExportCertificate", 1, CKR_DEVICE_REMOVED, {}, SAR_DEVICE_REMOVED},
        {"EnumContainerOutOfMemory", "SKF_EnumContainer", 1, CKR_DEVICE_MEMORY, {}, SAR_MEMORYERR},
        // No signing certificate and no encryption certificate to fall back
        // on, or one too long for the record: the container shows its keys
        // without a certificate.
        {"NoCertificate1", "SKF_ExportCertificate", 1, CKR_OK, Without(kAllRows, {0x401}),
         SAR_CERTNOTFOUNTERR},
        {"NoCertificate2", "SKF_ExportCertificate", 2, CKR_OK, Without(kAllRows, {0x402}),
         SAR_CERTNOTFOUNTERR},
        {"CertificateTooLong1", "SKF_ExportCertificate", 1, CKR_OK, Without(kAllRows, {0x401}),
         SAR_BUFFER_TOO_SMALL},
        // The type or the key of either container: the whole load fails,
        // container 1's rows with it.
        {"GetContainerType1", "SKF_GetContainerType", 1, CKR_GENERAL_ERROR, {}},
        {"GetContainerType2DiscardsContainer1", "SKF_GetContainerType", 2, CKR_GENERAL_ERROR, {}},
        {"ExportPublicKey1", "SKF_ExportPublicKey", 1, CKR_GENERAL_ERROR, {}},
        {"ExportPublicKey2", "SKF_ExportPublicKey", 2, CKR_GENERAL_ERROR, {}},
        // The file list: a Cryptoki code, never the device's own.
        {"EnumFilesSize", "SKF_EnumFiles", 1, CKR_DEVICE_ERROR, {}},
        {"EnumFilesList", "SKF_EnumFiles", 2, CKR_DEVICE_ERROR, {}},
        {"EnumFilesRemoved", "SKF_EnumFiles", 1, CKR_DEVICE_REMOVED, {}, SAR_DEVICE_REMOVED},
        // A data file that cannot be read is skipped.
        {"GetFileInfo3", "SKF_GetFileInfo", 1, CKR_OK, kWithoutFile3},
        {"GetFileInfo7", "SKF_GetFileInfo", 2, CKR_OK, kWithoutFile7},
        {"ReadFile3", "SKF_ReadFile", 1, CKR_OK, kWithoutFile3},
        {"ReadFile7", "SKF_ReadFile", 2, CKR_OK, kWithoutFile7},
        // A device gone while its files are read: not a skipped file.
        {"ReadFileRemoved", "SKF_ReadFile", 2, CKR_DEVICE_REMOVED, {}, SAR_DEVICE_REMOVED},
        {"GetFileInfoRemoved", "SKF_GetFileInfo", 1, CKR_DEVICE_REMOVED, {}, SAR_DEVICE_REMOVED},
    };
}

class DeviceFaultTest : public SharedTokenTest, public testing::WithParamInterface<DeviceFaultCase> {};

TEST_P(DeviceFaultTest, FailingCallSkipsOrFailsAndClosesEverything) {
    const DeviceFaultCase &c = GetParam();
    controls_.failCall(c.function, c.nth, c.code);
    device::TakeDeviceFaults();
    LoadResult result = Load();
    device::TakeDeviceFaults();
    ASSERT_CKR(CKR_OK, result.beginRv);
    // The call the case is about was reached.
    EXPECT_GE(controls_.callCount(c.function), c.nth) << c.function;
    EXPECT_CKR(c.expected, result.rv) << std::hex << "0x" << result.rv;
    if (c.expected == CKR_OK) {
        EXPECT_EQ(result.DeviceRefs(), c.rows);
    } else {
        EXPECT_TRUE(result.rows.empty());
    }
    EXPECT_EQ(OpenHandles(), ConnectionHandles()) << "a container or the application left open";
    CloseSlotConnection(slot());
    EXPECT_EQ(OpenHandles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, DeviceFaultTest, testing::ValuesIn(DeviceFaultCases()),
                         [](const testing::TestParamInfo<DeviceFaultCase> &info) { return info.param.name; });

// ---------------------------------------------------------------- allocations failing

// Whether the rows are kAllRows with some left out, in the same order.
bool InOrderSubsetOfAllRows(const std::vector<CK_ULONG> &refs) {
    return std::includes(kAllRows.begin(), kAllRows.end(), refs.begin(), refs.end(),
                         [](CK_ULONG a, CK_ULONG b) {
                             auto position = [](CK_ULONG ref) {
                                 return std::find(kAllRows.begin(), kAllRows.end(), ref) - kAllRows.begin();
                             };
                             return position(a) < position(b);
                         });
}

TEST_F(SharedTokenTest, EveryAllocationOfAReadFailingInTurn) {
    unit_support::AllocationFailureGuard guard;
    std::set<CK_RV> outcomes;
    bool sawSkippedRows = false;
    for (unsigned long n = 1;; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_LT(n, 1000u) << "the read never ran out of allocations";
        ASSERT_CKR(CKR_OK, BeginTokenLoad(slot()->deviceName));
        FailAllocationAfter(n);
        const LOADED_OBJECT *rows = nullptr;
        CK_ULONG count = 0;
        CK_RV rv = ReadTokenObjects(slot(), &rows, &count);
        bool failureUsed = !unit_support::PendingFailureUnused();
        std::vector<CK_ULONG> refs;
        for (CK_ULONG i = 0; rv == CKR_OK && i < count; i++) refs.push_back(rows[i].deviceRef);
        EXPECT_CKR(CKR_OK, EndTokenLoad(slot()->deviceName));
        EXPECT_EQ(OpenHandles(), ConnectionHandles());
        unit_support::ExpectNoLeaks();
        if (!failureUsed) {
            EXPECT_CKR(CKR_OK, rv);
            EXPECT_EQ(refs, kAllRows);
            break;
        }
        outcomes.insert(rv);
        // The application's name list: no application; the container or
        // file list: out of host memory; a data file: that one skipped.
        EXPECT_TRUE(rv == CKR_OK || rv == CKR_GENERAL_ERROR || rv == CKR_HOST_MEMORY)
            << test_helpers::CkrName(rv);
        if (rv != CKR_OK) continue;
        EXPECT_TRUE(InOrderSubsetOfAllRows(refs));
        if (refs != kAllRows) sawSkippedRows = true;
    }
    EXPECT_TRUE(outcomes.count(CKR_GENERAL_ERROR)) << "no allocation failure kept the application closed";
    EXPECT_TRUE(outcomes.count(CKR_HOST_MEMORY)) << "no allocation failure lost a name list";
    EXPECT_TRUE(sawSkippedRows) << "no allocation failure skipped a file";
}

// ---------------------------------------------------------------- work areas

TEST_F(SharedTokenTest, WorkAreaPerDeviceNameFourAtMost) {
    const char *names[] = {"a", "b", "c", "d"};
    for (const char *name : names) EXPECT_CKR(CKR_OK, BeginTokenLoad(name)) << name;
    EXPECT_CKR(CKR_GENERAL_ERROR, BeginTokenLoad("e")) << "a fifth work area";
    EXPECT_CKR(CKR_GENERAL_ERROR, BeginTokenLoad("b")) << "a second work area for a name";
    EXPECT_CKR(CKR_OK, EndTokenLoad("b"));
    EXPECT_CKR(CKR_OK, EndTokenLoad("b")) << "ending a load that holds no work area";
    EXPECT_CKR(CKR_OK, EndTokenLoad("never-begun"));
    // The freed work area is claimed again, and the name that held it
    // before is not held twice afterwards.
    EXPECT_CKR(CKR_OK, BeginTokenLoad("e"));
    EXPECT_CKR(CKR_GENERAL_ERROR, BeginTokenLoad("b"));
    EXPECT_CKR(CKR_OK, EndTokenLoad("a"));
    EXPECT_CKR(CKR_GENERAL_ERROR, BeginTokenLoad("e")) << "names after a free row are checked too";
    for (const char *name : {"c", "d", "e"}) EXPECT_CKR(CKR_OK, EndTokenLoad(name));
    EXPECT_CKR(CKR_GENERAL_ERROR, BeginTokenLoad(nullptr));
    unit_support::ExpectNoLeaks();
}

TEST_F(SharedTokenTest, WorkAreaAllocationFailures) {
    unit_support::AllocationFailureGuard guard;
    for (unsigned long n : {1UL, 2UL}) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        FailAllocationAfter(n);
        EXPECT_CKR(CKR_HOST_MEMORY, BeginTokenLoad(kDevice));
        FailAllocationAfter(0);
        unit_support::ExpectNoLeaks();
        // Nothing of the failed claim is held.
        ASSERT_CKR(CKR_OK, BeginTokenLoad(kDevice));
        EXPECT_CKR(CKR_OK, EndTokenLoad(kDevice));
    }
}

TEST_F(SharedTokenTest, ReadNeedsAWorkAreaAndAReachableToken) {
    const LOADED_OBJECT *rows = nullptr;
    CK_ULONG count = 7;
    // No BeginTokenLoad for the device.
    EXPECT_CKR(CKR_GENERAL_ERROR, ReadTokenObjects(slot(), &rows, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_CKR(CKR_GENERAL_ERROR, ReadTokenObjects(nullptr, &rows, &count));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, ReadTokenObjects(slot(), nullptr, &count));
    // Slot 2 has no device bound.
    ASSERT_EQ(FindSlot(2)->deviceName, nullptr);
    EXPECT_CKR(CKR_GENERAL_ERROR, ReadTokenObjects(FindSlot(2), &rows, &count));
    EXPECT_EQ(OpenHandles(), 0u) << "nothing was opened";
}

TEST_F(SharedTokenTest, SecondReadOfOneLoadStartsAfresh) {
    ASSERT_CKR(CKR_OK, BeginTokenLoad(slot()->deviceName));
    const LOADED_OBJECT *rows = nullptr;
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, ReadTokenObjects(slot(), &rows, &count));
    ASSERT_EQ(count, kAllRows.size());
    ASSERT_CKR(CKR_OK, ReadTokenObjects(slot(), &rows, &count));
    std::vector<CK_ULONG> refs;
    for (CK_ULONG i = 0; i < count; i++) refs.push_back(rows[i].deviceRef);
    EXPECT_EQ(refs, kAllRows);
    EXPECT_CKR(CKR_OK, EndTokenLoad(slot()->deviceName));
    // The first read's data descriptions went with the second read.
    unit_support::ExpectNoLeaks();
}

// ---------------------------------------------------------------- a device that went away

TEST_F(FreshStoreTest, UnpluggedTokenCannotBeRead) {
    store_.InitToken(kDevice);
    Attach();
    ASSERT_EQ(store_.Softskf({"unplug", kDevice}), 0);
    LoadResult result = Load();
    EXPECT_CKR(CKR_OK, result.beginRv);
    EXPECT_CKR(CKR_GENERAL_ERROR, result.rv);
    EXPECT_EQ(OpenHandles(), 0u) << "the failed open closes the connection";
}

}  // namespace
}  // namespace loader_test
