// The slot entry points: C_GetSlotList, C_GetSlotInfo, C_WaitForSlotEvent,
// C_InitToken.
#include "core/entry.h"
#include "slots/slot_registry.h"

// Lists the slots and describes one of them, and answers the slot event and token initialisation
// calls as not supported. A caller gets its slot IDs from the list and passes them to the calls
// that name a slot.
QZ_ENTRY_POINT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    // No scope is given, unlike in the calls below: listing binds the devices again, which is not
    // the business of a single slot.
    ENTRY_LOCK lock;
    TraceLine("C_GetSlotList() begin.\ntokenPresent: %d  pSlotList: %p\n", tokenPresent,
              static_cast<void *>(pSlotList));
    CK_RV rv = CheckEntry(pulCount == nullptr);
    if (rv == CKR_OK) rv = GetSlotList(tokenPresent, pSlotList, pulCount);
    if (rv == CKR_OK) TraceLine("C_GetSlotList(): %lu device got.\n", static_cast<unsigned long>(*pulCount));
    return EndEntry("C_GetSlotList", rv);
}

QZ_ENTRY_POINT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    ENTRY_LOCK lock(ON_SLOT{slotID});
    TraceLine("C_GetSlotInfo() begin.\nslotID: %lu\n", static_cast<unsigned long>(slotID));
    CK_RV rv = CheckEntry(pInfo == nullptr);
    if (rv == CKR_OK) rv = GetSlotInfo(slotID, pInfo);
    return EndEntry("C_GetSlotInfo", rv);
}

// Neither waits nor writes pSlot, whatever the flags say, so it cannot be used to follow device
// changes.
QZ_ENTRY_POINT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    (void)pSlot;
    (void)pReserved;
    ENTRY_LOCK lock(ON_LIBRARY_SHARED{});
    TraceLine("C_WaitForSlotEvent() begin.\nflags: %lu\n", static_cast<unsigned long>(flags));
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = NotSupported();
    return EndEntry("C_WaitForSlotEvent", rv);
}

// slotID serves only to choose the lock. The PIN is not used, so its pointer and length are not
// checked.
QZ_ENTRY_POINT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                                 CK_UTF8CHAR_PTR pLabel) {
    (void)slotID;
    (void)pPin;
    (void)ulPinLen;
    (void)pLabel;
    ENTRY_LOCK lock(ON_SLOT{slotID});
    TraceLine("C_InitToken() begin.\n");
    CK_RV rv = CheckEntry(false);
    if (rv == CKR_OK) rv = NotSupported();
    return EndEntry("C_InitToken", rv);
}
