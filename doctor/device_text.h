// Small readers of what the device hands back, for the doctor's report:
// name lists bounded by the sizes the device reports, fixed-size text
// fields, result codes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/device_library.h"

// The names of a list the device writes through `call` (asked first for
// its size, then into a buffer of that size): SAR_OK with the names, or the
// device's failure.
ULONG ReadNames(const std::function<ULONG(LPSTR, ULONG *)> &call, std::vector<std::string> *names);

// A device text field: its bytes up to the first zero, within its size.
std::string FieldText(const char *field, size_t size);

// A device result as text, "0x0a000031".
std::string ResultText(ULONG result);
