// What only the Windows DLLs have: the Cryptoki layout of Windows (32-bit
// CK_ULONG on both architectures, structures packed to one byte), the 68
// exports the function table points at, and the device library's functions
// found by ordinal, or by name with a note in the trace.
#include <stddef.h>

#include <iterator>
#include <string>

#include "module_fixture.h"
#include "tests/common/cryptoki_function_names.h"
#include "tests/common/test_platform.h"

namespace {

// The Cryptoki layout Windows applications are built with: CK_ULONG is
// unsigned long, 32 bits on 32- and 64-bit Windows alike; only the
// pointers of CK_ATTRIBUTE and CK_MECHANISM grow under Win64.
TEST(WindowsLayoutTest, CryptokiTypesHaveTheWindowsSizes) {
#if defined(_WIN64)
    constexpr size_t kPointer = 8, kAttribute = 16, kMechanism = 16;
#else
    constexpr size_t kPointer = 4, kAttribute = 12, kMechanism = 12;
#endif
    EXPECT_EQ(sizeof(CK_ULONG), 4u);
    EXPECT_EQ(sizeof(CK_OBJECT_HANDLE), 4u);
    EXPECT_EQ(sizeof(CK_SESSION_HANDLE), 4u);
    EXPECT_EQ(sizeof(void *), kPointer);
    EXPECT_EQ(sizeof(CK_ATTRIBUTE), kAttribute);
    EXPECT_EQ(sizeof(CK_MECHANISM), kMechanism);
    EXPECT_EQ(sizeof(CK_INFO), 72u);
    EXPECT_EQ(sizeof(CK_TOKEN_INFO), 160u);
    EXPECT_EQ(sizeof(CK_SLOT_INFO), 104u);
    EXPECT_EQ(sizeof(CK_SESSION_INFO), 16u);
    EXPECT_EQ(sizeof(CK_MECHANISM_INFO), 12u);
    // Packed: no padding after the 32-byte manufacturer before the flags,
    // nor after a 32-bit type before a 64-bit pointer.
    EXPECT_EQ(offsetof(CK_INFO, flags), 34u);
    EXPECT_EQ(offsetof(CK_TOKEN_INFO, flags), 96u);
    EXPECT_EQ(offsetof(CK_ATTRIBUTE, pValue), 4u);
    EXPECT_EQ(offsetof(CK_ATTRIBUTE, ulValueLen), 4u + kPointer);
    EXPECT_EQ(offsetof(CK_MECHANISM, ulParameterLen), 4u + kPointer);
}

using WindowsModuleTest = ModuleTest;

// The module fills the packed structures as the application reads them.
TEST_F(WindowsModuleTest, InformationReachesThePackedStructures) {
    MakeDevice("DEV1", "Windows token", "WIN0000000000001");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    CK_INFO info = {};
    ASSERT_CKR(CKR_OK, p11->C_GetInfo(&info));
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 20);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.libraryVersion.major, QZ_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(info.libraryVersion.minor, QZ_PROJECT_VERSION_MINOR);
    CK_TOKEN_INFO token = {};
    ASSERT_CKR(CKR_OK, p11->C_GetTokenInfo(1, &token));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(token.label), 13), "Windows token");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(token.serialNumber), 16), "WIN0000000000001");
    EXPECT_NE(token.flags & CKF_TOKEN_INITIALIZED, 0u);
    EXPECT_GE(token.ulMaxPinLen, token.ulMinPinLen);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK,
               p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    CK_SESSION_INFO sessionInfo = {};
    ASSERT_CKR(CKR_OK, p11->C_GetSessionInfo(session, &sessionInfo));
    EXPECT_EQ(sessionInfo.slotID, 1u);
    EXPECT_EQ(sessionInfo.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    EXPECT_EQ(sessionInfo.flags, static_cast<CK_FLAGS>(CKF_SERIAL_SESSION | CKF_RW_SESSION));
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));
}

// Each of the function table's 68 pointers is the function the DLL exports
// under that name, and the DLL exports them undecorated.
TEST_F(WindowsModuleTest, FunctionTableHoldsTheDllsExports) {
    std::string error;
    void *dll = test_helpers::OpenLibrary(QZ_MODULE_PATH, &error);
    ASSERT_NE(dll, nullptr) << error;
    // The table's members after the version, in the order of the names.
    const auto *table =
        reinterpret_cast<void *const *>(reinterpret_cast<const char *>(p11) + sizeof(CK_VERSION));
    for (size_t i = 0; i < std::size(test_helpers::kCryptokiFunctionNames); i++) {
        const char *name = test_helpers::kCryptokiFunctionNames[i];
        EXPECT_EQ(table[i], test_helpers::FindSymbol(dll, name)) << name;
    }
    EXPECT_EQ(test_helpers::FindSymbol(dll, "_C_Initialize"), nullptr);
    EXPECT_EQ(test_helpers::FindSymbol(dll, "GetFunctionList"), nullptr);
    test_helpers::CloseLibrary(dll);
}

// The software device exports each function with an ordinal under that
// ordinal; the module finds them so and says nothing about it.
TEST_F(WindowsModuleTest, DeviceFunctionsAreFoundByTheirOrdinals) {
    std::string error;
    void *device = test_helpers::OpenLibrary(QZ_SOFTSKF_LIBRARY, &error);
    ASSERT_NE(device, nullptr) << error;
    const struct {
        const char *name;
        unsigned ordinal;
    } ordinals[] = {{"SKF_EnumDev", 28},     {"SKF_ConnectDev", 29},       {"SKF_GetDevInfo", 33},
                    {"SKF_DevAuth", 38},     {"SKF_VerifyPIN", 41},        {"SKF_OpenApplication", 47},
                    {"SKF_ReadFile", 53},    {"SKF_WriteFile", 54},        {"SKF_EnumContainer", 59},
                    {"SKF_RSASignData", 67}, {"SKF_ExportPublicKey", 84},  {"SKF_DecryptFinal", 94},
                    {"SKF_DigestFinal", 98}, {"SKF_GetContainerType", 107}};
    for (const auto &entry : ordinals) {
        void *byOrdinal = test_helpers::FindOrdinal(device, entry.ordinal);
        EXPECT_NE(byOrdinal, nullptr) << entry.name;
        EXPECT_EQ(byOrdinal, test_helpers::FindSymbol(device, entry.name)) << entry.name;
    }
    test_helpers::CloseLibrary(device);

    MakeDevice("DEV1");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_NE(Trace().find("C_Initialize() end.[OK]\n"), std::string::npos) << Trace();
    CK_ULONG count = 0;
    ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(count, 1u);
}

// A device library that exports its functions by name only (here one whose
// exports forward to the software device under other ordinals): the module
// finds every function by name, works, and its trace says so.
TEST_F(WindowsModuleTest, DeviceFunctionsWithoutTheirOrdinalsAreFoundByName) {
    WriteConfig(std::string("skf_library = ") + QZ_SOFTSKF_BY_NAME_LIBRARY + "\n");
    MakeDevice("DEV1");
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    std::string trace = Trace();
    EXPECT_NE(trace.find("C_Initialize() end.[OK]: device functions found by name, not by ordinal: "
                         "SKF_EnumDev, SKF_ConnectDev, SKF_DisConnectDev, SKF_GetDevInfo, SKF_DevAuth, "),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("SKF_GetContainerType"), std::string::npos) << trace;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    ASSERT_CKR(CKR_OK, p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    std::string pin = kUserPin;
    EXPECT_CKR(CKR_OK,
               p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size()));
    EXPECT_CKR(CKR_OK, p11->C_CloseSession(session));
}

// The trace's time stamps are ctime's: "Www Mmm dd hh:mm:ss yyyy".
TEST_F(WindowsModuleTest, TraceEntriesCarryCtimeStamps) {
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    std::string trace = test_helpers::ReadTextFile(tracePath);
    ASSERT_GE(trace.size(), 27u);
    EXPECT_EQ(trace.compare(0, 2, "* "), 0) << trace;
    EXPECT_EQ(trace[26], '\n') << trace;
    EXPECT_EQ(trace[5], ' ');
    EXPECT_EQ(trace[9], ' ');
    EXPECT_EQ(trace[15], ':');
    EXPECT_EQ(trace[18], ':');
    EXPECT_EQ(Trace().rfind("* TIME\nC_Initialize() begin.\n", 0), 0u) << Trace();
}

}  // namespace
