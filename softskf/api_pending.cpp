// Functions whose implementation is still to come: they exist so that every
// name resolves, and report SAR_NOTSUPPORTYETERR.
#include "device/skf_api.h"
#include "softskf/api_call.h"

using namespace softskf;

// Builds one exported function from a name and a parenthesised parameter list. The parameters are
// types without names because the body reads none of them, so handles, buffers and output lengths
// stay untouched. #name makes the string under which ApiCall counts the call, which keeps the
// counter's key equal to the exported name. The injected code is tested before the fixed answer: a
// fault scheduled for this name with SAR_FAIL makes the call return SAR_FAIL instead of
// SAR_NOTSUPPORTYETERR.
#define SOFTSKF_PENDING(name, params)              \
    extern "C" SOFTSKF_EXPORT ULONG name params {  \
        ApiCall call(#name);                       \
        if (call.injected() != SAR_OK) return call.injected(); \
        return SAR_NOTSUPPORTYETERR;               \
    }

// X is the macro to apply to each entry. The parameter list keeps its own parentheses so that its
// commas do not split it: (HAPPLICATION, ULONG, LPSTR, ULONG *) reaches the macro as one argument.
// The types must agree with any declaration of the same function in the included header, since C
// linkage allows no overloads. Once a function gets a real definition elsewhere, its entry here
// has to go, or the linker finds two definitions of one symbol. Every line but the last needs its
// closing backslash.
#define SOFTSKF_PENDING_LIST(X)                                                                              \
    X(SKF_ChangePIN, (HAPPLICATION, ULONG, LPSTR, LPSTR, ULONG *))                                           \
    X(SKF_VerifyPIN, (HAPPLICATION, ULONG, LPSTR, ULONG *))                                                  \
    X(SKF_UnblockPIN, (HAPPLICATION, LPSTR, LPSTR, ULONG *))                                                 \
    X(SKF_GetPINInfo, (HAPPLICATION, ULONG, ULONG *, ULONG *, BOOL *))                                       \
    X(SKF_ClearSecureState, (HAPPLICATION))                                                                  \
    X(SKF_EnumApplication, (DEVHANDLE, LPSTR, ULONG *))                                                      \
    X(SKF_OpenApplication, (DEVHANDLE, LPSTR, HAPPLICATION *))                                               \
    X(SKF_CloseApplication, (HAPPLICATION))                                                                  \
    X(SKF_CreateFile, (HAPPLICATION, LPSTR, ULONG, ULONG, ULONG))                                            \
    X(SKF_DeleteFile, (HAPPLICATION, LPSTR))                                                                 \
    X(SKF_EnumFiles, (HAPPLICATION, LPSTR, ULONG *))                                                         \
    X(SKF_GetFileInfo, (HAPPLICATION, LPSTR, FILEATTRIBUTE *))                                               \
    X(SKF_ReadFile, (HAPPLICATION, LPSTR, ULONG, ULONG, BYTE *, ULONG *))                                    \
    X(SKF_WriteFile, (HAPPLICATION, LPSTR, ULONG, BYTE *, ULONG))                                            \
    X(SKF_EnumContainer, (HAPPLICATION, LPSTR, ULONG *))                                                     \
    X(SKF_OpenContainer, (HAPPLICATION, LPSTR, HCONTAINER *))                                                \
    X(SKF_CloseContainer, (HCONTAINER))                                                                      \
    X(SKF_GetContainerType, (HCONTAINER, ULONG *))                                                           \
    X(SKF_ImportCertificate, (HCONTAINER, BOOL, BYTE *, ULONG))                                              \
    X(SKF_ExportCertificate, (HCONTAINER, BOOL, BYTE *, ULONG *))                                            \
    X(SKF_GenRSAKeyPair, (HCONTAINER, ULONG, RSAPUBLICKEYBLOB *))                                            \
    X(SKF_RSASignData, (HCONTAINER, BYTE *, ULONG, BYTE *, ULONG *))                                         \
    X(SKF_GenECCKeyPair, (HCONTAINER, ULONG, ECCPUBLICKEYBLOB *))                                            \
    X(SKF_ECCSignData, (HCONTAINER, BYTE *, ULONG, ECCSIGNATUREBLOB *))                                      \
    X(SKF_ExportPublicKey, (HCONTAINER, BOOL, BYTE *, ULONG *))                                              \
    X(SKF_SetSymmKey, (DEVHANDLE, BYTE *, ULONG, HANDLE *))                                                  \
    X(SKF_EncryptInit, (HANDLE, BLOCKCIPHERPARAM))                                                           \
    X(SKF_Encrypt, (HANDLE, BYTE *, ULONG, BYTE *, ULONG *))                                                 \
    X(SKF_EncryptUpdate, (HANDLE, BYTE *, ULONG, BYTE *, ULONG *))                                           \
    X(SKF_EncryptFinal, (HANDLE, BYTE *, ULONG *))                                                           \
    X(SKF_DecryptInit, (HANDLE, BLOCKCIPHERPARAM))                                                           \
    X(SKF_Decrypt, (HANDLE, BYTE *, ULONG, BYTE *, ULONG *))                                                 \
    X(SKF_DecryptUpdate, (HANDLE, BYTE *, ULONG, BYTE *, ULONG *))                                           \
    X(SKF_DecryptFinal, (HANDLE, BYTE *, ULONG *))                                                           \
    X(SKF_CloseHandle, (HANDLE))                                                                             \
    X(SKF_DigestInit, (DEVHANDLE, ULONG, ECCPUBLICKEYBLOB *, BYTE *, ULONG, HANDLE *))                       \
    X(SKF_Digest, (HANDLE, BYTE *, ULONG, BYTE *, ULONG *))                                                  \
    X(SKF_DigestUpdate, (HANDLE, BYTE *, ULONG))                                                             \
    X(SKF_DigestFinal, (HANDLE, BYTE *, ULONG *))

// The macro is passed by bare name, so it expands only after the list has put arguments behind it.
// X(SKF_CloseHandle, (HANDLE)) thus becomes a function SKF_CloseHandle(HANDLE) that is counted as
// "SKF_CloseHandle". No semicolon follows because each expansion ends with a function body.
SOFTSKF_PENDING_LIST(SOFTSKF_PENDING)
