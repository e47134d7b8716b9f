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

ChangeCounter::Marked ChangeCounter::Add(bool begun, ChangeCounts *before, ChangeCounts *after) {
    if (!open_) return Marked::kUnread;
    if (!LockCounterFile(file_)) return Marked::kFailed;
    Marked marked = Marked::kUnread;
    if (ReadCounterFile(file_, before, sizeof *before) == static_cast<long>(sizeof *before)) {
        *after = *before;
        ++(begun ? after->begun : after->ended);
        marked = WriteCounterFile(file_, after, sizeof *after) == static_cast<long>(sizeof *after)
                     ? Marked::kCounted
                     : Marked::kFailed;
    }
    UnlockCounterFile(file_);
    return marked;
}

}  // namespace softskf
