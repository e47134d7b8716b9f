// The mechanism information entry points.
#include "core/entry.h"
#include "mechanisms/mechanism_table.h"

QZ_ENTRY_POINT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                        CK_ULONG_PTR pulCount) {
    ENTRY_LOCK lock(ON_SLOT{slotID});
    TraceLine("C_GetMechanismList() begin.\n");
    CK_RV rv = CheckEntry(pulCount == nullptr);
    if (rv == CKR_OK) rv = GetMechanismList(slotID, pMechanismList, pulCount);
    if (rv == CKR_OK)
        TraceLine("C_GetMechanismList(): %lu mechanism got.\n", static_cast<unsigned long>(*pulCount));
    return EndEntry("C_GetMechanismList", rv);
}

QZ_ENTRY_POINT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                        CK_MECHANISM_INFO_PTR pInfo) {
    ENTRY_LOCK lock(ON_SLOT{slotID});
    TraceLine("C_GetMechanismInfo() begin.\ntype: %lu\n", static_cast<unsigned long>(type));
    CK_RV rv = CheckEntry(pInfo == nullptr);
    if (rv == CKR_OK) rv = GetMechanismInfo(slotID, type, pInfo);
    return EndEntry("C_GetMechanismInfo", rv);
}
