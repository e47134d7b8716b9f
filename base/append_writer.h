// The appending writer behind PlatformAppendToFile and
// PlatformAppendContinuation (base/append_writer.cpp): the file it holds
// open between appends, when it opens it again and when it rotates it, the
// same on every platform. What it asks of the platform is below, one
// implementation in each platform_*.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A file the writer holds open: the platform's descriptor or handle
// (kNoAppendFile: none) and the identity the file had when it was opened
// (its device and inode; on Windows its volume serial and file index).
constexpr intptr_t kNoAppendFile = -1;
struct APPEND_FILE {
    intptr_t handle;
    uint64_t volume;
    uint64_t index;
};

// Opens the file for appending, creating it with mode 0600, and keeps it
// only when it may take the trace (the checks of PlatformAppendToFile);
// false otherwise. Its size goes into `size`.
bool AppendFileOpen(const char *path, APPEND_FILE *file, uint64_t *size);
// Whether the held handle still is the file it was opened as and that file
// may still take the trace (one name, the same owner and modes); its size.
bool AppendFileUsable(const APPEND_FILE &file, uint64_t *size);
// Whether the path leads to the held file, never following a link at its
// last component; `*namesSomething` says whether it leads anywhere.
bool AppendFileNamedBy(const APPEND_FILE &file, const char *path, bool *namesSomething);
// Closes the handle, only while it still is that file: one the application
// closed and gave to another file is left to it.
void AppendFileClose(APPEND_FILE *file);
// The file's lock, which a writer takes to rotate it; false when it cannot
// be had within a fifth of a second.
bool AppendFileLock(const APPEND_FILE &file);
void AppendFileUnlock(const APPEND_FILE &file);
// Renames the file at the path to "<path>.1", replacing an older one.
bool AppendFileRenameToOld(const char *path);
// The entry as the platform's text files hold it: on Windows each "\n"
// becomes "\r\n" (the C run-time's text mode), elsewhere it is the entry
// itself. The text returned (the entry, or a block of the platform's) is
// `*fileLength` bytes long, which is what counts towards the file's bound;
// AppendFileTextRelease gives it back. A block that cannot be had leaves
// the entry as it is.
const char *AppendFileText(const char *text, size_t length, size_t *fileLength);
void AppendFileTextRelease(const char *fileText, const char *text);
// Writes all the bytes to the file, or to standard output.
bool AppendFileWrite(const APPEND_FILE &file, const char *text, size_t length);
bool AppendStandardOutput(const char *text, size_t length);
// The writer's own lock, which guards its state.
void AppendWriterLock();
void AppendWriterUnlock();

// In the child of a fork, with the writer's lock held: closes the child's
// copies of the parent's files, so that it opens its own.
void AppendWriterForgetFiles();
