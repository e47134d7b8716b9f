// What this process last saw of each slot's data files, so that a search
// or a write can tell cheaply whether another process has changed them
// since, and the turns the writers of one token take across processes.
//
// A look at the token reads the token's change counter (base/token_files.h)
// before the file list; a look that finds both as recorded means the data
// files are as this process last read them. A writer of this module counts
// the counter up at the end of its turn, so that even a rewrite that leaves
// the file list as it was (an object moved to a file number that another
// one freed) is told from no change; the file list tells the changes of
// programs that do not take turns. The records of a slot go when its device
// binding ends.
#pragma once

#include <stdint.h>

#include "base/cryptoki.h"
#include "slots/slot_registry.h"
#include "storage/token_loader.h"

// The token's change counter as a look at its data files found it first.
struct TOKEN_LOOK {
    bool counted;  // false when the token file could not be read
    uint64_t counter;
};

// Reads the counter for a look that is about to read the token.
TOKEN_LOOK StartTokenLook(SLOT_ENTRY *slot);
// Records what a look saw: the counter read at its start and the file list.
void RecordTokenLook(CK_SLOT_ID slotID, const TOKEN_LOOK &look, const DATA_FILE_SET &files);
// Whether the data files may differ from what the last recorded look saw
// (always, when none was recorded). The counter is compared first; the file
// list too unless `counterOnly` and the counter could be read (a writer in
// its turn checks its object's file itself). *look is the counter as read
// now, for the look that reads the files again. A device that cannot be
// asked answers as ListFiles does.
CK_RV TokenDataFilesChanged(SLOT_ENTRY *slot, bool counterOnly, bool *changed, TOKEN_LOOK *look);
// Forgets the slot's records: the next look reads the token again.
void ForgetTokenView(CK_SLOT_ID slotID);
// What a writer of this process did to the file list: file
// "qz_data_<number>" made (listed) or deleted. The record follows it, so a
// turn ends without asking the device for the list again.
void NoteDataFileListed(CK_SLOT_ID slotID, CK_ULONG number, bool listed);

// A turn of one writer of the token among all the processes of this user:
// the token file's lock, taken when the turn starts and released when it
// ends. reached() is false when the device could not be asked which token
// it holds (nothing is to be written then); a turn that could not take the
// lock (no usable token file) goes on without it. Finish() counts the
// token's counter up (the turn wrote, or may have) and records it for the
// look the writers kept up to date (NoteDataFileListed).
class TokenWriteTurn {
public:
    explicit TokenWriteTurn(SLOT_ENTRY *slot);
    ~TokenWriteTurn();
    TokenWriteTurn(const TokenWriteTurn &) = delete;
    TokenWriteTurn &operator=(const TokenWriteTurn &) = delete;

    bool reached() const { return reached_; }
    void Finish();

private:
    SLOT_ENTRY *slot_;
    intptr_t file_;
    bool reached_ = false;
    bool locked_ = false;
};
