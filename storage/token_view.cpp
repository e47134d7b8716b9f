#include "storage/token_view.h"

#include <stdio.h>
#include <string.h>

#include "base/memory.h"
#include "base/token_files.h"
#include "device/device_calls.h"
#include "slots/token_access.h"

namespace {

// "token-" and the hexadecimal digits of the serial number (or, for a device
// without one, of its name), at most 32 bytes of it.
constexpr size_t kNameBytes = 32;
constexpr size_t kFileNameSize = sizeof "token-" + 2 * kNameBytes;

struct SLOT_VIEW {
    bool named;
    char fileName[kFileNameSize];
    bool recorded;
    TOKEN_LOOK look;
    DATA_FILE_SET files;
};

SLOT_VIEW viewTable[SLOT_COUNT];

SLOT_VIEW *ViewOf(CK_SLOT_ID slotID) {
    return slotID >= 1 && slotID <= SLOT_COUNT ? &viewTable[slotID - 1] : nullptr;
}

void PutHex(const char *bytes, size_t length, char *out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; i++) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = kDigits[byte >> 4];
        out[2 * i + 1] = kDigits[byte & 0x0F];
    }
    out[2 * length] = '\0';
}

// The name of the slot's token file, from the serial number the binding's
// connection read: every process names one token alike, whichever slot or
// device name it has there. Null when the device cannot be reached.
const char *TokenFileName(SLOT_ENTRY *slot, SLOT_VIEW *view) {
    if (view->named) return view->fileName;
    // The binding reads the serial number with its first connection.
    if (!slot->binding.serialRead) (void)SlotDeviceConnection(slot);
    if (!slot->binding.serialRead) return nullptr;
    const char *source = slot->binding.serial;
    size_t length = strnlen(source, sizeof slot->binding.serial);
    if (length == 0) {
        source = slot->deviceName;
        length = strlen(source);
    }
    if (length > kNameBytes) length = kNameBytes;
    memcpy(view->fileName, "token-", 6);
    PutHex(source, length, view->fileName + 6);
    view->named = true;
    return view->fileName;
}

// The slot's data files as the device lists them now.
CK_RV ReadSlotDataFiles(SLOT_ENTRY *slot, DATA_FILE_SET *files) {
    void *application = OpenTokenApplication(slot);
    if (application == nullptr) return CKR_GENERAL_ERROR;
    char *names = nullptr;
    CK_RV rv = ListFiles(application, &names);
    device::SKF_CloseApplication(application);
    if (rv != CKR_OK) return rv;
    DataFileSetOf(names, files);
    ReleaseBlock(names);
    return CKR_OK;
}

}  // namespace

TOKEN_LOOK StartTokenLook(SLOT_ENTRY *slot) {
    TOKEN_LOOK look = {.counted = false, .counter = 0};
    SLOT_VIEW *view = slot != nullptr ? ViewOf(slot->slotID) : nullptr;
    const char *name = view != nullptr ? TokenFileName(slot, view) : nullptr;
    if (name == nullptr) return look;
    TOKEN_FILE file = OpenTokenFile(name);
    look.counted = ReadTokenCounter(file, &look.counter);
    CloseTokenFile(file);
    return look;
}

void RecordTokenLook(CK_SLOT_ID slotID, const TOKEN_LOOK &look, const DATA_FILE_SET &files) {
    SLOT_VIEW *view = ViewOf(slotID);
    if (view == nullptr) return;
    view->recorded = true;
    view->look = look;
    view->files = files;
}

CK_RV TokenDataFilesChanged(SLOT_ENTRY *slot, bool counterOnly, bool *changed, TOKEN_LOOK *look) {
    *look = StartTokenLook(slot);
    const SLOT_VIEW *view = ViewOf(slot->slotID);
    *changed = true;
    if (view == nullptr || !view->recorded || look->counted != view->look.counted ||
        look->counter != view->look.counter)
        return CKR_OK;
    *changed = false;
    if (counterOnly && look->counted) return CKR_OK;
    DATA_FILE_SET files;
    CK_RV rv = ReadSlotDataFiles(slot, &files);
    if (rv != CKR_OK) return rv;
    *changed = memcmp(files.bits, view->files.bits, sizeof files.bits) != 0;
    return CKR_OK;
}

void ForgetTokenView(CK_SLOT_ID slotID) {
    SLOT_VIEW *view = ViewOf(slotID);
    if (view != nullptr) *view = SLOT_VIEW{};
}

TokenWriteTurn::TokenWriteTurn(SLOT_ENTRY *slot) : slot_(slot), file_(NO_TOKEN_FILE) {
    SLOT_VIEW *view = slot != nullptr ? ViewOf(slot->slotID) : nullptr;
    const char *name = view != nullptr ? TokenFileName(slot, view) : nullptr;
    if (name == nullptr) return;
    reached_ = true;
    file_ = OpenTokenFile(name);
    locked_ = LockTokenFile(file_);
}

TokenWriteTurn::~TokenWriteTurn() {
    CloseTokenFile(file_);
}

void TokenWriteTurn::Finish() {
    if (slot_ == nullptr) return;
    TOKEN_LOOK look = {.counted = false, .counter = 0};
    if (locked_ && ReadTokenCounter(file_, &look.counter)) {
        look.counter++;
        look.counted = WriteTokenCounter(file_, look.counter);
    }
    // The store held the token as it was before this turn's write, and the
    // writer has made the store and the recorded list follow its write: the
    // token is then as the store shows it. A view this process did not hold
    // stays unheld.
    SLOT_VIEW *view = ViewOf(slot_->slotID);
    if (view != nullptr && view->recorded) view->look = look;
}

void NoteDataFileListed(CK_SLOT_ID slotID, CK_ULONG number, bool listed) {
    SLOT_VIEW *view = ViewOf(slotID);
    if (view == nullptr || !view->recorded || number == 0 || number > HIGHEST_DATA_FILE_NUMBER) return;
    const CK_BYTE bit = static_cast<CK_BYTE>(1u << (number % 8));
    if (listed)
        view->files.bits[number / 8] |= bit;
    else
        view->files.bits[number / 8] &= static_cast<CK_BYTE>(~bit);
}
