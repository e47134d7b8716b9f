// base/: the floor every other folder stands on: this Cryptoki header
// wrapper, heap blocks (memory.h), the platform layer (platform.h, the only
// place that calls the operating system), Cryptoki text fields, the settings
// file, the trace writer and the names of return values. Files of base/
// include only base/ and system headers; nothing of base/ knows a slot, a
// session, an object or the device.
//
// The Cryptoki types and constants the module is written against, and the
// module's vendor-defined values. Every file of the module includes this one
// rather than the system header directly.
#pragma once

#include <p11-kit/pkcs11.h>

// Vendor-defined mechanisms and key type of the module.
#define CKM_SM1_ECB 0x80000111UL
#define CKM_SM1_CBC 0x80000112UL
#define CKM_SM3 0x80000220UL
#define CKK_SM1 0x80000003UL
