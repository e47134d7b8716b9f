#include "device/device_library.h"

#include <stdio.h>
#include <string.h>

#include "base/platform.h"

namespace {
DEVICE_FUNCTIONS deviceFunctions;
#define DEVICE_FUNCTION_ROW(name, params) {#name, 0, DEVICE_FUNCTION_NOT_FOUND},
DEVICE_FUNCTION_LOOKUP lookups[] = {SKF_FUNCTION_LIST(DEVICE_FUNCTION_ROW)};
#undef DEVICE_FUNCTION_ROW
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

// The row of a function in `lookups`.
DEVICE_FUNCTION_LOOKUP &LookupOf(const char *name) {
    for (DEVICE_FUNCTION_LOOKUP &row : lookups)
        if (strcmp(row.name, name) == 0) return row;
    return lookups[0];  // never reached: every function has its row
}

// The function's address: by its ordinal where it has one and the library
// exports it so, else by name (noted in `byName`, when it had an ordinal);
// how it was found goes into its row of `lookups`.
void *Resolve(PLATFORM_LIBRARY library, const char *name, char *byName, size_t byNameSize) {
    DEVICE_FUNCTION_LOOKUP &row = LookupOf(name);
    row.ordinal = OrdinalOf(name);
    bool byOrdinal = row.ordinal != 0 && PlatformHasOrdinals();
    void *address = byOrdinal ? PlatformFindOrdinal(library, row.ordinal) : nullptr;
    row.found = DEVICE_FUNCTION_BY_ORDINAL;
    if (address != nullptr) return address;
    address = PlatformFindSymbol(library, name);
    row.found = address != nullptr ? DEVICE_FUNCTION_BY_NAME : DEVICE_FUNCTION_NOT_FOUND;
    if (address != nullptr && byOrdinal) AppendName(byName, byNameSize, name);
    return address;
}

}  // namespace

CK_RV LoadDeviceLibrary(const char *path, char *reason, size_t reasonSize) {
    UnloadDeviceLibrary();
    for (DEVICE_FUNCTION_LOOKUP &row : lookups) {
        row.ordinal = OrdinalOf(row.name);
        row.found = DEVICE_FUNCTION_NOT_FOUND;
    }
    char loaderReason[256];
    PLATFORM_LIBRARY library = PlatformLoadLibrary(path, loaderReason, sizeof loaderReason);
    if (library == nullptr) {
        snprintf(reason, reasonSize, "device library %s cannot be loaded: %s", path, loaderReason);
        return CKR_GENERAL_ERROR;
    }
    DEVICE_FUNCTIONS resolved = {};
    const char *missing = nullptr;
    char byName[512] = "";
#define DEVICE_FUNCTION_RESOLVE(name, params)                                                            \
    resolved.name = reinterpret_cast<decltype(&::name)>(Resolve(library, #name, byName, sizeof byName)); \
    if (resolved.name == nullptr && missing == nullptr) missing = #name;
    SKF_FUNCTION_LIST(DEVICE_FUNCTION_RESOLVE)
#undef DEVICE_FUNCTION_RESOLVE
    if (missing != nullptr) {
        PlatformUnloadLibrary(library);
        snprintf(reason, reasonSize, "device library %s lacks the function %s", path, missing);
        return CKR_GENERAL_ERROR;
    }
    deviceFunctions = resolved;
    deviceLibrary = library;
    if (byName[0] != '\0')
        snprintf(reason, reasonSize, "device functions found by name, not by ordinal: %s", byName);
    return CKR_OK;
}

void UnloadDeviceLibrary() {
    deviceFunctions = DEVICE_FUNCTIONS{};
    PlatformUnloadLibrary(deviceLibrary);
    deviceLibrary = nullptr;
}

void ForgetDeviceLibrary() {
    deviceFunctions = DEVICE_FUNCTIONS{};
    deviceLibrary = nullptr;
}

const DEVICE_FUNCTION_LOOKUP *DeviceFunctionLookups(size_t *count) {
    *count = sizeof lookups / sizeof lookups[0];
    return lookups;
}

const DEVICE_FUNCTIONS &DeviceFunctions() {
    return deviceFunctions;
}
