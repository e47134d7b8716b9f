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
//   token_writer_child MODULE SOFTSKF destroy LABEL -
//       destroys the object
//   token_writer_child MODULE SOFTSKF destroy-key LABEL PIN
//       logs the user in with PIN and destroys the private key of that label
//       (and with it its container)
//   token_writer_child MODULE SOFTSKF create-paused LABEL VALUE FUNCTION NTH MARKER
//       creates a token data object, pausing at the NTH call of the device
//       function FUNCTION until the file MARKER is removed
//       (softskf_test_pause_at_call); prints "paused-set" once the pause is
//       scheduled
//   token_writer_child MODULE SOFTSKF writes PREFIX COUNT
//       COUNT writes of the objects PREFIX-0 to PREFIX-7: their creation,
//       then changes of each in turn, every fifth round of them destroyed
//       and made again; a search of them all every 50 writes. Prints
//       "fail <write> <code>" for every write that does not answer CKR_OK,
//       "seen <label> <times>" for every search that shows an object of its
//       own other than once, and at the end "<label>=<value>" per object.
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

// Creates a token data object; its handle goes into *object.
CK_RV Create(CK_SESSION_HANDLE session, const std::string &label, const std::string &value,
             CK_OBJECT_HANDLE *object) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                           {CKA_TOKEN, &onToken, 1},
                           {CKA_LABEL, const_cast<char *>(label.data()), label.size()},
                           {CKA_VALUE, const_cast<char *>(value.data()), value.size()}};
    return p11->C_CreateObject(session, data, 4, object);
}

CK_RV Create(CK_SESSION_HANDLE session, const std::string &label, const std::string &value) {
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    return Create(session, label, value, &object);
}

CK_RV DestroyKey(CK_SESSION_HANDLE session, const std::string &label, const std::string &pin) {
    CK_RV rv = p11->C_Login(session, CKU_USER,
                            reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.data())), pin.size());
    if (rv != CKR_OK) return rv;
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    if (p11->C_FindObjectsInit(session, search, 2) != CKR_OK) return CKR_GENERAL_ERROR;
    p11->C_FindObjects(session, found, 2, &count);
    p11->C_FindObjectsFinal(session);
    return count == 1 ? p11->C_DestroyObject(session, found[0]) : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV Destroy(CK_SESSION_HANDLE session, const std::string &label) {
    CK_OBJECT_HANDLE object = FindData(session, label);
    return object == CK_INVALID_HANDLE ? CKR_OBJECT_HANDLE_INVALID : p11->C_DestroyObject(session, object);
}

// How many times a search of all data objects shows the label.
int TimesSeen(CK_SESSION_HANDLE session, const std::string &label) {
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                             {CKA_LABEL, const_cast<char *>(label.data()), label.size()}};
    CK_OBJECT_HANDLE found[8];
    CK_ULONG count = 0;
    CK_RV rv = p11->C_FindObjectsInit(session, search, 2);
    if (rv != CKR_OK) {
        printf("search 0x%lx\n", static_cast<unsigned long>(rv));
        return -1;
    }
    p11->C_FindObjects(session, found, 8, &count);
    p11->C_FindObjectsFinal(session);
    return static_cast<int>(count);
}

int Writes(CK_SESSION_HANDLE session, const std::string &prefix, unsigned long count) {
    constexpr unsigned long kObjects = 8;
    CK_OBJECT_HANDLE objects[kObjects] = {};
    std::string values[kObjects];
    int status = 0;
    auto report = [&status](unsigned long write, CK_RV rv) {
        if (rv == CKR_OK) return;
        printf("fail %lu 0x%lx\n", write, static_cast<unsigned long>(rv));
        status = 1;
    };
    for (unsigned long write = 0; write < count; write++) {
        const unsigned long k = write % kObjects;
        const std::string label = prefix + "-" + std::to_string(k);
        const std::string value = label + "@" + std::to_string(write);
        const bool remake = write >= kObjects && (write / kObjects) % 5 == 4;
        if (write < kObjects) {
            report(write, Create(session, label, value, &objects[k]));
            values[k] = value;
        } else if (remake) {
            report(write, p11->C_DestroyObject(session, objects[k]));
            if (++write >= count) break;
            report(write, Create(session, label, value, &objects[k]));
            values[k] = value;
        } else {
            CK_RV rv = SetValue(session, objects[k], value);
            report(write, rv);
            if (rv == CKR_OK) values[k] = value;
        }
        if (write % 50 == 49) {
            for (unsigned long j = 0; j < kObjects && j <= write; j++) {
                const std::string seen = prefix + "-" + std::to_string(j);
                int times = TimesSeen(session, seen);
                if (times != 1) printf("seen %s %d\n", seen.c_str(), times);
            }
        }
    }
    for (unsigned long k = 0; k < kObjects && k < count; k++)
        printf("%s-%lu=%s\n", prefix.c_str(), k, values[k].c_str());
    return status;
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
    auto pauseAtCall = reinterpret_cast<void (*)(const char *, unsigned long, const char *)>(
        dlsym(device, "softskf_test_pause_at_call"));
    if (getFunctionList == nullptr || killAtCall == nullptr || pauseAtCall == nullptr ||
        getFunctionList(&p11) != CKR_OK)
        return 2;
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
    } else if (action == "destroy") {
        status = Destroy(session, label) == CKR_OK ? 0 : 1;
    } else if (action == "destroy-key") {
        status = DestroyKey(session, label, value) == CKR_OK ? 0 : 1;
    } else if (action == "create-paused" && argc > 8) {
        pauseAtCall(argv[6], strtoul(argv[7], nullptr, 10), argv[8]);
        printf("paused-set\n");
        fflush(stdout);
        status = Create(session, label, value) == CKR_OK ? 0 : 1;
    } else if (action == "writes") {
        status = Writes(session, label, strtoul(argv[5], nullptr, 10));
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
