// The store's change counter: two counts of write transactions in a small
// file beside the store (`<store>.changes`, 16 bytes, owner-only), which
// every connection opened through Store keeps up to date: `begun` goes up
// before a transaction's commit, `ended` once that commit is done. A reader
// that sees them equal, and equal to what it saw before, knows that no
// other process has committed since, without taking SQLite's locks; a
// reader that sees them differ (a commit in progress, or a writer that
// died between the two) asks SQLite instead. Updates take a lock on the
// file, so neither count ever goes back or skips a writer; reads take none.
// A commit whose begun cannot be counted in a readable file does not take
// place (Store's commit hook refuses it).
#pragma once

#include <stdint.h>

#include <string>

#include "softskf/store/store_path.h"

namespace softskf {

struct ChangeCounts {
    uint64_t begun = 0;
    uint64_t ended = 0;
    bool operator==(const ChangeCounts &) const = default;
};

class ChangeCounter {
public:
    ChangeCounter() = default;
    ~ChangeCounter();
    ChangeCounter(const ChangeCounter &) = delete;
    ChangeCounter &operator=(const ChangeCounter &) = delete;

    // Opens (creating when missing, mode 0600) the counter of the store at
    // storePath. On failure returns false with a one-line reason in *error.
    bool Open(const std::string &storePath, std::string *error);
    void Close();

    // The counts now; false when they cannot be read (no counter, a file
    // of another size).
    bool Read(ChangeCounts *counts) const;
    // Count one more begun / ended commit. kCounted with the counts just
    // before and just after; kUnread when there are no counts to update
    // (readers cannot read them either, so they ask SQLite); kFailed when
    // readable counts could not be updated.
    enum class Marked { kCounted, kUnread, kFailed };
    Marked MarkBegun(ChangeCounts *before, ChangeCounts *after) { return Add(true, before, after); }
    Marked MarkEnded(ChangeCounts *before, ChangeCounts *after) { return Add(false, before, after); }

private:
    Marked Add(bool begun, ChangeCounts *before, ChangeCounts *after);
    bool open_ = false;
    OwnFile file_{};
};

// What the counter needs of its file beyond OpenOwnFile, per platform
// (change_file.cpp, change_file_windows.cpp). Reads and writes are at
// offset 0 and return the number of bytes moved, or -1.
bool OpenCounterFile(const std::string &path, OwnFile *file, std::string *error);
long ReadCounterFile(OwnFile file, void *bytes, unsigned long size);
long WriteCounterFile(OwnFile file, const void *bytes, unsigned long size);
bool LockCounterFile(OwnFile file);
void UnlockCounterFile(OwnFile file);

}  // namespace softskf
