// A second application for the tests of what one process's writes do to
// another's objects, and of writes stopped by a kill: it loads the module
// as an application does, finds the data object with the label given, and
// writes. Its settings come from the environment it inherits (the test's
// configuration file and store).
//
//   token_writer_child MODULE SOFTSKF rewrite LABEL VALUE
//       sets the object's CKA_VALUE once
//   token_writer_child MODULE SOFTSKF create LABEL VALUE
//       creates a token data object
//   token_writer_child MODULE SOFTSKF loop LABEL PREFIX [KILL_AT]
//       sets the value to PREFIX-1, PREFIX-2, ... for ever, printing each
//       value once it is written; with KILL_AT the process kills itself at
//       the start of the KILL_AT-th device call after the object is found
//
// Exit status 0 when every write succeeded, 1 when one failed, 2 for a
// usage or loading error.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

CK_FUNCTION_LIST_PTR p11 = nullptr;

CK_OBJECT_HANDLE FindData(CK_SESSION_HANDLE session, const std::string &label) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                             {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    if (p11->C_FindObjectsInit(session, search, 2) != CKR_OK) return CK_INVALID_HANDLE;
    p11->C_FindObjects(session, found, 2, &count);
    p11->C_FindObjectsFinal(session);
    return count == 1 ? found[0] : CK_INVALID_HANDLE;
}

CK_RV SetValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, const std::string &value) {
    CK_ATTRIBUTE attribute = {CKA_VALUE, const_cast<char *>(value.data()), value.size()};
    return p11->C_SetAttributeValue(session, object, &attribute, 1);
}

CK_RV Create(CK_SESSION_HANDLE session, const std::string &label, const std::string &value) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &onToken, 1},
                           {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
                           {CKA_VALUE, const_cast<char *>(value.data()), value.size()}};
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    return p11->C_CreateObject(session, data, 4, &object);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) return 2;
    const std::string action = argv[3], label = argv[4], value = argv[5];
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void *device = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr || device == nullptr) return 2;
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    auto killAtCall = reinterpret_cast<void (*)(unsigned long)>(dlsym(device, "softskf_test_kill_at_call"));
    if (getFunctionList == nullptr || killAtCall == nullptr || getFunctionList(&p11) != CKR_OK) return 2;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_SLOT_ID slots[2];
    CK_ULONG slotCount = 2;
    if (p11->C_Initialize(nullptr) != CKR_OK || p11->C_GetSlotList(CK_TRUE, slots, &slotCount) != CKR_OK ||
        slotCount == 0 ||
        p11->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) !=
            CKR_OK)
        return 2;
    int status = 0;
    if (action == "create") {
        status = Create(session, label, value) == CKR_OK ? 0 : 1;
    } else {
        CK_OBJECT_HANDLE object = FindData(session, label);
        if (object == CK_INVALID_HANDLE) return 1;
        if (action == "rewrite") {
            status = SetValue(session, object, value) == CKR_OK ? 0 : 1;
        } else if (action == "loop") {
            if (argc > 6) killAtCall(strtoul(argv[6], nullptr, 10));
            for (unsigned long n = 1;; n++) {
                std::string next = value + "-" + std::to_string(n);
                if (SetValue(session, object, next) != CKR_OK) {
                    status = 1;
                    break;
                }
                printf("%s\n", next.c_str());
                fflush(stdout);
            }
        } else {
            status = 2;
        }
    }
    p11->C_Finalize(nullptr);
    return status;
}
