#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/memory.h"
#include "base/platform.h"

PLATFORM_LIBRARY PlatformLoadLibrary(const char *path, char *reason, size_t reasonSize) {
    PLATFORM_LIBRARY library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && reasonSize != 0) {
        const char *error = dlerror();
        snprintf(reason, reasonSize, "%s", error != nullptr ? error : "cannot be loaded");
    }
    return library;
}

void *PlatformFindSymbol(PLATFORM_LIBRARY library, const char *name) {
    return dlsym(library, name);
}

void PlatformUnloadLibrary(PLATFORM_LIBRARY library) {
    if (library != nullptr) dlclose(library);
}

bool PlatformModuleDirectory(char *buffer, size_t bufferSize) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&PlatformModuleDirectory), &info) == 0 || info.dli_fname == nullptr)
        return false;
    const char *slash = strrchr(info.dli_fname, '/');
    if (slash == nullptr) return false;
    size_t length = static_cast<size_t>(slash - info.dli_fname) + 1;
    if (length + 1 > bufferSize) return false;
    memcpy(buffer, info.dli_fname, length);
    buffer[length] = '\0';
    return true;
}

const char *PlatformEnvironment(const char *name) {
    return secure_getenv(name);
}

static bool WriteAll(int fd, const char *text, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool PlatformAppendToFile(const char *path, const char *text, size_t length) {
    if (path[0] == '\0') return WriteAll(STDOUT_FILENO, text, length);
    // Never blocks on a FIFO or a device, and appends only to a regular file
    // of this user's that no one else may read or write and that has no
    // second name: a file someone else planted is not written to.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 077) != 0 || status.st_nlink != 1) {
        close(fd);
        return false;
    }
    bool ok = WriteAll(fd, text, length);
    close(fd);
    return ok;
}

bool PlatformEnsureDirectory(const char *path) {
    if (mkdir(path, 0700) == 0) return true;
    struct stat status;
    return errno == EEXIST && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool PlatformReadFile(const char *path, char **contents, size_t *length, bool *missing) {
    *missing = false;
    // A FIFO or a device never blocks the open; only a regular file is read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *missing = (errno == ENOENT);
        return false;
    }
    struct stat status;
    char *buffer = nullptr;
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < (1 << 20);
    if (ok) {
        size_t size = static_cast<size_t>(status.st_size);
        buffer = static_cast<char *>(AllocateBlock(size + 1));
        ok = buffer != nullptr;
        size_t done = 0;
        while (ok && done < size) {
            ssize_t got = read(fd, buffer + done, size - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        if (ok) {
            buffer[done] = '\0';
            *contents = buffer;
            *length = done;
        }
    }
    close(fd);
    return ok;
}

void PlatformLocalTime(char *buffer, size_t bufferSize) {
    time_t now = time(nullptr);
    char text[32];
    if (bufferSize == 0) return;
    if (ctime_r(&now, text) == nullptr) snprintf(text, sizeof text, "%s", "\n");
    snprintf(buffer, bufferSize, "%s", text);
}

namespace {

pthread_mutex_t entryMutex = PTHREAD_MUTEX_INITIALIZER;
// Whether this thread holds the entry lock: a fork made from inside an entry
// point (a device library that starts a helper program) must not wait for
// the lock its own thread holds.
thread_local bool entryLockHeld = false;
// Whether the fork in progress took the lock before it; only the forking
// thread reads and writes it, around its fork.
bool forkTookEntryLock = false;
// Set in the child of a fork; read and cleared under the entry lock.
bool forkedSinceLastEntry = false;

void TakeEntryLockBeforeFork() {
    if (entryLockHeld) return;
    pthread_mutex_lock(&entryMutex);
    forkTookEntryLock = true;
}

void ReleaseEntryLockInParent() {
    if (!forkTookEntryLock) return;
    forkTookEntryLock = false;
    pthread_mutex_unlock(&entryMutex);
}

void FreeEntryLockInChild() {
    forkedSinceLastEntry = true;
    // A fork from inside an entry point leaves the lock to that call, which
    // releases it as it returns.
    if (!forkTookEntryLock) return;
    forkTookEntryLock = false;
    // The child's one thread is the one that took the lock before the fork,
    // so it releases it, and no other thread's hold was copied. (Unlocking,
    // not initialising the lock again: initialising a locked mutex is left
    // undefined.)
    pthread_mutex_unlock(&entryMutex);
}

// Registered once per load of the module. The C library ties handlers
// registered from a shared object to that object and drops them when it is
// unloaded (dlclose), so no handler ever points into an unmapped module; a
// module loaded again registers anew.
__attribute__((constructor)) void RegisterForkHandlers() {
    pthread_atfork(TakeEntryLockBeforeFork, ReleaseEntryLockInParent, FreeEntryLockInChild);
}

}  // namespace

void PlatformLockEntry() {
    pthread_mutex_lock(&entryMutex);
    entryLockHeld = true;
}

void PlatformUnlockEntry() {
    entryLockHeld = false;
    pthread_mutex_unlock(&entryMutex);
}

bool PlatformFirstEntryAfterFork() {
    bool forked = forkedSinceLastEntry;
    forkedSinceLastEntry = false;
    return forked;
}
