// The token model kept in the store: devices, their applications with two
// PIN records each, and the applications' files and key containers. The
// records of PINs and key pairs are those of crypto/ (PinRecord,
// KeyPairRecord), which makes and opens them.
//
// Every function takes the store's connection. Lists come in creation order.
// Functions that change several rows open their own transaction unless their
// name ends in "InTransaction" (then the caller holds one).
#pragma once

#include <sqlite3.h>
#include <stdint.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interface/skf_api.h"
#include "softskf/crypto/key_material.h"
#include "softskf/crypto/pin_secret.h"
#include "softskf/crypto/secure_bytes.h"

namespace softskf {

enum class Lookup { kFound, kMissing, kError };

// Length limits of names (bytes, without the terminating zero).
constexpr size_t kMaxDeviceNameLength = 63;
constexpr size_t kMaxApplicationNameLength = 31;
constexpr size_t kMaxFileNameLength = 31;
constexpr size_t kMaxContainerNameLength = 64;
constexpr size_t kMaxPinLength = 64;
constexpr ULONG kTotalSpace = 1024 * 1024;  // bytes of file data per device
constexpr size_t kAuthValueLength = 8;

// The numbering of the device's SKF_GetContainerType answers: kLegacy 0 no
// RSA pair (an SM2 pair or none), 1 RSA-1024, 2 RSA-2048; kGmt 0 no key
// pair, 1 RSA, 2 ECC (SM2). Stored as 0 and 1.
enum class ContainerTypes { kLegacy = 0, kGmt = 1 };

struct DeviceRecord {
    int64_t id = 0;
    std::string name;
    bool present = false;
    int64_t plugGeneration = 0;
    std::string label, serial, manufacturer, issuer;
    uint8_t hwMajor = 1, hwMinor = 0, fwMajor = 1, fwMinor = 0;
    std::vector<uint8_t> authValue;
    ContainerTypes containerTypes = ContainerTypes::kLegacy;
};

struct NewDevice {
    DeviceRecord device;  // id, present and plugGeneration are ignored
    std::string applicationName;
    std::string userPin, adminPin;
    ULONG retries = kDefaultRetries;
};

struct ApplicationRecord {
    int64_t id = 0;
    int64_t deviceId = 0;
    std::string name;
    ULONG createFileRights = SECURE_ANYONE_ACCOUNT;
};

struct FileRecord {
    int64_t id = 0;
    std::string name;
    ULONG size = 0, readRights = 0, writeRights = 0;
};

// A file with its bytes.
struct FileContents {
    FileRecord record;
    std::vector<uint8_t> data;
};

struct ContainerRecord {
    int64_t id = 0;
    int64_t applicationId = 0;
    std::string name;
};

// usage values of key pairs and certificates
constexpr int kSignUsage = 1;
constexpr int kExchangeUsage = 0;

// Joins names into a list: each name, a zero byte, then one more zero byte.
std::vector<char> NameList(const std::vector<std::string> &names);

// ---- devices (model_devices.cpp)
bool ListDeviceNames(sqlite3 *db, bool presentOnly, std::vector<std::string> *names);
Lookup FindDevice(sqlite3 *db, std::string_view name, DeviceRecord *device);
Lookup LoadDevice(sqlite3 *db, int64_t id, DeviceRecord *device);
// Creates the device (present) with its application and both PINs.
// SAR_OK, SAR_APPLICATION_EXISTS when the name is taken, or SAR_FAIL.
ULONG CreateDevice(sqlite3 *db, const NewDevice &spec);
// A change of the flag also advances the plug generation, which ends the
// security state that any process holds for the device.
Lookup SetDevicePresent(sqlite3 *db, std::string_view name, bool present);
Lookup DeleteDevice(sqlite3 *db, std::string_view name);
bool UsedFileSpace(sqlite3 *db, int64_t deviceId, int64_t *bytes);

// ---- applications and PINs (model_applications.cpp)
bool ListApplicationNames(sqlite3 *db, int64_t deviceId, std::vector<std::string> *names);
Lookup FindApplication(sqlite3 *db, int64_t deviceId, std::string_view name, ApplicationRecord *app);
Lookup FirstApplication(sqlite3 *db, int64_t deviceId, ApplicationRecord *app);
Lookup LoadApplication(sqlite3 *db, int64_t id, ApplicationRecord *app);
ULONG InsertApplicationInTransaction(sqlite3 *db, int64_t deviceId, const NewDevice &spec);
Lookup LoadPin(sqlite3 *db, int64_t applicationId, ULONG pinType, PinRecord *pin);

// Checks a PIN. countFailures: a wrong PIN decrements the retry count
// (SAR_PIN_INCORRECT); a right one resets it and yields the application key.
// A count of 0 gives SAR_PIN_LOCKED whatever the PIN. *remaining receives
// the retry count after the call when not null.
ULONG VerifyPin(sqlite3 *db, int64_t applicationId, ULONG pinType, std::string_view pin, bool countFailures,
                ULONG *remaining, SecureBytes *appKey);
// Changes a PIN after checking the old one; the application key is rewrapped.
ULONG ChangePin(sqlite3 *db, int64_t applicationId, ULONG pinType, std::string_view oldPin,
                std::string_view newPin, bool countFailures, ULONG *remaining);
// Sets a new user PIN (retry count reset) after checking the administrator PIN.
ULONG UnblockPin(sqlite3 *db, int64_t applicationId, std::string_view adminPin, std::string_view newUserPin,
                 bool countFailures, ULONG *remaining);

// ---- files (model_files.cpp)
bool ListFileNames(sqlite3 *db, int64_t applicationId, std::vector<std::string> *names);
// Every file of the application with its bytes, in the order of
// ListFileNames, read in one query.
bool ListFiles(sqlite3 *db, int64_t applicationId, std::vector<FileContents> *files);
Lookup FindFile(sqlite3 *db, int64_t applicationId, std::string_view name, FileRecord *file);
// Creates a zero-filled file. SAR_FILE_ALREADY_EXIST, SAR_NO_ROOM, SAR_FAIL.
ULONG CreateFileRow(sqlite3 *db, int64_t deviceId, int64_t applicationId, std::string_view name, ULONG size,
                    ULONG readRights, ULONG writeRights);
// Creates or replaces a file with the given contents (size = contents).
ULONG PutFile(sqlite3 *db, int64_t deviceId, int64_t applicationId, std::string_view name,
              std::span<const uint8_t> data, ULONG readRights, ULONG writeRights);
Lookup DeleteFileRow(sqlite3 *db, int64_t applicationId, std::string_view name);
Lookup ReadFileBytes(sqlite3 *db, int64_t fileId, std::vector<uint8_t> *data);
// Writes inside the file's size. SAR_FILE_NOT_EXIST, SAR_INDATALENERR, SAR_FAIL.
ULONG WriteFileBytes(sqlite3 *db, int64_t applicationId, std::string_view name, ULONG offset,
                     std::span<const uint8_t> data);

// ---- containers, key pairs, certificates (model_containers.cpp)
bool ListContainerNames(sqlite3 *db, int64_t applicationId, std::vector<std::string> *names);
Lookup FindContainer(sqlite3 *db, int64_t applicationId, std::string_view name, ContainerRecord *container);
Lookup LoadContainer(sqlite3 *db, int64_t id, ContainerRecord *container);
// Creates the container when missing; returns its id in *id.
ULONG EnsureContainerInTransaction(sqlite3 *db, int64_t applicationId, std::string_view name, int64_t *id);
// Creates an empty container (no key pair, no certificate) at the end of
// the application's list. SAR_FAIL when the name is taken or on a store
// error; *id is set only on success.
ULONG CreateContainerRow(sqlite3 *db, int64_t applicationId, std::string_view name, int64_t *id);
// Deletes the container with its key pairs and certificates, in one
// transaction.
Lookup DeleteContainerRow(sqlite3 *db, int64_t applicationId, std::string_view name);
Lookup LoadKeyPair(sqlite3 *db, int64_t containerId, int usage, KeyPairRecord *pair);
bool StoreKeyPairInTransaction(sqlite3 *db, int64_t containerId, int usage, const KeyPairRecord &pair);
Lookup LoadCertificate(sqlite3 *db, int64_t containerId, int usage, std::vector<uint8_t> *der);
bool StoreCertificateInTransaction(sqlite3 *db, int64_t containerId, int usage, std::span<const uint8_t> der);

}  // namespace softskf
