#include "sessions/token_login.h"

#include <stddef.h>
#include <string.h>

#include "base/memory.h"
#include "base/text_fields.h"
#include "device/device_calls.h"
#include "sessions/session_table.h"
#include "sessions/token_random.h"
#include "sessions/token_sessions.h"
#include "slots/token_access.h"

namespace {

// Copies a device text field into a Cryptoki one: the bytes before the
// first zero as they are, blanks from there on.
void CopyDeviceText(CK_UTF8CHAR *field, size_t width, const CHAR *text) {
    size_t length = 0;
    while (length < width && text[length] != '\0') length++;
    memset(field, ' ', width);
    memcpy(field, text, length);
}

ULONG DevicePinType(CK_USER_TYPE userType) {
    return userType == CKU_SO ? ADMIN_TYPE : USER_TYPE;
}

// The PIN status flags of the token through the connection: each PIN's as
// its retry counts say, none for a PIN whose counts the device does not
// give (nor for either when its application cannot be opened).
CK_FLAGS ReadPinStatus(DEVHANDLE connection) {
    HAPPLICATION application = OpenFirstApplication(connection);
    if (application == nullptr) return 0;
    CK_FLAGS flags = 0;
    const CK_USER_TYPE userTypes[] = {CKU_USER, CKU_SO};
    for (CK_USER_TYPE userType : userTypes) {
        ULONG maxRetries = 0, retriesLeft = 0;
        BOOL defaultPin = FALSE;
        ULONG result = device::SKF_GetPINInfo(application, DevicePinType(userType), &maxRetries, &retriesLeft,
                                              &defaultPin);
        if (!device::DeviceFailed(result)) flags |= PinStatusFlags(userType, maxRetries, retriesLeft);
    }
    device::SKF_CloseApplication(application);
    return flags;
}

CK_RV ReadTokenInfo(const char *deviceName, CK_TOKEN_INFO *info) {
    DEVHANDLE connection = nullptr;
    ULONG connected = device::SKF_ConnectDev(const_cast<char *>(deviceName), &connection);
    if (device::DeviceFailed(connected))
        return device::ResultRv(device::DEVICE_PURPOSE_CONNECT_FOR_INFO, connected);
    DEVINFO deviceInfo;  // the whole structure: the device writes all of it
    memset(&deviceInfo, 0, sizeof deviceInfo);
    ULONG result = device::SKF_GetDevInfo(connection, &deviceInfo);
    CK_FLAGS pinStatus = device::DeviceFailed(result) ? 0 : ReadPinStatus(connection);
    device::SKF_DisConnectDev(connection);
    if (device::DeviceFailed(result))
        return device::ResultRv(device::DEVICE_PURPOSE_READ_DEVICE_INFO, result);
    CopyDeviceText(info->label, sizeof info->label, deviceInfo.Label);
    FillBlankPadded(info->manufacturerID, sizeof info->manufacturerID, "QZAR");
    FillBlankPadded(info->model, sizeof info->model, "Tavrell");
    CopyDeviceText(info->serialNumber, sizeof info->serialNumber, deviceInfo.SerialNumber);
    info->flags = (TokenHasRng() ? CKF_RNG : 0) | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED |
                  CKF_TOKEN_INITIALIZED | pinStatus;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulMaxPinLen = MAX_PIN_LENGTH;
    info->ulMinPinLen = MIN_PIN_LENGTH;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {deviceInfo.HWVersion.major, deviceInfo.HWVersion.minor};
    info->firmwareVersion = {deviceInfo.FirmwareVersion.major, deviceInfo.FirmwareVersion.minor};
    return CKR_OK;
}

// A PIN as the device takes it: its bytes, ended by a zero byte.
struct PIN_TEXT {
    char text[MAX_PIN_LENGTH + 1];
    PIN_TEXT(const CK_UTF8CHAR *pin, CK_ULONG length) {
        memset(text, 0, sizeof text);
        if (length != 0) memcpy(text, pin, length);
    }
    ~PIN_TEXT() { WipeBlock(text, sizeof text); }
    PIN_TEXT(const PIN_TEXT &) = delete;
    PIN_TEXT &operator=(const PIN_TEXT &) = delete;
};

CK_RV VerifyTokenPin(SLOT_ENTRY *slot, CK_USER_TYPE userType, const CK_UTF8CHAR *pin, CK_ULONG length) {
    if (userType != CKU_SO && userType != CKU_USER) return CKR_USER_TYPE_INVALID;
    if (length > MAX_PIN_LENGTH) return CKR_PIN_INCORRECT;
    PIN_TEXT text(pin, length);
    HAPPLICATION application = OpenTokenApplication(slot);
    if (application == nullptr) return CKR_GENERAL_ERROR;
    ULONG retries = device::PIN_RETRIES_NOT_REPORTED;
    ULONG result = device::SKF_VerifyPIN(application, DevicePinType(userType), text.text, &retries);
    device::SKF_CloseApplication(application);
    if (device::DeviceFailed(result))
        return device::ResultRv(device::DEVICE_PURPOSE_VERIFY_PIN, device::PinCheckResult(result, retries));
    slot->login.pinVerified = true;
    return CKR_OK;
}

CK_RV ChangeTokenPin(SLOT_ENTRY *slot, ULONG pinType, const CK_UTF8CHAR *oldPin, CK_ULONG oldLength,
                     const CK_UTF8CHAR *newPin, CK_ULONG newLength) {
    if (oldLength > MAX_PIN_LENGTH) return CKR_PIN_INCORRECT;
    PIN_TEXT oldText(oldPin, oldLength);
    if (newLength > MAX_PIN_LENGTH) return CKR_PIN_LEN_RANGE;
    PIN_TEXT newText(newPin, newLength);
    HAPPLICATION application = OpenTokenApplication(slot);
    if (application == nullptr) return CKR_GENERAL_ERROR;
    ULONG retries = device::PIN_RETRIES_NOT_REPORTED;
    ULONG result = device::SKF_ChangePIN(application, pinType, oldText.text, newText.text, &retries);
    device::SKF_CloseApplication(application);
    if (device::DeviceFailed(result))
        return device::ResultRv(device::DEVICE_PURPOSE_CHANGE_PIN, device::PinCheckResult(result, retries));
    // A device may hold the PIN it changed as verified.
    slot->login.pinVerified = true;
    return CKR_OK;
}

// The session and its slot record, or CKR_SESSION_HANDLE_INVALID.
CK_RV FindSessionSlot(CK_SESSION_HANDLE hSession, SESSION_ENTRY **session, SLOT_ENTRY **slot) {
    *session = FindSession(hSession);
    if (*session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    *slot = FindSlot((*session)->slotID);
    return *slot != nullptr ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

bool SlotHasReadOnlySession(CK_SLOT_ID slotID) {
    for (SESSION_ENTRY *session = FirstSession(slotID); session != nullptr; session = session->next)
        if ((session->flags & CKF_RW_SESSION) == 0) return true;
    return false;
}

}  // namespace

CK_RV GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    SLOT_ENTRY *slot = FindSlot(slotID);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    if (slot->deviceName == nullptr) return CKR_TOKEN_NOT_PRESENT;
    CK_TOKEN_INFO info;
    CK_RV rv = ReadTokenInfo(slot->deviceName, &info);
    if (rv == CKR_OK) memcpy(pInfo->label, info.label, offsetof(CK_TOKEN_INFO, utcTime));
    return rv;
}

CK_RV Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    SESSION_ENTRY *session;
    SLOT_ENTRY *slot;
    CK_RV rv = FindSessionSlot(hSession, &session, &slot);
    if (rv != CKR_OK) return rv;
    // Refused before the device sees the PIN: a login the module refuses
    // uses up no retry and leaves nothing verified on the device.
    rv = CheckLoginAllowed(slot->login.kind, userType, SlotHasReadOnlySession(slot->slotID));
    if (rv == CKR_OK) rv = VerifyTokenPin(slot, userType, pPin, ulPinLen);
    if (rv != CKR_OK) return rv;
    BeginLogin(slot, LoginKindOf(userType), pPin, ulPinLen);
    return CKR_OK;
}

CK_RV Logout(CK_SESSION_HANDLE hSession) {
    SESSION_ENTRY *session;
    SLOT_ENTRY *slot;
    CK_RV rv = FindSessionSlot(hSession, &session, &slot);
    if (rv != CKR_OK) return rv;
    rv = CheckLogoutAllowed(slot->login.kind);
    EndLogin(slot);
    // What the device verified ends too, also without a login (a PIN change
    // may have left a PIN verified); the device's answer does not change
    // the logout's.
    ClearTokenLogin(slot);
    return rv;
}

CK_RV SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
             CK_ULONG ulNewLen) {
    SESSION_ENTRY *session;
    SLOT_ENTRY *slot;
    CK_RV rv = FindSessionSlot(hSession, &session, &slot);
    // A PIN lives on the token: a read-only session changes none, and the
    // device never sees its PINs.
    if (rv == CKR_OK) rv = CheckSessionAuthority(session, SESSION_WRITE_TOKEN);
    if (rv != CKR_OK) return rv;
    ULONG pinType = SessionState(session) == CKS_RW_SO_FUNCTIONS ? ADMIN_TYPE : USER_TYPE;
    rv = ChangeTokenPin(slot, pinType, pOldPin, ulOldLen, pNewPin, ulNewLen);
    // The security officer's copy follows the SO's new PIN.
    if (rv == CKR_OK && pinType == ADMIN_TYPE && slot->login.soPin.held) KeepSoPin(slot, pNewPin, ulNewLen);
    return rv;
}

CK_RV InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    SESSION_ENTRY *session;
    SLOT_ENTRY *slot;
    CK_RV rv = FindSessionSlot(hSession, &session, &slot);
    // A device library without SKF_UnblockPIN cannot set a user PIN.
    if (rv == CKR_OK && !device::Resolved(&DEVICE_FUNCTIONS::SKF_UnblockPIN))
        return CKR_FUNCTION_NOT_SUPPORTED;
    if (rv == CKR_OK) rv = CheckSessionAuthority(session, SESSION_WRITE_TOKEN);
    if (rv != CKR_OK) return rv;
    if (!SoPinHeld(slot)) return CKR_USER_NOT_LOGGED_IN;
    if (ulPinLen < MIN_PIN_LENGTH || ulPinLen > MAX_PIN_LENGTH) return CKR_PIN_LEN_RANGE;
    PIN_TEXT newText(pPin, ulPinLen);
    HAPPLICATION application = OpenTokenApplication(slot);
    if (application == nullptr) return CKR_GENERAL_ERROR;
    ULONG retries = 0;
    ULONG result = device::SKF_UnblockPIN(application, slot->login.soPin.text, newText.text, &retries);
    device::SKF_CloseApplication(application);
    if (!device::DeviceFailed(result)) return CKR_OK;
    if (device::DevicePinRefused(result)) ForgetSoPin(slot);
    return device::ResultRv(device::DEVICE_PURPOSE_UNBLOCK_PIN, result);
}
