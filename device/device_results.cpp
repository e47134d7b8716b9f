#include "device/device_results.h"

namespace device {
namespace {

const DEVICE_RESULT_ROW deviceResultRows[] = {
    // What a result means wherever the purpose has no exception for it.
    {.purpose = DEVICE_PURPOSE_ANY, .result = SAR_DEVICE_REMOVED, .rv = CKR_DEVICE_REMOVED},
    {.purpose = DEVICE_PURPOSE_ANY, .result = SAR_MEMORYERR, .rv = CKR_DEVICE_MEMORY},
    {.purpose = DEVICE_PURPOSE_ANY, .result = SAR_NO_ROOM, .rv = CKR_DEVICE_MEMORY},
    {.purpose = DEVICE_PURPOSE_ANY, .match = DEVICE_RESULT_OTHER_FAILURE, .rv = CKR_GENERAL_ERROR},

    {.purpose = DEVICE_PURPOSE_LIST_DEVICES, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_CONNECT_FOR_INFO, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_DEVICE_ERROR},
    {.purpose = DEVICE_PURPOSE_READ_DEVICE_INFO, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    // A PIN the device does not take, for any reason but a lock, is a
    // wrong PIN.
    {.purpose = DEVICE_PURPOSE_VERIFY_PIN, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_PIN_INCORRECT},
    {.purpose = DEVICE_PURPOSE_CHANGE_PIN, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_PIN_INCORRECT},
    // A PIN the device has locked: no try, the right PIN's included, gets
    // through while it stays locked.
    {.purpose = DEVICE_PURPOSE_VERIFY_PIN, .result = SAR_PIN_LOCKED, .rv = CKR_PIN_LOCKED},
    {.purpose = DEVICE_PURPOSE_CHANGE_PIN, .result = SAR_PIN_LOCKED, .rv = CKR_PIN_LOCKED},
    {.purpose = DEVICE_PURPOSE_UNBLOCK_PIN, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_GENERATE_RANDOM, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_DEVICE_ERROR},

    // The load, and a code passed on as far as the entry point: the general
    // rows, else a device error.
    {.purpose = DEVICE_PURPOSE_ENTRY_RESULT, .match = DEVICE_RESULT_OTHER_FAILURE, .rv = CKR_DEVICE_ERROR},
    {.purpose = DEVICE_PURPOSE_READ_TOKEN, .match = DEVICE_RESULT_OTHER_FAILURE, .rv = CKR_DEVICE_ERROR},
    {.purpose = DEVICE_PURPOSE_READ_CONTAINER_TYPE,
     .match = DEVICE_RESULT_ANY_FAILURE,
     .rv = CKR_GENERAL_ERROR},
    // A container without a key or a certificate of that use holds none:
    // no failure.
    {.purpose = DEVICE_PURPOSE_EXPORT_PUBLIC_KEY, .result = SAR_KEYNOTFOUNTERR, .rv = CKR_OK},
    {.purpose = DEVICE_PURPOSE_EXPORT_PUBLIC_KEY,
     .match = DEVICE_RESULT_ANY_FAILURE,
     .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_FIND_CERTIFICATE, .result = SAR_CERTNOTFOUNTERR, .rv = CKR_OK},
    {.purpose = DEVICE_PURPOSE_FIND_CERTIFICATE, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_READ_DATA_FILE, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_DEVICE_ERROR},

    {.purpose = DEVICE_PURPOSE_WRITE_DATA_FILE, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_IMPORT_CERTIFICATE,
     .match = DEVICE_RESULT_ANY_FAILURE,
     .rv = CKR_GENERAL_ERROR},
    // The device wants the user's login to delete a container.
    {.purpose = DEVICE_PURPOSE_DELETE_CONTAINER,
     .result = SAR_USER_NOT_LOGGED_IN,
     .rv = CKR_USER_NOT_LOGGED_IN},
    {.purpose = DEVICE_PURPOSE_DELETE_CONTAINER, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_DEVICE_ERROR},
    {.purpose = DEVICE_PURPOSE_GENERATE_KEY_PAIR,
     .match = DEVICE_RESULT_ANY_FAILURE,
     .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_CHECK_DEVICE, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},

    // An output buffer the device refused is the caller's to make larger;
    // the device has stored the length it needs.
    {.purpose = DEVICE_PURPOSE_RSA_SIGN, .result = SAR_BUFFER_TOO_SMALL, .rv = CKR_BUFFER_TOO_SMALL},
    {.purpose = DEVICE_PURPOSE_RSA_SIGN, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_SM2_SIGN, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_START_CIPHER, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_CIPHER, .result = SAR_BUFFER_TOO_SMALL, .rv = CKR_BUFFER_TOO_SMALL},
    {.purpose = DEVICE_PURPOSE_CIPHER, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_START_DIGEST, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_DIGEST, .result = SAR_BUFFER_TOO_SMALL, .rv = CKR_BUFFER_TOO_SMALL},
    {.purpose = DEVICE_PURPOSE_DIGEST, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
    {.purpose = DEVICE_PURPOSE_DIGEST_UPDATE, .match = DEVICE_RESULT_ANY_FAILURE, .rv = CKR_GENERAL_ERROR},
};

// The steps of the lookup, in order (device/device_results.h): whose row
// (the purpose's own or a general one) and which match.
const struct {
    bool ownPurpose;
    DEVICE_RESULT_MATCH match;
} lookupOrder[] = {
    {true, DEVICE_RESULT_NAMED},         {true, DEVICE_RESULT_ANY_FAILURE},    {false, DEVICE_RESULT_NAMED},
    {true, DEVICE_RESULT_OTHER_FAILURE}, {false, DEVICE_RESULT_OTHER_FAILURE},
};

const DEVICE_RESULT_ROW *FindRow(DEVICE_PURPOSE purpose, DEVICE_RESULT_MATCH match, ULONG result) {
    for (const DEVICE_RESULT_ROW &row : deviceResultRows)
        if (row.purpose == purpose && row.match == match &&
            (match != DEVICE_RESULT_NAMED || row.result == result))
            return &row;
    return nullptr;
}

}  // namespace

CK_RV ResultRv(DEVICE_PURPOSE purpose, ULONG result) {
    if (result == SAR_OK) return CKR_OK;
    for (const auto &step : lookupOrder) {
        const DEVICE_RESULT_ROW *row =
            FindRow(step.ownPurpose ? purpose : DEVICE_PURPOSE_ANY, step.match, result);
        if (row != nullptr) return row->rv;
    }
    return CKR_GENERAL_ERROR;  // not reached: a general row answers every failure
}

const DEVICE_RESULT_ROW *DeviceResultRows(size_t *count) {
    *count = sizeof deviceResultRows / sizeof deviceResultRows[0];
    return deviceResultRows;
}

}  // namespace device
