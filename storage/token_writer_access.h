// How the writers reach the token: the first application of the slot bound
// to a device name, held for one operation. Internal to the writers
// (storage/token_writer*.cpp).
#pragma once

#include "base/cryptoki.h"

// The token's application, opened for the lifetime of the object and closed
// with SKF_CloseApplication when it goes, so no path of a writer can leave
// it open. handle() is null when the application could not be opened (no
// slot bound to the name, or the device refused).
class WriterApplication {
public:
    explicit WriterApplication(const char *deviceName);
    ~WriterApplication();
    WriterApplication(const WriterApplication &) = delete;
    WriterApplication &operator=(const WriterApplication &) = delete;

    void *handle() const { return application_; }
    // The slot the device name is bound to; 0 when there is none.
    CK_SLOT_ID slotID() const { return slotID_; }

private:
    void *application_ = nullptr;
    CK_SLOT_ID slotID_ = 0;
};

// A heap block from AllocateBlock, released when the holder goes.
class HeldBlock {
public:
    HeldBlock() = default;
    ~HeldBlock();
    HeldBlock(const HeldBlock &) = delete;
    HeldBlock &operator=(const HeldBlock &) = delete;

    CK_BYTE **out() { return &bytes_; }
    CK_BYTE *bytes() const { return bytes_; }

private:
    CK_BYTE *bytes_ = nullptr;
};
