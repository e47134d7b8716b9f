/*
 * Implements the token files with POSIX descriptors: flock gives writers their turns, and the
 * counter is eight bytes at the start of the file. OpenTokenFile returns a descriptor or
 * NO_TOKEN_FILE, which the other functions accept, so a caller can carry on without a file. A
 * writer opens, locks, reads and stores the counter, then closes, which ends its turn.
 */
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

// Whether the path names a directory of the current user's (not a link to
// one) that nobody else may write or enter.
bool PrivateDirectory(const char *path) {
    // lstat reports on a link itself, so a link fails S_ISDIR wherever it leads. The mask 077
    // covers all group and other bits: 0700 passes, 0750 does not.
    struct stat status;
    return lstat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & 077) == 0;
}

// The directory of the token files into `buffer`, made when missing; false
// when there is none fit to use.
bool TokenFileDirectory(char *buffer, size_t bufferSize) {
    char runtime[PATH_MAX];
    int length =
        PlatformEnvironment("XDG_RUNTIME_DIR", runtime, sizeof runtime) && runtime[0] == '/'
            ? snprintf(buffer, bufferSize, "%s/zevizivevodar", runtime)
            : snprintf(buffer, bufferSize, "/tmp/zevizivevodar-%lu", static_cast<unsigned long>(geteuid()));
    // A path that was cut short would name another directory, so it is refused.
    if (length < 0 || static_cast<size_t>(length) >= bufferSize) return false;
    // An existing entry is the usual case; PrivateDirectory then decides whether it can be used.
    if (mkdir(buffer, 0700) != 0 && errno != EEXIST) return false;
    return PrivateDirectory(buffer);
}

}  // namespace

TOKEN_FILE OpenTokenFile(const char *name) {
    if (!IsPlainTokenFileName(name)) return NO_TOKEN_FILE;
    char directory[PATH_MAX];
    if (!TokenFileDirectory(directory, sizeof directory)) return NO_TOKEN_FILE;
    char path[PATH_MAX];
    int length = snprintf(path, sizeof path, "%s/%s.lock", directory, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return NO_TOKEN_FILE;
    // O_NOFOLLOW fails on a link in the last component, O_CLOEXEC keeps the descriptor from
    // programs started by exec, and O_NONBLOCK keeps the open from waiting on a special file
    // before fstat can refuse it.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return NO_TOKEN_FILE;
    struct stat status;
    // Asks about the opened descriptor rather than the path, so the answer holds for the very file
    // that will be used.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        close(fd);
        return NO_TOKEN_FILE;
    }
    return static_cast<TOKEN_FILE>(fd);
}

bool LockTokenFile(TOKEN_FILE file) {
    if (file == NO_TOKEN_FILE) return false;
    // A signal can interrupt the wait; only then is it begun again.
    while (flock(static_cast<int>(file), LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool ReadTokenCounter(TOKEN_FILE file, uint64_t *counter) {
    if (file == NO_TOKEN_FILE) return false;
    unsigned char bytes[kTokenCounterSize];
    ssize_t got = pread(static_cast<int>(file), bytes, sizeof bytes, 0);
    // A new file is empty and counts as 0, while 1 to 7 bytes are no counter and fail below.
    if (got == 0) {
        *counter = 0;
        return true;
    }
    if (got != static_cast<ssize_t>(sizeof bytes)) return false;
    *counter = GetTokenCounter(bytes);
    return true;
}

bool WriteTokenCounter(TOKEN_FILE file, uint64_t counter) {
    if (file == NO_TOKEN_FILE) return false;
    unsigned char bytes[kTokenCounterSize];
    PutTokenCounter(counter, bytes);
    // Overwrites the same eight bytes each time, so the file does not grow; a partial write counts
    // as failure.
    return pwrite(static_cast<int>(file), bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
}

void CloseTokenFile(TOKEN_FILE file) {
    if (file != NO_TOKEN_FILE) close(static_cast<int>(file));
}
