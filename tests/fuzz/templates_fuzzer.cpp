// Templates against the object calls: the input is a list of operations,
// each with a template decoded from the bytes (fuzz_templates.h), run on a
// read-write session with the user logged in. What an input creates (in
// memory or on the token) is destroyed at its end, so the token is the same
// for every input.
//
// The bytes: operation bytes (Operation, modulo its count), each followed
// by its arguments: a template, and for the calls on an object a byte
// choosing the object among those the input created (destroy) or created
// and found (set, get, size, copy). A fault operation makes a device call
// fail (fuzz::InjectDeviceFault); the faults still pending when the list
// ends are cancelled before what the input created is destroyed.
//
// Changes to the token's own certificates and keys stay in the module's
// memory until the next load, and attributes of new types add to them, so
// after kChangesBeforeReload such changes the library is finalised and
// initialised again (which costs a login) and they are gone.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_templates.h"

namespace {

CK_FUNCTION_LIST_PTR p11 = nullptr;
CK_SESSION_HANDLE session = CK_INVALID_HANDLE;

constexpr size_t kMostOperations = 24;
constexpr size_t kMostHandles = 16;
constexpr size_t kChangesBeforeReload = 2000;
size_t tokenObjectChanges = 0;

enum Operation { kCreate, kFind, kSet, kGet, kDestroy, kSize, kCopy, kFault, kOperationCount };

// A read-write session with the user logged in, opened again when an input
// left none.
bool EnsureSession() {
    CK_SESSION_INFO info = {};
    if (session != CK_INVALID_HANDLE && p11->C_GetSessionInfo(session, &info) == CKR_OK &&
        info.state == CKS_RW_USER_FUNCTIONS)
        return true;
    p11->C_CloseAllSessions(1);
    session = CK_INVALID_HANDLE;
    if (p11->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
        return false;
    std::string pin = fuzz::kUserPin;
    CK_RV rv = p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN;
}

CK_OBJECT_HANDLE Choose(fuzz::Input &input, const std::vector<CK_OBJECT_HANDLE> &handles) {
    size_t choice = input.Byte();
    if (choice < handles.size()) return handles[choice];
    return choice == 0xFF ? static_cast<CK_OBJECT_HANDLE>(input.Number(8)) : CK_INVALID_HANDLE;
}

void Find(fuzz::Input &input, fuzz::BufferPool &pool, std::vector<CK_OBJECT_HANDLE> *found) {
    fuzz::Template search = fuzz::DecodeTemplate(input, pool);
    if (p11->C_FindObjectsInit(session, search.attributes, search.count) != CKR_OK) return;
    CK_OBJECT_HANDLE handles[kMostHandles];
    CK_ULONG count = 0;
    CK_ULONG asked = 1 + input.Pick(kMostHandles);
    if (p11->C_FindObjects(session, handles, asked, &count) == CKR_OK)
        for (CK_ULONG i = 0; i < count && i < asked && found->size() < kMostHandles; i++)
            found->push_back(handles[i]);
    p11->C_FindObjectsFinal(session);
}

// The token's own values for the kKnown form: its certificate, its key's
// modulus, exponent and identifier, and the SM2 curve's parameters.
void AddTokenValues() {
    const std::pair<CK_OBJECT_CLASS, CK_ATTRIBUTE_TYPE> wanted[] = {{CKO_CERTIFICATE, CKA_VALUE},
                                                                    {CKO_PUBLIC_KEY, CKA_MODULUS},
                                                                    {CKO_PUBLIC_KEY, CKA_PUBLIC_EXPONENT},
                                                                    {CKO_PUBLIC_KEY, CKA_ID}};
    for (const auto &[objectClass, type] : wanted) {
        CK_OBJECT_CLASS searched = objectClass;
        CK_ATTRIBUTE search = {CKA_CLASS, &searched, sizeof searched};
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG count = 0;
        if (p11->C_FindObjectsInit(session, &search, 1) != CKR_OK) abort();
        p11->C_FindObjects(session, &object, 1, &count);
        p11->C_FindObjectsFinal(session);
        CK_ATTRIBUTE value = {type, nullptr, 0};
        if (count != 1 || p11->C_GetAttributeValue(session, object, &value, 1) != CKR_OK) abort();
        std::vector<uint8_t> bytes(value.ulValueLen);
        value.pValue = bytes.data();
        if (p11->C_GetAttributeValue(session, object, &value, 1) != CKR_OK) abort();
        fuzz::AddKnownValue(bytes);
    }
    fuzz::AddKnownValue({0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D});
}

void RunOperations(fuzz::Input &input, std::vector<CK_OBJECT_HANDLE> *created) {
    fuzz::BufferPool pool;
    std::vector<CK_OBJECT_HANDLE> reachable;
    for (size_t n = 0; n < kMostOperations && !input.Empty(); n++) {
        switch (input.Pick(kOperationCount)) {
            case kCreate: {
                fuzz::Template made = fuzz::DecodeTemplate(input, pool);
                CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
                if (p11->C_CreateObject(session, made.attributes, made.count, &object) == CKR_OK)
                    created->push_back(object);
                break;
            }
            case kFind:
                Find(input, pool, &reachable);
                break;
            case kSet: {
                std::vector<CK_OBJECT_HANDLE> all = *created;
                all.insert(all.end(), reachable.begin(), reachable.end());
                CK_OBJECT_HANDLE object = Choose(input, all);
                fuzz::Template changes = fuzz::DecodeTemplate(input, pool);
                if (p11->C_SetAttributeValue(session, object, changes.attributes, changes.count) == CKR_OK &&
                    std::find(created->begin(), created->end(), object) == created->end())
                    tokenObjectChanges++;
                break;
            }
            case kGet: {
                std::vector<CK_OBJECT_HANDLE> all = *created;
                all.insert(all.end(), reachable.begin(), reachable.end());
                CK_OBJECT_HANDLE object = Choose(input, all);
                fuzz::Template read = fuzz::DecodeOutputTemplate(input, pool);
                p11->C_GetAttributeValue(session, object, read.attributes, read.count);
                break;
            }
            case kDestroy: {
                CK_OBJECT_HANDLE object = Choose(input, *created);
                p11->C_DestroyObject(session, object);
                break;
            }
            case kSize: {
                std::vector<CK_OBJECT_HANDLE> all = *created;
                all.insert(all.end(), reachable.begin(), reachable.end());
                CK_ULONG size = 0;
                p11->C_GetObjectSize(session, Choose(input, all), &size);
                break;
            }
            case kFault:
                fuzz::InjectDeviceFault(input);
                break;
            default: {
                std::vector<CK_OBJECT_HANDLE> all = *created;
                all.insert(all.end(), reachable.begin(), reachable.end());
                CK_OBJECT_HANDLE object = Choose(input, all);
                fuzz::Template changes = fuzz::DecodeTemplate(input, pool);
                CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
                if (p11->C_CopyObject(session, object, changes.attributes, changes.count, &copy) == CKR_OK)
                    created->push_back(copy);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const fuzz::Environment &environment =
        fuzz::Setup(fuzz::TraceMode::kDiscarded,
                    {{"init", fuzz::kDeviceName, "--label", "Fuzz token", "--serial", "0123456789ABCDEF",
                      "--user-pin", fuzz::kUserPin, "--so-pin", fuzz::kSoPin, "--retries", "255"},
                     {"container", fuzz::kDeviceName, "signing", "--rsa", "1024", "--self-signed-cert",
                      "/CN=Fuzz", "--user-pin", fuzz::kUserPin}});
    p11 = environment.p11;
    if (p11->C_Initialize(nullptr) != CKR_OK || !EnsureSession()) abort();
    AddTokenValues();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (tokenObjectChanges >= kChangesBeforeReload) {
        tokenObjectChanges = 0;
        p11->C_Finalize(nullptr);
        session = CK_INVALID_HANDLE;
        if (p11->C_Initialize(nullptr) != CKR_OK) abort();
    }
    if (!EnsureSession()) abort();
    fuzz::Input input(data, size);
    std::vector<CK_OBJECT_HANDLE> created;
    RunOperations(input, &created);
    fuzz::CancelDeviceFaults();
    // Each object goes: a copy of one made earlier in the list is its own.
    for (CK_OBJECT_HANDLE object : created) p11->C_DestroyObject(session, object);
    return 0;
}
