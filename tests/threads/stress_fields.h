// Small helpers of the stress worker for Cryptoki structures: attributes
// of a template, slot names for messages, session states, and the bytes of
// plain fields for the result book.
#pragma once

#include <cstdint>
#include <string>

#include "base/cryptoki.h"
#include "result_book.h"

inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG length) {
    return CK_ATTRIBUTE{type, const_cast<void *>(value), length};
}

inline std::string SlotName(CK_SLOT_ID slot) {
    return " slot " + std::to_string(slot);
}

// The bytes of plain fields one after the other, for the result book.
template <typename... FIELDS>
STRESS_BYTES BytesOfFields(const FIELDS &...fields) {
    STRESS_BYTES bytes;
    (bytes.insert(bytes.end(), reinterpret_cast<const uint8_t *>(&fields),
                  reinterpret_cast<const uint8_t *>(&fields) + sizeof fields),
     ...);
    return bytes;
}

inline bool IsUserState(CK_STATE state) {
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
}
