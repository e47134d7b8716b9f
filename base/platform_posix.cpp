#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/append_writer.h"
#include "base/home_directory.h"
#include "base/memory.h"
#include "base/platform.h"

namespace {

// The C library's words for an error number (strerror_r: strerror shares
// one buffer among the process's threads).
void ErrorText(int error, char *reason, size_t reasonSize) {
    char words[128];
    snprintf(reason, reasonSize, "%s", strerror_r(error, words, sizeof words));
}

// Whether a file of this status may be trusted with the module's settings
// or with code to run in the process, as OpenSSH trusts its configuration:
// a regular file, owned by root or by the current user, that neither its
// group nor others may write. Anyone else who could write it would decide
// what every application loading the module does. Otherwise the reason
// goes into `reason`.
bool TrustedStatus(const struct stat &status, char *reason, size_t reasonSize) {
    const char *kind = nullptr;
    if (S_ISFIFO(status.st_mode)) kind = "a FIFO";
    if (S_ISDIR(status.st_mode)) kind = "a directory";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) kind = "a device";
    if (S_ISSOCK(status.st_mode)) kind = "a socket";
    if (S_ISLNK(status.st_mode)) kind = "a symbolic link";
    if (!S_ISREG(status.st_mode)) {
        snprintf(reason, reasonSize, "%s%snot a regular file", kind != nullptr ? kind : "",
                 kind != nullptr ? ", " : "");
        return false;
    }
    if (status.st_uid != 0 && status.st_uid != geteuid()) {
        snprintf(reason, reasonSize, "owned by uid %lu, neither root nor the current user",
                 static_cast<unsigned long>(status.st_uid));
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        snprintf(reason, reasonSize, "writable by group or others (mode %04o)",
                 static_cast<unsigned>(status.st_mode & 07777));
        return false;
    }
    return true;
}

// Resolves the library's path (the loader follows symbolic links) into
// `resolved`, of PATH_MAX bytes, and checks what it names: the file itself
// (TrustedStatus) and the directory holding it, which others must not be
// able to write (they could put another file in its place). Nothing is
// opened: a FIFO or a device is looked at, never read.
bool TrustedLibrary(const char *path, char *resolved, char *reason, size_t reasonSize) {
    struct stat status;
    if (realpath(path, resolved) == nullptr || stat(resolved, &status) != 0) {
        ErrorText(errno, reason, reasonSize);
        return false;
    }
    if (!TrustedStatus(status, reason, reasonSize)) return false;
    char directory[PATH_MAX];
    snprintf(directory, sizeof directory, "%s", resolved);
    char *slash = strrchr(directory, '/');  // realpath's result is absolute
    if (slash != nullptr) slash[slash == directory ? 1 : 0] = '\0';
    if (stat(directory, &status) != 0) {
        ErrorText(errno, reason, reasonSize);
        return false;
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        snprintf(reason, reasonSize, "%s", "in a directory that others may write");
        return false;
    }
    return true;
}

}  // namespace

PLATFORM_LIBRARY PlatformLoadLibrary(const char *path, char *reason, size_t reasonSize) {
    // The file the loader is given is the one just checked, by its resolved
    // path, so no symbolic link changed afterwards leads it elsewhere.
    char resolved[PATH_MAX];
    if (!TrustedLibrary(path, resolved, reason, reasonSize)) return nullptr;
    PLATFORM_LIBRARY library = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && reasonSize != 0) {
        const char *error = dlerror();
        snprintf(reason, reasonSize, "%s", error != nullptr ? error : "cannot be loaded");
    }
    return library;
}

void *PlatformFindSymbol(PLATFORM_LIBRARY library, const char *name) {
    return dlsym(library, name);
}

bool PlatformHasOrdinals() {
    return false;
}

void *PlatformFindOrdinal(PLATFORM_LIBRARY, unsigned) {
    return nullptr;
}

void PlatformUnloadLibrary(PLATFORM_LIBRARY library) {
    if (library != nullptr) dlclose(library);
}

namespace {
// Set by PlatformTakeModuleDirectoryFrom: whether a directory was taken, and
// that directory with its '/' (empty when none could be told).
bool moduleDirectoryTaken = false;
char takenDirectory[PATH_MAX];
}  // namespace

void PlatformTakeModuleDirectoryFrom(const char *modulePath) {
    const char *slash = strrchr(modulePath, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - modulePath) + 1 : 0;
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

bool PlatformEnvironment(const char *name, char *buffer, size_t bufferSize) {
    const char *value = secure_getenv(name);
    int length = value != nullptr ? snprintf(buffer, bufferSize, "%s", value) : -1;
    if (length >= 0 && static_cast<size_t>(length) < bufferSize) return true;
    if (bufferSize != 0) buffer[0] = '\0';
    return false;
}

bool PlatformIsAbsolutePath(const char *path) {
    return path[0] == '/';
}

namespace {

// Joins two texts into `target`; a result that does not fit leaves it empty.
bool JoinText(char *target, size_t targetSize, const char *first, const char *second) {
    int length = snprintf(target, targetSize, "%s%s", first, second);
    if (length >= 0 && static_cast<size_t>(length) < targetSize) return true;
    target[0] = '\0';
    return false;
}

}  // namespace

void PlatformDefaultSettingsPath(char *buffer, size_t bufferSize) {
    JoinText(buffer, bufferSize, "/etc/qz-pkcs11.conf", "");
}

void PlatformDefaultDeviceLibrary(char *buffer, size_t bufferSize) {
    char directory[PATH_MAX];
    if (!PlatformModuleDirectory(directory, sizeof directory) ||
        !JoinText(buffer, bufferSize, directory, "libsoftskf.so"))
        JoinText(buffer, bufferSize, "", "libsoftskf.so");
}

bool PlatformDefaultTracePath(char *buffer, size_t bufferSize, bool makeDirectories) {
    char state[PATH_MAX];
    if (PlatformEnvironment("XDG_STATE_HOME", state, sizeof state) && state[0] == '/') {
        if (makeDirectories) PlatformEnsureDirectory(state);
        return JoinText(buffer, bufferSize, state, "/qzck.log");
    }
    char home[PATH_MAX];
    if (!PlatformHomeDirectory(home, sizeof home)) {
        buffer[0] = '\0';
        return false;
    }
    char directory[PATH_MAX];
    if (JoinText(directory, sizeof directory, home, "/.local") && makeDirectories)
        PlatformEnsureDirectory(directory);
    if (JoinText(directory, sizeof directory, home, "/.local/state") && makeDirectories)
        PlatformEnsureDirectory(directory);
    return JoinText(buffer, bufferSize, directory, "/qzck.log");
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

namespace {

// Opens the file for appending, creating it with mode 0600; never follows a
// symbolic link and never blocks on a FIFO or a device. -1 when it cannot.
int OpenForAppend(const char *path) {
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
}

// The status the writer checks of a file (by its descriptor, or by a name
// whose last link is not followed): type, modes, owner, links, identity and
// size, and never its times. Asking for a file's times, as fstat and lstat
// do, marks them as seen on file systems with fine-grained timestamps (ext4
// among them), so that the next write must stamp the file with a new time
// and log its inode in the journal while it holds the file's lock: every
// append then pays for it, and processes sharing the file wait for one
// another on that lock. fstatat stands in where statx is missing.
constexpr unsigned kCheckedFields =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE;
bool CheckedStatus(int directory, const char *path, int flags, struct stat *status) {
    struct statx fields;
    if (statx(directory, path, flags, kCheckedFields, &fields) != 0 ||
        (fields.stx_mask & kCheckedFields) != kCheckedFields)
        return fstatat(directory, path, status, flags) == 0;
    memset(status, 0, sizeof *status);
    status->st_mode = fields.stx_mode;
    status->st_uid = fields.stx_uid;
    status->st_nlink = fields.stx_nlink;
    status->st_dev = makedev(fields.stx_dev_major, fields.stx_dev_minor);
    status->st_ino = fields.stx_ino;
    status->st_size = static_cast<off_t>(fields.stx_size);
    return true;
}

bool DescriptorStatus(int fd, struct stat *status) {
    return CheckedStatus(fd, "", AT_EMPTY_PATH, status);
}

// Whether the open file may take the trace: a regular file of this user's
// that no one else may read or write and that has no second name, so a
// file someone else planted is not written to. Its status is kept.
bool OwnPrivateFile(int fd, struct stat *status) {
    return DescriptorStatus(fd, status) && S_ISREG(status->st_mode) && status->st_uid == geteuid() &&
           (status->st_mode & 077) == 0 && status->st_nlink == 1;
}

bool SameFile(const APPEND_FILE &file, const struct stat &status) {
    return file.handle != kNoAppendFile && static_cast<uint64_t>(status.st_dev) == file.volume &&
           static_cast<uint64_t>(status.st_ino) == file.index;
}

pthread_mutex_t appendWriterMutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

bool AppendFileOpen(const char *path, APPEND_FILE *file, uint64_t *size) {
    int fd = OpenForAppend(path);
    if (fd < 0) return false;
    struct stat status;
    if (!OwnPrivateFile(fd, &status)) {
        close(fd);
        return false;
    }
    *file = {fd, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    *size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool AppendFileUsable(const APPEND_FILE &file, uint64_t *size) {
    struct stat status;
    if (file.handle == kNoAppendFile || !OwnPrivateFile(static_cast<int>(file.handle), &status) ||
        !SameFile(file, status))
        return false;
    *size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool AppendFileNamedBy(const APPEND_FILE &file, const char *path, bool *namesSomething) {
    struct stat named;
    *namesSomething = CheckedStatus(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &named);
    return *namesSomething && SameFile(file, named);
}

void AppendFileClose(APPEND_FILE *file) {
    struct stat status;
    if (file->handle != kNoAppendFile && DescriptorStatus(static_cast<int>(file->handle), &status) &&
        SameFile(*file, status))
        close(static_cast<int>(file->handle));
    file->handle = kNoAppendFile;
}

// A lock held longer than a fifth of a second (no writer holds it for more
// than a rename) is not waited for further.
bool AppendFileLock(const APPEND_FILE &file) {
    for (int tries = 0; tries < 200; tries++) {
        if (flock(static_cast<int>(file.handle), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void AppendFileUnlock(const APPEND_FILE &file) {
    flock(static_cast<int>(file.handle), LOCK_UN);
}

bool AppendFileRenameToOld(const char *path) {
    char old[PATH_MAX];
    int written = snprintf(old, sizeof old, "%s.1", path);
    if (written < 0 || static_cast<size_t>(written) >= sizeof old) return false;
    return rename(path, old) == 0;
}

// Text files hold the entry as it is.
const char *AppendFileText(const char *text, size_t length, size_t *fileLength) {
    *fileLength = length;
    return text;
}

void AppendFileTextRelease(const char *, const char *) {}

bool AppendFileWrite(const APPEND_FILE &file, const char *text, size_t length) {
    return WriteAll(static_cast<int>(file.handle), text, length);
}

bool AppendStandardOutput(const char *text, size_t length) {
    return WriteAll(STDOUT_FILENO, text, length);
}

void AppendWriterLock() {
    pthread_mutex_lock(&appendWriterMutex);
}

void AppendWriterUnlock() {
    pthread_mutex_unlock(&appendWriterMutex);
}

namespace {

// Around a fork: the writer's state is whole in the child, which closes its
// copies of the parent's files (its own descriptors, still those files at
// that moment) and opens its own at its first entry.
void TakeWriterBeforeFork() {
    AppendWriterLock();
}

void ReleaseWriterInParent() {
    AppendWriterUnlock();
}

void ResetWriterInChild() {
    AppendWriterForgetFiles();
    AppendWriterUnlock();
}

}  // namespace

bool PlatformEnsureDirectory(const char *path) {
    if (mkdir(path, 0700) == 0) return true;
    struct stat status;
    return errno == EEXIST && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool PlatformReadTrustedFile(const char *path, char **contents, size_t *length, bool *missing, char *reason,
                             size_t reasonSize) {
    *missing = false;
    // A symbolic link leads to the file it names, which is the one judged
    // (as the loader follows links to the library). That file is looked at
    // before anything opens it, so a FIFO or a device is never opened, and
    // the open neither follows a further link nor blocks. What was opened is
    // checked again: the name may have been given to another file in between.
    char resolved[PATH_MAX];
    struct stat named;
    if (realpath(path, resolved) == nullptr || lstat(resolved, &named) != 0) {
        *missing = (errno == ENOENT);
        snprintf(reason, reasonSize, "%s", "cannot be read");
        return false;
    }
    if (!TrustedStatus(named, reason, reasonSize)) return false;
    int fd = open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        *missing = (errno == ENOENT);
        snprintf(reason, reasonSize, "%s", "cannot be read");
        return false;
    }
    struct stat status;
    char *buffer = nullptr;
    bool ok = fstat(fd, &status) == 0;
    if (!ok) snprintf(reason, reasonSize, "%s", "cannot be read");
    if (ok && (status.st_dev != named.st_dev || status.st_ino != named.st_ino)) {
        snprintf(reason, reasonSize, "%s", "replaced while it was opened");
        ok = false;
    }
    ok = ok && TrustedStatus(status, reason, reasonSize);
    if (ok && status.st_size >= (1 << 20)) {
        snprintf(reason, reasonSize, "%s", "larger than 1 MiB");
        ok = false;
    }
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
        } else {
            snprintf(reason, reasonSize, "%s", "cannot be read");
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

// Writers first: a C_Finalize or a rebinding waits for the calls in progress
// but not for calls that begin after it asked.
pthread_rwlock_t entryLock;

void MakeEntryLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
#if defined(__GLIBC__)
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
    pthread_rwlock_init(&entryLock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

// How this thread holds the entry lock: a fork made from inside an entry
// point (a device library that starts a helper program) must not wait for
// the lock its own thread holds.
enum ENTRY_HOLD { ENTRY_HOLD_NONE, ENTRY_HOLD_SHARED, ENTRY_HOLD_EXCLUSIVE };
thread_local ENTRY_HOLD entryLockHeld = ENTRY_HOLD_NONE;
// Whether the fork in progress took the lock before it, and how the forking
// thread held it otherwise; only the forking thread reads and writes them,
// around its fork.
bool forkTookEntryLock = false;
ENTRY_HOLD forkingThreadHold = ENTRY_HOLD_NONE;
// Set in the child of a fork; taken under the exclusive lock.
std::atomic<bool> forkedSinceLastEntry{false};

void TakeEntryLockBeforeFork() {
    forkingThreadHold = entryLockHeld;
    if (entryLockHeld != ENTRY_HOLD_NONE) return;
    pthread_rwlock_wrlock(&entryLock);
    forkTookEntryLock = true;
}

void ReleaseEntryLockInParent() {
    if (!forkTookEntryLock) return;
    forkTookEntryLock = false;
    pthread_rwlock_unlock(&entryLock);
}

void FreeEntryLockInChild() {
    forkedSinceLastEntry.store(true);
    // The lock is made anew in the child rather than released: the C
    // library's reader-writer lock knows its writer by thread ID, which the
    // child's one thread does not share with the parent's, and after a fork
    // from inside an entry point other threads of the parent may have held
    // it shared beside this one, holds that would never end here. The new
    // lock is held as the forking thread held it (that call releases it as
    // it returns); the one the fork handler took is the parent's alone.
    forkTookEntryLock = false;
    MakeEntryLock();
    if (forkingThreadHold == ENTRY_HOLD_EXCLUSIVE) pthread_rwlock_wrlock(&entryLock);
    if (forkingThreadHold == ENTRY_HOLD_SHARED) pthread_rwlock_rdlock(&entryLock);
}

// Registered once per load of the module. The C library ties handlers
// registered from a shared object to that object and drops them when it is
// unloaded (dlclose), so no handler ever points into an unmapped module; a
// module loaded again registers anew.
//
// The appending writer's handlers are registered first: prepare handlers run
// in the reverse order, so its lock is taken after the entry lock, in the
// order the entry points take the two.
__attribute__((constructor)) void RegisterForkHandlers() {
    MakeEntryLock();
    pthread_atfork(TakeWriterBeforeFork, ReleaseWriterInParent, ResetWriterInChild);
    pthread_atfork(TakeEntryLockBeforeFork, ReleaseEntryLockInParent, FreeEntryLockInChild);
}

}  // namespace

void PlatformLockEntry() {
    pthread_rwlock_wrlock(&entryLock);
    entryLockHeld = ENTRY_HOLD_EXCLUSIVE;
}

void PlatformLockEntryShared() {
    pthread_rwlock_rdlock(&entryLock);
    entryLockHeld = ENTRY_HOLD_SHARED;
}

void PlatformUnlockEntry() {
    entryLockHeld = ENTRY_HOLD_NONE;
    pthread_rwlock_unlock(&entryLock);
}

bool PlatformForkPending() {
    return forkedSinceLastEntry.load();
}

bool PlatformFirstEntryAfterFork() {
    return forkedSinceLastEntry.exchange(false);
}
