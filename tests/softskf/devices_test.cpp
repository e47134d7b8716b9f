// Device functions: enumeration, connection, information, device
// authentication, random numbers, and what bad handles and pointers give.
#include <string.h>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Exercises the device-level calls: listing, connecting, reading device information,
// authenticating and drawing random bytes. Each test initialises the devices it needs by name, and
// some use the command to unplug or plug one, so that the library's answers can be checked against
// a changed store. Handles come from a connect call and are given back by a disconnect, after
// which their value must be refused. The helper below reads fixed-size text fields, stopping at
// the first zero byte or at the field's end, so a completely filled field is not overrun.
std::string Field(const char *field, size_t size) {
    return std::string(field, strnlen(field, size));
}

TEST_F(StoreTest, EnumDevSizeQueryBufferRulesAndPresentFilter) {
    InitDevice("DEV1");
    InitDevice("DEV2");
    InitDevice("DEV3");
    ASSERT_EQ(Cli({"unplug", "DEV2"}).status, 0);

    ULONG size = 0;
    ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    // Each present name takes its length plus a zero, and one more zero ends the list: 5 + 5 + 1 =
    // 11. DEV2 is left out because it is unplugged.
    EXPECT_EQ(size, 11u) << "DEV1\\0DEV3\\0\\0";
    // The four extra bytes hold a marker, so that a write beyond the reported size can be noticed
    // afterwards.
    std::vector<char> list(size + 4, 'x');
    ULONG small = size - 1;
    EXPECT_EQ(SKF_EnumDev(TRUE, list.data(), &small), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, size);
    ULONG exact = size;
    ASSERT_EQ(SKF_EnumDev(TRUE, list.data(), &exact), SAR_OK);
    EXPECT_EQ(exact, size);
    // The length is given for the literal because the names are separated by zero bytes; without
    // it the comparison would stop after DEV1.
    EXPECT_EQ(std::string(list.data(), size), std::string("DEV1\0DEV3\0\0", 11));
    EXPECT_EQ(list[size], 'x') << "wrote past the list";

    ULONG all = 0;
    // FALSE lifts the filter, so the unplugged DEV2 is listed again, in its place between the
    // other two.
    ASSERT_EQ(SKF_EnumDev(FALSE, nullptr, &all), SAR_OK);
    std::vector<char> everything(all);
    ASSERT_EQ(SKF_EnumDev(FALSE, everything.data(), &all), SAR_OK);
    EXPECT_EQ(SplitNameList(everything.data(), all), (std::vector<std::string>{"DEV1", "DEV2", "DEV3"}));
    EXPECT_EQ(SKF_EnumDev(TRUE, list.data(), nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(StoreTest, ConnectDevRefusals) {
    InitDevice("DEV1");
    InitDevice("GONE");
    ASSERT_EQ(Cli({"unplug", "GONE"}).status, 0);
    DEVHANDLE device = nullptr;
    // Must outlive the table below, which keeps only a pointer to its characters.
    std::string tooLong(200, 'a');
    struct Case {
        const char *name;
        DEVHANDLE *out;
        ULONG expected;
    } cases[] = {
        {"NOSUCH", &device, SAR_INVALIDPARAMERR},   {"GONE", &device, SAR_DEVICE_REMOVED},
        {nullptr, &device, SAR_INVALIDPARAMERR},    {"DEV1", nullptr, SAR_INVALIDPARAMERR},
        {tooLong.c_str(), &device, SAR_NAMELENERR}, {"", &device, SAR_NAMELENERR},
    };
    // The same variable serves all the cases and starts as null, so the check after each call
    // shows that a refused connect leaves no handle behind in it. The count after the loop shows
    // that none was opened unseen either.
    for (const Case &c : cases) {
        EXPECT_EQ(SKF_ConnectDev(const_cast<char *>(c.name), c.out), c.expected)
            << (c.name ? c.name : "(null)");
        EXPECT_EQ(device, nullptr);
    }
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_DEVICE), 0u);
}

TEST_F(StoreTest, GetDevInfoReportsWhatInitSet) {
    InitDevice("DEV1", {"--hw", "2.3", "--fw", "4.5", "--manufacturer", "Maker", "--issuer", "Issuer"});
    DEVHANDLE device = Connect("DEV1");
    DEVINFO info;
    // Fills the structure with a nonzero pattern first, so that the zero checks on the label's
    // last byte and the reserved area prove that the call wrote them.
    memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(SKF_GetDevInfo(device, &info), SAR_OK);
    // No option above names a label or a serial number; both expected values are built from the
    // device name.
    EXPECT_EQ(Field(info.Label, sizeof info.Label), "Label DEV1");
    EXPECT_EQ(Field(info.SerialNumber, sizeof info.SerialNumber), "SERIAL-DEV1");
    EXPECT_EQ(Field(info.Manufacturer, sizeof info.Manufacturer), "Maker");
    EXPECT_EQ(Field(info.Issuer, sizeof info.Issuer), "Issuer");
    EXPECT_EQ(info.HWVersion.major, 2);
    EXPECT_EQ(info.HWVersion.minor, 3);
    EXPECT_EQ(info.FirmwareVersion.major, 4);
    EXPECT_EQ(info.FirmwareVersion.minor, 5);
    EXPECT_EQ(info.Label[sizeof info.Label - 1], 0) << "label padded with zero bytes";
    EXPECT_NE(info.AlgSymCap & SGD_SM1_ECB, 0u);
    EXPECT_NE(info.AlgHashCap & SGD_SM3, 0u);
    ULONG freeSpace = info.FreeSpace, totalSpace = info.TotalSpace;  // packed fields: copy before comparing
    EXPECT_LE(freeSpace, totalSpace);
    EXPECT_EQ(info.Reserved[63], 0);
    EXPECT_EQ(SKF_GetDevInfo(device, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(StoreTest, DevAuthAcceptsExactlyTheDeviceValue) {
    InitDevice("DEFAULT");
    InitDevice("CUSTOM", {"--auth", "0102030405060708"});
    // These are the characters 1 to 8, that is bytes 0x31 to 0x38, and they are what a device
    // initialised without the auth option accepts. The custom value is the plain bytes 1 to 8, so
    // the two look alike but share no byte.
    BYTE defaultValue[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    BYTE custom[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE nearMiss[8] = {'1', '2', '3', '4', '5', '6', '7', '9'};
    struct Case {
        const char *device;
        BYTE *value;
        ULONG length;
        bool accepted;
    } cases[] = {
        {"DEFAULT", defaultValue, 8, true},  {"DEFAULT", nearMiss, 8, false},
        {"DEFAULT", custom, 8, false},       {"DEFAULT", defaultValue, 7, false},
        {"DEFAULT", defaultValue, 9, false}, {"DEFAULT", nullptr, 8, false},
        {"CUSTOM", custom, 8, true},         {"CUSTOM", defaultValue, 8, false},
    };
    // Each case uses its own connection, so authentication state held by one connection cannot
    // affect the next. The comparison only asks whether the call succeeded, so the particular
    // error code for a refusal is left open.
    for (const Case &c : cases) {
        DEVHANDLE device = Connect(c.device);
        ULONG rv = SKF_DevAuth(device, c.value, c.length);
        EXPECT_EQ(rv == SAR_OK, c.accepted) << c.device << " length " << c.length;
        EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
    }
}

TEST_F(StoreTest, GenRandomFillsTheBuffer) {
    InitDevice("DEV1");
    DEVHANDLE device = Connect("DEV1");
    // Both buffers start out zero, so a call that reported success without writing would leave
    // them equal and fail the comparison. Two real draws of 32 bytes match with a chance of 1 in
    // 2^256.
    BYTE first[32] = {0}, second[32] = {0};
    ASSERT_EQ(SKF_GenRandom(device, first, sizeof first), SAR_OK);
    ASSERT_EQ(SKF_GenRandom(device, second, sizeof second), SAR_OK);
    EXPECT_NE(memcmp(first, second, sizeof first), 0);
    EXPECT_EQ(SKF_GenRandom(device, nullptr, 16), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
}

TEST_F(StoreTest, StaleUnknownAndUnpluggedDeviceHandles) {
    InitDevice("DEV1");
    DEVHANDLE closed = Connect("DEV1");
    ASSERT_EQ(SKF_DisConnectDev(closed), SAR_OK);
    int local = 0;
    DEVINFO info;
    BYTE random[4];
    // Covers a handle that was once valid, null, the address of an unrelated variable and a small
    // number that is no usable address. All must be refused by value, since following the last one
    // as a pointer would crash.
    for (DEVHANDLE bad : {closed, static_cast<DEVHANDLE>(nullptr), static_cast<DEVHANDLE>(&local),
                          reinterpret_cast<DEVHANDLE>(static_cast<uintptr_t>(1))}) {
        EXPECT_EQ(SKF_GetDevInfo(bad, &info), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(SKF_GenRandom(bad, random, sizeof random), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(SKF_DisConnectDev(bad), SAR_INVALIDHANDLEERR);
    }
    DEVHANDLE device = Connect("DEV1");
    ASSERT_EQ(Cli({"unplug", "DEV1"}).status, 0);
    EXPECT_EQ(SKF_GetDevInfo(device, &info), SAR_DEVICE_REMOVED);
    ASSERT_EQ(Cli({"plug", "DEV1"}).status, 0);
    EXPECT_EQ(SKF_GetDevInfo(device, &info), SAR_DEVICE_REMOVED)
        << "a handle from before the unplug stays dead";
    // The device is gone for this handle, yet the handle itself still exists and must be released;
    // a disconnect therefore succeeds where the information call did not.
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK);
    DEVHANDLE again = Connect("DEV1");
    EXPECT_EQ(SKF_GetDevInfo(again, &info), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(again), SAR_OK);
}

}  // namespace
}  // namespace softskf_test
