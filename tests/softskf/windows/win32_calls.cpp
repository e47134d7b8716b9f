#include "tests/softskf/windows/win32_calls.h"

#include <process.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

namespace skf_app_test {

void *LoadLibraryFile(const std::string &path, unsigned long *error) {
    HMODULE library = LoadLibraryA(path.c_str());
    *error = library == nullptr ? GetLastError() : 0;
    return reinterpret_cast<void *>(library);
}

void FreeLibraryFile(void *library) {
    if (library != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

bool IsLoaded(const char *fileName) {
    return GetModuleHandleA(fileName) != nullptr;
}

void *ExportByOrdinal(void *library, unsigned ordinal) {
    // MAKEINTRESOURCE: an ordinal passed where the name would be.
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(library),
                                     reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal & 0xFFFF)));
    return reinterpret_cast<void *>(address);
}

void *ExportByName(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

namespace {

std::string TestsTempFolder() {
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0 || length >= sizeof temp) return std::string();
    return std::string(temp) + "softskf_windows_tests";
}

}  // namespace

std::string MakeTempDirectory() {
    std::string folder = TestsTempFolder();
    if (folder.empty()) return std::string();
    CreateDirectoryA(folder.c_str(), nullptr);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string dir =
            folder + "\\" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(attempt);
        if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
}

void RemoveEarlierRunsDirectories() {
    std::string folder = TestsTempFolder();
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool IsReparsePoint(const std::string &path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void RemoveStoreDirectory(const std::string &dir, const std::string &store) {
    for (const char *suffix : {"", "-wal", "-shm", "-journal", ".changes"})
        DeleteFileA((store + suffix).c_str());
    RemoveDirectoryA(dir.c_str());
}

bool SetEnvironment(const char *name, const char *value) {
    return SetEnvironmentVariableA(name, value) != 0;
}

bool MakeFileSymbolicLink(const std::string &link, const std::string &target, unsigned long *error) {
    // Unprivileged creation where developer mode allows it.
    constexpr DWORD kAllowUnprivileged = 0x2;
    bool made = CreateSymbolicLinkA(link.c_str(), target.c_str(), kAllowUnprivileged) != 0 ||
                CreateSymbolicLinkA(link.c_str(), target.c_str(), 0) != 0;
    *error = made ? 0 : GetLastError();
    return made;
}

std::string ThisProgramPath() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return std::string();
    return std::string(path, length);
}

int RunProgram(const std::string &program, const std::vector<std::string> &args) {
    // _spawnv joins the arguments with spaces: each is quoted.
    std::vector<std::string> quoted;
    quoted.reserve(args.size() + 1);
    quoted.push_back("\"" + program + "\"");
    for (const std::string &arg : args) quoted.push_back("\"" + arg + "\"");
    std::vector<const char *> argv;
    argv.reserve(quoted.size() + 1);
    for (const std::string &arg : quoted) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return static_cast<int>(_spawnv(_P_WAIT, program.c_str(), argv.data()));
}

}  // namespace skf_app_test
