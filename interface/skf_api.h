// interface/: the contract between the module and any device library: this
// header alone, shared by the module's device/ folder and by the software
// device softskf/. It includes only system headers.
//
// Declarations of the SKF smart-key device interface (GM/T 0016-2012):
// base types, packed structures, constants and the C prototypes of every
// device function this project calls or implements.
//
// The module never links against these prototypes: device/ loads the device
// library at run time and resolves each name into a table of pointers whose
// types are taken from the prototypes here. The software device (softskf/)
// implements them.
#pragma once

#include <stdint.h>

// The device interface's calling convention: stdcall in 32-bit Windows
// device libraries, the platform default elsewhere.
#if defined(_WIN32)
#define DEVAPI __stdcall
#else
#define DEVAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Fixed-width types keep the sizes the same on every platform. A plain unsigned long would be 8
// bytes on 64-bit Linux and would shift each field after it in the structures below.
typedef uint8_t BYTE;
typedef char CHAR;
// Four bytes wide, unlike a C++ bool. Passing the address of a bool where a function takes BOOL *,
// such as pbDefaultPin of SKF_GetPINInfo, would let the device write past it.
typedef int32_t BOOL;
// Narrower than CK_ULONG on 64-bit Linux, so lengths must be checked or clamped when they cross
// over. In mechanisms/device_cipher.cpp, CipherData refuses input above 0xFFFFFFFF and Capacity
// clamps the output length to it; a bare cast would turn 0x100000010 into 0x10.
typedef uint32_t ULONG;
typedef char *LPSTR;
// The device, application and container handles below are all this same void pointer, so the
// compiler does not notice one passed in place of another.
typedef void *HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
// The guards keep a definition that an earlier header, such as a Windows one, may already have
// made.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#pragma pack(push, 1)

typedef struct Struct_Version {
    BYTE major;
    BYTE minor;
} VERSION;

// Packing matters here. The fields before AlgSymCap take 2 + 64 + 64 + 32 + 32 + 2 + 2 = 198
// bytes, not a multiple of 4, so default alignment would insert 2 bytes and give 296. Packed, 8
// ULONGs and the 64 reserved bytes bring it to 294.
typedef struct Struct_DEVINFO {
    VERSION Version;
    // Nothing in the type promises a terminating zero in these text fields, so reading one should
    // be bounded by its sizeof.
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    // At offset 198 this ULONG and those after it are misaligned. Read them through the structure;
    // a plain ULONG * to one is not valid on every processor.
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO;

// 256 bytes hold a modulus of up to 2048 bits; a 3072-bit one would need 384 and does not fit this
// structure.
#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4

// Packed size 4 + 4 + 256 + 4 = 268, whatever the key's length.
typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    // The arrays have a fixed size, so this field tells how much of Modulus is in use: 1024 bits
    // fill 128 of the 256 bytes.
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB;

// These limits are in bits and the arrays below divide by 8, giving 64 bytes. A coordinate on a
// 256-bit curve such as SM2's needs 32 of them, so code that converts to or from a 32-byte form
// must handle the other 32.
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512

// Packed size 4 + 64 + 64 = 132.
typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB;

// Unlike the public key it carries no bit length, so the size of r and s has to come from the key.
// Both halves are 64 bytes, 128 together.
typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB;

#define MAX_IV_LEN 32

// SKF_EncryptInit and SKF_DecryptInit take this structure by value, so its size and layout are
// part of the call itself: a mismatch with the device library would corrupt the arguments, not
// just a field.
typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    // The number of bytes of IV in use, at most MAX_IV_LEN. CipherParameter in
    // mechanisms/device_cipher.cpp sets 16 for the CBC ciphers, and leaves the whole structure
    // zero for ECB.
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM;

// Packed size 32 + 3 * 4 = 44.
typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE;

#pragma pack(pop)

#ifdef __cplusplus
// These checks stop the build when a field or the packing changes, since the device library would
// otherwise read and write at other offsets without an error. They are left to C++, where
// static_assert needs no header.
static_assert(sizeof(VERSION) == 2, "VERSION layout");
static_assert(sizeof(DEVINFO) == 294, "DEVINFO layout");
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB layout");
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB layout");
static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB layout");
static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM layout");
static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE layout");
#endif

// PIN types
#define ADMIN_TYPE 0
// The two PIN types are passed as ulPINType, where 0 is the administrator: a zeroed variable
// selects that PIN, not the user's.
#define USER_TYPE 1

// File access rights
#define SECURE_NEVER_ACCOUNT 0x00000000
// The administrator and user values are separate bits, so 0x11 grants both. SECURE_ANYONE_ACCOUNT
// contains both bits, so a bit test for the user also holds for it, while SECURE_NEVER_ACCOUNT is
// 0 and has to be compared for equality.
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
#define SECURE_ANYONE_ACCOUNT 0x000000FF

// Algorithm identifiers (GM/T 0006)
#define SGD_SM1_ECB 0x00000101
// Within these block ciphers the higher digits tell the cipher (0x1 for SM1, 0x4 for SM4) and the
// low byte the mode (01 ECB, 02 CBC). The cipher table in mechanisms/device_cipher.cpp finds its
// rows by these values.
#define SGD_SM1_CBC 0x00000102
#define SGD_SM4_ECB 0x00000401
#define SGD_SM4_CBC 0x00000402
// The three digests are single bits, so a mask can hold several: 0x5 is SM3 with SHA-256.
#define SGD_SM3 0x00000001
#define SGD_SHA1 0x00000002
#define SGD_SHA256 0x00000004
#define SGD_RSA 0x00010000
// The SM2 values share 0x00020000 and differ in one further bit each: 0x100, 0x200 and 0x400. A
// test for the shared bit matches all three.
#define SGD_SM2_1 0x00020100
#define SGD_SM2_2 0x00020200
#define SGD_SM2_3 0x00020400

// Error codes
#define SAR_OK 0x00000000
// Zero is the one success value. The failures are positive even as signed 32-bit numbers, so a
// test for a negative result would miss them; compare with SAR_OK.
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_FILEERR 0x0A000004
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_MODULUSLENERR 0x0A00000B
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_OBJERR 0x0A00000D
#define SAR_MEMORYERR 0x0A00000E
#define SAR_TIMEOUTERR 0x0A00000F
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRANDERR 0x0A000012
#define SAR_HASHOBJERR 0x0A000013
#define SAR_HASHERR 0x0A000014
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSAMODULUSLENERR 0x0A000016
// The numbers jump here from 0x16 to 0x1B and skip again further down, so the low byte cannot
// index a dense table. The spelling NOTFOUNT is part of the name that code must use.
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
// Functions with a ULONG * length use it for both the capacity and the result. CipherFailure in
// mechanisms/device_cipher.cpp hands that length on when the error maps to CKR_BUFFER_TOO_SMALL,
// so the caller can retry with a larger buffer.
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_DEVICE_REMOVED 0x0A000023
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029
#define SAR_USER_TYPE_INVALID 0x0A00002A
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031

// Every device function, as X(name, parameter list). One list drives the
// prototypes below and the module's table of resolved pointers, so the two
// can never disagree.
#define SKF_FUNCTION_LIST(X)                                                                               \
    X(SKF_EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG * pulSize))                                     \
    X(SKF_ConnectDev, (LPSTR szName, DEVHANDLE * phDev))                                                   \
    X(SKF_DisConnectDev, (DEVHANDLE hDev))                                                                 \
    X(SKF_GetDevInfo, (DEVHANDLE hDev, DEVINFO * pDevInfo))                                                \
    X(SKF_DevAuth, (DEVHANDLE hDev, BYTE * pbAuthData, ULONG ulLen))                                       \
    X(SKF_GenRandom, (DEVHANDLE hDev, BYTE * pbRandom, ULONG ulRandomLen))                                 \
    X(SKF_ChangePIN,                                                                                       \
      (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin, ULONG * pulRetryCount)) \
    X(SKF_VerifyPIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG * pulRetryCount))     \
    X(SKF_UnblockPIN,                                                                                      \
      (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG * pulRetryCount))            \
    X(SKF_GetPINInfo, (HAPPLICATION hApplication, ULONG ulPINType, ULONG * pulMaxRetryCount,               \
                       ULONG * pulRemainRetryCount, BOOL * pbDefaultPin))                                  \
    X(SKF_ClearSecureState, (HAPPLICATION hApplication))                                                   \
    X(SKF_EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG * pulSize))                             \
    X(SKF_OpenApplication, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION * phApplication))                \
    X(SKF_CloseApplication, (HAPPLICATION hApplication))                                                   \
    X(SKF_CreateFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,  \
                       ULONG ulWriteRights))                                                               \
    X(SKF_DeleteFile, (HAPPLICATION hApplication, LPSTR szFileName))                                       \
    X(SKF_EnumFiles, (HAPPLICATION hApplication, LPSTR szFileList, ULONG * pulSize))                       \
    X(SKF_GetFileInfo, (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE * pFileInfo))           \
    X(SKF_ReadFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,            \
                     BYTE * pbOutData, ULONG * pulOutLen))                                                 \
    X(SKF_WriteFile,                                                                                       \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE * pbData, ULONG ulSize))          \
    X(SKF_EnumContainer, (HAPPLICATION hApplication, LPSTR szContainerName, ULONG * pulSize))              \
    X(SKF_OpenContainer, (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))     \
    X(SKF_CreateContainer, (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))   \
    X(SKF_DeleteContainer, (HAPPLICATION hApplication, LPSTR szContainerName))                             \
    X(SKF_CloseContainer, (HCONTAINER hContainer))                                                         \
    X(SKF_GetContainerType, (HCONTAINER hContainer, ULONG * pulContainerType))                             \
    X(SKF_ImportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG ulCertLen))      \
    X(SKF_ExportCertificate, (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG * pulCertLen))   \
    X(SKF_GenRSAKeyPair, (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB * pBlob))               \
    X(SKF_RSASignData,                                                                                     \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature, ULONG * pulSignLen))     \
    X(SKF_GenECCKeyPair, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pBlob))                 \
    X(SKF_ECCSignData,                                                                                     \
      (HCONTAINER hContainer, BYTE * pbDigest, ULONG ulDigestLen, ECCSIGNATUREBLOB * pSignature))          \
    X(SKF_ExportPublicKey, (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbBlob, ULONG * pulBlobLen))     \
    X(SKF_SetSymmKey, (DEVHANDLE hDev, BYTE * pbKey, ULONG ulAlgID, HANDLE * phKey))                       \
    X(SKF_EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam))                                       \
    X(SKF_Encrypt,                                                                                         \
      (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData, ULONG * pulEncryptedLen))      \
    X(SKF_EncryptUpdate,                                                                                   \
      (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData, ULONG * pulEncryptedLen))      \
    X(SKF_EncryptFinal, (HANDLE hKey, BYTE * pbEncryptedData, ULONG * pulEncryptedDataLen))                \
    X(SKF_DecryptInit, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam))                                       \
    X(SKF_Decrypt,                                                                                         \
      (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData, ULONG * pulDataLen))      \
    X(SKF_DecryptUpdate,                                                                                   \
      (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData, ULONG * pulDataLen))      \
    X(SKF_DecryptFinal, (HANDLE hKey, BYTE * pbDecryptedData, ULONG * pulDecryptedDataLen))                \
    X(SKF_CloseHandle, (HANDLE hHandle))                                                                   \
    X(SKF_DigestInit, (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB * pPubKey, BYTE * pucID,            \
                       ULONG ulIDLen, HANDLE * phHash))                                                    \
    X(SKF_Digest, (HANDLE hHash, BYTE * pbData, ULONG ulDataLen, BYTE * pbHashData, ULONG * pulHashLen))   \
    X(SKF_DigestUpdate, (HANDLE hHash, BYTE * pbData, ULONG ulDataLen))                                    \
    X(SKF_DigestFinal, (HANDLE hHash, BYTE * pHashData, ULONG * pulHashLen))

// The parameter list arrives with its own parentheses, which keep its commas from splitting it
// into several macro arguments and then serve as those of the prototype: X(SKF_CloseHandle,
// (HANDLE hHandle)) becomes ULONG DEVAPI SKF_CloseHandle (HANDLE hHandle);
#define SKF_DECLARE_PROTOTYPE(name, params) ULONG DEVAPI name params;
// Expanded inside extern "C", so in C++ too the functions keep their plain names, which is what a
// lookup by name at run time needs. The expansion has to stay below the types and structures its
// parameters use.
SKF_FUNCTION_LIST(SKF_DECLARE_PROTOTYPE)
#undef SKF_DECLARE_PROTOTYPE

#ifdef __cplusplus
}
#endif
