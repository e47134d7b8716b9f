// The change counter's file on Windows: ReadFile/WriteFile at offset 0 and
// LockFileEx for updates. It is made and checked as the store file is
// (OpenOwnFile: no reparse point) and gets the default security of its
// directory, the user's.
#ifdef _WIN32

#include <windows.h>

#include "softskf/store/change_counter.h"

namespace softskf {
namespace {

OVERLAPPED AtStart() {
    OVERLAPPED at = {};
    return at;
}

}  // namespace

bool OpenCounterFile(const std::string &path, OwnFile *file, std::string *error) {
    return OpenOwnFile(path, "change counter", file, error);
}

long ReadCounterFile(OwnFile file, void *bytes, unsigned long size) {
    OVERLAPPED at = AtStart();
    DWORD moved = 0;
    if (ReadFile(file, bytes, size, &moved, &at) == 0) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<long>(moved);
}

long WriteCounterFile(OwnFile file, const void *bytes, unsigned long size) {
    OVERLAPPED at = AtStart();
    DWORD moved = 0;
    if (WriteFile(file, bytes, size, &moved, &at) == 0) return -1;
    return static_cast<long>(moved);
}

// A lock on a range beyond the counts: it orders updates without keeping
// readers (which take no lock) from the bytes themselves.
bool LockCounterFile(OwnFile file) {
    OVERLAPPED at = AtStart();
    at.Offset = 16;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

void UnlockCounterFile(OwnFile file) {
    OVERLAPPED at = AtStart();
    at.Offset = 16;
    UnlockFileEx(file, 0, 1, 0, &at);
}

}  // namespace softskf

#endif  // _WIN32
