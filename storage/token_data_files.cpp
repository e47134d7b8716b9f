// The application's name lists and its data files "qz_data_<n>".
#include <stdio.h>
#include <string.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "storage/token_containers.h"
#include "storage/token_loader.h"

namespace {

constexpr size_t kDataFilePrefixLength = sizeof(DATA_FILE_PREFIX) - 1;
constexpr CK_ULONG kHighestDataFileNumber = HIGHEST_DATA_FILE_NUMBER;
// Two zero bytes behind every name list: the end of the last name and the
// empty name that ends the list.
constexpr size_t kNameListTerminator = 2;
// How often a list that grew while it was read is asked for again.
constexpr int kNameListAttempts = 4;

ULONG EnumNames(void *application, DeviceNameList which, char *list, ULONG *size) {
    if (which == DeviceNameList::kContainers) return device::SKF_EnumContainer(application, list, size);
    return device::SKF_EnumFiles(application, list, size);
}

}  // namespace

CK_RV ReadDeviceNameList(void *application, DeviceNameList which, char **list) {
    *list = nullptr;
    // Another process may add a name between the question for the size and
    // the reading of the list: the list is then asked for again.
    for (int attempt = 1;; attempt++) {
        ULONG size = 0;
        ULONG result = EnumNames(application, which, nullptr, &size);
        if (device::DeviceFailed(result)) return device::ResultRv(device::DEVICE_PURPOSE_READ_TOKEN, result);
        const ULONG capacity = size;
        char *names = static_cast<char *>(AllocateBlock(size_t(capacity) + kNameListTerminator));
        if (names == nullptr) return CKR_HOST_MEMORY;
        // An empty list needs no second call: there is nothing to read.
        ULONG written = 0;
        if (capacity != 0) {
            written = capacity;
            result = EnumNames(application, which, names, &written);
            if (device::DeviceFailed(result)) {
                ReleaseBlock(names);
                if (device::DeviceBufferTooSmall(result) && attempt < kNameListAttempts) continue;
                return device::ResultRv(device::DEVICE_PURPOSE_READ_TOKEN, result);
            }
        }
        // Only what the device reports having written counts, and never more
        // than the block holds.
        size_t end = written < capacity ? written : capacity;
        names[end] = '\0';
        names[end + 1] = '\0';
        *list = names;
        return CKR_OK;
    }
}

bool NameListHolds(const char *list, const char *name) {
    for (const char *at = list; *at != '\0'; at += strlen(at) + 1)
        if (strcmp(at, name) == 0) return true;
    return false;
}

CK_ULONG DataFileNumber(const char *name) {
    if (name == nullptr || strncmp(name, DATA_FILE_PREFIX, kDataFilePrefixLength) != 0) return 0;
    // Only the name DataFileName makes for a number names that number's
    // file: decimal digits without a sign or leading zero, nothing after
    // them, 1 to 255. Any other spelling ("qz_data_01", "qz_data_+1",
    // "qz_data_1.bak") would give a second file the number of another.
    const char *digits = name + kDataFilePrefixLength;
    if (digits[0] < '1' || digits[0] > '9') return 0;
    CK_ULONG number = 0;
    for (const char *digit = digits; *digit != '\0'; digit++) {
        if (*digit < '0' || *digit > '9') return 0;
        number = number * 10 + CK_ULONG(*digit - '0');
        if (number > kHighestDataFileNumber) return 0;
    }
    return number;
}

void DataFileSetOf(const char *names, DATA_FILE_SET *set) {
    memset(set, 0, sizeof *set);
    for (const char *name = names; *name != '\0'; name += strlen(name) + 1) {
        CK_ULONG number = DataFileNumber(name);
        if (number != 0) set->bits[number / 8] |= static_cast<CK_BYTE>(1u << (number % 8));
    }
}

void DataFileName(CK_ULONG n, char *buffer) {
    snprintf(buffer, 32, "%s%lu", DATA_FILE_PREFIX, static_cast<unsigned long>(n));
}

CK_RV ListFiles(void *application, char **list) {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    return ReadDeviceNameList(application, DeviceNameList::kFiles, list);
}

CK_RV ReadDataFileContents(void *application, const char *name, DATA_OBJECT_DESC **description,
                           bool *unfinished, CK_BYTE digest[kDataFileDigestSize]) {
    *description = nullptr;
    *unfinished = false;
    if (name == nullptr) return CKR_DEVICE_ERROR;
    LPSTR fileName = const_cast<LPSTR>(name);
    FILEATTRIBUTE information;
    memset(&information, 0, sizeof information);
    ULONG result = device::SKF_GetFileInfo(application, fileName, &information);
    if (device::DeviceFailed(result)) return device::ResultRv(device::DEVICE_PURPOSE_READ_DATA_FILE, result);
    const ULONG capacity = information.FileSize;
    CK_BYTE *contents = static_cast<CK_BYTE *>(AllocateBlock(capacity));
    if (contents == nullptr) return CKR_HOST_MEMORY;
    ULONG length = capacity;
    result = device::SKF_ReadFile(application, fileName, 0, capacity, contents, &length);
    CK_RV rv = device::ResultRv(device::DEVICE_PURPOSE_READ_DATA_FILE, result);
    // A length beyond what was asked for cannot be trusted: the file is
    // not read rather than read past its block.
    if (rv == CKR_OK && length > capacity) rv = CKR_DEVICE_ERROR;
    if (rv == CKR_OK) {
        rv = DecodeDataFile(contents, length, description);
        if (rv == CKR_OK) memcpy(digest, (*description)->fileDigest, kDataFileDigestSize);
        if (rv == CKR_DATA_INVALID) {
            *unfinished = DataFileIsUnfinished(contents, length);
            if (DataFileDigest(contents, length, digest) != CKR_OK) rv = CKR_HOST_MEMORY;
        }
    }
    ReleaseBlock(contents);
    return rv;
}

DATA_OBJECT_DESC *ReadDataFile(void *application, const char *name) {
    DATA_OBJECT_DESC *description = nullptr;
    bool unfinished = false;
    CK_BYTE digest[kDataFileDigestSize];
    return ReadDataFileContents(application, name, &description, &unfinished, digest) == CKR_OK ? description
                                                                                                : nullptr;
}
