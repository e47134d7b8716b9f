// Test-control interface of the software device library (libsoftskf.so).
//
// These functions exist for tests only: they let a test see how many device
// handles are open, count calls, make a chosen call fail, plug or unplug
// a device, and read a container's private key. None of them has any effect unless it is called; a real
// application never calls them. They are exported with C linkage beside the
// SKF functions.
#pragma once

#include "interface/skf_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of handle the library hands out.
#define SOFTSKF_HANDLE_DEVICE 0
#define SOFTSKF_HANDLE_APPLICATION 1
#define SOFTSKF_HANDLE_CONTAINER 2
#define SOFTSKF_HANDLE_KEY 3
#define SOFTSKF_HANDLE_HASH 4
#define SOFTSKF_HANDLE_ALL 0xFF

// Number of handles of one kind (or of all kinds) open right now in this
// process.
ULONG softskf_test_open_handles(ULONG kind);

// Number of calls of the named SKF function (for example "SKF_ConnectDev")
// made in this process since load or the last softskf_test_reset.
ULONG softskf_test_call_count(const char *functionName);

// Make the nth next call (1: the very next) of the named SKF function fail
// with `code` without doing anything else. One pending fault per function;
// a new call replaces it. nth 0 cancels it.
void softskf_test_fail_call(const char *functionName, ULONG nth, ULONG code);

// The same for `count` calls in a row from the nth next one (count 1 is
// softskf_test_fail_call); count 0 cancels.
void softskf_test_fail_calls(const char *functionName, ULONG nth, ULONG count, ULONG code);

// Kill this process with SIGKILL at the start of the nth next exported SKF
// call (1: the very next), of whatever function, before that call does
// anything. nth 0 cancels it. For tests of what an interrupted writer
// leaves on the token.
void softskf_test_kill_at_call(ULONG nth);

// Pause this process at the start of the nth next call (1: the very next)
// of the named SKF function, before that call does anything: the call makes
// the file at markerPath and waits until something else removes it, then
// goes on. nth 0 (or a null name or path) cancels it. For tests that stop
// one process at a chosen point while another works on the same token.
void softskf_test_pause_at_call(const char *functionName, ULONG nth, const char *markerPath);

// Unplug the named device at the start of the nth next exported SKF call
// (1: the very next), of whatever function: that call and every later one
// meet the device as one pulled out just then (handles of it give
// SAR_DEVICE_REMOVED). nth 0 cancels it. For tests of removal in the
// middle of an operation.
void softskf_test_unplug_at_call(const char *deviceName, ULONG nth);

// Plug (present TRUE) or unplug (FALSE) a device in the store, as the
// `softskf plug` / `softskf unplug` commands do. Returns SAR_OK, or an SKF
// error code when no device has that name.
ULONG softskf_test_set_present(const char *deviceName, BOOL present);

// The private key of a container of the device's first application in the
// clear, as DER (RSAPrivateKey for RSA, ECPrivateKey for SM2): the signing
// pair's when signFlag is TRUE, else the encryption pair's. For tests that
// look for the key's bytes where they must never be. Only while the
// application's user PIN is verified in this process, as signing needs.
// A null der stores the length and succeeds; a shorter buffer (capacity
// *derLength) gives SAR_BUFFER_TOO_SMALL with the length stored.
// SAR_INVALIDPARAMERR for an unknown device or container,
// SAR_USER_NOT_LOGGED_IN without the verified PIN, SAR_KEYNOTFOUNTERR
// when the container holds no such pair, SAR_FAIL when it does not open.
ULONG softskf_test_private_key(const char *deviceName, const char *containerName, BOOL signFlag, BYTE *der,
                               ULONG *derLength);

// Forget call counts, pending faults, pauses, kills and unplugs, and the process's verified-PIN state.
// Open handles stay open and counted.
void softskf_test_reset(void);

// Let go of the store file the library has open, as the end of the process
// would, so that a test can remove it (Windows removes no open file). A
// store that open handles still use stays open until the last one closes;
// the next call opens the store the environment names anew.
void softskf_test_release_store(void);

#ifdef __cplusplus
}
#endif
