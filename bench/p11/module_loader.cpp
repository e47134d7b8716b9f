/*
 * Turns a module path into a function list, then finds the slot, session, key and mechanism
 * support that benchmarks need through that list. The usual order is LoadModule, the caller's own
 * C_Initialize, a slot look-up, and OpenUserSession before any key search. Loading the module and
 * reading the PIN end the program on failure, while the look-ups return a CK_RV and leave that
 * decision to the caller. No state is kept here between calls.
 */
#include "module_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <vector>

// Exits with status 1, whereas a mistake on the command line exits with 2.
void Fail(const char *what, CK_RV rv) {
    fprintf(stderr, "p11_bench: %s failed (rv 0x%lx)\n", what, static_cast<unsigned long>(rv));
    exit(1);
}

MODULE LoadModule(const std::string &path) {
    // RTLD_NOW resolves the library's symbols at once, so a missing one shows up here and not in
    // the middle of a timed call. RTLD_LOCAL keeps the module's symbols from serving libraries
    // loaded later.
    MODULE module = {dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr};
    if (module.library == nullptr) {
        fprintf(stderr, "p11_bench: cannot load %s: %s\n", path.c_str(), dlerror());
        exit(1);
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module.library, "C_GetFunctionList"));
    // No module call has returned a code at this point, so a general error stands in for one.
    if (getList == nullptr) Fail("finding C_GetFunctionList", CKR_GENERAL_ERROR);
    CK_RV rv = getList(&module.p11);
    if (rv != CKR_OK) Fail("C_GetFunctionList", rv);
    return module;
}

// Token labels are fixed-width fields padded with spaces and without a terminator, so the size
// must be passed in. A field of spaces alone gives an empty string.
static std::string TrimmedLabel(const CK_UTF8CHAR *label, size_t size) {
    std::string text(reinterpret_cast<const char *>(label), size);
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

CK_RV FindSlot(CK_FUNCTION_LIST_PTR p11, const std::string &label, CK_SLOT_ID *slot) {
    CK_ULONG count = 0;
    CK_RV rv = p11->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) return rv;
    // The extra element keeps data() non-null when there are no slots; a null pointer would turn
    // the next call into another size query. The count passed on stays the one reported.
    std::vector<CK_SLOT_ID> slots(count + 1);
    rv = p11->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < count; i++) {
        // With no label asked for, the first slot is taken without reading its token information.
        if (label.empty()) {
            *slot = slots[i];
            return CKR_OK;
        }
        CK_TOKEN_INFO info;
        // A token that cannot be read is passed over, so it does not hide a match in a later slot.
        if (p11->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
        if (TrimmedLabel(info.label, sizeof info.label) == label) {
            *slot = slots[i];
            return CKR_OK;
        }
    }
    return CKR_TOKEN_NOT_PRESENT;
}

CK_RV SelectSlot(CK_FUNCTION_LIST_PTR p11, const OPTIONS &options, CK_SLOT_ID *slot) {
    if (options.slotGiven) {
        *slot = options.slot;
        return CKR_OK;
    }
    return FindSlot(p11, options.tokenLabels.empty() ? std::string() : options.tokenLabels[0], slot);
}

CK_RV OpenUserSession(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, const std::string &pin,
                      CK_SESSION_HANDLE *session) {
    CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, session);
    if (rv != CKR_OK) return rv;
    std::string copy = pin;
    rv = p11->C_Login(*session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), copy.size());
    // Login state belongs to the application's use of the token, not to one session, so second and
    // later sessions on it get this code.
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    if (rv != CKR_OK) p11->C_CloseSession(*session);
    return rv;
}

std::string ReadPin(const std::string &path) {
    std::ifstream file(path);
    std::string pin;
    // An empty first line is treated like an unreadable file. Only the newline is stripped, so
    // trailing spaces count as part of the PIN.
    if (!std::getline(file, pin) || pin.empty()) {
        fprintf(stderr, "p11_bench: cannot read the PIN file\n");
        exit(1);
    }
    return pin;
}

// Reads two digits per byte: 0a1b gives 0x0a and 0x1b.
static std::vector<CK_BYTE> FromHex(const std::string &hex) {
    std::vector<CK_BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(CK_BYTE(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

CK_RV FindPrivateKey(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, const OPTIONS &options,
                     CK_OBJECT_HANDLE *key) {
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    std::vector<CK_BYTE> id = FromHex(options.keyIdHex);
    std::vector<CK_ATTRIBUTE> search = {{CKA_CLASS, &privateClass, sizeof privateClass}};
    if (!options.keyLabel.empty())
        search.push_back({CKA_LABEL, const_cast<char *>(options.keyLabel.data()), options.keyLabel.size()});
    // Attributes in a search are combined, so when both a label and an ID are given the key must
    // match both.
    if (!id.empty()) search.push_back({CKA_ID, id.data(), id.size()});
    CK_RV rv = p11->C_FindObjectsInit(session, search.data(), search.size());
    if (rv != CKR_OK) return rv;
    CK_ULONG count = 0;
    rv = p11->C_FindObjects(session, key, 1, &count);
    // Runs before the result is checked, because a search left active would make the session's
    // next C_FindObjectsInit fail.
    p11->C_FindObjectsFinal(session);
    if (rv != CKR_OK) return rv;
    // At most one handle was requested, so further matches go unnoticed and the first one is used.
    return count == 1 ? CKR_OK : CKR_KEY_HANDLE_INVALID;
}

bool HasMechanism(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, CK_MECHANISM_TYPE mechanism, CK_FLAGS flag) {
    CK_MECHANISM_INFO info;
    // An error from the module counts as no support.
    return p11->C_GetMechanismInfo(slot, mechanism, &info) == CKR_OK && (info.flags & flag) != 0;
}

CK_RV FindAll(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count,
              CK_ULONG *found, const char **failedCall) {
    *found = 0;
    CK_RV rv = p11->C_FindObjectsInit(session, search, count);
    if (rv != CKR_OK) {
        *failedCall = "C_FindObjectsInit";
        return rv;
    }
    CK_OBJECT_HANDLE handles[64];
    CK_ULONG got = 0;
    // A full batch means there may be more: 130 objects come as 64, 64 and 2, and 128 as 64, 64
    // and 0.
    do {
        rv = p11->C_FindObjects(session, handles, 64, &got);
        if (rv != CKR_OK) {
            *failedCall = "C_FindObjects";
            // Ends the search but ignores its result, so the caller gets the code of the call that
            // failed first.
            p11->C_FindObjectsFinal(session);
            return rv;
        }
        *found += got;
    } while (got == 64);
    rv = p11->C_FindObjectsFinal(session);
    if (rv != CKR_OK) *failedCall = "C_FindObjectsFinal";
    return rv;
}
