// The table of device results: its rows are complete, the calls' exceptions
// answer before the general rows, and the general rows answer where no
// exception does.
#include "device/device_results.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "device/device_calls.h"
#include "tests/common/test_helpers.h"

namespace {

using device::DEVICE_PURPOSE;

TEST(DeviceResults, EveryPurposeAnswersEveryFailureOnce) {
    size_t count = 0;
    const device::DEVICE_RESULT_ROW *rows = device::DeviceResultRows(&count);
    std::set<std::tuple<int, int, ULONG>> keys;
    int defaults[device::DEVICE_PURPOSE_COUNT] = {};
    for (size_t i = 0; i < count; i++) {
        ASSERT_LT(rows[i].purpose, device::DEVICE_PURPOSE_COUNT) << i;
        EXPECT_TRUE(keys.insert({rows[i].purpose, rows[i].match, rows[i].result}).second)
            << "row twice: " << i;
        if (rows[i].match == device::DEVICE_RESULT_NAMED)
            EXPECT_NE(rows[i].result, ULONG(SAR_OK)) << i;  // success is never a row's
        else
            defaults[rows[i].purpose]++;
    }
    for (int purpose = 0; purpose < device::DEVICE_PURPOSE_COUNT; purpose++)
        EXPECT_EQ(defaults[purpose], 1) << "purpose " << purpose;
}

TEST(DeviceResults, ExceptionsBeforeTheGeneralRows) {
    const struct {
        DEVICE_PURPOSE purpose;
        ULONG result;
        CK_RV rv;
    } cases[] = {
        // Success is success for every purpose.
        {device::DEVICE_PURPOSE_VERIFY_PIN, SAR_OK, CKR_OK},
        {device::DEVICE_PURPOSE_READ_TOKEN, SAR_OK, CKR_OK},
        // The general rows, where the purpose has no exception.
        {device::DEVICE_PURPOSE_READ_TOKEN, SAR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
        {device::DEVICE_PURPOSE_READ_TOKEN, SAR_MEMORYERR, CKR_DEVICE_MEMORY},
        {device::DEVICE_PURPOSE_READ_TOKEN, SAR_NO_ROOM, CKR_DEVICE_MEMORY},
        {device::DEVICE_PURPOSE_READ_TOKEN, SAR_FAIL, CKR_DEVICE_ERROR},
        {device::DEVICE_PURPOSE_ENTRY_RESULT, SAR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
        {device::DEVICE_PURPOSE_ENTRY_RESULT, SAR_NO_ROOM, CKR_DEVICE_MEMORY},
        {device::DEVICE_PURPOSE_ENTRY_RESULT, SAR_BUFFER_TOO_SMALL, CKR_DEVICE_ERROR},
        {device::DEVICE_PURPOSE_ANY, SAR_FAIL, CKR_GENERAL_ERROR},
        // A purpose that answers every failure with one code, removal too.
        {device::DEVICE_PURPOSE_VERIFY_PIN, SAR_DEVICE_REMOVED, CKR_PIN_INCORRECT},
        {device::DEVICE_PURPOSE_GENERATE_RANDOM, SAR_MEMORYERR, CKR_DEVICE_ERROR},
        {device::DEVICE_PURPOSE_WRITE_DATA_FILE, SAR_NO_ROOM, CKR_GENERAL_ERROR},
        // The named exceptions, each for its purpose only.
        {device::DEVICE_PURPOSE_EXPORT_PUBLIC_KEY, SAR_KEYNOTFOUNTERR, CKR_OK},
        {device::DEVICE_PURPOSE_EXPORT_PUBLIC_KEY, SAR_CERTNOTFOUNTERR, CKR_GENERAL_ERROR},
        {device::DEVICE_PURPOSE_FIND_CERTIFICATE, SAR_CERTNOTFOUNTERR, CKR_OK},
        {device::DEVICE_PURPOSE_FIND_CERTIFICATE, SAR_KEYNOTFOUNTERR, CKR_GENERAL_ERROR},
        {device::DEVICE_PURPOSE_DELETE_CONTAINER, SAR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
        {device::DEVICE_PURPOSE_DELETE_CONTAINER, SAR_FAIL, CKR_DEVICE_ERROR},
        {device::DEVICE_PURPOSE_READ_TOKEN, SAR_USER_NOT_LOGGED_IN, CKR_DEVICE_ERROR},
        {device::DEVICE_PURPOSE_RSA_SIGN, SAR_BUFFER_TOO_SMALL, CKR_BUFFER_TOO_SMALL},
        {device::DEVICE_PURPOSE_CIPHER, SAR_BUFFER_TOO_SMALL, CKR_BUFFER_TOO_SMALL},
        {device::DEVICE_PURPOSE_DIGEST, SAR_BUFFER_TOO_SMALL, CKR_BUFFER_TOO_SMALL},
        {device::DEVICE_PURPOSE_SM2_SIGN, SAR_BUFFER_TOO_SMALL, CKR_GENERAL_ERROR},
        {device::DEVICE_PURPOSE_DIGEST_UPDATE, SAR_BUFFER_TOO_SMALL, CKR_GENERAL_ERROR},
        // A locked PIN is no wrong one, for a login and a PIN change.
        {device::DEVICE_PURPOSE_VERIFY_PIN, SAR_PIN_LOCKED, CKR_PIN_LOCKED},
        {device::DEVICE_PURPOSE_CHANGE_PIN, SAR_PIN_LOCKED, CKR_PIN_LOCKED},
        {device::DEVICE_PURPOSE_VERIFY_PIN, SAR_PIN_INCORRECT, CKR_PIN_INCORRECT},
        {device::DEVICE_PURPOSE_CHANGE_PIN, SAR_PIN_INCORRECT, CKR_PIN_INCORRECT},
        {device::DEVICE_PURPOSE_UNBLOCK_PIN, SAR_PIN_LOCKED, CKR_GENERAL_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "purpose " << c.purpose << ", result 0x" << std::hex << c.result);
        EXPECT_CKR(c.rv, device::ResultRv(c.purpose, c.result));
    }
}

// A PIN the device refuses with no retry left is locked, whatever code it
// gave; a count the device did not report never reads as none left.
TEST(DeviceResults, APinRefusedWithNoRetryLeftIsLocked) {
    EXPECT_EQ(device::PinCheckResult(SAR_PIN_INCORRECT, 0), ULONG(SAR_PIN_LOCKED));
    EXPECT_EQ(device::PinCheckResult(SAR_PIN_INCORRECT, 1), ULONG(SAR_PIN_INCORRECT));
    EXPECT_EQ(device::PinCheckResult(SAR_PIN_INCORRECT, device::PIN_RETRIES_NOT_REPORTED),
              ULONG(SAR_PIN_INCORRECT));
    EXPECT_EQ(device::PinCheckResult(SAR_PIN_LOCKED, 0), ULONG(SAR_PIN_LOCKED));
    EXPECT_EQ(device::PinCheckResult(SAR_FAIL, 0), ULONG(SAR_FAIL));
    EXPECT_EQ(device::PinCheckResult(SAR_OK, 0), ULONG(SAR_OK));
}

}  // namespace
