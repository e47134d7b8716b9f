// The token files on Windows: a byte-range lock far past the counter (so
// that readers of the counter are never refused by the lock) and the
// counter in the file's first eight bytes.
#if defined(_WIN32)

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "base/platform.h"
#include "base/token_files.h"

namespace {

constexpr DWORD kCounterSize = kTokenCounterSize;
// The locked byte: past any counter, beyond the end of the file.
constexpr DWORD kLockOffsetHigh = 1;

// A directory (not a reparse point) at the path, made when missing.
bool UsableDirectory(const char *path) {
    if (!CreateDirectoryA(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool TokenFileDirectory(char *buffer, size_t bufferSize) {
    const char *local = PlatformEnvironment("LOCALAPPDATA");
    char temporary[MAX_PATH + 1];
    if (local == nullptr || !PlatformIsAbsolutePath(local)) {
        DWORD length = GetTempPathA(sizeof temporary, temporary);
        if (length == 0 || length >= sizeof temporary) return false;
        local = temporary;
    }
    size_t baseLength = strlen(local);
    const char *separator =
        baseLength != 0 && (local[baseLength - 1] == '\\' || local[baseLength - 1] == '/') ? "" : "\\";
    int length = snprintf(buffer, bufferSize, "%s%szevizivevodar", local, separator);
    if (length < 0 || static_cast<size_t>(length) >= bufferSize) return false;
    return UsableDirectory(buffer);
}

OVERLAPPED At(DWORD offsetLow, DWORD offsetHigh) {
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    at.Offset = offsetLow;
    at.OffsetHigh = offsetHigh;
    return at;
}

}  // namespace

TOKEN_FILE OpenTokenFile(const char *name) {
    if (!IsPlainTokenFileName(name)) return NO_TOKEN_FILE;
    char directory[MAX_PATH + 1];
    if (!TokenFileDirectory(directory, sizeof directory)) return NO_TOKEN_FILE;
    char path[MAX_PATH + 1];
    int length = snprintf(path, sizeof path, "%s\\%s.lock", directory, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return NO_TOKEN_FILE;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return NO_TOKEN_FILE;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(file);
        return NO_TOKEN_FILE;
    }
    return reinterpret_cast<TOKEN_FILE>(file);
}

bool LockTokenFile(TOKEN_FILE file) {
    if (file == NO_TOKEN_FILE) return false;
    OVERLAPPED at = At(0, kLockOffsetHigh);
    return LockFileEx(reinterpret_cast<HANDLE>(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

bool ReadTokenCounter(TOKEN_FILE file, uint64_t *counter) {
    if (file == NO_TOKEN_FILE) return false;
    unsigned char bytes[kTokenCounterSize];
    DWORD got = 0;
    OVERLAPPED at = At(0, 0);
    if (!ReadFile(reinterpret_cast<HANDLE>(file), bytes, kCounterSize, &got, &at)) {
        if (GetLastError() != ERROR_HANDLE_EOF) return false;
        got = 0;
    }
    if (got == 0) {
        *counter = 0;
        return true;
    }
    if (got != kCounterSize) return false;
    *counter = GetTokenCounter(bytes);
    return true;
}

bool WriteTokenCounter(TOKEN_FILE file, uint64_t counter) {
    if (file == NO_TOKEN_FILE) return false;
    unsigned char bytes[kTokenCounterSize];
    PutTokenCounter(counter, bytes);
    DWORD written = 0;
    OVERLAPPED at = At(0, 0);
    return WriteFile(reinterpret_cast<HANDLE>(file), bytes, kCounterSize, &written, &at) &&
           written == kCounterSize;
}

void CloseTokenFile(TOKEN_FILE file) {
    // Closing the handle releases its lock.
    if (file != NO_TOKEN_FILE) CloseHandle(reinterpret_cast<HANDLE>(file));
}

#endif  // _WIN32
