// What the module reads from the device: the input becomes data files
// ("qz_data_<n>" and names like them) and a certificate, written onto the
// software token through the device library's own functions, and then an
// application's whole look at the token: C_Initialize, the slot list, a
// session, optionally the user's login, a search for every object, every
// attribute of each (length first, then the value), C_Finalize. The files
// are deleted and the container's own certificate put back afterwards, so
// every input starts from the same token.
//
// The bytes:
//   flags byte: bits 1-2 the container (1 or 2) the certificate goes to (0
//     and 3: none); bit 3 set: a device fault follows (fuzz::InjectDeviceFault),
//     made after the writes and pending while the module reads; the high half
//     0xA with bit 0 set logs the user in (a PIN check takes the software
//     device many hashing rounds, so only few inputs do, and a mutated flags
//     byte seldom turns it on);
//   file count byte (modulo kMostFiles + 1), then per file: a name byte
//     (below 255: "qz_data_" and the byte plus 1; 255: a byte choosing one of
//     kOtherNames), a read-rights byte (bit 0: the user's, else anyone's), a
//     slack byte (the file is created that much larger than what is
//     written), a 2-byte length (modulo 8192) and that many bytes;
//   the rest: the certificate's bytes (nothing imported when empty).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr size_t kMostFiles = 8;
constexpr CK_ULONG kMostObjects = 300;

const char *const kOtherNames[] = {"qz_data_0",   "qz_data_01", "qz_data_256",
                                   "qz_data_",    "qz_data_1x", "qz_data_+1",
                                   "qz_data_255", "other",      "qz_data_4294967297"};

// Every attribute a loaded object may have.
const CK_ATTRIBUTE_TYPE kReadTypes[] = {
    CKA_CLASS,
    CKA_TOKEN,
    CKA_PRIVATE,
    CKA_MODIFIABLE,
    CKA_LABEL,
    CKA_APPLICATION,
    CKA_OBJECT_ID,
    CKA_VALUE,
    CKA_CERTIFICATE_TYPE,
    CKA_SUBJECT,
    CKA_ISSUER,
    CKA_SERIAL_NUMBER,
    CKA_ID,
    CKA_TRUSTED,
    CKA_KEY_TYPE,
    CKA_MODULUS,
    CKA_MODULUS_BITS,
    CKA_PUBLIC_EXPONENT,
    CKA_PRIVATE_EXPONENT,
    CKA_SENSITIVE,
    CKA_EXTRACTABLE,
    CKA_SIGN,
    CKA_VERIFY,
    CKA_ENCRYPT,
    CKA_DECRYPT,
    CKA_LOCAL,
    CKA_EC_POINT,
    CKA_EC_PARAMS,
    CKA_START_DATE,
};

struct Device {
    decltype(&SKF_CreateFile) createFile;
    decltype(&SKF_WriteFile) writeFile;
    decltype(&SKF_DeleteFile) deleteFile;
    decltype(&SKF_ImportCertificate) importCertificate;
    HAPPLICATION application = nullptr;
    HCONTAINER containers[2] = {};
    std::vector<BYTE> certificates[2];  // each container's own, put back after every input
};

CK_FUNCTION_LIST_PTR p11 = nullptr;
Device device;

// The first name of a device name list ("a\0b\0\0"), or the kth.
std::string NameAt(const std::vector<char> &list, size_t k) {
    size_t at = 0;
    for (size_t i = 0; i < k && at < list.size() && list[at] != '\0'; i++) at += strlen(&list[at]) + 1;
    return at < list.size() ? std::string(&list[at]) : std::string();
}

template <typename Function>
std::vector<char> NameList(Function list, HANDLE handle) {
    ULONG size = 0;
    if (list(handle, nullptr, &size) != SAR_OK) abort();
    std::vector<char> names(size + 2, '\0');
    if (size != 0 && list(handle, names.data(), &size) != SAR_OK) abort();
    return names;
}

void OpenDevice() {
    auto connect = reinterpret_cast<decltype(&SKF_ConnectDev)>(fuzz::DeviceFunction("SKF_ConnectDev"));
    auto enumApplications =
        reinterpret_cast<decltype(&SKF_EnumApplication)>(fuzz::DeviceFunction("SKF_EnumApplication"));
    auto openApplication =
        reinterpret_cast<decltype(&SKF_OpenApplication)>(fuzz::DeviceFunction("SKF_OpenApplication"));
    auto enumContainers =
        reinterpret_cast<decltype(&SKF_EnumContainer)>(fuzz::DeviceFunction("SKF_EnumContainer"));
    auto openContainer =
        reinterpret_cast<decltype(&SKF_OpenContainer)>(fuzz::DeviceFunction("SKF_OpenContainer"));
    auto exportCertificate =
        reinterpret_cast<decltype(&SKF_ExportCertificate)>(fuzz::DeviceFunction("SKF_ExportCertificate"));
    device.createFile = reinterpret_cast<decltype(&SKF_CreateFile)>(fuzz::DeviceFunction("SKF_CreateFile"));
    device.writeFile = reinterpret_cast<decltype(&SKF_WriteFile)>(fuzz::DeviceFunction("SKF_WriteFile"));
    device.deleteFile = reinterpret_cast<decltype(&SKF_DeleteFile)>(fuzz::DeviceFunction("SKF_DeleteFile"));
    device.importCertificate =
        reinterpret_cast<decltype(&SKF_ImportCertificate)>(fuzz::DeviceFunction("SKF_ImportCertificate"));

    std::string name = fuzz::kDeviceName;
    DEVHANDLE handle = nullptr;
    if (connect(name.data(), &handle) != SAR_OK) abort();
    std::string application = NameAt(NameList(enumApplications, handle), 0);
    if (openApplication(handle, application.data(), &device.application) != SAR_OK) abort();
    std::vector<char> containers = NameList(enumContainers, device.application);
    for (size_t k = 0; k < 2; k++) {
        std::string container = NameAt(containers, k);
        if (openContainer(device.application, container.data(), &device.containers[k]) != SAR_OK) abort();
        ULONG length = 0;
        if (exportCertificate(device.containers[k], TRUE, nullptr, &length) != SAR_OK) abort();
        device.certificates[k].resize(length);
        if (exportCertificate(device.containers[k], TRUE, device.certificates[k].data(), &length) != SAR_OK)
            abort();
    }
}

std::string FileName(fuzz::Input &input) {
    uint8_t choice = input.Byte();
    if (choice != 0xFF) return "qz_data_" + std::to_string(choice + 1);
    return kOtherNames[input.Pick(std::size(kOtherNames))];
}

// Writes the input's files and certificate; gives the names of the files
// made and the container whose certificate changed (-1: none).
void WriteToken(fuzz::Input &input, int container, std::vector<std::string> *files) {
    size_t count = input.Pick(kMostFiles + 1);
    for (size_t i = 0; i < count; i++) {
        std::string name = FileName(input);
        ULONG readRights = input.Flag() ? SECURE_USER_ACCOUNT : SECURE_ANYONE_ACCOUNT;
        ULONG slack = input.Byte();
        std::vector<uint8_t> bytes = input.Bytes(input.Number(2) % 8192);
        if (device.createFile(device.application, name.data(), ULONG(bytes.size()) + slack, readRights,
                              SECURE_ANYONE_ACCOUNT) != SAR_OK)
            continue;
        files->push_back(name);
        if (!bytes.empty())
            device.writeFile(device.application, name.data(), 0, bytes.data(), ULONG(bytes.size()));
    }
    std::vector<uint8_t> certificate = input.Bytes(input.Remaining());
    if (container >= 0 && !certificate.empty())
        device.importCertificate(device.containers[container], TRUE, certificate.data(),
                                 ULONG(certificate.size()));
}

void ReadObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    CK_ATTRIBUTE attributes[std::size(kReadTypes)];
    for (size_t i = 0; i < std::size(kReadTypes); i++) attributes[i] = {kReadTypes[i], nullptr, 0};
    p11->C_GetAttributeValue(session, object, attributes, std::size(kReadTypes));
    fuzz::BufferPool pool;
    for (CK_ATTRIBUTE &attribute : attributes) {
        if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) attribute.ulValueLen = 0;
        attribute.pValue = pool.Make(attribute.ulValueLen);
    }
    p11->C_GetAttributeValue(session, object, attributes, std::size(kReadTypes));
}

void ReadToken(bool login) {
    // A device fault may stop the initialisation; then there is nothing to read.
    if (p11->C_Initialize(nullptr) != CKR_OK) return;
    CK_SLOT_ID slots[2];
    CK_ULONG slotCount = std::size(slots);
    p11->C_GetSlotList(CK_TRUE, slots, &slotCount);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK) {
        std::string pin = fuzz::kUserPin;
        if (login) p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
        std::vector<CK_OBJECT_HANDLE> objects(kMostObjects);
        CK_ULONG found = 0;
        if (p11->C_FindObjectsInit(session, nullptr, 0) == CKR_OK) {
            if (p11->C_FindObjects(session, objects.data(), kMostObjects, &found) != CKR_OK) found = 0;
            p11->C_FindObjectsFinal(session);
        }
        for (CK_ULONG i = 0; i < found && i < kMostObjects; i++) ReadObject(session, objects[i]);
    }
    if (p11->C_Finalize(nullptr) != CKR_OK) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const fuzz::Environment &environment =
        fuzz::Setup(fuzz::TraceMode::kFile,
                    {{"init", fuzz::kDeviceName, "--label", "Fuzz token", "--serial", "0123456789ABCDEF",
                      "--user-pin", fuzz::kUserPin, "--so-pin", fuzz::kSoPin, "--retries", "255"},
                     {"container", fuzz::kDeviceName, "c1", "--rsa", "1024", "--self-signed-cert",
                      "/CN=Fuzz one", "--user-pin", fuzz::kUserPin},
                     {"container", fuzz::kDeviceName, "c2", "--rsa", "1024", "--self-signed-cert",
                      "/CN=Fuzz two", "--user-pin", fuzz::kUserPin}});
    p11 = environment.p11;
    OpenDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The trace of one input at a time: the file does not grow run after run.
    unlink(fuzz::Setup(fuzz::TraceMode::kFile, {}).tracePath.c_str());
    fuzz::Input input(data, size);
    uint8_t flags = input.Byte();
    int container = ((flags >> 1) & 3) == 1 ? 0 : ((flags >> 1) & 3) == 2 ? 1 : -1;
    // The fault's bytes come first, so that the rest of the input means the
    // same with and without one.
    std::vector<uint8_t> fault = (flags & 0x08) != 0 ? input.Bytes(4) : std::vector<uint8_t>();
    std::vector<std::string> files;
    WriteToken(input, container, &files);
    if (!fault.empty()) {
        fuzz::Input faultInput(fault.data(), fault.size());
        fuzz::InjectDeviceFault(faultInput);
    }
    ReadToken((flags & 0xF1) == 0xA1);
    fuzz::CancelDeviceFaults();
    for (std::string &name : files) device.deleteFile(device.application, name.data());
    if (container >= 0)
        device.importCertificate(device.containers[container], TRUE, device.certificates[container].data(),
                                 ULONG(device.certificates[container].size()));
    return 0;
}
