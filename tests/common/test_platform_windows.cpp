// The tests' operating-system calls in the 32-bit Windows build.
#if defined(_WIN32)

#include <windows.h>
// The tests' own RemoveDirectory, not the Windows macro of that name.
#undef RemoveDirectory

#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/common/test_helpers.h"
#include "tests/common/test_platform.h"

namespace test_helpers {

namespace {

// One argument quoted for CommandLineToArgvW's rules, which the C run-time
// of the started program follows.
std::string Quoted(const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

// A temporary file that the started program writes one of its outputs to.
HANDLE OutputFile(const std::string &path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string TempFolder() {
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    return length == 0 || length > MAX_PATH ? std::string(".\\") : std::string(folder, length);
}

}  // namespace

std::string MakeTempDirectory(const std::string &prefix) {
    std::string folder = TempFolder();
    for (unsigned attempt = 0; attempt < 1000; attempt++) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, "-%08lx%03u",
                 static_cast<unsigned long>(GetTickCount() ^ GetCurrentProcessId()), attempt);
        std::string path = folder + prefix + suffix;
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
}

namespace {

// Runs the program once; `*started` says whether it was started at all.
CommandResult RunProgramOnce(const std::vector<std::string> &argv, bool *started) {
    CommandResult result;
    *started = false;
    if (argv.empty()) return result;
    std::string line;
    for (const std::string &argument : argv) {
        if (!line.empty()) line.push_back(' ');
        line.append(Quoted(argument));
    }
    std::string folder = MakeTempDirectory("qz-run");
    if (folder.empty()) return result;
    std::string outPath = folder, errPath = folder;
    outPath.append("\\out");
    errPath.append("\\err");
    HANDLE out = OutputFile(outPath), err = OutputFile(errPath);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back('\0');
    *started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE &&
               CreateProcessA(argv[0].c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process);
    const DWORD startError = *started ? 0 : GetLastError();
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    if (!*started) result.err = "not started: error " + std::to_string(startError);
    if (*started) {
        DWORD status = 0;
        WaitForSingleObject(process.hProcess, INFINITE);
        if (GetExitCodeProcess(process.hProcess, &status)) result.status = static_cast<int>(status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        result.out = ReadFile(outPath);
        result.err = ReadFile(errPath);
    }
    RemoveDirectory(folder);
    return result;
}

}  // namespace

CommandResult RunProgram(const std::vector<std::string> &argv) {
    // Wine now and then fails to start a new process when many processes
    // start at once: CreateProcess fails, or the process's DLL
    // initialisation does (STATUS_DLL_INIT_FAILED, with nothing printed).
    // Such a process ran none of its own code, so it changed nothing: it
    // is started again.
    constexpr int kDllInitFailed = static_cast<int>(0xC0000142u);
    CommandResult result;
    for (int attempt = 0; attempt < 3; attempt++) {
        bool started = false;
        result = RunProgramOnce(argv, &started);
        const bool initFailed =
            started && result.status == kDllInitFailed && result.out.empty() && result.err.empty();
        if (started && !initFailed) break;
        Sleep(100);
    }
    return result;
}

void *OpenLibrary(const std::string &path, std::string *error) {
    HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr && error != nullptr)
        *error = "LoadLibrary error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(library);
}

void *FindSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void *FindOrdinal(void *library, unsigned ordinal) {
    return reinterpret_cast<void *>(
        GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

void CloseLibrary(void *library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

void SetEnvironment(const char *name, const char *value) {
    // _putenv_s changes both the C run-time's copy (getenv) and the
    // process's own environment (GetEnvironmentVariable, started programs).
    _putenv_s(name, value != nullptr ? value : "");
}

bool RemoveFile(const std::string &path) {
    return DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
           GetLastError() == ERROR_PATH_NOT_FOUND;
}

}  // namespace test_helpers

#endif  // _WIN32
