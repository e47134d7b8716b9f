// Slot binding: devices bound in the order the device library lists them,
// a removed device's slot freed, the lowest free slot reused, a third
// device left out; and the slot entry points' answers.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "module_fixture.h"

namespace {

// Drives the PKCS#11 slot calls of an initialized module while software devices are made, plugged
// and unplugged, and compares slot IDs, slot flags and trace text with what is expected. SetUp
// initializes the module before a test makes its devices, so a new device stays unseen until
// C_GetSlotList runs or the module is finalized and initialized again. C_GetSlotInfo reports the
// binding as last read and does not refresh it, which lets the tests look at the state between two
// lists. Failures set with device.failCall hit one later device call, counted from when they are
// set.
class SlotsTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    }
    // The IDs C_GetSlotList gives for present tokens.
    std::vector<CK_SLOT_ID> PresentSlots() {
        CK_ULONG count = 0;
        EXPECT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
        // One entry more than counted keeps data() from being null when there are no slots, which
        // would turn the second call into another size query. A 99 would show up in the comparison
        // if a counted entry were left unwritten.
        std::vector<CK_SLOT_ID> slots(count + 1, 99);
        EXPECT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, slots.data(), &count));
        slots.resize(count);
        return slots;
    }
    CK_FLAGS SlotFlags(CK_SLOT_ID slot) {
        CK_SLOT_INFO info;
        EXPECT_CKR(CKR_OK, p11->C_GetSlotInfo(slot, &info));
        return info.flags;
    }
    // A failed ASSERT in these two helpers ends the helper, not the test that called it.
    void Unplug(const std::string &name) { ASSERT_EQ(Softskf({"unplug", name}).status, 0); }
    void Plug(const std::string &name) { ASSERT_EQ(Softskf({"plug", name}).status, 0); }
};

// A pointer as the trace writes it.
std::string Pointer(const void *pointer) {
    char text[32];
    snprintf(text, sizeof text, "%p", pointer);
    return text;
}

// Tests compare the flags whole, so a further flag fails them too. With the PKCS#11 values 2 for
// removable, 4 for hardware slot and 1 for token present, absent is 6 and present is 7.
const CK_FLAGS absent = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
const CK_FLAGS present = absent | CKF_TOKEN_PRESENT;

TEST_F(SlotsTest, SlotInfoBeforeAnySlotList) {
    MakeDevice("DEV1");
    // DEV1 was made after C_Initialize and no list has been read since, so slot 1 is still
    // unbound.
    EXPECT_EQ(SlotFlags(1), absent);
    CK_SLOT_INFO info;
    ASSERT_CKR(CKR_OK, p11->C_GetSlotInfo(1, &info));
    // PKCS#11 text fields have a fixed width and are padded with blanks, without a terminating
    // null: 9 characters and 55 blanks make 64, and below 4 and 28 make 32.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.slotDescription), 64),
              "QZAR Slot" + std::string(55, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.manufacturerID), 32), "QZAR" + std::string(28, ' '));
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.hardwareVersion.minor, 0);
    EXPECT_EQ(info.firmwareVersion.major, 0);
    EXPECT_EQ(info.firmwareVersion.minor, 0);
}

// An application that takes its slot ID from its configuration (Java's
// SunPKCS11 with `slot = 1`) calls C_GetSlotInfo and C_OpenSession right
// after C_Initialize, without C_GetSlotList.
TEST_F(SlotsTest, DevicesPresentAtInitializeAreBound) {
    MakeDevice("DEV1");
    // SetUp initialized the module before DEV1 existed, so it has to start again to find the
    // device in C_Initialize.
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    ClearTrace();
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    // Reading the device list inside C_Initialize adds no entry of its own between begin and end.
    EXPECT_EQ(Trace(), "* TIME\nC_Initialize() begin.\n\n* TIME\nC_Initialize() end.[OK]\n\n");
    EXPECT_EQ(SlotFlags(1), present);
    EXPECT_EQ(SlotFlags(2), absent);
    CK_SESSION_HANDLE session = 0;
    ASSERT_CKR(CKR_OK, p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    CK_TOKEN_INFO token;
    EXPECT_CKR(CKR_OK, p11->C_GetTokenInfo(1, &token));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(token.label), 10), "Test token");
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));
    // C_GetSlotList goes on binding afresh.
    MakeDevice("DEV2");
    EXPECT_EQ(SlotFlags(2), absent);
    EXPECT_EQ(PresentSlots(), (std::vector<CK_SLOT_ID>{1, 2}));
}

// A device list that cannot be read at C_Initialize does not fail it: the
// slots stay unbound until C_GetSlotList reads the list.
TEST_F(SlotsTest, AFailedDeviceListAtInitializeLeavesTheSlotsUnbound) {
    MakeDevice("DEV1");
    for (ULONG nth : {1u, 2u}) {  // the size query, then the list itself
        SCOPED_TRACE(nth);
        ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
        device.failCall("SKF_EnumDev", nth, SAR_FAIL);
        // Counted after C_Finalize, so the difference is what C_Initialize asks: 1 call when the
        // size query fails, as the list is then not asked for, and 2 when the list itself fails.
        ULONG lists = device.callCount("SKF_EnumDev");
        ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
        EXPECT_EQ(device.callCount("SKF_EnumDev"), lists + nth);
        EXPECT_EQ(SlotFlags(1), absent);
        CK_SESSION_HANDLE session = 0;
        EXPECT_CKR(CKR_TOKEN_NOT_PRESENT,
                   p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
        EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
        EXPECT_EQ(PresentSlots(), std::vector<CK_SLOT_ID>{1});
        // The session stays open into the next pass, whose C_Finalize must release whatever it
        // holds for the open handle count above to be 0.
        EXPECT_CKR(CKR_OK, p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    }
}

TEST_F(SlotsTest, OneDevice) {
    MakeDevice("DEV1");
    EXPECT_EQ(PresentSlots(), std::vector<CK_SLOT_ID>{1});
    EXPECT_EQ(SlotFlags(1), present);
    EXPECT_EQ(SlotFlags(2), absent);
    ClearTrace();
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    std::string expected = "* TIME\nC_GetSlotList() begin.\ntokenPresent: 1  pSlotList: ";
    // The text printf gives for a null pointer differs between C libraries, so it cannot be a
    // literal here.
    expected.append(test_helpers::kNullPointerText);
    expected.append("\n\n* TIME\nC_GetSlotList(): 1 device got.\n\n* TIME\nC_GetSlotList() end.[OK]\n\n");
    EXPECT_EQ(Trace(), expected);
}

TEST_F(SlotsTest, AllSlotsListedWhetherOrNotPresentAndTheBindingStillRefreshes) {
    // The value 2 is neither CK_FALSE nor CK_TRUE, and is answered like CK_FALSE.
    for (CK_BBOOL tokenPresent : {CK_BBOOL(CK_FALSE), CK_BBOOL(2)}) {
        CK_ULONG count = 0;
        ASSERT_CKR(CKR_OK, p11->C_GetSlotList(tokenPresent, nullptr, &count));
        EXPECT_EQ(count, kSlotCount);
        CK_SLOT_ID slots[3] = {0, 0, 0};
        // With room for three, the count comes back lowered to the slots there are and the third
        // entry stays untouched.
        count = 3;
        ASSERT_CKR(CKR_OK, p11->C_GetSlotList(tokenPresent, slots, &count));
        EXPECT_EQ(count, kSlotCount);
        EXPECT_EQ(slots[0], 1u);
        EXPECT_EQ(slots[1], 2u);
        EXPECT_EQ(slots[2], 0u);
    }
    MakeDevice("DEV1");
    CK_ULONG count = 0;
    // A size query for all slots refreshes the binding as well; C_GetSlotInfo then sees DEV1.
    ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_FALSE, nullptr, &count));
    EXPECT_EQ(SlotFlags(1), present);
}

TEST_F(SlotsTest, RemovedDeviceFreesItsSlotAndComesBackToTheLowestFree) {
    MakeDevice("DEV1");
    MakeDevice("DEV2");
    EXPECT_EQ(PresentSlots(), (std::vector<CK_SLOT_ID>{1, 2}));
    Unplug("DEV1");
    // DEV2 does not move down into the freed slot 1.
    EXPECT_EQ(PresentSlots(), std::vector<CK_SLOT_ID>{2});
    EXPECT_EQ(SlotFlags(1), absent);
    Plug("DEV1");
    EXPECT_EQ(PresentSlots(), (std::vector<CK_SLOT_ID>{1, 2}));
    // DEV2 kept slot 2; a device that stays keeps its slot.
    Unplug("DEV2");
    Plug("DEV2");  // now listed after DEV1 again, but slot 2 is the lowest free
    EXPECT_EQ(PresentSlots(), (std::vector<CK_SLOT_ID>{1, 2}));
}

TEST_F(SlotsTest, ThirdDeviceWaitsForAFreeSlot) {
    MakeDevice("DEV1");
    MakeDevice("DEV2");
    MakeDevice("DEV3");
    EXPECT_EQ(PresentSlots(), (std::vector<CK_SLOT_ID>{1, 2}));
    Unplug("DEV1");
    EXPECT_EQ(PresentSlots(), (std::vector<CK_SLOT_ID>{1, 2}));  // DEV3 took slot 1
    // The IDs alone cannot tell DEV3 from DEV1. Taking DEV3 away empties slot 1, which shows that
    // it was there and that DEV2 stayed in slot 2.
    Unplug("DEV3");
    EXPECT_EQ(PresentSlots(), std::vector<CK_SLOT_ID>{2});
}

// An array shorter than the slots to list gets none of them: the count
// says how many there are, and an array of that size then gets them all.
TEST_F(SlotsTest, ShortArraysAreTooSmallAndGetTheCount) {
    MakeDevice("DEV1");
    MakeDevice("DEV2");
    // With one of the two devices gone, the present slots (1) and all slots (2) differ in number.
    Unplug("DEV2");
    const struct {
        const char *what;
        CK_BBOOL tokenPresent;
        CK_ULONG given;
        std::vector<CK_SLOT_ID> expected;
    } cases[] = {
        {"present tokens, no room", CK_TRUE, 0, {1}},
        {"all slots, no room", CK_FALSE, 0, {1, 2}},
        {"all slots, room for one", CK_FALSE, 1, {1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CK_SLOT_ID slots[3] = {0, 0, 0};
        // A count of 0 with a non-null array is a request without room, not a size query.
        CK_ULONG count = c.given;
        ClearTrace();
        EXPECT_CKR(CKR_BUFFER_TOO_SMALL, p11->C_GetSlotList(c.tokenPresent, slots, &count));
        EXPECT_EQ(count, c.expected.size());
        EXPECT_EQ(slots[0], 0u);  // nothing written
        EXPECT_EQ(Trace(), "* TIME\nC_GetSlotList() begin.\ntokenPresent: " + std::to_string(c.tokenPresent) +
                               "  pSlotList: " + Pointer(slots) +
                               "\n\n* TIME\nC_GetSlotList() end.[BUFFER TOO SMALL]\n\n");
        // count still holds the number the refused call wrote and goes back in as the room.
        ASSERT_CKR(CKR_OK, p11->C_GetSlotList(c.tokenPresent, slots, &count));
        EXPECT_EQ(std::vector<CK_SLOT_ID>(slots, slots + count), c.expected);
        EXPECT_EQ(slots[count], 0u);
    }
}

TEST_F(SlotsTest, ArgumentAndIdChecks) {
    CK_SLOT_INFO info;
    EXPECT_CKR(CKR_SLOT_ID_INVALID, p11->C_GetSlotInfo(kZeroSlotId, &info));
    EXPECT_CKR(CKR_SLOT_ID_INVALID, p11->C_GetSlotInfo(kInvalidSlotId, &info));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_GetSlotInfo(1, nullptr));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_GetSlotList(CK_TRUE, nullptr, nullptr));
    CK_SLOT_ID slot;
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_WaitForSlotEvent(0, &slot, nullptr));
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    EXPECT_CKR(CKR_FUNCTION_NOT_SUPPORTED, p11->C_InitToken(1, nullptr, 0, label));
}

TEST_F(SlotsTest, FailedEnumerationKeepsTheBinding) {
    MakeDevice("DEV1");
    EXPECT_EQ(PresentSlots(), std::vector<CK_SLOT_ID>{1});
    Unplug("DEV1");
    for (ULONG nth : {1u, 2u}) {  // the size query, then the list itself
        SCOPED_TRACE(nth);
        device.failCall("SKF_EnumDev", nth, SAR_FAIL);
        CK_ULONG count = 0;
        EXPECT_CKR(CKR_GENERAL_ERROR, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
        // DEV1 is already unplugged, but the flags follow the last list that was read
        // successfully, and that one still had it.
        EXPECT_EQ(SlotFlags(1), present);
    }
    EXPECT_EQ(PresentSlots(), std::vector<CK_SLOT_ID>{});
    EXPECT_EQ(SlotFlags(1), absent);
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
}

TEST_F(SlotsTest, ConcurrentCallsAllSucceed) {
    MakeDevice("DEV1");
    ClearTrace();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; i++) {
                CK_ULONG count = 0;
                CK_SLOT_INFO slotInfo;
                CK_INFO info;
                // The count must be 1 whichever thread's call is the first to bind DEV1.
                if (p11->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1) failures++;
                if (p11->C_GetSlotInfo(1, &slotInfo) != CKR_OK || slotInfo.flags != present) failures++;
                if (p11->C_GetInfo(&info) != CKR_OK) failures++;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Every entry is whole: begin and end lines pair up.
    std::string trace = Trace();
    size_t begins = 0, ends = 0;
    // at++ steps past the hit; without it find would return the same position again and the loop
    // would not end.
    for (size_t at = 0; (at = trace.find("() begin.\n", at)) != std::string::npos; at++) begins++;
    for (size_t at = 0; (at = trace.find("() end.[OK]\n", at)) != std::string::npos; at++) ends++;
    // 8 threads times 100 rounds times 3 calls.
    EXPECT_EQ(begins, 2400u);
    EXPECT_EQ(ends, 2400u);
}

}  // namespace
