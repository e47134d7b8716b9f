// Initialisation, finalisation, the function table and the library
// information, through the exported functions.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "module_fixture.h"
#include "tests/common/cryptoki_function_names.h"

namespace {

// Fails whenever it is called. The case with all four callbacks still expects CKR_OK, so
// initialisation must not depend on this callback succeeding.
CK_RV FakeCreateMutex(CK_VOID_PTR_PTR) {
    return CKR_GENERAL_ERROR;
}
CK_RV FakeMutexCall(CK_VOID_PTR) {
    return CKR_GENERAL_ERROR;
}

// The fixture hands over the function table with the library not yet initialised, so each test
// decides for itself when C_Initialize runs.
class LifecycleTest : public ModuleTest {};

TEST_F(LifecycleTest, FunctionListWorksBeforeInitializeAndRefusesNull) {
    EXPECT_EQ(p11->version.major, 2);
    EXPECT_EQ(p11->version.minor, 20);
    // Taken from the table once and then called on both sides of C_Initialize, because this entry
    // has to answer the same whether or not the library is initialised.
    auto getFunctionList = p11->C_GetFunctionList;
    EXPECT_CKR(CKR_ARGUMENTS_BAD, getFunctionList(nullptr));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, getFunctionList(nullptr));
    CK_FUNCTION_LIST_PTR again = nullptr;
    EXPECT_CKR(CKR_OK, getFunctionList(&again));
    // Compares addresses, not contents: a caller asking again gets the very table the fixture
    // holds, not a copy of it.
    EXPECT_EQ(again, p11);
}

TEST_F(LifecycleTest, InitializeTwiceAndFinalizeTwice) {
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));  // before any initialisation
    EXPECT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_CKR(CKR_CRYPTOKI_ALREADY_INITIALIZED, p11->C_Initialize(nullptr));
    int reserved = 0;
    // A non-null argument is refused even while the library is initialised, and the refusal must
    // not finalise it; the C_GetInfo call that follows proves that.
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_Finalize(&reserved));
    CK_INFO info;
    EXPECT_CKR(CKR_OK, p11->C_GetInfo(&info));  // still initialised
    EXPECT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
}

// Runs C_Initialize once per row with a different mix of callbacks and reserved pointer, checking
// both the return code and the closing trace line. Supplying all four callbacks or none is
// accepted; a partial set is refused, whether one is missing or only one is given.
TEST_F(LifecycleTest, InitializeArgumentChecks) {
    int reserved = 0;
    struct CASE {
        const char *what;
        bool create, destroy, lock, unlock;
        bool setReserved;
        CK_RV expected;
        // Text that must occur somewhere in the trace. It tells apart the two reasons for
        // CKR_ARGUMENTS_BAD, which the return code alone cannot.
        const char *endLine;
    } cases[] = {
        {"pReserved with all four callbacks", true, true, true, true, true, CKR_ARGUMENTS_BAD,
         "C_Initialize() end.[ARGUMENTS BAD]: For this version of Cryptoki, the value of pReserved obtained "
         "must be NULL_PTR.\n"},
        {"only CreateMutex missing", false, true, true, true, false, CKR_ARGUMENTS_BAD,
         "C_Initialize() end.[ARGUMENTS BAD]: some, but not all, of the supplied function pointers are "
         "non-NULL_PTR.\n"},
        {"only UnlockMutex given", false, false, false, true, false, CKR_ARGUMENTS_BAD,
         "C_Initialize() end.[ARGUMENTS BAD]: some, but not all, of the supplied function pointers are "
         "non-NULL_PTR.\n"},
        {"all four callbacks", true, true, true, true, false, CKR_OK, "C_Initialize() end.[OK]\n"},
        {"no callbacks", false, false, false, false, false, CKR_OK, "C_Initialize() end.[OK]\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed for each row, so a callback the row does not set stays null and counts as not
        // supplied.
        CK_C_INITIALIZE_ARGS args = {};
        if (c.create) args.CreateMutex = FakeCreateMutex;
        if (c.destroy) args.DestroyMutex = FakeMutexCall;
        if (c.lock) args.LockMutex = FakeMutexCall;
        if (c.unlock) args.UnlockMutex = FakeMutexCall;
        args.flags = CKF_OS_LOCKING_OK;
        if (c.setReserved) args.pReserved = &reserved;
        // Several rows expect the same closing line, so without this a line left by an earlier row
        // could satisfy the search.
        ClearTrace();
        EXPECT_CKR(c.expected, p11->C_Initialize(&args));
        EXPECT_NE(Trace().find(c.endLine), std::string::npos) << Trace();
        // Does two jobs: it returns the library to the uninitialised state for the next row, and
        // after a refused C_Initialize it proves that nothing was left initialised.
        ASSERT_CKR(c.expected == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_Finalize(nullptr));
    }
    // The argument checks come before the initialisation check.
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    // The library is initialised at this point, so checks made in the other order would answer
    // CKR_CRYPTOKI_ALREADY_INITIALIZED here.
    CK_C_INITIALIZE_ARGS args = {};
    args.pReserved = &reserved;
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_Initialize(&args));
}

TEST_F(LifecycleTest, GetInfoFields) {
    CK_INFO info;
    EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, p11->C_GetInfo(&info));
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    EXPECT_CKR(CKR_ARGUMENTS_BAD, p11->C_GetInfo(nullptr));
    // A non-zero fill exposes any field the library leaves unwritten; flags, for one, must come
    // back as 0.
    memset(&info, 0x55, sizeof info);
    ASSERT_CKR(CKR_OK, p11->C_GetInfo(&info));
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 20);
    // These fields are 32 bytes, padded with blanks and not null-terminated, so the length is
    // passed explicitly: 4 letters and 28 blanks here, 20 characters and 12 blanks for the
    // description.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.manufacturerID), 32), "QZAR" + std::string(28, ' '));
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.libraryDescription), 32),
              "QZAR PKCS#11 Library" + std::string(12, ' '));
    // The project's version from the build (0.1 for 0.1.0), never 0.0.
    EXPECT_EQ(info.libraryVersion.major, QZ_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(info.libraryVersion.minor, QZ_PROJECT_VERSION_MINOR);
    // The two comparisons above would also pass if the build defined both numbers as 0; this one
    // would not.
    EXPECT_FALSE(info.libraryVersion.major == 0 && info.libraryVersion.minor == 0);
}

// Makes the calls while filling an array, then compares the results in one loop. Many arguments
// are null, empty or name objects that do not exist, so the initialisation check has to come
// before any complaint about them.
TEST_F(LifecycleTest, EveryFunctionRefusesBeforeInitialize) {
    // An arbitrary value, as no session has been opened.
    CK_SESSION_HANDLE session = 1;
    CK_ULONG count = 0;
    CK_BYTE buffer[16] = {};
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    CK_OBJECT_HANDLE object = 0;
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_SESSION_INFO sessionInfo;
    CK_MECHANISM_INFO mechanismInfo;
    // Elements of a braced list are evaluated in order, so an index in a failure message counts
    // down this list from zero: call 0 is C_GetSlotList and call 8 is C_OpenSession. A call
    // inserted in the middle shifts the later numbers.
    const CK_RV results[] = {
        p11->C_GetSlotList(CK_FALSE, nullptr, &count),
        p11->C_GetSlotInfo(1, &slotInfo),
        p11->C_GetTokenInfo(1, &tokenInfo),
        p11->C_GetMechanismList(1, nullptr, &count),
        p11->C_GetMechanismInfo(1, CKM_RSA_PKCS, &mechanismInfo),
        p11->C_InitToken(1, nullptr, 0, nullptr),
        p11->C_InitPIN(session, nullptr, 0),
        p11->C_SetPIN(session, nullptr, 0, nullptr, 0),
        p11->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
        p11->C_CloseSession(session),
        p11->C_CloseAllSessions(1),
        p11->C_GetSessionInfo(session, &sessionInfo),
        p11->C_GetOperationState(session, nullptr, &count),
        p11->C_SetOperationState(session, buffer, 0, 0, 0),
        p11->C_Login(session, CKU_USER, buffer, 4),
        p11->C_Logout(session),
        p11->C_CreateObject(session, nullptr, 0, &object),
        p11->C_CopyObject(session, 1, nullptr, 0, &object),
        p11->C_DestroyObject(session, 1),
        p11->C_GetObjectSize(session, 1, &count),
        p11->C_GetAttributeValue(session, 1, nullptr, 0),
        p11->C_SetAttributeValue(session, 1, nullptr, 0),
        p11->C_FindObjectsInit(session, nullptr, 0),
        p11->C_FindObjects(session, &object, 1, &count),
        p11->C_FindObjectsFinal(session),
        p11->C_EncryptInit(session, &mechanism, 1),
        p11->C_Encrypt(session, buffer, 16, buffer, &count),
        p11->C_EncryptUpdate(session, buffer, 16, buffer, &count),
        p11->C_EncryptFinal(session, buffer, &count),
        p11->C_DecryptInit(session, &mechanism, 1),
        p11->C_Decrypt(session, buffer, 16, buffer, &count),
        p11->C_DecryptUpdate(session, buffer, 16, buffer, &count),
        p11->C_DecryptFinal(session, buffer, &count),
        p11->C_DigestInit(session, &mechanism),
        p11->C_Digest(session, buffer, 16, buffer, &count),
        p11->C_DigestUpdate(session, buffer, 16),
        p11->C_DigestKey(session, 1),
        p11->C_DigestFinal(session, buffer, &count),
        p11->C_SignInit(session, &mechanism, 1),
        p11->C_Sign(session, buffer, 16, buffer, &count),
        p11->C_SignUpdate(session, buffer, 16),
        p11->C_SignFinal(session, buffer, &count),
        p11->C_SignRecoverInit(session, &mechanism, 1),
        p11->C_SignRecover(session, buffer, 16, buffer, &count),
        p11->C_VerifyInit(session, &mechanism, 1),
        p11->C_Verify(session, buffer, 16, buffer, 16),
        p11->C_VerifyUpdate(session, buffer, 16),
        p11->C_VerifyFinal(session, buffer, 16),
        p11->C_VerifyRecoverInit(session, &mechanism, 1),
        p11->C_VerifyRecover(session, buffer, 16, buffer, &count),
        p11->C_DigestEncryptUpdate(session, buffer, 16, buffer, &count),
        p11->C_DecryptDigestUpdate(session, buffer, 16, buffer, &count),
        p11->C_SignEncryptUpdate(session, buffer, 16, buffer, &count),
        p11->C_DecryptVerifyUpdate(session, buffer, 16, buffer, &count),
        p11->C_GenerateKey(session, &mechanism, nullptr, 0, &object),
        p11->C_GenerateKeyPair(session, &mechanism, nullptr, 0, nullptr, 0, &object, &object),
        p11->C_WrapKey(session, &mechanism, 1, 2, buffer, &count),
        p11->C_UnwrapKey(session, &mechanism, 1, buffer, 16, nullptr, 0, &object),
        p11->C_DeriveKey(session, &mechanism, 1, nullptr, 0, &object),
        p11->C_SeedRandom(session, buffer, 16),
        p11->C_GenerateRandom(session, buffer, 16),
        p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; i++)
        EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, results[i]) << "call " << i;
    // These two never look at the initialisation.
    EXPECT_CKR(CKR_FUNCTION_NOT_PARALLEL, p11->C_GetFunctionStatus(session));
    EXPECT_CKR(CKR_FUNCTION_NOT_PARALLEL, p11->C_CancelFunction(session));
}

// Every table pointer is the function exported under its name, in the
// order of the version 2.20 table, and nothing else is exported.
TEST_F(LifecycleTest, TableMatchesExportedSymbols) {
    using test_helpers::kCryptokiFunctionNames;
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so the symbols looked up
    // belong to the same instance as the table and no second copy is brought in.
    void *handle = dlopen(QZ_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // Reads the members from C_Initialize onwards as a plain array of pointers, skipping the
    // version in front. Entry i must therefore match name i, which makes the order of the name
    // list significant.
    const CK_VOID_PTR *table = reinterpret_cast<const CK_VOID_PTR *>(&p11->C_Initialize);
    for (size_t i = 0; i < std::size(kCryptokiFunctionNames); i++)
        EXPECT_EQ(table[i], dlsym(handle, kCryptokiFunctionNames[i])) << kCryptokiFunctionNames[i];
    // Gives back just the reference taken by the dlopen above.
    dlclose(handle);

    // Lists the dynamic symbols the module defines, leaving out those it imports. The quotes keep
    // a path containing spaces as one shell word.
    std::string command = std::string("nm -D --defined-only '") + QZ_MODULE_PATH + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> exported;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        char type[8], name[400];
        // The address is skipped and not counted, so a line such as "0000000000001139 T C_Login"
        // gives 2 conversions. The widths leave one byte for the terminator in each buffer.
        if (sscanf(line, "%*s %7s %399s", type, name) == 2) exported.push_back(name);
    }
    // A non-zero status means the command failed, and its list could not be relied on.
    ASSERT_EQ(pclose(pipe), 0);
    std::vector<std::string> expected(std::begin(kCryptokiFunctionNames), std::end(kCryptokiFunctionNames));
    std::sort(expected.begin(), expected.end());
    std::sort(exported.begin(), exported.end());
    // Both lists are sorted because the table's order differs from the order of the listing.
    // Comparing whole vectors catches a missing name as well as an extra one.
    EXPECT_EQ(exported, expected);
}

TEST_F(LifecycleTest, NothingSurvivesFinalize) {
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    MakeDevice("DEV1");
    CK_ULONG count = 0;
    // A null list asks for the count alone; the device made after C_Initialize is already
    // included.
    ASSERT_CKR(CKR_OK, p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(count, 1u);
    ASSERT_CKR(CKR_OK, p11->C_Finalize(nullptr));
    // C_Initialize binds the devices present then: one unplugged meanwhile
    // leaves no binding behind.
    ASSERT_EQ(Softskf({"unplug", "DEV1"}).status, 0);
    ASSERT_CKR(CKR_OK, p11->C_Initialize(nullptr));
    CK_SLOT_INFO info;
    ASSERT_CKR(CKR_OK, p11->C_GetSlotInfo(1, &info));
    // Slot 1 still answers, but the exact comparison leaves no room for CKF_TOKEN_PRESENT, since
    // the device is gone.
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    // Covers handles of every kind, so one opened before C_Finalize and never closed would show
    // here.
    EXPECT_EQ(device.openHandles(SOFTSKF_HANDLE_ALL), 0u);
}

}  // namespace
