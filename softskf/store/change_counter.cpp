#include "softskf/store/change_counter.h"

#include <string.h>

namespace softskf {

ChangeCounter::~ChangeCounter() {
    Close();
}

bool ChangeCounter::Open(const std::string &storePath, std::string *error) {
    Close();
    std::string path = storePath + ".changes";
    if (!OpenCounterFile(path, &file_, error)) return false;
    open_ = true;
    // A new file starts at zero; one another process is starting now is
    // left to it (the lock orders the two).
    if (LockCounterFile(file_)) {
        ChangeCounts counts;
        if (ReadCounterFile(file_, &counts, sizeof counts) == 0)
            WriteCounterFile(file_, &counts, sizeof counts);
        UnlockCounterFile(file_);
    }
    return true;
}

void ChangeCounter::Close() {
    if (open_) CloseOwnFile(file_);
    open_ = false;
}

bool ChangeCounter::Read(ChangeCounts *counts) const {
    return open_ && ReadCounterFile(file_, counts, sizeof *counts) == static_cast<long>(sizeof *counts);
}

// A failed update leaves the counts unequal or unreadable for good, and
// readers then ask SQLite: never a stale cache, only a slower one.
bool ChangeCounter::Add(bool begun, ChangeCounts *before, ChangeCounts *after) {
    if (!open_ || !LockCounterFile(file_)) return false;
    bool done = ReadCounterFile(file_, before, sizeof *before) == static_cast<long>(sizeof *before);
    if (done) {
        *after = *before;
        ++(begun ? after->begun : after->ended);
        done = WriteCounterFile(file_, after, sizeof *after) == static_cast<long>(sizeof *after);
    }
    UnlockCounterFile(file_);
    return done;
}

}  // namespace softskf
