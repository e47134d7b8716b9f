#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform.h"
#include "base/token_files.h"

namespace {

constexpr size_t kCounterSize = 8;

// Whether the path names a directory of the current user's (not a link to
// one) that nobody else may write or enter.
bool PrivateDirectory(const char *path) {
    struct stat status;
    return lstat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & 077) == 0;
}

// The directory of the token files into `buffer`, made when missing; false
// when there is none fit to use.
bool TokenFileDirectory(char *buffer, size_t bufferSize) {
    const char *runtime = PlatformEnvironment("XDG_RUNTIME_DIR");
    int length = runtime != nullptr && runtime[0] == '/'
                     ? snprintf(buffer, bufferSize, "%s/zevizivevodar", runtime)
                     : snprintf(buffer, bufferSize, "/tmp/zevizivevodar-%lu", static_cast<unsigned long>(geteuid()));
    if (length < 0 || static_cast<size_t>(length) >= bufferSize) return false;
    if (mkdir(buffer, 0700) != 0 && errno != EEXIST) return false;
    return PrivateDirectory(buffer);
}

bool NameIsPlain(const char *name) {
    if (name[0] == '\0') return false;
    for (const char *at = name; *at != '\0'; at++) {
        const char c = *at;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

}  // namespace

TOKEN_FILE OpenTokenFile(const char *name) {
    if (name == nullptr || !NameIsPlain(name)) return NO_TOKEN_FILE;
    char directory[PATH_MAX];
    if (!TokenFileDirectory(directory, sizeof directory)) return NO_TOKEN_FILE;
    char path[PATH_MAX];
    int length = snprintf(path, sizeof path, "%s/%s.lock", directory, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return NO_TOKEN_FILE;
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return NO_TOKEN_FILE;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        close(fd);
        return NO_TOKEN_FILE;
    }
    return static_cast<TOKEN_FILE>(fd);
}

bool LockTokenFile(TOKEN_FILE file) {
    if (file == NO_TOKEN_FILE) return false;
    while (flock(static_cast<int>(file), LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool ReadTokenCounter(TOKEN_FILE file, uint64_t *counter) {
    if (file == NO_TOKEN_FILE) return false;
    unsigned char bytes[kCounterSize];
    ssize_t got = pread(static_cast<int>(file), bytes, sizeof bytes, 0);
    if (got == 0) {
        *counter = 0;
        return true;
    }
    if (got != static_cast<ssize_t>(sizeof bytes)) return false;
    uint64_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    *counter = value;
    return true;
}

bool WriteTokenCounter(TOKEN_FILE file, uint64_t counter) {
    if (file == NO_TOKEN_FILE) return false;
    unsigned char bytes[kCounterSize];
    for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<unsigned char>(counter >> (8 * (7 - i)));
    return pwrite(static_cast<int>(file), bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
}

void CloseTokenFile(TOKEN_FILE file) {
    if (file != NO_TOKEN_FILE) close(static_cast<int>(file));
}
