#include "base/append_writer.h"

#include <string.h>

#include "base/platform.h"

namespace {

// The appending writer of the process: the file its path named when it was
// last opened, and the one before it, which stays open for the
// continuations of entries that went there (a rotation in between must not
// part a template dump from its begin line). Its own lock guards these and
// is held for each append; processes never wait for one another but to
// rotate the file.
constexpr size_t kWriterPathMax = 16384;  // room for any path either platform opens
struct APPEND_WRITER {
    char path[kWriterPathMax];
    APPEND_FILE current;
    APPEND_FILE previous;
};

APPEND_WRITER appendWriter = {"", {kNoAppendFile, 0, 0}, {kNoAppendFile, 0, 0}};

// The identity of the file the calling thread's last entry went to, for its
// continuations.
thread_local APPEND_FILE lastEntryFile = {kNoAppendFile, 0, 0};

bool Held(const APPEND_FILE &file) {
    return file.handle != kNoAppendFile;
}

// The current file becomes the previous one (closing the one before).
void RetireCurrent(APPEND_WRITER *writer) {
    AppendFileClose(&writer->previous);
    writer->previous = writer->current;
    writer->current.handle = kNoAppendFile;
}

// Makes the writer's current file the one the path names, opening it when
// the name leads elsewhere (rotated, removed or replaced) or nothing is
// open; false when no file may take the entry. Its size is kept. A name that
// leads nowhere (the file was removed) closes both files held, so that a
// removed file's space is given back (and on Windows its name, which lasts
// while it is open).
bool CurrentNamedFile(APPEND_WRITER *writer, const char *path, uint64_t *size) {
    if (Held(writer->current)) {
        bool namesSomething = false;
        if (AppendFileUsable(writer->current, size) &&
            AppendFileNamedBy(writer->current, path, &namesSomething))
            return true;
        RetireCurrent(writer);
        if (!namesSomething) AppendFileClose(&writer->previous);
    }
    return AppendFileOpen(path, &writer->current, size);
}

// Whether the entry would take a file of that size past the bound (never for
// an empty file: an entry longer than the bound goes into a file of its own).
bool PastBound(uint64_t size, size_t length, uint64_t maxSize) {
    return maxSize != 0 && size > 0 && size + length > maxSize;
}

// Renames the current file, when the path still leads to it and it is still
// too full for the entry once its lock is taken; the next open makes the new
// file. A file that another writer renamed already gives way to its
// successor. False when the lock could not be had or the rename failed: the
// entry is then written where it is.
bool RotateCurrent(APPEND_WRITER *writer, const char *path, size_t length, uint64_t maxSize) {
    if (!AppendFileLock(writer->current)) return false;
    // The previous file is most likely the "<path>.1" the rename replaces,
    // which Windows does not replace while it is open.
    AppendFileClose(&writer->previous);
    uint64_t size = 0;
    bool namesSomething = false, renamed = true;
    if (AppendFileUsable(writer->current, &size) &&
        AppendFileNamedBy(writer->current, path, &namesSomething) && PastBound(size, length, maxSize))
        renamed = AppendFileRenameToOld(path);
    AppendFileUnlock(writer->current);
    if (renamed) RetireCurrent(writer);
    return renamed;
}

// Appends an entry to the file the path names; the caller holds the
// writer's lock. A changed path first closes what the old one led to.
bool AppendEntry(APPEND_WRITER *writer, const char *path, const char *text, size_t length, uint64_t maxSize) {
    if (strcmp(writer->path, path) != 0) {
        AppendFileClose(&writer->current);
        AppendFileClose(&writer->previous);
        size_t pathLength = strlen(path);
        if (pathLength >= sizeof writer->path) {
            writer->path[0] = '\0';
            return false;
        }
        memcpy(writer->path, path, pathLength + 1);
    }
    // An entry rotates the file at most once; the last attempt writes
    // wherever it is, so that the entry is never lost.
    constexpr int kAttempts = 8;
    bool rotated = false;
    uint64_t size = 0;
    for (int attempt = 1;; attempt++) {
        if (!CurrentNamedFile(writer, path, &size)) return false;
        if (attempt == kAttempts || rotated || !PastBound(size, length, maxSize)) break;
        rotated = RotateCurrent(writer, path, length, maxSize);
        if (!rotated) break;
    }
    if (!AppendFileWrite(writer->current, text, length)) return false;
    lastEntryFile = writer->current;
    return true;
}

// The file of the calling thread's last entry while the writer holds it and
// it keeps its one name (renamed by a rotation, not removed); null
// otherwise.
APPEND_FILE *LastEntryFile(APPEND_WRITER *writer, const char *path) {
    if (!Held(lastEntryFile) || strcmp(writer->path, path) != 0) return nullptr;
    APPEND_FILE *const held[2] = {&writer->current, &writer->previous};
    for (APPEND_FILE *file : held) {
        uint64_t size = 0;
        if (Held(*file) && file->volume == lastEntryFile.volume && file->index == lastEntryFile.index &&
            AppendFileUsable(*file, &size))
            return file;
    }
    return nullptr;
}

// Hands the entry, as the platform's text files hold it, to `append` under
// the writer's lock, or writes it to standard output when there is no path.
template <typename APPEND>
bool AppendAsText(const char *path, const char *text, size_t length, APPEND append) {
    size_t fileLength = 0;
    const char *fileText = AppendFileText(text, length, &fileLength);
    bool ok = false;
    if (path[0] == '\0') {
        ok = AppendStandardOutput(fileText, fileLength);
    } else {
        AppendWriterLock();
        ok = append(path, fileText, fileLength);
        AppendWriterUnlock();
    }
    AppendFileTextRelease(fileText, text);
    return ok;
}

// A module unloaded closes what it holds.
__attribute__((destructor)) void CloseWriterAtUnload() {
    AppendWriterLock();
    AppendWriterForgetFiles();
    AppendWriterUnlock();
}

}  // namespace

void AppendWriterForgetFiles() {
    AppendFileClose(&appendWriter.current);
    AppendFileClose(&appendWriter.previous);
}

void PlatformReleaseAppendFiles() {
    AppendWriterLock();
    AppendWriterForgetFiles();
    AppendWriterUnlock();
}

bool PlatformAppendToFile(const char *path, const char *text, size_t length, uint64_t maxSize) {
    return AppendAsText(path, text, length,
                        [maxSize](const char *named, const char *fileText, size_t fileLength) {
                            return AppendEntry(&appendWriter, named, fileText, fileLength, maxSize);
                        });
}

bool PlatformAppendContinuation(const char *path, const char *text, size_t length) {
    return AppendAsText(path, text, length, [](const char *named, const char *fileText, size_t fileLength) {
        APPEND_FILE *last = LastEntryFile(&appendWriter, named);
        return last != nullptr ? AppendFileWrite(*last, fileText, fileLength)
                               : AppendEntry(&appendWriter, named, fileText, fileLength, 0);
    });
}
