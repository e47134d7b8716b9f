#include "device/device_library.h"

#include <stdio.h>
#include <string.h>

#include "base/platform.h"

namespace {
DEVICE_FUNCTIONS deviceFunctions;
PLATFORM_LIBRARY deviceLibrary = nullptr;

// The ordinals under which Windows device libraries (SKF_APP.dll) export
// their functions. A function without one here, or that the library does
// not export under its ordinal, is found by its name.
struct DEVICE_ORDINAL {
    const char *name;
    unsigned ordinal;
};
constexpr DEVICE_ORDINAL kDeviceOrdinals[] = {
    {"SKF_EnumDev", 28},          {"SKF_ConnectDev", 29},        {"SKF_DisConnectDev", 30},
    {"SKF_GetDevInfo", 33},       {"SKF_DevAuth", 38},           {"SKF_ChangePIN", 39},
    {"SKF_VerifyPIN", 41},        {"SKF_EnumApplication", 45},   {"SKF_OpenApplication", 47},
    {"SKF_CloseApplication", 48}, {"SKF_CreateFile", 49},        {"SKF_DeleteFile", 50},
    {"SKF_EnumFiles", 51},        {"SKF_GetFileInfo", 52},       {"SKF_ReadFile", 53},
    {"SKF_WriteFile", 54},        {"SKF_OpenContainer", 57},     {"SKF_CloseContainer", 58},
    {"SKF_EnumContainer", 59},    {"SKF_ImportCertificate", 61}, {"SKF_ExportCertificate", 62},
    {"SKF_GenRSAKeyPair", 65},    {"SKF_RSASignData", 67},       {"SKF_GenECCKeyPair", 72},
    {"SKF_ExportPublicKey", 84},  {"SKF_SetSymmKey", 86},        {"SKF_EncryptInit", 87},
    {"SKF_Encrypt", 88},          {"SKF_EncryptUpdate", 89},     {"SKF_EncryptFinal", 90},
    {"SKF_DecryptInit", 91},      {"SKF_Decrypt", 92},           {"SKF_DecryptUpdate", 93},
    {"SKF_DecryptFinal", 94},     {"SKF_DigestInit", 95},        {"SKF_Digest", 96},
    {"SKF_DigestUpdate", 97},     {"SKF_DigestFinal", 98},       {"SKF_GetContainerType", 107},
};

// The functions the module can do without, and what it loses without each.
// Every other function is required.
struct OPTIONAL_FUNCTION {
    const char *name;
    const char *cost;
};
constexpr OPTIONAL_FUNCTION kOptionalFunctions[] = {
    {"SKF_GenRandom", "no random numbers"},
    {"SKF_UnblockPIN", "no C_InitPIN"},
    {"SKF_GetPINInfo", "no PIN status flags"},
    {"SKF_ClearSecureState", "a logout leaves the PIN verified on the device"},
    {"SKF_ECCSignData", "no SM2 signing mechanisms"},
    {"SKF_CloseHandle", "nothing: key and hash handles close with their device connection"},
};

// What is lost without the function; null for a required one.
const char *CostOf(const char *name) {
    for (const OPTIONAL_FUNCTION &entry : kOptionalFunctions)
        if (strcmp(entry.name, name) == 0) return entry.cost;
    return nullptr;
}

// The report rows, one per device function in SKF_FUNCTION_LIST order.
#define DEVICE_FUNCTION_REPORT(name, params) \
    {#name, CostOf(#name) == nullptr, device::FunctionFound::kMissing, CostOf(#name), 0},
device::FunctionReport functionReports[] = {SKF_FUNCTION_LIST(DEVICE_FUNCTION_REPORT)};
#undef DEVICE_FUNCTION_REPORT
constexpr size_t kFunctionCount = sizeof functionReports / sizeof functionReports[0];

unsigned OrdinalOf(const char *name) {
    for (const DEVICE_ORDINAL &entry : kDeviceOrdinals)
        if (strcmp(entry.name, name) == 0) return entry.ordinal;
    return 0;
}

// Appends a name to a comma-separated list in `text`; once a name no longer
// fits whole (with room left for the mark), the list ends with " ...".
void AppendName(char *text, size_t size, const char *name) {
    constexpr char kMore[] = " ...";
    size_t used = strlen(text);
    if (used >= sizeof kMore - 1 && strcmp(text + used - (sizeof kMore - 1), kMore) == 0) return;
    size_t needed = (used == 0 ? 0 : 2) + strlen(name);
    if (used + needed + sizeof kMore <= size)
        snprintf(text + used, size - used, "%s%s", used == 0 ? "" : ", ", name);
    else if (used + sizeof kMore <= size)
        snprintf(text + used, size - used, "%s", kMore);
}

// The function's address: by its ordinal where it has one and the library
// exports it so, else by name (noted in `byName`, when it had an ordinal);
// `*found` says which.
void *Resolve(PLATFORM_LIBRARY library, const char *name, char *byName, size_t byNameSize,
              device::FunctionFound *found) {
    unsigned ordinal = OrdinalOf(name);
    bool byOrdinal = ordinal != 0 && PlatformHasOrdinals();
    void *address = byOrdinal ? PlatformFindOrdinal(library, ordinal) : nullptr;
    *found = device::FunctionFound::kByOrdinal;
    if (address != nullptr) return address;
    address = PlatformFindSymbol(library, name);
    *found = address != nullptr ? device::FunctionFound::kByName : device::FunctionFound::kMissing;
    if (address != nullptr && byOrdinal) AppendName(byName, byNameSize, name);
    return address;
}

// The optional functions the library lacks, each with its cost, into
// `missing`; the first required one it lacks, or null.
const char *NoteMissing(char *missing, size_t missingSize) {
    const char *required = nullptr;
    for (const device::FunctionReport &report : functionReports) {
        if (report.found != device::FunctionFound::kMissing) continue;
        if (report.required) {
            if (required == nullptr) required = report.name;
            continue;
        }
        char entry[160];
        snprintf(entry, sizeof entry, "%s (%s)", report.name, report.cost);
        AppendName(missing, missingSize, entry);
    }
    return required;
}

// The note of a successful load: the functions found by name, then the
// optional functions missing; empty when there is neither.
void WriteLoadNote(char *reason, size_t reasonSize, const char *byName, const char *missing) {
    reason[0] = '\0';
    if (byName[0] != '\0')
        snprintf(reason, reasonSize, "device functions found by name, not by ordinal: %s", byName);
    if (missing[0] == '\0') return;
    size_t used = strlen(reason);
    snprintf(reason + used, reasonSize - used, "%sdevice functions missing: %s", used == 0 ? "" : "; ",
             missing);
}

}  // namespace

CK_RV LoadDeviceLibrary(const char *path, char *reason, size_t reasonSize) {
    UnloadDeviceLibrary();
    char loaderReason[256];
    PLATFORM_LIBRARY library = PlatformLoadLibrary(path, loaderReason, sizeof loaderReason);
    for (device::FunctionReport &report : functionReports) {
        report.found = device::FunctionFound::kMissing;
        report.ordinal = OrdinalOf(report.name);
    }
    if (library == nullptr) {
        snprintf(reason, reasonSize, "device library %s cannot be loaded: %s", path, loaderReason);
        return CKR_GENERAL_ERROR;
    }
    DEVICE_FUNCTIONS resolved = {};
    char byName[512] = "";
    size_t row = 0;
#define DEVICE_FUNCTION_RESOLVE(name, params)                                         \
    resolved.name = reinterpret_cast<decltype(&::name)>(                              \
        Resolve(library, #name, byName, sizeof byName, &functionReports[row].found)); \
    row++;
    SKF_FUNCTION_LIST(DEVICE_FUNCTION_RESOLVE)
#undef DEVICE_FUNCTION_RESOLVE
    char missing[512] = "";
    const char *required = NoteMissing(missing, sizeof missing);
    if (required != nullptr) {
        PlatformUnloadLibrary(library);
        snprintf(reason, reasonSize, "device library %s lacks the function %s", path, required);
        return CKR_GENERAL_ERROR;
    }
    deviceFunctions = resolved;
    deviceLibrary = library;
    WriteLoadNote(reason, reasonSize, byName, missing);
    return CKR_OK;
}

void UnloadDeviceLibrary() {
    // Emptied before the unload, so the table keeps no pointer into unmapped code.
    deviceFunctions = DEVICE_FUNCTIONS{};
    PlatformUnloadLibrary(deviceLibrary);
    deviceLibrary = nullptr;
}

void ForgetDeviceLibrary() {
    deviceFunctions = DEVICE_FUNCTIONS{};
    deviceLibrary = nullptr;
}

const DEVICE_FUNCTIONS &DeviceFunctions() {
    return deviceFunctions;
}

const device::FunctionReport *device::FunctionReports(size_t *count) {
    *count = kFunctionCount;
    return functionReports;
}
