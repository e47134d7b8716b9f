#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/home_directory.h"

namespace {

bool CopyAbsolute(char *buffer, size_t bufferSize, const char *path) {
    if (path == nullptr || path[0] != '/') return false;
    int length = snprintf(buffer, bufferSize, "%s", path);
    return length >= 0 && static_cast<size_t>(length) < bufferSize;
}

}  // namespace

bool PlatformHomeDirectory(char *buffer, size_t bufferSize) {
    if (bufferSize == 0) return false;
    if (CopyAbsolute(buffer, bufferSize, secure_getenv("HOME"))) return true;
    // The entry's strings go into a scratch buffer on the stack: an entry's
    // fields are short, and one that does not fit gives no home.
    char scratch[8192];
    struct passwd entry;
    struct passwd *found = nullptr;
    bool ok = getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr &&
              CopyAbsolute(buffer, bufferSize, found->pw_dir);
    if (!ok) buffer[0] = '\0';
    return ok;
}
