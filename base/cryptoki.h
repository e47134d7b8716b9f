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

#if defined(_WIN32)
// Win32 Cryptoki: every structure packed to one byte, as PKCS#11 prescribes
// for the platform (the header also packs by itself), 32-bit CK_ULONG, and
// the C calling convention. The module's own build marks the functions it
// defines for export (the .def file names the same 68).
#ifdef QZ_MODULE_BUILD
#define CRYPTOKI_EXPORTS
#endif
#pragma pack(push, 1)
#include <p11-kit/pkcs11.h>
#pragma pack(pop)
#else
#include <p11-kit/pkcs11.h>
#endif

// Vendor-defined mechanisms and key types of the module. The block ciphers'
// mechanisms are 0x800001N0 (key generation), 0x800001N1 (ECB) and
// 0x800001N2 (CBC) for SMN, beside the SM2 signatures' 0x8000012x. Each
// value differs from every other here and from the Cryptoki header's, whose
// vendor-defined values (NSS's at 0xCE53xxxx, the GOST ones at 0xD4321xxx)
// lie elsewhere.
#define CKM_SM1_KEY_GEN 0x80000110UL
#define CKM_SM1_ECB 0x80000111UL
#define CKM_SM1_CBC 0x80000112UL
#define CKM_SM4_KEY_GEN 0x80000140UL
#define CKM_SM4_ECB 0x80000141UL
#define CKM_SM4_CBC 0x80000142UL
// SM2 signatures (r || s, 32 bytes each) made on the device: CKM_SM2 of a
// 32-byte digest the caller made, CKM_SM2_SM3 of a message the module
// hashes with SM3 after the signer's Z value (the parameter is the user ID).
#define CKM_SM2 0x80000121UL
#define CKM_SM2_SM3 0x80000122UL
#define CKM_SM3 0x80000220UL
#define CKK_SM1 0x80000003UL
#define CKK_SM4 0x80000004UL
