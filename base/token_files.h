// The token files: one small file per token, shared by every process of the
// current user that uses the token through this module. Writers of a token
// take turns on it (an exclusive lock held from the first look at the
// token's data files to the last write), and it holds the token's change
// counter, which every turn counts up once it has written: a process that
// finds the counter where it left it knows that no writer of this module has
// changed the token since, without asking the device.
//
// They live in $XDG_RUNTIME_DIR/zevizivevodar/, else in
// /tmp/zevizivevodar-<uid>/ (on Windows %LOCALAPPDATA%\zevizivevodar\, else
// the temporary directory's), a directory of the current user's that nobody
// else may enter, made with mode 0700 when missing. A directory that is not
// the user's own, or that others may write, is not used: the module then
// writes without taking turns and tells changes by the file list alone.
//
// A file is opened for each use and closed after it, so that a child of
// fork() never shares a lock with its parent.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef intptr_t TOKEN_FILE;
#define NO_TOKEN_FILE (static_cast<TOKEN_FILE>(-1))

// Opens (creating it with mode 0600) the token file "<name>.lock"; `name`
// is made of letters, digits, '-' and '_' only. NO_TOKEN_FILE when it
// cannot be opened, or is not a regular file of the current user's.
TOKEN_FILE OpenTokenFile(const char *name);
// Waits for the file's lock and takes it. False when the lock cannot be
// had (the caller goes on without it).
bool LockTokenFile(TOKEN_FILE file);
// The change counter (0 for a new file). False when it cannot be read.
bool ReadTokenCounter(TOKEN_FILE file, uint64_t *counter);
// Stores the change counter; the caller holds the lock.
bool WriteTokenCounter(TOKEN_FILE file, uint64_t counter);
// Closes the file, releasing its lock. Accepts NO_TOKEN_FILE.
void CloseTokenFile(TOKEN_FILE file);

// Shared by both platforms' files (token_files.cpp): whether a name is made
// of letters, digits, '-' and '_' only (and not empty), and the counter's
// eight bytes, most significant first.
constexpr size_t kTokenCounterSize = 8;
bool IsPlainTokenFileName(const char *name);
void PutTokenCounter(uint64_t counter, unsigned char bytes[kTokenCounterSize]);
uint64_t GetTokenCounter(const unsigned char bytes[kTokenCounterSize]);
