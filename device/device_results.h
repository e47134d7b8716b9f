// The one table of what a device result means to an application: the
// Cryptoki code a failed device call becomes, by what the module was doing
// with the call. No device code leaves the module; every place that turns a
// device result into a Cryptoki code asks ResultRv.
//
// A row answers one purpose and either one named result, every failure, or
// the failures no general row names. The general rows (purpose
// DEVICE_PURPOSE_ANY) say what a result means wherever the purpose has no
// exception for it: a removed device, the device's memory or room running
// out. ResultRv looks in this order, the first row found answers:
//   1. SAR_OK is CKR_OK, for every purpose;
//   2. the purpose's row for exactly this result (the call's exceptions);
//   3. the purpose's row for every failure (a call that answers all the
//      failures it does not name with one code);
//   4. the general row for exactly this result;
//   5. the purpose's row for the other failures, then the general one.
// Whatever a call answers, the entry point's end still turns a failure into
// CKR_DEVICE_REMOVED or CKR_DEVICE_MEMORY when the device reported one
// (device/device_faults.h).
//
// The table is fixed, read-only data of the module.
#pragma once

#include <stddef.h>

#include "base/cryptoki.h"
#include "interface/skf_api.h"

namespace device {

// What the module was doing with a device call.
enum DEVICE_PURPOSE {
    DEVICE_PURPOSE_ANY,               // the general rows
    DEVICE_PURPOSE_LIST_DEVICES,      // listing the devices for the slots
    DEVICE_PURPOSE_CONNECT_FOR_INFO,  // connecting to describe the token
    DEVICE_PURPOSE_READ_DEVICE_INFO,  // reading the token's description
    DEVICE_PURPOSE_VERIFY_PIN,        // logging in
    DEVICE_PURPOSE_CHANGE_PIN,        // setting a new PIN with the old one
    DEVICE_PURPOSE_UNBLOCK_PIN,       // setting the user's PIN as the security officer
    DEVICE_PURPOSE_GENERATE_RANDOM,   // making random bytes
    DEVICE_PURPOSE_ENTRY_RESULT,      // a device code a call handed back as its own, at the entry point's end
    DEVICE_PURPOSE_READ_TOKEN,        // reading the token's name lists, opening a container, exporting its
                                      // certificate
    DEVICE_PURPOSE_READ_CONTAINER_TYPE,
    DEVICE_PURPOSE_EXPORT_PUBLIC_KEY,  // reading a container's public key of one use
    DEVICE_PURPOSE_FIND_CERTIFICATE,   // asking whether a container holds a certificate of one use
    DEVICE_PURPOSE_READ_DATA_FILE,
    DEVICE_PURPOSE_WRITE_DATA_FILE,  // creating, writing and deleting data files
    DEVICE_PURPOSE_IMPORT_CERTIFICATE,
    DEVICE_PURPOSE_DELETE_CONTAINER,
    DEVICE_PURPOSE_GENERATE_KEY_PAIR,
    DEVICE_PURPOSE_CHECK_DEVICE,  // a connection that only proves the device is there
    DEVICE_PURPOSE_RSA_SIGN,      // signing into the caller's buffer
    DEVICE_PURPOSE_SM2_SIGN,
    DEVICE_PURPOSE_START_CIPHER,  // connecting, setting the key, starting the cipher
    DEVICE_PURPOSE_CIPHER,        // ciphering into the caller's buffer
    DEVICE_PURPOSE_START_DIGEST,  // connecting, starting the digest
    DEVICE_PURPOSE_DIGEST,        // a digest into the caller's buffer
    DEVICE_PURPOSE_DIGEST_UPDATE,
    DEVICE_PURPOSE_COUNT,
};

// Which results a row answers.
enum DEVICE_RESULT_MATCH {
    DEVICE_RESULT_NAMED,          // the row's `result`
    DEVICE_RESULT_ANY_FAILURE,    // every failure the purpose names no row for
    DEVICE_RESULT_OTHER_FAILURE,  // the failures left after the general rows
};

struct DEVICE_RESULT_ROW {
    DEVICE_PURPOSE purpose;
    ULONG result = SAR_OK;
    DEVICE_RESULT_MATCH match = DEVICE_RESULT_NAMED;
    CK_RV rv;
};

// The Cryptoki code for a device call's result, made for that purpose.
CK_RV ResultRv(DEVICE_PURPOSE purpose, ULONG result);

// The rows of the table and their count (for the table's tests).
const DEVICE_RESULT_ROW *DeviceResultRows(size_t *count);

}  // namespace device
