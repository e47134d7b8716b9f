// The module's operating-system layer: everything that differs between
// Linux and 32-bit Windows (loading a library, the environment, files and
// their modes, the default paths, the local time, the process-wide lock)
// goes through these functions and nowhere else: platform_posix.cpp and
// platform_windows.cpp implement them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A loaded shared library; null when loading failed.
typedef void *PLATFORM_LIBRARY;

// Loads the library at `path`, only when the file may be trusted with code
// to run in the process. On Linux: a regular file (symbolic links are
// followed, as the loader follows them; what they lead to is checked),
// owned by root or the current user, not writable by group or others, in a
// directory others cannot write; it is looked at, never opened, before the
// loader maps it, so a FIFO or a device never blocks. On Windows: a file on
// a disk, not a directory, a device or a pipe (no owner or access list is
// looked at). On failure returns null and copies the reason (why the file
// is refused, or the loader's words) into `reason` (always zero-terminated).
PLATFORM_LIBRARY PlatformLoadLibrary(const char *path, char *reason, size_t reasonSize);
void *PlatformFindSymbol(PLATFORM_LIBRARY library, const char *name);
// Whether the platform's libraries export by ordinal number (Windows) as
// well as by name, and the library's export of an ordinal: null when it has
// none, and always null where libraries export by name only.
bool PlatformHasOrdinals();
void *PlatformFindOrdinal(PLATFORM_LIBRARY library, unsigned ordinal);
void PlatformUnloadLibrary(PLATFORM_LIBRARY library);

// The directory the module itself was loaded from, with a trailing '/',
// into `buffer`; false if it cannot be told or does not fit.
bool PlatformModuleDirectory(char *buffer, size_t bufferSize);
// For a program that reads the settings as the module would without being
// the module: from now on the directory of the module file at `modulePath`
// is the one PlatformModuleDirectory tells (a path without a directory, or
// one too long, leaves it untold).
void PlatformTakeModuleDirectoryFrom(const char *modulePath);

// An environment variable's value as the process has it now, into
// `buffer`; false (and the buffer empty) when it is unset, empty on
// Windows, ignored (in set-user-ID programs) or does not fit.
bool PlatformEnvironment(const char *name, char *buffer, size_t bufferSize);

// Whether the path is absolute (on Windows: a drive letter with its root,
// or a UNC path), so that no search path of the loader decides what it
// names.
bool PlatformIsAbsolutePath(const char *path);

// The defaults of the settings: the configuration file's path
// (/etc/qz-pkcs11.conf; beside the module on Windows), the device
// library's (the software device beside the module; on Windows SKF_APP.dll
// beside the module, else in the system directory), and the trace file's
// ($XDG_STATE_HOME/qzck.log, else .local/state/qzck.log in the home
// directory, from HOME or the password database (base/home_directory.h),
// creating the missing directories with `makeDirectories`; "C:\qzck.log" on
// Windows). A path that cannot be told or does not fit is left empty; for
// the trace file the result is then false (there is no default place).
void PlatformDefaultSettingsPath(char *buffer, size_t bufferSize);
void PlatformDefaultDeviceLibrary(char *buffer, size_t bufferSize);
bool PlatformDefaultTracePath(char *buffer, size_t bufferSize, bool makeDirectories);

// Appends `length` bytes to the file at `path` in one write, creating the
// file with mode 0600; never follows a symbolic link at the last component,
// never blocks on the open, and writes only to a regular file of the current
// user with no group or other access and one link. An empty path means
// standard output. The file stays open between appends and is opened again
// when the path no longer leads to it (renamed, removed or replaced), when
// the path changes and in the child of a fork. With a `maxSize` other than
// 0, an entry that would take a non-empty file past that many bytes first
// renames the file to "<path>.1" (replacing an older one) and goes into a
// new file. Appends take no turns: only a writer that renames the file takes
// its lock (another process's writer that finds it renamed meanwhile goes
// on in the new file), so no entry is lost or split and a file passes the
// bound by no more than the entries other processes append at the moment
// it is reached (in practice one). Failures are reported by `false` only;
// the caller decides whether they matter.
bool PlatformAppendToFile(const char *path, const char *text, size_t length, uint64_t maxSize);

// Appends what continues the calling thread's last entry to `path` (a
// template dump after its begin line) to the same file as that entry, even
// when a rotation renamed it since, and never rotates; when that file is
// gone (removed, or no entry went before), to the file the path names.
bool PlatformAppendContinuation(const char *path, const char *text, size_t length);

// Closes the files the appending writer holds open (the trace was turned
// off); the next append opens its file anew.
void PlatformReleaseAppendFiles();

// Creates the directory with mode 0700 unless it exists; true if it exists
// afterwards.
bool PlatformEnsureDirectory(const char *path);

// Reads the whole file into a new heap block (AllocateBlock), zero-terminated;
// the caller releases it. Only a file that may be trusted with the module's
// settings is read. On Linux: the file the path names (through symbolic
// links), a regular file owned by root or the current user and not writable
// by group or others, looked at before it is opened, so a FIFO or a device
// is never opened. On Windows: a file on a disk, not a directory, a device, a pipe or
// a reparse point (no owner or access list is looked at). Returns false with
// *missing set when the file does not exist, false with *missing clear and
// the reason in `reason` (always zero-terminated) for any other failure.
bool PlatformReadTrustedFile(const char *path, char **contents, size_t *length, bool *missing, char *reason,
                             size_t reasonSize);

// The current local time in the C library's 24-character ctime form followed
// by a line feed, zero-terminated, into a buffer of at least 26 bytes.
void PlatformLocalTime(char *buffer, size_t bufferSize);

// The process-wide library lock of the entry points (see core/entry.h for
// the module's locks and their order): exclusive (PlatformLockEntry) for
// initialisation, finalisation and what rebinds the slots, shared
// (PlatformLockEntryShared) for every other call. A thread waiting for the
// exclusive lock goes before threads that ask for the shared lock after it.
// PlatformUnlockEntry releases either.
void PlatformLockEntry();
void PlatformLockEntryShared();
void PlatformUnlockEntry();

// Whether the process was made by fork() since the previous entry (or since
// the module was loaded): true once, at the first entry of a child, whose
// state is then the parent's copy. The caller holds the lock exclusively.
// PlatformForkPending tells, without clearing it, whether that first entry
// is still to come, so that an entry point about to take the shared lock
// first takes the exclusive one to forget the parent's state.
//
// Fork handlers, registered when the module is loaded, keep the lock whole
// across a fork: before it they take the lock exclusively (unless the
// forking thread already holds it, inside an entry point), so that no other
// thread is part way through a call at the fork; after it the parent
// releases the lock, the child makes it anew (free, or held as the forking
// thread held it inside an entry point: the holds of the parent's other
// threads are not the child's), and records the fork for its next entry.
bool PlatformForkPending();
bool PlatformFirstEntryAfterFork();
