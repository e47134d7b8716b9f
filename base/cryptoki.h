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
