/*
 * Setup prepares a software token and its configuration, then loads the device library and the
 * module, leaving the results in one static environment. The fault and presence controls look
 * their functions up in that device library, so they work only after Setup. Input decodes the
 * fuzzer's bytes through one advancing position, which makes the order of reads part of the input
 * format. BufferPool owns the memory handed out for calls and must outlive the pointers taken from
 * it.
 */
#include "fuzz_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

extern char **environ;

namespace fuzz {
namespace {

// A non-null p11 marks the setup as complete; it is filled last.
Environment environment;

// abort skips the atexit handlers, so a failed setup leaves its temporary directory behind.
[[noreturn]] void Fail(const std::string &what) {
    fprintf(stderr, "fuzz setup: %s\n", what.c_str());
    abort();
}

// A nonzero result from remove stops the nftw walk at that entry.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

void RemoveDirectory() {
    // FTW_DEPTH visits a directory after its contents, since remove needs it empty; FTW_PHYS keeps
    // the walk from following symbolic links out of the tree.
    if (!environment.directory.empty())
        nftw(environment.directory.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Runs a program with its output on this process's standard error; true
// when it exits with 0.
bool Run(std::vector<std::string> words) {
    // These pointers borrow the storage of `words`, which must stay unchanged until the spawn.
    // Taking `words` by value gives the writable strings that argv's type asks for.
    std::vector<char *> pointers;
    for (std::string &word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so the first word must be a path to the program.
    int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The spawn result is tested first: after a failure pid may still be 0, and waitpid(0) would
    // wait for any child in the process group. A child killed by a signal counts as failure.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The temporary directory: in memory when /dev/shm is there (the store is
// written at every change of the token), else under TMPDIR or /tmp.
std::string MakeDirectory() {
    std::vector<std::string> bases = {"/dev/shm"};
    const char *tmp = getenv("TMPDIR");
    // A relative or unset TMPDIR falls back to /tmp.
    bases.push_back(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
    for (const std::string &base : bases) {
        std::string pattern = base + "/qz-fuzz.XXXXXX";
        // mkdtemp replaces the X characters in place, so `pattern` then holds the real name.
        if (mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    Fail("cannot make a temporary directory");
}

}  // namespace

const Environment &Setup(TraceMode trace, const std::vector<std::vector<std::string>> &commands) {
    // Later calls return the first environment and ignore their arguments.
    if (environment.p11 != nullptr) return environment;
    environment.directory = MakeDirectory();
    atexit(RemoveDirectory);
    environment.storePath = environment.directory + "/store.db";
    environment.configPath = environment.directory + "/qz-pkcs11.conf";
    environment.tracePath = trace == TraceMode::kFile ? environment.directory + "/qzck.log"
                                                      : environment.directory + "/no-such-directory/qzck.log";
    // To read what the module did with a reproduced input, QZ_FUZZ_TRACE
    // names a trace file of one's own.
    const char *chosenTrace = getenv("QZ_FUZZ_TRACE");
    if (chosenTrace != nullptr && chosenTrace[0] == '/') environment.tracePath = chosenTrace;
    // Both variables are set before the commands run and the libraries load, so child processes
    // inherit them and library initialisation can already see them.
    setenv("QZ_PKCS11_CONF", environment.configPath.c_str(), 1);
    setenv("SOFTSKF_STORE", environment.storePath.c_str(), 1);
    for (const std::vector<std::string> &arguments : commands) {
        std::vector<std::string> words = {QZ_SOFTSKF_COMMAND, "--store", environment.storePath};
        words.insert(words.end(), arguments.begin(), arguments.end());
        if (!Run(words)) Fail("softskf " + arguments.front() + " failed");
    }
    {
        // The inner scope closes the stream, flushing the file before the module is loaded.
        std::ofstream config(environment.configPath, std::ios::trunc);
        config << "skf_library = " << QZ_SOFTSKF_LIBRARY << "\n"
               << "trace_log = " << environment.tracePath << "\n";
        if (!config) Fail("cannot write " + environment.configPath);
    }
    // The configuration names this same path, and dlopen gives one shared copy per file, so
    // controls called through this handle act on the state the module uses.
    environment.softskfLibrary = dlopen(QZ_SOFTSKF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (environment.softskfLibrary == nullptr) Fail(dlerror());
    void *module = dlopen(QZ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) Fail(dlerror());
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    if (getFunctionList == nullptr || getFunctionList(&environment.p11) != CKR_OK ||
        environment.p11 == nullptr)
        Fail("no function list");
    return environment;
}

void *DeviceFunction(const char *name) {
    void *function = dlsym(environment.softskfLibrary, name);
    if (function == nullptr) Fail(std::string("the device library has no ") + name);
    return function;
}

namespace {

// The device functions: every one of interface/skf_api.h.
const char *const kDeviceFunctions[] = {
    "SKF_EnumDev",           "SKF_ConnectDev",        "SKF_DisConnectDev",
    "SKF_GetDevInfo",        "SKF_DevAuth",           "SKF_GenRandom",
    "SKF_ChangePIN",         "SKF_VerifyPIN",         "SKF_UnblockPIN",
    "SKF_GetPINInfo",        "SKF_ClearSecureState",  "SKF_EnumApplication",
    "SKF_OpenApplication",   "SKF_CloseApplication",  "SKF_CreateFile",
    "SKF_DeleteFile",        "SKF_EnumFiles",         "SKF_GetFileInfo",
    "SKF_ReadFile",          "SKF_WriteFile",         "SKF_EnumContainer",
    "SKF_OpenContainer",     "SKF_CloseContainer",    "SKF_GetContainerType",
    "SKF_ImportCertificate", "SKF_ExportCertificate", "SKF_GenRSAKeyPair",
    "SKF_RSASignData",       "SKF_GenECCKeyPair",     "SKF_ExportPublicKey",
    "SKF_SetSymmKey",        "SKF_EncryptInit",       "SKF_Encrypt",
    "SKF_EncryptUpdate",     "SKF_EncryptFinal",      "SKF_DecryptInit",
    "SKF_Decrypt",           "SKF_DecryptUpdate",     "SKF_DecryptFinal",
    "SKF_CloseHandle",       "SKF_DigestInit",        "SKF_Digest",
    "SKF_DigestUpdate",      "SKF_DigestFinal",       "SKF_ECCSignData",
    "SKF_CreateContainer",   "SKF_DeleteContainer",
};
constexpr size_t kDeviceFunctionCount = sizeof kDeviceFunctions / sizeof kDeviceFunctions[0];

const ULONG kFaultCodes[] = {
    SAR_FAIL,    SAR_MEMORYERR,     SAR_BUFFER_TOO_SMALL, SAR_DEVICE_REMOVED,     SAR_FILE_NOT_EXIST,
    SAR_NO_ROOM, SAR_PIN_INCORRECT, SAR_INVALIDHANDLEERR, SAR_USER_NOT_LOGGED_IN, SAR_INDATALENERR};
constexpr size_t kFaultCodeCount = sizeof kFaultCodes / sizeof kFaultCodes[0];

// Indexed like kDeviceFunctions. An entry stays true even after its fault has fired, until
// CancelDeviceFaults clears it.
bool faultsPending[kDeviceFunctionCount];

}  // namespace

void InjectDeviceFault(Input &input) {
    // Each choice is a separate statement because C++ leaves the evaluation order of call
    // arguments unspecified. With 47 functions, byte 50 picks index 3, SKF_GetDevInfo; reordering
    // the table changes what saved inputs mean.
    size_t function = input.Pick(kDeviceFunctionCount);
    ULONG nth = 1 + input.Pick(4);
    ULONG count = 1 + input.Pick(3);
    ULONG code = kFaultCodes[input.Pick(kFaultCodeCount)];
    // The static keeps the lookup to the first call.
    static auto failCalls = reinterpret_cast<void (*)(const char *, ULONG, ULONG, ULONG)>(
        DeviceFunction("softskf_test_fail_calls"));
    failCalls(kDeviceFunctions[function], nth, count, code);
    faultsPending[function] = true;
}

void CancelDeviceFaults() {
    static auto failCalls = reinterpret_cast<void (*)(const char *, ULONG, ULONG, ULONG)>(
        DeviceFunction("softskf_test_fail_calls"));
    for (size_t i = 0; i < kDeviceFunctionCount; i++) {
        if (!faultsPending[i]) continue;
        failCalls(kDeviceFunctions[i], 0, 0, SAR_OK);
        faultsPending[i] = false;
    }
}

void SetDevicePresent(const char *name, bool present) {
    static auto setPresent =
        reinterpret_cast<ULONG (*)(const char *, BOOL)>(DeviceFunction("softskf_test_set_present"));
    setPresent(name, present ? TRUE : FALSE);
}

uint8_t Input::Byte() {
    // The position stops at the end, so at_ never exceeds size_.
    return Empty() ? 0 : data_[at_++];
}

uint64_t Input::Number(size_t width) {
    uint64_t value = 0;
    // Missing bytes count as low-order zeros: width 4 with only 01 02 left gives 0x01020000.
    for (size_t i = 0; i < width && i < 8; i++) value = value << 8 | Byte();
    return value;
}

std::vector<uint8_t> Input::Bytes(size_t length) {
    // Clamping keeps the range inside the data, even for a huge length.
    size_t taken = length < Remaining() ? length : Remaining();
    std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + taken);
    at_ += taken;
    return bytes;
}

CK_ULONG Input::Length() {
    static const CK_ULONG kLengths[] = {
        0,          1,           2,           4,         7,        8,    16,         20,
        32,         64,          128,         255,       256,      4096, 0x7FFFFFFF, 0x80000000,
        0xFFFFFFFF, 0x100000000, 0x100000004, ~0UL >> 1, ~0UL - 1, ~0UL, ~0UL - 7,   ~0UL - 4095,
    };
    constexpr size_t kCount = sizeof kLengths / sizeof kLengths[0];
    // Two choices follow the 24 table entries: byte 24 reads a 2-byte number and byte 25 an 8-byte
    // one, while byte 30 wraps to index 4, giving 7. Values near ~0UL probe overflow: adding 8 to
    // ~0UL - 7 wraps to 0.
    size_t choice = Pick(kCount + 2);
    if (choice < kCount) return kLengths[choice];
    return choice == kCount ? static_cast<CK_ULONG>(Number(2)) : static_cast<CK_ULONG>(Number(8));
}

uint8_t *BufferPool::Make(size_t size) {
    // make_unique zeroes the block. Growth of the vector moves only the owning pointers, so
    // addresses returned earlier stay valid. Size 0 still gives a non-null pointer, with no byte
    // that may be accessed.
    blocks_.push_back(std::make_unique<uint8_t[]>(size));
    return blocks_.back().get();
}

uint8_t *BufferPool::Copy(const std::vector<uint8_t> &bytes) {
    uint8_t *block = Make(bytes.size());
    // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
    if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());
    return block;
}

}  // namespace fuzz
