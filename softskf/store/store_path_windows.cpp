// The store path on Windows (store_path.cpp is the Linux one): the same
// rules with Windows' places. $SOFTSKF_STORE, else
// %LOCALAPPDATA%\softskf\store.db, else
// %USERPROFILE%\AppData\Local\softskf\store.db. Directories are created with
// the default security of their parent (the user's profile, private to the
// user), and a reparse point (symbolic link, junction) as the store file is
// refused. Paths are UTF-8, as SQLite takes them; Windows is asked in UTF-16.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "softskf/store/store_path.h"

namespace softskf {
namespace {

std::wstring Wide(const std::string &text) {
    if (text.empty()) return std::wstring();
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8(const std::wstring &wide) {
    if (wide.empty()) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

// The variable's value in UTF-8; empty when it is unset or empty.
std::string Environment(const wchar_t *name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::string();
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return std::string();
    value.resize(length);
    return Utf8(value);
}

std::string LastErrorText() {
    return "Windows error " + std::to_string(GetLastError());
}

size_t LastSeparator(const std::string &path) {
    return path.find_last_of("/\\");
}

// A drive ("C:") or the start of a UNC path: nothing to create.
bool IsRoot(const std::string &dir) {
    return (dir.size() == 2 && dir[1] == ':') || dir.find_first_not_of("/\\") == std::string::npos;
}

// mkdir -p for every directory it has to create.
bool MakeDirectories(const std::string &dir, std::string *error) {
    if (dir.empty() || IsRoot(dir)) return true;
    DWORD attributes = GetFileAttributesW(Wide(dir).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
        *error = dir + " exists and is not a directory";
        return false;
    }
    size_t separator = LastSeparator(dir);
    if (separator != std::string::npos && separator > 0 && !MakeDirectories(dir.substr(0, separator), error))
        return false;
    if (!CreateDirectoryW(Wide(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = "cannot create directory " + dir + ": " + LastErrorText();
        return false;
    }
    return true;
}

}  // namespace

std::string DefaultStorePath() {
    std::string explicitPath = Environment(L"SOFTSKF_STORE");
    if (!explicitPath.empty()) return explicitPath;
    std::string localAppData = Environment(L"LOCALAPPDATA");
    if (!localAppData.empty()) return localAppData + "\\softskf\\store.db";
    std::string profile = Environment(L"USERPROFILE");
    if (!profile.empty()) return profile + "\\AppData\\Local\\softskf\\store.db";
    return std::string();
}

bool PrepareStoreFile(const std::string &path, std::string *error) {
    if (path.empty()) {
        *error = "no store path (set SOFTSKF_STORE or LOCALAPPDATA)";
        return false;
    }
    size_t separator = LastSeparator(path);
    if (separator != std::string::npos && separator > 0 && !MakeDirectories(path.substr(0, separator), error))
        return false;
    OwnFile file = nullptr;
    if (!OpenOwnFile(path, "store", &file, error)) return false;
    CloseOwnFile(file);
    return true;
}

bool OpenOwnFile(const std::string &path, const char *what, OwnFile *file, std::string *error) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not what it points
    // to, so that it can be seen and refused.
    HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = std::string("cannot open ") + what + " " + path + ": " + LastErrorText();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(handle, &info) != 0 &&
              (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (!ok) {
        CloseHandle(handle);
        *error = std::string(what) + " " + path + " is not a regular file";
        return false;
    }
    *file = handle;
    return true;
}

void CloseOwnFile(OwnFile file) {
    CloseHandle(file);
}

}  // namespace softskf

#endif  // _WIN32
