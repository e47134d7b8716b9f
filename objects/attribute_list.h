// Attribute lists: the owned form of a Cryptoki template.
//
// Every object of the module is a list of attributes, and a search keeps a
// private copy of its template. An `ATTRIBUTE_LIST` is the array and the
// entry count, held side by side by the record that owns the list (an object
// entry, a session's search state).
//
// Ownership and lifetime:
// - The list owns its array and, separately, one heap block per entry holding
//   exactly `ulValueLen` bytes of value; a zero-length value still has its own
//   block. No value is shared with a caller or with another list. Every block
//   comes from AllocateBlock (core/memory.h).
// - A stored `ulValueLen` is always the size of its value, never
//   CK_UNAVAILABLE_INFORMATION.
// - Entries keep the order in which they were copied or appended; a replaced
//   value keeps its place. A type may occur more than once; every read,
//   replacement and comparison acts on the first entry of that type only.
// - An empty list is {nullptr, 0}; it needs no release, though releasing it is
//   harmless. A list lives until FreeAttributeList; the owner calls it once.
// - A caller's template (a CK_ATTRIBUTE array and count, often on the caller's
//   stack) is input only: no function keeps a pointer into it after it returns.
//
// None of these functions keeps state of its own. A failure never leaves a
// half-built list: a failed copy releases what it made, a failed replacement
// keeps the old value, a failed append leaves the list as it was.
#pragma once

#include "base/cryptoki.h"

struct ATTRIBUTE_LIST {
    CK_ATTRIBUTE *attributes;  // owned array of `count` entries, or nullptr
    CK_ULONG count;
};

// Makes a new list holding a copy of the caller's template, entries in order
// (repeated types included). On success `*list` receives the new list (any
// list it held before is overwritten, not released). On failure `*list` is not
// touched and nothing stays allocated.
// CKR_OK; CKR_HOST_MEMORY; CKR_ATTRIBUTE_VALUE_INVALID when an entry has a
// null `pValue` with a nonzero `ulValueLen` (checked before anything is
// allocated); CKR_ARGUMENTS_BAD for a null `list`, or a null template with a
// nonzero count. A count of 0 gives the empty list.
CK_RV CopyAttributeList(const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount, ATTRIBUTE_LIST *list);

// Wipes and releases every value block, then the array, and leaves `*list`
// empty. Accepts a null `list` and an empty list.
void FreeAttributeList(ATTRIBUTE_LIST *list);

// Finds the first entry of `type` in a template (a caller's or a list's
// array) and gives its value pointer and length. Nothing is copied: the
// pointer points into the template searched and is valid only as long as that
// template (for a list: until the entry is replaced or the list released).
// CKR_OK, or CKR_ATTRIBUTE_TYPE_INVALID with the outputs untouched (also for a
// null template). Either output may be null when not wanted.
CK_RV FindTemplateAttribute(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount,
                            CK_VOID_PTR *ppValue, CK_ULONG *pulValueLen);

// Reads the first stored entry of `attribute->type` into the caller's
// attribute with the Cryptoki length rules:
// - absent: `ulValueLen` = CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_TYPE_INVALID;
// - null `pValue`: `ulValueLen` = stored length, CKR_OK (a length query);
// - `ulValueLen` below the stored length: `ulValueLen` =
//   CK_UNAVAILABLE_INFORMATION, buffer untouched, CKR_BUFFER_TOO_SMALL;
// - otherwise the value is copied to the start of the buffer and `ulValueLen`
//   becomes the stored length, CKR_OK.
// A null `list` reads as an empty list; a null `attribute` is CKR_ARGUMENTS_BAD.
CK_RV GetAttribute(const ATTRIBUTE_LIST *list, CK_ATTRIBUTE *attribute);

// The rule behind C_GetAttributeValue: every entry of the caller's template is
// answered in order and its `ulValueLen` shows its own outcome.
// - The RSA private components (CKA_PRIVATE_EXPONENT .. CKA_COEFFICIENT), and
//   CKA_VALUE of a private or secret key, are never revealed (length
//   CK_UNAVAILABLE_INFORMATION): the rows of base/secret_attributes.h, which
//   the trace hides as well. They count as CKR_ATTRIBUTE_SENSITIVE in the key
//   classes that hold them as part of a key (WithheldReadResult) where they
//   are attributes of the key's type (objects/class_attributes.h), and as
//   CKR_ATTRIBUTE_TYPE_INVALID otherwise.
// - CKA_TRUSTED reads as CK_FALSE for every object, whatever it stores.
// - CKA_SENSITIVE reads as CK_TRUE and CKA_EXTRACTABLE as CK_FALSE for a
//   CKO_SECRET_KEY whatever it stores, and for a CKO_PRIVATE_KEY that does
//   not hold them; any other object answers them from what it stores.
// - CKA_TOKEN and CKA_MODIFIABLE that the object does not hold read as the
//   Cryptoki defaults CK_FALSE and CK_TRUE (a held value is returned as stored).
// - Every other type is read with GetAttribute.
// A fixed one-byte reading gives length 1 for a length query, and length
// CK_UNAVAILABLE_INFORMATION with CKR_BUFFER_TOO_SMALL for a buffer of 0 bytes.
// Result: CKR_ATTRIBUTE_SENSITIVE if any entry counted as such, else
// CKR_ATTRIBUTE_TYPE_INVALID if any entry counted as such, else
// CKR_BUFFER_TOO_SMALL if any entry counted as such, else CKR_OK.
// CKR_ARGUMENTS_BAD for a null template with a nonzero count.
CK_RV GetAttributeValues(const ATTRIBUTE_LIST *list, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE *pTemplate,
                         CK_ULONG ulCount);

// -1 when the list holds no entry of `type`; 1 when the first entry is exactly
// one byte long and that byte is 1; 0 otherwise.
int GetBoolAttribute(const ATTRIBUTE_LIST *list, CK_ATTRIBUTE_TYPE type);

// True exactly when GetBoolAttribute of CKA_PRIVATE gives 1.
bool IsPrivateObject(const ATTRIBUTE_LIST *list);

// Replaces the value of the first entry of `attribute->type`, or appends the
// attribute at the end of the list when the type is absent. The value is
// copied. A replaced value keeps its block when the new value is not longer;
// a longer value gets a new block, and the old one is released only once the
// new one exists.
// CKR_OK; CKR_HOST_MEMORY with the list unchanged; CKR_ATTRIBUTE_VALUE_INVALID
// with the list unchanged for a null `pValue` when replacing (whatever the
// length) or a null `pValue` with a nonzero length when appending (null with
// length 0 appends an empty value); CKR_ARGUMENTS_BAD for null arguments.
CK_RV SetAttribute(ATTRIBUTE_LIST *list, const CK_ATTRIBUTE *attribute);

// SetAttribute with the one-byte value `value`.
CK_RV SetBoolAttribute(ATTRIBUTE_LIST *list, CK_ATTRIBUTE_TYPE type, CK_BBOOL value);

// 0 when the first stored entry of the attribute's type has exactly the
// attribute's length and bytes (two empty values match); 1 when the type is
// absent or the length or bytes differ; -1 when the scratch buffer for the
// comparison cannot be allocated. Only stored values take part: the fixed
// readings of GetAttributeValues do not.
int MatchAttribute(const ATTRIBUTE_LIST *list, const CK_ATTRIBUTE *attribute);

// Tries the template's entries in order and stops at the first -1 (answer -1)
// or no match (answer 1); 0 when all match or the template is empty.
int MatchTemplate(const ATTRIBUTE_LIST *list, const CK_ATTRIBUTE *pTemplate, CK_ULONG ulCount);
