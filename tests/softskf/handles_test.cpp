// Every function that takes a handle refuses unknown, stale and wrong-kind
// handles with an error code, and the handles of an unplugged device with
// SAR_DEVICE_REMOVED.
#include <functional>

#include "tests/softskf/test_support.h"

namespace softskf_test {
namespace {

// Feeds every handle-taking SKF function handles it must refuse and checks the returned code and
// the count of open handles. AllHandleCalls builds a table of named lambdas that share static
// argument buffers, so a test supplies just the handle. One test runs the table over dead or
// made-up handles. The other opens one live handle of each kind, skips the functions listed as
// accepting that kind and expects the rest to refuse it, then unplugs the device with those
// handles still open. The device is created first and the handles opened next, because an
// application, key or hash handle comes from a device and a container handle from an application.
char *Text(const char *text) {
    // The SKF functions take char * even for names and PINs they only read, so the const is cast
    // away here. The result may point at a string literal, which must not be written to; output
    // goes to the static buffers instead.
    return const_cast<char *>(text);
}

// Pairs a function with its name because the name does two jobs: it labels a failed expectation,
// and the wrong-kind test looks it up in its accepting lists.
struct HandleCall {
    const char *name;
    std::function<ULONG(HANDLE)> call;
};

// One call per handle-taking function, with otherwise valid arguments.
std::vector<HandleCall> AllHandleCalls() {
    // Static because the lambdas run after this function has returned, and static locals can be
    // used without being captured. All calls share these variables, so what one call writes is
    // still there for the next, and the table is not fit for use from several threads.
    static BYTE buffer[512];
    static ULONG length;
    static FILEATTRIBUTE info;
    static RSAPUBLICKEYBLOB rsa;
    static ECCPUBLICKEYBLOB ecc;
    static ECCSIGNATUREBLOB signature;
    static DEVINFO devInfo;
    static ULONG a, b;
    static BOOL flag;
    static HANDLE out;
    // An automatic variable, unlike the ones above, so the lambdas that need it capture a copy by
    // value; a reference would dangle once the table is returned.
    BLOCKCIPHERPARAM param = {};
    param.IVLen = 16;
    // Restores the length to 512 before each call that takes a buffer size by pointer. The
    // functions may write the size back through that pointer, so without the reset an earlier call
    // could leave a smaller capacity behind. The lambda captures nothing and is itself copied into
    // the table's lambdas.
    auto len = [] {
        length = sizeof buffer;
        return &length;
    };
    // A new handle-taking function needs an entry here, a new total in the size check of the first
    // test, and its name in the accepting list of each kind that suits it.
    return {
        {"SKF_DisConnectDev", [](HANDLE h) { return SKF_DisConnectDev(h); }},
        {"SKF_GetDevInfo", [](HANDLE h) { return SKF_GetDevInfo(h, &devInfo); }},
        {"SKF_DevAuth", [](HANDLE h) { return SKF_DevAuth(h, buffer, 8); }},
        {"SKF_GenRandom", [](HANDLE h) { return SKF_GenRandom(h, buffer, 8); }},
        {"SKF_ChangePIN", [](HANDLE h) { return SKF_ChangePIN(h, USER_TYPE, Text("1"), Text("2"), &a); }},
        {"SKF_VerifyPIN", [](HANDLE h) { return SKF_VerifyPIN(h, USER_TYPE, Text("1"), &a); }},
        {"SKF_UnblockPIN", [](HANDLE h) { return SKF_UnblockPIN(h, Text("1"), Text("2"), &a); }},
        {"SKF_GetPINInfo", [](HANDLE h) { return SKF_GetPINInfo(h, USER_TYPE, &a, &b, &flag); }},
        {"SKF_ClearSecureState", [](HANDLE h) { return SKF_ClearSecureState(h); }},
        {"SKF_EnumApplication",
         [len](HANDLE h) { return SKF_EnumApplication(h, reinterpret_cast<char *>(buffer), len()); }},
        {"SKF_OpenApplication", [](HANDLE h) { return SKF_OpenApplication(h, Text("softskf"), &out); }},
        {"SKF_CloseApplication", [](HANDLE h) { return SKF_CloseApplication(h); }},
        {"SKF_CreateFile", [](HANDLE h) { return SKF_CreateFile(h, Text("f"), 1, 0xFF, 0xFF); }},
        {"SKF_DeleteFile", [](HANDLE h) { return SKF_DeleteFile(h, Text("f")); }},
        {"SKF_EnumFiles",
         [len](HANDLE h) { return SKF_EnumFiles(h, reinterpret_cast<char *>(buffer), len()); }},
        {"SKF_GetFileInfo", [](HANDLE h) { return SKF_GetFileInfo(h, Text("f"), &info); }},
        {"SKF_ReadFile", [len](HANDLE h) { return SKF_ReadFile(h, Text("f"), 0, 1, buffer, len()); }},
        {"SKF_WriteFile", [](HANDLE h) { return SKF_WriteFile(h, Text("f"), 0, buffer, 1); }},
        {"SKF_EnumContainer",
         [len](HANDLE h) { return SKF_EnumContainer(h, reinterpret_cast<char *>(buffer), len()); }},
        {"SKF_OpenContainer", [](HANDLE h) { return SKF_OpenContainer(h, Text("c1"), &out); }},
        {"SKF_CloseContainer", [](HANDLE h) { return SKF_CloseContainer(h); }},
        {"SKF_GetContainerType", [](HANDLE h) { return SKF_GetContainerType(h, &a); }},
        {"SKF_ImportCertificate", [](HANDLE h) { return SKF_ImportCertificate(h, TRUE, buffer, 4); }},
        {"SKF_ExportCertificate", [len](HANDLE h) { return SKF_ExportCertificate(h, TRUE, buffer, len()); }},
        {"SKF_GenRSAKeyPair", [](HANDLE h) { return SKF_GenRSAKeyPair(h, 1024, &rsa); }},
        {"SKF_RSASignData", [len](HANDLE h) { return SKF_RSASignData(h, buffer, 20, buffer + 20, len()); }},
        {"SKF_GenECCKeyPair", [](HANDLE h) { return SKF_GenECCKeyPair(h, SGD_SM2_1, &ecc); }},
        {"SKF_ECCSignData", [](HANDLE h) { return SKF_ECCSignData(h, buffer, 32, &signature); }},
        {"SKF_ExportPublicKey", [len](HANDLE h) { return SKF_ExportPublicKey(h, TRUE, buffer, len()); }},
        {"SKF_SetSymmKey", [](HANDLE h) { return SKF_SetSymmKey(h, buffer, SGD_SM1_ECB, &out); }},
        {"SKF_EncryptInit", [param](HANDLE h) { return SKF_EncryptInit(h, param); }},
        {"SKF_Encrypt", [len](HANDLE h) { return SKF_Encrypt(h, buffer, 16, buffer + 16, len()); }},
        {"SKF_EncryptUpdate",
         [len](HANDLE h) { return SKF_EncryptUpdate(h, buffer, 16, buffer + 16, len()); }},
        {"SKF_EncryptFinal", [len](HANDLE h) { return SKF_EncryptFinal(h, buffer, len()); }},
        {"SKF_DecryptInit", [param](HANDLE h) { return SKF_DecryptInit(h, param); }},
        {"SKF_Decrypt", [len](HANDLE h) { return SKF_Decrypt(h, buffer, 16, buffer + 16, len()); }},
        {"SKF_DecryptUpdate",
         [len](HANDLE h) { return SKF_DecryptUpdate(h, buffer, 16, buffer + 16, len()); }},
        {"SKF_DecryptFinal", [len](HANDLE h) { return SKF_DecryptFinal(h, buffer, len()); }},
        {"SKF_CloseHandle", [](HANDLE h) { return SKF_CloseHandle(h); }},
        {"SKF_DigestInit", [](HANDLE h) { return SKF_DigestInit(h, SGD_SM3, nullptr, nullptr, 0, &out); }},
        {"SKF_Digest", [len](HANDLE h) { return SKF_Digest(h, buffer, 3, buffer + 3, len()); }},
        {"SKF_DigestUpdate", [](HANDLE h) { return SKF_DigestUpdate(h, buffer, 3); }},
        {"SKF_DigestFinal", [len](HANDLE h) { return SKF_DigestFinal(h, buffer, len()); }},
    };
}

TEST_F(StoreTest, EveryHandleTakingFunctionRefusesBadHandles) {
    InitDevice("DEV1");
    // Opened and then closed through the library, so the stale values were once real handles. The
    // application handle is not closed by itself: disconnecting its device must end it as well,
    // which the zero count at the end of the test confirms.
    DEVHANDLE stale = Connect("DEV1");
    HAPPLICATION staleApp = OpenFirstApplication(stale);
    ASSERT_EQ(SKF_DisConnectDev(stale), SAR_OK);
    int local = 0;
    // Covers null, a readable address that is no handle, an invented number, and two handles that
    // were valid until the disconnect. Refusing them has to work by looking the value up, since
    // reading through the invented number could crash.
    const HANDLE bad[] = {nullptr, &local, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5f0001)), stale,
                          staleApp};
    std::vector<HandleCall> calls = AllHandleCalls();
    // Guards the table itself: a function left out would otherwise go untested without notice.
    // With 43 entries and 5 bad handles the loop makes 215 calls.
    EXPECT_EQ(calls.size(), 43u) << "every function but SKF_EnumDev and SKF_ConnectDev";
    for (const HandleCall &c : calls) {
        for (HANDLE handle : bad) EXPECT_EQ(c.call(handle), SAR_INVALIDHANDLEERR) << c.name;
    }
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_ALL), 0u) << "a refused call opened a handle";
}

// Each function with a handle of every other kind: refused, nothing opened.
TEST_F(StoreTest, HandlesOfTheWrongKindAreRefused) {
    InitDevice("DEV1");
    // The container has to exist in the store before SKF_OpenContainer can give a handle to it.
    ASSERT_EQ(Cli({"container", "DEV1", "c1"}).status, 0);
    DEVHANDLE device = Connect("DEV1");
    HAPPLICATION app = OpenFirstApplication(device);
    HCONTAINER container = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app, Text("c1"), &container), SAR_OK);
    BYTE key[16] = {0};
    HANDLE symmetric = nullptr, hash = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(device, key, SGD_SM1_ECB, &symmetric), SAR_OK);
    // A plain SM3 hash needs no public key or signer ID, hence the two nulls and the zero length.
    ASSERT_EQ(SKF_DigestInit(device, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    // Names are matched by text against the table. A misspelt or forgotten name makes the loop
    // call that function with a handle it accepts, which fails the expectation and, for a closing
    // function, also destroys the handle for the calls that follow. The lists hold 8, 14, 9, 9 and
    // 4 names; SKF_CloseHandle stands in two of them, as it closes keys and hashes alike, so the
    // 44 names cover 43 functions.
    struct Kind {
        const char *name;
        HANDLE handle;
        std::vector<std::string> accepting;  // functions for which this kind is right
    } kinds[] = {
        {"device",
         device,
         {"SKF_DisConnectDev", "SKF_GetDevInfo", "SKF_DevAuth", "SKF_GenRandom", "SKF_EnumApplication",
          "SKF_OpenApplication", "SKF_SetSymmKey", "SKF_DigestInit"}},
        {"application",
         app,
         {"SKF_ChangePIN", "SKF_VerifyPIN", "SKF_UnblockPIN", "SKF_GetPINInfo", "SKF_ClearSecureState",
          "SKF_CloseApplication", "SKF_CreateFile", "SKF_DeleteFile", "SKF_EnumFiles", "SKF_GetFileInfo",
          "SKF_ReadFile", "SKF_WriteFile", "SKF_EnumContainer", "SKF_OpenContainer"}},
        {"container",
         container,
         {"SKF_CloseContainer", "SKF_GetContainerType", "SKF_ImportCertificate", "SKF_ExportCertificate",
          "SKF_GenRSAKeyPair", "SKF_RSASignData", "SKF_GenECCKeyPair", "SKF_ECCSignData",
          "SKF_ExportPublicKey"}},
        {"key",
         symmetric,
         {"SKF_EncryptInit", "SKF_Encrypt", "SKF_EncryptUpdate", "SKF_EncryptFinal", "SKF_DecryptInit",
          "SKF_Decrypt", "SKF_DecryptUpdate", "SKF_DecryptFinal", "SKF_CloseHandle"}},
        {"hash", hash, {"SKF_Digest", "SKF_DigestUpdate", "SKF_DigestFinal", "SKF_CloseHandle"}},
    };
    // Taken after the five handles are open. Comparing with it after the loop catches a refused
    // call that opened a handle as well as one that closed the handle it was given.
    ULONG open = softskf_test_open_handles(SOFTSKF_HANDLE_ALL);
    for (const Kind &kind : kinds) {
        for (const HandleCall &c : AllHandleCalls()) {
            // Accepted functions are skipped rather than called, because some of them would close
            // the handle or change its state. That leaves 215 - 44 = 171 calls that must be
            // refused.
            bool accepted = false;
            for (const std::string &name : kind.accepting) accepted = accepted || name == c.name;
            if (!accepted) {
                EXPECT_EQ(c.call(kind.handle), SAR_INVALIDHANDLEERR) << c.name << " with a " << kind.name;
            }
        }
    }
    EXPECT_EQ(softskf_test_open_handles(SOFTSKF_HANDLE_ALL), open);
    // An unplugged device: every call on its live handles reports the removal.
    ASSERT_EQ(softskf_test_set_present("DEV1", FALSE), SAR_OK);
    DEVINFO info;
    ULONG type = 0;
    BYTE data[16] = {0}, out[16];
    ULONG length = sizeof out;
    // One call for each of four kinds: device, application, container and hash. The handles are
    // still known to the library, so the answer is the removal and not SAR_INVALIDHANDLEERR.
    EXPECT_EQ(SKF_GetDevInfo(device, &info), SAR_DEVICE_REMOVED);
    // The right PIN is given, so a wrong PIN cannot be the reason for the refusal.
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Text(kUserPin), &length), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_GetContainerType(container, &type), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_Digest(hash, data, 1, out, &length), SAR_DEVICE_REMOVED);
    // Disconnecting is the exception to the removal error; otherwise a program could not release
    // its handles once the device was gone.
    EXPECT_EQ(SKF_DisConnectDev(device), SAR_OK) << "closing works after an unplug";
    ASSERT_EQ(softskf_test_set_present("DEV1", TRUE), SAR_OK);
}

}  // namespace
}  // namespace softskf_test
