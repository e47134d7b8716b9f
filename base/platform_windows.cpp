// The platform layer of the Windows DLLs (32- and 64-bit). The module's
// paths are UTF-8 (base/wide_text_windows.h): every file, library and
// environment variable is reached through the wide-character functions, so
// that a folder whose name the ANSI code page cannot spell works as any
// other.
#if defined(_WIN32)

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "base/append_writer.h"
#include "base/memory.h"
#include "base/platform.h"
#include "base/wide_text_windows.h"

namespace {

// Joins two texts into `target`; a result that does not fit leaves it empty.
bool JoinText(char *target, size_t targetSize, const char *first, const char *second) {
    int length = snprintf(target, targetSize, "%s%s", first, second);
    if (length >= 0 && static_cast<size_t>(length) < targetSize) return true;
    if (targetSize != 0) target[0] = '\0';
    return false;
}

// The system's words for the last error, or its number.
void LastErrorText(char *text, size_t size) {
    DWORD error = GetLastError();
    wchar_t wideWords[200];
    DWORD wideLength = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      error, 0, wideWords, sizeof wideWords / sizeof wideWords[0], nullptr);
    char words[600];
    size_t length = wideLength > 0 && NarrowText(wideWords, static_cast<int>(wideLength), words, sizeof words)
                        ? strlen(words)
                        : 0;
    while (length > 0 && (words[length - 1] == '\r' || words[length - 1] == '\n' || words[length - 1] == '.'))
        words[--length] = '\0';
    if (length == 0)
        snprintf(text, size, "error %lu", static_cast<unsigned long>(error));
    else
        snprintf(text, size, "%s (error %lu)", words, static_cast<unsigned long>(error));
}

// The file's attributes, INVALID_FILE_ATTRIBUTES when it has none or the
// path does not convert.
DWORD AttributesOf(const char *path) {
    WIDE_PATH wide(path);
    return wide.ok ? GetFileAttributesW(wide.text) : INVALID_FILE_ATTRIBUTES;
}

// CreateFileW of a UTF-8 path; a path that does not convert is an invalid
// name.
HANDLE CreateFileOf(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    WIDE_PATH wide(path);
    if (!wide.ok) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(wide.text, access, share, nullptr, disposition, flags, nullptr);
}

bool FileExists(const char *path) {
    DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The attributes a file the module reads its settings or code from must not
// have: a directory, a device, and, with `ownName` (the settings file, whose
// name itself is opened with FILE_FLAG_OPEN_REPARSE_POINT), a reparse point:
// a symbolic link or a junction. The loader follows links to the library,
// so there the target is what counts. Owners and access lists are not
// looked at.
DWORD RefusedAttributes(bool ownName) {
    return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | (ownName ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
}

void NotRegularText(DWORD attributes, char *reason, size_t reasonSize) {
    const char *kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a directory"
                       : (attributes & FILE_ATTRIBUTE_DEVICE) != 0  ? "a device"
                                                                    : "a symbolic link or a junction";
    snprintf(reason, reasonSize, "%s, not a regular file", kind);
}

// Whether the name's attributes, read before anything opens it (so no
// directory is opened), leave it a candidate; a name without attributes
// (missing, or a device's or a pipe's) is left to the open to tell.
bool NameMayBeOpened(const char *path, bool ownName, char *reason, size_t reasonSize) {
    DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & RefusedAttributes(ownName)) == 0) return true;
    NotRegularText(attributes, reason, reasonSize);
    return false;
}

// Whether the open file is a regular file on a disk: not a device or a pipe
// (their type), not a directory or, with `ownName`, a reparse point.
bool OpenFileIsRegular(HANDLE file, bool ownName, char *reason, size_t reasonSize) {
    if (GetFileType(file) != FILE_TYPE_DISK) {
        snprintf(reason, reasonSize, "%s", "a device or a pipe, not a regular file");
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) {
        LastErrorText(reason, reasonSize);
        return false;
    }
    if ((information.dwFileAttributes & RefusedAttributes(ownName)) == 0) return true;
    NotRegularText(information.dwFileAttributes, reason, reasonSize);
    return false;
}

// Whether the error of a failed open means that the file does not exist.
bool MissingFileError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

}  // namespace

PLATFORM_LIBRARY PlatformLoadLibrary(const char *path, char *reason, size_t reasonSize) {
    // The loader adds ".dll" to a last component without an extension: the
    // name is completed here, so the file checked is the file loaded.
    char name[MAX_PATH * 4];
    const char *last = path;
    for (const char *at = path; *at != '\0'; at++)
        if (*at == '\\' || *at == '/') last = at + 1;
    if (!JoinText(name, sizeof name, path, strchr(last, '.') == nullptr ? ".dll" : "")) {
        snprintf(reason, reasonSize, "%s", "path too long");
        return nullptr;
    }
    // The file is looked at, then left for the loader (which follows links).
    if (!NameMayBeOpened(name, false, reason, reasonSize)) return nullptr;
    HANDLE file = CreateFileOf(name, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) {
        LastErrorText(reason, reasonSize);
        return nullptr;
    }
    bool regular = OpenFileIsRegular(file, false, reason, reasonSize);
    CloseHandle(file);
    if (!regular) return nullptr;
    // An absolute path loads the library's own dependencies from its folder
    // first; the current directory is never searched for it.
    DWORD flags = PlatformIsAbsolutePath(name) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    WIDE_PATH wide(name);
    HMODULE library = LoadLibraryExW(wide.text, nullptr, flags);
    if (library == nullptr && reasonSize != 0) LastErrorText(reason, reasonSize);
    return reinterpret_cast<PLATFORM_LIBRARY>(library);
}

void *PlatformFindSymbol(PLATFORM_LIBRARY library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool PlatformHasOrdinals() {
    return true;
}

void *PlatformFindOrdinal(PLATFORM_LIBRARY library, unsigned ordinal) {
    if (ordinal == 0 || ordinal > 0xFFFF) return nullptr;
    return reinterpret_cast<void *>(
        GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

void PlatformUnloadLibrary(PLATFORM_LIBRARY library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

namespace {
// Set by PlatformTakeModuleDirectoryFrom: whether a directory was taken, and
// that directory with its separator (empty when none could be told).
bool moduleDirectoryTaken = false;
char takenDirectory[MAX_PATH * 4];
}  // namespace

void PlatformTakeModuleDirectoryFrom(const char *modulePath) {
    const char *separator = nullptr;
    for (const char *at = modulePath; *at != '\0'; at++)
        if (*at == '\\' || *at == '/') separator = at;
    size_t length = separator != nullptr ? static_cast<size_t>(separator - modulePath) + 1 : 0;
    if (length >= sizeof takenDirectory) length = 0;
    memcpy(takenDirectory, modulePath, length);
    takenDirectory[length] = '\0';
    moduleDirectoryTaken = true;
}

bool PlatformModuleDirectory(char *buffer, size_t bufferSize) {
    if (moduleDirectoryTaken) {
        size_t length = strlen(takenDirectory);
        if (length == 0 || length + 1 > bufferSize) return false;
        memcpy(buffer, takenDirectory, length + 1);
        return true;
    }
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&PlatformModuleDirectory), &self))
        return false;
    wchar_t path[kWidePathMax];
    DWORD length = GetModuleFileNameW(self, path, kWidePathMax);
    if (length == 0 || length >= kWidePathMax) return false;
    DWORD directoryLength = 0;
    for (DWORD at = 0; at < length; at++)
        if (path[at] == L'\\' || path[at] == L'/') directoryLength = at + 1;
    return directoryLength != 0 && NarrowText(path, static_cast<int>(directoryLength), buffer, bufferSize);
}

bool PlatformEnvironment(const char *name, char *buffer, size_t bufferSize) {
    // The process's own environment, as it is now: what the application set
    // with SetEnvironmentVariable after it started counts (the C run-time's
    // copy, made at its start, would not show it). Windows has no
    // set-user-ID programs.
    WIDE_PATH wideName(name);
    wchar_t value[kWidePathMax];
    DWORD length = wideName.ok ? GetEnvironmentVariableW(wideName.text, value, kWidePathMax) : 0;
    if (length == 0 || length >= kWidePathMax) {
        if (bufferSize != 0) buffer[0] = '\0';
        return false;
    }
    return NarrowText(value, static_cast<int>(length), buffer, bufferSize);
}

bool PlatformIsAbsolutePath(const char *path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                 path[1] == ':' && separator(path[2]);
    bool unc = separator(path[0]) && separator(path[1]);
    return drive || unc;
}

void PlatformDefaultSettingsPath(char *buffer, size_t bufferSize) {
    char directory[MAX_PATH * 4];
    if (!PlatformModuleDirectory(directory, sizeof directory) ||
        !JoinText(buffer, bufferSize, directory, "qz-pkcs11.conf"))
        JoinText(buffer, bufferSize, "", "");
}

void PlatformDefaultDeviceLibrary(char *buffer, size_t bufferSize) {
    char directory[MAX_PATH * 4];
    if (PlatformModuleDirectory(directory, sizeof directory) &&
        JoinText(buffer, bufferSize, directory, "SKF_APP.dll") && FileExists(buffer))
        return;
    // The vendors' installers put the device library into the system
    // directory (of the process's own architecture: a 32-bit process on
    // 64-bit Windows is shown SysWOW64); it is named there by its full path,
    // never searched for.
    wchar_t system[MAX_PATH + 1];
    UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH ||
        !NarrowText(system, static_cast<int>(length), directory, sizeof directory) ||
        !JoinText(buffer, bufferSize, directory, "\\SKF_APP.dll"))
        JoinText(buffer, bufferSize, "", "SKF_APP.dll");
}

bool PlatformDefaultTracePath(char *buffer, size_t bufferSize, bool) {
    JoinText(buffer, bufferSize, "C:\\qzck.log", "");
    return buffer[0] != '\0';
}

namespace {

bool WriteAll(HANDLE file, const char *text, size_t length) {
    while (length > 0) {
        DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(file, text, chunk, &written, nullptr) || written == 0) return false;
        text += written;
        length -= written;
    }
    return true;
}

// Opens the file for appending, creating it; the last component is opened
// itself when it is a reparse point (a symbolic link or a junction), so that
// it is never followed, and refused afterwards. The file may be renamed or
// replaced by other writers while it is open (rotation).
HANDLE OpenForAppend(const char *path) {
    return CreateFileOf(path, FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
}

// Whether the open file may take the trace: a plain file on a disk, not a
// reparse point, with no second name. Its identity and size are kept.
bool PlainFile(HANDLE file, BY_HANDLE_FILE_INFORMATION *information) {
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, information) &&
           (information->dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           information->nNumberOfLinks == 1;
}

HANDLE HandleOf(const APPEND_FILE &file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

uint64_t IndexOf(const BY_HANDLE_FILE_INFORMATION &information) {
    return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

bool SameFile(const APPEND_FILE &file, const BY_HANDLE_FILE_INFORMATION &information) {
    return file.handle != kNoAppendFile && information.dwVolumeSerialNumber == file.volume &&
           IndexOf(information) == file.index;
}

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION &information) {
    return (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

// The byte range of the rotation lock, far past any trace's end.
OVERLAPPED LockRange() {
    OVERLAPPED at = {};
    at.Offset = 0xFFFFFFF0;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

SRWLOCK appendWriterLock = SRWLOCK_INIT;

}  // namespace

bool AppendFileOpen(const char *path, APPEND_FILE *file, uint64_t *size) {
    HANDLE opened = OpenForAppend(path);
    if (opened == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (!PlainFile(opened, &information)) {
        CloseHandle(opened);
        return false;
    }
    *file = {reinterpret_cast<intptr_t>(opened), information.dwVolumeSerialNumber, IndexOf(information)};
    *size = SizeOf(information);
    return true;
}

bool AppendFileUsable(const APPEND_FILE &file, uint64_t *size) {
    BY_HANDLE_FILE_INFORMATION information;
    if (file.handle == kNoAppendFile || !PlainFile(HandleOf(file), &information) ||
        !SameFile(file, information))
        return false;
    *size = SizeOf(information);
    return true;
}

// A file removed while a handle holds it keeps its name, and may even be
// opened by it, until its last handle is closed: such a file counts as
// gone, and closing what the writer holds lets the name be used anew.
bool AppendFileNamedBy(const APPEND_FILE &file, const char *path, bool *namesSomething) {
    FILE_STANDARD_INFO standard;
    *namesSomething = false;
    if (GetFileInformationByHandleEx(HandleOf(file), FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending)
        return false;
    HANDLE named =
        CreateFileOf(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    *namesSomething = named != INVALID_HANDLE_VALUE;
    if (!*namesSomething) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool same = GetFileInformationByHandle(named, &information) && SameFile(file, information);
    CloseHandle(named);
    return same;
}

void AppendFileClose(APPEND_FILE *file) {
    if (file->handle != kNoAppendFile) CloseHandle(HandleOf(*file));
    file->handle = kNoAppendFile;
}

// Waits at most a fifth of a second, as on Linux.
bool AppendFileLock(const APPEND_FILE &file) {
    for (int tries = 0; tries < 200; tries++) {
        OVERLAPPED at = LockRange();
        if (LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return false;
        Sleep(1);
    }
    return false;
}

void AppendFileUnlock(const APPEND_FILE &file) {
    OVERLAPPED at = LockRange();
    UnlockFileEx(HandleOf(file), 0, 1, 0, &at);
}

bool AppendFileRenameToOld(const char *path) {
    char old[MAX_PATH * 4];
    if (!JoinText(old, sizeof old, path, ".1")) return false;
    WIDE_PATH wide(path), wideOld(old);
    if (!wide.ok || !wideOld.ok) return false;
    // The older file is removed first: a writer of another process may still
    // hold it open, and Windows replaces no open file, but it lets one be
    // removed (shared for deletion, as every writer opens it).
    DeleteFileW(wideOld.text);
    return MoveFileExW(wide.text, wideOld.text, MOVEFILE_REPLACE_EXISTING) != 0;
}

const char *AppendFileText(const char *text, size_t length, size_t *fileLength) {
    size_t lineEnds = 0;
    for (size_t at = 0; at < length; at++)
        if (text[at] == '\n') lineEnds++;
    *fileLength = length;
    if (lineEnds == 0) return text;
    // The process heap, not the module's counted blocks: the trace must not
    // move the allocation a test makes fail.
    char *converted = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, length + lineEnds));
    if (converted == nullptr) return text;
    size_t out = 0;
    for (size_t at = 0; at < length; at++) {
        if (text[at] == '\n') converted[out++] = '\r';
        converted[out++] = text[at];
    }
    *fileLength = out;
    return converted;
}

void AppendFileTextRelease(const char *fileText, const char *text) {
    if (fileText != text) HeapFree(GetProcessHeap(), 0, const_cast<char *>(fileText));
}

bool AppendFileWrite(const APPEND_FILE &file, const char *text, size_t length) {
    return WriteAll(HandleOf(file), text, length);
}

bool AppendStandardOutput(const char *text, size_t length) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && WriteAll(out, text, length);
}

void AppendWriterLock() {
    AcquireSRWLockExclusive(&appendWriterLock);
}

void AppendWriterUnlock() {
    ReleaseSRWLockExclusive(&appendWriterLock);
}

bool PlatformEnsureDirectory(const char *path) {
    WIDE_PATH wide(path);
    if (!wide.ok) return false;
    if (CreateDirectoryW(wide.text, nullptr)) return true;
    DWORD attributes = GetFileAttributesW(wide.text);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PlatformReadTrustedFile(const char *path, char **contents, size_t *length, bool *missing, char *reason,
                             size_t reasonSize) {
    *missing = false;
    // The file itself is opened, never what a reparse point leads to, and
    // read only when it is a regular file.
    if (!NameMayBeOpened(path, true, reason, reasonSize)) return false;
    HANDLE file = CreateFileOf(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) {
        *missing = MissingFileError(GetLastError());
        snprintf(reason, reasonSize, "%s", "cannot be read");
        return false;
    }
    LARGE_INTEGER size;
    char *buffer = nullptr;
    bool ok = OpenFileIsRegular(file, true, reason, reasonSize);
    if (ok && (!GetFileSizeEx(file, &size) || size.QuadPart >= (1 << 20))) {
        snprintf(reason, reasonSize, "%s", "cannot be read");
        ok = false;
    }
    if (ok) {
        size_t total = static_cast<size_t>(size.QuadPart);
        buffer = static_cast<char *>(AllocateBlock(total + 1));
        ok = buffer != nullptr;
        size_t done = 0;
        while (ok && done < total) {
            DWORD got = 0;
            if (!ReadFile(file, buffer + done, static_cast<DWORD>(total - done), &got, nullptr) || got == 0)
                break;
            done += got;
        }
        if (ok) {
            buffer[done] = '\0';
            *contents = buffer;
            *length = done;
        } else {
            snprintf(reason, reasonSize, "%s", "cannot be read");
        }
    }
    CloseHandle(file);
    return ok;
}

void PlatformLocalTime(char *buffer, size_t bufferSize) {
    // ctime's form, "Www Mmm dd hh:mm:ss yyyy\n", from the local time.
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (bufferSize == 0) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    snprintf(buffer, bufferSize, "%s %s %2u %02u:%02u:%02u %u\n", days[now.wDayOfWeek % 7],
             months[(now.wMonth + 11) % 12], static_cast<unsigned>(now.wDay),
             static_cast<unsigned>(now.wHour), static_cast<unsigned>(now.wMinute),
             static_cast<unsigned>(now.wSecond), static_cast<unsigned>(now.wYear));
}

namespace {
SRWLOCK entryLock = SRWLOCK_INIT;
// Whether this thread holds the lock shared: an SRW lock is released in
// the mode it was taken.
thread_local bool entryLockShared = false;
}  // namespace

void PlatformLockEntry() {
    AcquireSRWLockExclusive(&entryLock);
}

void PlatformLockEntryShared() {
    AcquireSRWLockShared(&entryLock);
    entryLockShared = true;
}

void PlatformUnlockEntry() {
    if (entryLockShared) {
        entryLockShared = false;
        ReleaseSRWLockShared(&entryLock);
        return;
    }
    ReleaseSRWLockExclusive(&entryLock);
}

bool PlatformForkPending() {
    return false;
}

bool PlatformFirstEntryAfterFork() {
    // Windows processes are never copies of another.
    return false;
}

#endif  // _WIN32
