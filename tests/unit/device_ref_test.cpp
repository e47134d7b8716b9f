// The encoding of an object's deviceRef: the kinds keep their values, the
// secret keys' references run from 0x1201 to 0x1220.
#include "storage/device_ref.h"

#include <gtest/gtest.h>

#include "objects/secret_key_table.h"

namespace {

TEST(DeviceRef, KindAboveTheLowByteNumberInIt) {
    EXPECT_EQ(DeviceRef(DEVICE_REF_DATA_FILE, 7), 0x207UL);
    EXPECT_EQ(DeviceRef(DEVICE_REF_CERTIFICATE, 1), 0x401UL);
    EXPECT_EQ(DeviceRef(DEVICE_REF_PUBLIC_KEY, 255), 0x6FFUL);
    EXPECT_EQ(DeviceRef(DEVICE_REF_PRIVATE_KEY, 2), 0x802UL);
    EXPECT_EQ(DeviceRef(DEVICE_REF_SECRET_KEY, 1), 0x1201UL);
    EXPECT_EQ(DeviceRef(DEVICE_REF_SECRET_KEY, SECRET_KEY_COUNT), 0x1220UL);
    EXPECT_EQ(DeviceRefKind(0x1220UL), CK_ULONG(DEVICE_REF_SECRET_KEY));
    EXPECT_EQ(DeviceRefNumber(0x1220UL), 0x20UL);
    EXPECT_TRUE(DeviceRefIs(0x8FFUL, DEVICE_REF_PRIVATE_KEY));
    EXPECT_FALSE(DeviceRefIs(0x900UL, DEVICE_REF_PRIVATE_KEY));
    EXPECT_TRUE(DeviceRefIs(0UL, DEVICE_REF_NONE));
}

}  // namespace
