#include "storage/token_key_labels.h"

#include <openssl/sha.h>
#include <stdio.h>
#include <string.h>

#include "base/memory.h"
#include "device/device_calls.h"
#include "storage/token_container_names.h"
#include "storage/token_loader.h"

namespace {

constexpr char kLabelFilePrefix[] = "qz_label_";
constexpr size_t kNameHashDigits = 16;
constexpr size_t kLabelFileNameSize = sizeof kLabelFilePrefix + kNameHashDigits;
// The file: a format byte, the name's length, the name, the label.
constexpr CK_BYTE kLabelFileFormat = 1;
constexpr size_t kLabelFileMax = 2 + CONTAINER_NAME_MAX + KEY_LABEL_MAX;
// Readable and writable by anyone, as the data files are: a load reads them
// before any login.
constexpr ULONG kLabelFileRights = SECURE_ANYONE_ACCOUNT;

void LabelFileName(const char *containerName, char name[kLabelFileNameSize]) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(containerName), strlen(containerName), digest);
    int length = snprintf(name, kLabelFileNameSize, "%s", kLabelFilePrefix);
    for (size_t i = 0; i < kNameHashDigits / 2; i++)
        length += snprintf(name + length, kLabelFileNameSize - size_t(length), "%02x", digest[i]);
}

}  // namespace

bool WriteKeyLabel(void *application, const char *containerName, const CK_BYTE *label, CK_ULONG labelLen) {
    const size_t nameLength = strlen(containerName);
    if (labelLen == 0 || labelLen > KEY_LABEL_MAX || nameLength > CONTAINER_NAME_MAX) return false;
    CK_BYTE contents[kLabelFileMax];
    contents[0] = kLabelFileFormat;
    contents[1] = static_cast<CK_BYTE>(nameLength);
    // The name's length is stored before it: no terminator is written.
    memcpy(contents + 2, containerName, nameLength);  // NOLINT(bugprone-not-null-terminated-result)
    memcpy(contents + 2 + nameLength, label, labelLen);
    const ULONG size = static_cast<ULONG>(2 + nameLength + labelLen);
    char fileName[kLabelFileNameSize];
    LabelFileName(containerName, fileName);
    device::SKF_DeleteFile(application, fileName);  // an earlier container's of that name
    if (device::DeviceFailed(
            device::SKF_CreateFile(application, fileName, size, kLabelFileRights, kLabelFileRights)))
        return false;
    if (!device::DeviceFailed(device::SKF_WriteFile(application, fileName, 0, contents, size))) return true;
    device::SKF_DeleteFile(application, fileName);
    return false;
}

void DeleteKeyLabel(void *application, const char *containerName) {
    char fileName[kLabelFileNameSize];
    LabelFileName(containerName, fileName);
    device::SKF_DeleteFile(application, fileName);
}

bool ReadKeyLabel(void *application, const char *fileNames, const char *containerName, CK_BYTE *label,
                  CK_ULONG *labelLen) {
    char fileName[kLabelFileNameSize];
    LabelFileName(containerName, fileName);
    if (fileNames == nullptr || !NameListHolds(fileNames, fileName)) return false;
    CK_BYTE contents[kLabelFileMax];
    ULONG length = sizeof contents;
    if (device::DeviceFailed(
            device::SKF_ReadFile(application, fileName, 0, sizeof contents, contents, &length)))
        return false;
    const size_t nameLength = strlen(containerName);
    if (length > sizeof contents || length < 2 + nameLength + 1 || contents[0] != kLabelFileFormat ||
        contents[1] != nameLength || memcmp(contents + 2, containerName, nameLength) != 0)
        return false;
    *labelLen = length - 2 - nameLength;
    if (*labelLen > KEY_LABEL_MAX) return false;
    memcpy(label, contents + 2 + nameLength, *labelLen);
    return true;
}
