// The token files on Windows: a byte-range lock far past the counter (so
// that readers of the counter are never refused by the lock) and the
// counter in the file's first eight bytes.
#if defined(_WIN32)

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "base/platform.h"
#include "base/token_files.h"
#include "base/wide_text_windows.h"

namespace {

constexpr DWORD kCounterSize = kTokenCounterSize;
// The locked byte: past any counter, beyond the end of the file.
constexpr DWORD kLockOffsetHigh = 1;

// `first` followed by the ASCII text `second` into `target`; false when it
// does not fit.
bool JoinWide(wchar_t *target, size_t targetCount, const wchar_t *first, const char *second) {
    size_t length = wcslen(first), added = strlen(second);
    if (length + added >= targetCount) return false;
    wmemmove(target, first, length);
    for (size_t at = 0; at < added; at++) target[length + at] = static_cast<wchar_t>(second[at]);
    target[length + added] = L'\0';
    return true;
}

// A directory (not a reparse point) at the path, made when missing.
bool UsableDirectory(const wchar_t *path) {
    if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The folder of the token files, made when missing: "zevizivevodar" in the
// user's LOCALAPPDATA (or the temporary folder), whatever characters their
// names hold.
bool TokenFileDirectory(wchar_t *buffer, size_t bufferCount) {
    char local[kWidePathMax];
    bool fromEnvironment =
        PlatformEnvironment("LOCALAPPDATA", local, sizeof local) && PlatformIsAbsolutePath(local);
    WIDE_PATH wide(fromEnvironment ? local : "");
    wchar_t temporary[MAX_PATH + 1];
    const wchar_t *base = wide.text;
    if (!fromEnvironment) {
        DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
        if (length == 0 || length > MAX_PATH) return false;
        base = temporary;
    } else if (!wide.ok) {
        return false;
    }
    size_t baseLength = wcslen(base);
    bool separator = baseLength != 0 && (base[baseLength - 1] == L'\\' || base[baseLength - 1] == L'/');
    return JoinWide(buffer, bufferCount, base, separator ? "zevizivevodar" : "\\zevizivevodar") &&
           UsableDirectory(buffer);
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
    wchar_t directory[kWidePathMax];
    if (!TokenFileDirectory(directory, kWidePathMax)) return NO_TOKEN_FILE;
    // The name is plain ASCII (IsPlainTokenFileName).
    char fileName[kWidePathMax];
    int length = snprintf(fileName, sizeof fileName, "\\%s.lock", name);
    wchar_t path[kWidePathMax];
    if (length < 0 || static_cast<size_t>(length) >= sizeof fileName ||
        !JoinWide(path, kWidePathMax, directory, fileName))
        return NO_TOKEN_FILE;
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
