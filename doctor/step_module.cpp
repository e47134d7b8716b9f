// Step 4: the module's own view, through its function table as an
// application sees it: slots, tokens and objects, in read-only sessions.
#include <dlfcn.h>
#include <string.h>

#include <vector>

#include "base/cryptoki.h"
#include "base/trace.h"
#include "doctor/doctor_steps.h"
#include "doctor/joined.h"

namespace {

// A blank-padded Cryptoki text field without its padding.
std::string Padded(const CK_UTF8CHAR *field, size_t size) {
    std::string text(reinterpret_cast<const char *>(field), size);
    // An all-blank field gives npos, and npos + 1 wraps to 0, so the erase empties the text.
    // Otherwise it cuts after the last character that is not a blank: "AB  " finds index 1 and
    // erases from 2.
    return text.erase(text.find_last_not_of(' ') + 1);
}

std::string Hex(const std::vector<CK_BYTE> &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // The high four bits come first, so 0x4f becomes "4f". CK_BYTE is unsigned, which keeps both
    // indexes within 0 to 15.
    for (CK_BYTE byte : bytes) text.append(1, kDigits[byte >> 4]).append(1, kDigits[byte & 15]);
    return text;
}

// One attribute's value; false when the object does not have it.
bool Attribute(CK_FUNCTION_LIST *p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
               CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> *value) {
    // With a null pValue the first call asks for the length alone; the second call below fills a
    // buffer of that size.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (p11->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return false;
    // An attribute of length 0 leaves the vector empty, and the function still returns true if the
    // second call succeeds: present but empty differs from absent.
    value->assign(attribute.ulValueLen, 0);
    attribute.pValue = value->data();
    return p11->C_GetAttributeValue(session, object, &attribute, 1) == CKR_OK;
}

CK_ULONG NumberOf(const std::vector<CK_BYTE> &value) {
    CK_ULONG number = 0;
    // The copy avoids reading a CK_ULONG through a byte pointer. A value of another size, an empty
    // one included, yields 0, which is also the number of CKO_DATA and of CKK_RSA.
    if (value.size() == sizeof number) memcpy(&number, value.data(), sizeof number);
    return number;
}

const char *ClassName(CK_ULONG objectClass) {
    if (objectClass == CKO_DATA) return "CKO_DATA";
    if (objectClass == CKO_CERTIFICATE) return "CKO_CERTIFICATE";
    if (objectClass == CKO_PUBLIC_KEY) return "CKO_PUBLIC_KEY";
    if (objectClass == CKO_PRIVATE_KEY) return "CKO_PRIVATE_KEY";
    if (objectClass == CKO_SECRET_KEY) return "CKO_SECRET_KEY";
    return "other";
}

const char *KeyTypeName(CK_ULONG keyType) {
    if (keyType == CKK_RSA) return "CKK_RSA";
    if (keyType == CKK_EC) return "CKK_EC";
    return "other";
}

// The objects of the session; the count of keys and certificates among them.
CK_ULONG ReportObjects(Report &report, CK_FUNCTION_LIST *p11, CK_SESSION_HANDLE session) {
    CK_ULONG keys = 0;
    report.BeginList("objects", "objects");
    // A null template of 0 attributes matches every object the session may see. Private objects
    // show up after a login, so the same token can list more with a PIN than without.
    if (p11->C_FindObjectsInit(session, nullptr, 0) == CKR_OK) {
        CK_OBJECT_HANDLE handles[16];
        CK_ULONG found = 0;
        // A short batch does not end the search, an empty one does: 20 objects arrive as 16, then
        // 4, then 0. A failing call ends it too, and what was listed so far stays in the report.
        while (p11->C_FindObjects(session, handles, 16, &found) == CKR_OK && found != 0) {
            for (CK_ULONG i = 0; i < found; i++) {
                std::vector<CK_BYTE> objectClass, label, id, keyType;
                Attribute(p11, session, handles[i], CKA_CLASS, &objectClass);
                Attribute(p11, session, handles[i], CKA_LABEL, &label);
                const CK_ULONG classValue = NumberOf(objectClass);
                const std::string labelText(label.begin(), label.end());
                report.BeginItem(Joined({ClassName(classValue), " '", labelText, "'"}));
                report.Text("class", nullptr, ClassName(classValue));
                report.Text("label", nullptr, labelText);
                // Absent identifiers and key types are left out of the item instead of being shown
                // as empty.
                if (Attribute(p11, session, handles[i], CKA_ID, &id)) report.Text("id", "CKA_ID", Hex(id));
                if (Attribute(p11, session, handles[i], CKA_KEY_TYPE, &keyType))
                    report.Text("key_type", "CKA_KEY_TYPE", KeyTypeName(NumberOf(keyType)));
                // Whatever is not a data object counts, including the classes that ClassName calls
                // "other".
                if (classValue != CKO_DATA) keys++;
                report.EndItem();
            }
        }
        // Cryptoki allows one active search per session, so this one is closed even when the loop
        // stopped on an error.
        p11->C_FindObjectsFinal(session);
    }
    report.EndList();
    return keys;
}

// The token's objects in a read-only session (logged in with a PIN that
// is not null); the count of keys and certificates among them.
CK_ULONG ReportSession(Report &report, CK_FUNCTION_LIST *p11, CK_SLOT_ID slot, const char *pin) {
    const std::string slotText = std::to_string(slot);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Cryptoki requires CKF_SERIAL_SESSION; leaving out CKF_RW_SESSION is what makes the session
    // read-only.
    CK_RV rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        report.Problem(DOCTOR_MODULE, Joined({"The module opens no session on slot ", slotText, " (",
                                              RvName(rv), "): see the module's trace"}));
        return 0;
    }
    bool loggedIn = false;
    if (pin != nullptr) {
        // The cast is needed because C_Login takes a pointer to non-const text. The PIN's length
        // goes separately, without the terminating zero.
        rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin)),
                          strlen(pin));
        loggedIn = rv == CKR_OK;
        report.Flag("logged_in", "logged in", loggedIn);
        if (!loggedIn)
            report.Problem(DOCTOR_MODULE, Joined({"The user PIN is refused on slot ", slotText, " (",
                                                  RvName(rv), "): mind the retries left (step 3)"}));
    }
    // The listing also runs after a refused login, so the public objects are still reported and
    // counted.
    const CK_ULONG keys = ReportObjects(report, p11, session);
    // Login state belongs to the token and not to one session, so a login made here is undone
    // before the session closes.
    if (loggedIn) p11->C_Logout(session);
    p11->C_CloseSession(session);
    return keys;
}

// One slot and its token. True when it shows a token with keys or
// certificates.
bool ReportSlot(Report &report, CK_FUNCTION_LIST *p11, CK_SLOT_ID slot, const char *pin) {
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    const bool present =
        p11->C_GetSlotInfo(slot, &slotInfo) == CKR_OK && (slotInfo.flags & CKF_TOKEN_PRESENT);
    const std::string slotText = std::to_string(slot);
    report.BeginItem(Joined({"slot ", slotText, present ? "" : ": no token"}));
    report.Number("slot", nullptr, slot);
    report.Flag("token_present", nullptr, present);
    CK_ULONG keys = 0;
    // The check of present comes first, so an empty slot is not asked for its token and tokenInfo
    // is read only once it has been filled.
    if (present && p11->C_GetTokenInfo(slot, &tokenInfo) == CKR_OK) {
        const std::string label = Padded(tokenInfo.label, sizeof tokenInfo.label);
        report.Text("token_label", "token label", label);
        report.Text("token_serial", "token serial number",
                    Padded(tokenInfo.serialNumber, sizeof tokenInfo.serialNumber));
        keys = ReportSession(report, p11, slot, pin);
        if (keys == 0)
            report.Problem(DOCTOR_MODULE,
                           Joined({"Slot ", slotText, " shows the token '", label,
                                   "' without keys or certificates: see the containers in step 3"}));
    }
    report.EndItem();
    return keys != 0;
}

}  // namespace

void ReportModuleView(Report &report, const std::string &modulePath, const char *pin) {
    report.BeginSection("module", "4. What the module shows");
    report.Text("path", "module", modulePath);
    // RTLD_NOW resolves the module's functions here, so an unresolved symbol shows as a load
    // failure with a reason and not as a crash at a later call. RTLD_LOCAL keeps its symbols out
    // of the lookups of other libraries.
    void *module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror describes the latest failure and clears it, so it is called once and kept. It
        // may return null, which must not reach the string concatenation.
        const char *error = dlerror();
        report.Problem(DOCTOR_MODULE, "The module " + modulePath + " cannot be loaded (" +
                                          (error != nullptr ? error : "") +
                                          "): reinstall the package, or name the module with --module");
        report.EndSection();
        return;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST *p11 = nullptr;
    // A library without C_GetFunctionList takes the same failure path as one whose initialization
    // fails, with CKR_GENERAL_ERROR as the reported code.
    CK_RV rv = getFunctionList != nullptr ? getFunctionList(&p11) : CKR_GENERAL_ERROR;
    if (rv == CKR_OK) rv = p11->C_Initialize(nullptr);
    report.Text("initialize", "C_Initialize", RvName(rv));
    if (rv != CKR_OK) {
        report.Problem(DOCTOR_MODULE,
                       std::string("The module's C_Initialize fails (") + RvName(rv) +
                           "): the end line of C_Initialize in its trace says why (see steps 1 "
                           "and 2)");
    } else {
        CK_SLOT_ID slots[8];
        // The count goes in as the array's capacity and comes back as the number of slots. With
        // more than 8 slots the call returns CKR_BUFFER_TOO_SMALL and the list stays empty.
        CK_ULONG count = 8;
        // The loop below calls ReportSlot on the left of the ||, so later slots are still reported
        // after a usable one was found.
        bool usable = false;
        report.BeginList("slots", "slots");
        if (p11->C_GetSlotList(CK_FALSE, slots, &count) == CKR_OK)
            for (CK_ULONG i = 0; i < count; i++) usable = ReportSlot(report, p11, slots[i], pin) || usable;
        report.EndList();
        if (usable) report.SetUsable();
        // ReportSlot has usually said what is wrong with a slot; this general message is for when
        // no module problem was recorded, for example when all slots are empty.
        if (!usable && !report.HasProblem(DOCTOR_MODULE))
            report.Problem(DOCTOR_MODULE, "The module shows no token on any slot: see the problems above");
        p11->C_Finalize(nullptr);
    }
    // The function table comes from the module, so p11 must not be used past this point.
    // C_Finalize therefore runs before the unload.
    dlclose(module);
    report.EndSection();
}
