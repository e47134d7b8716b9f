/*
 * Tells what an application loses when the device library lacks a given function. A fixed table
 * pairs function names with costs, and the lookup scans it from the top and hands back the
 * matching text, or null for a name without a row.
 */
#include "doctor/function_needs.h"

#include <string.h>

namespace {

struct FUNCTION_NEED {
    // Compared by exact, case-sensitive match, so it must be spelled as the device function is.
    const char *name;
    const char *cost;  // what an application can no longer do
};

// Functions that serve one feature repeat its cost, so a report on several missing functions can
// show the same text more than once. The loader does not read this table:
// device/device_library.cpp has its own for what a load can do without.
constexpr FUNCTION_NEED kOptionalFunctions[] = {
    {"SKF_GenRandom", "no random numbers (C_GenerateRandom)"},
    {"SKF_ChangePIN", "no PIN change (C_SetPIN)"},
    {"SKF_UnblockPIN", "no new user PIN from the security officer (C_InitPIN)"},
    {"SKF_GetPINInfo", "no PIN retry counts in the token flags"},
    {"SKF_ClearSecureState", "a logout does not clear the device's verified state"},
    {"SKF_CreateFile", "no new data objects or key labels on the token"},
    {"SKF_DeleteFile", "no removal of data objects"},
    {"SKF_WriteFile", "no new data objects or key labels on the token"},
    {"SKF_CreateContainer", "no key pair generation"},
    {"SKF_DeleteContainer", "no key pair removal"},
    {"SKF_ImportCertificate", "no certificates stored on the token"},
    {"SKF_GenRSAKeyPair", "no RSA key pair generation"},
    {"SKF_GenECCKeyPair", "no SM2 key pair generation"},
    {"SKF_ECCSignData", "no SM2 signatures"},
    {"SKF_SetSymmKey", "no SM1 encryption"},
    {"SKF_EncryptInit", "no SM1 encryption"},
    {"SKF_Encrypt", "no SM1 encryption"},
    {"SKF_EncryptUpdate", "no SM1 encryption in parts"},
    {"SKF_EncryptFinal", "no SM1 encryption in parts"},
    {"SKF_DecryptInit", "no SM1 decryption"},
    {"SKF_Decrypt", "no SM1 decryption"},
    {"SKF_DecryptUpdate", "no SM1 decryption in parts"},
    {"SKF_DecryptFinal", "no SM1 decryption in parts"},
    {"SKF_CloseHandle", "SM1 keys and digests leave their device handles open"},
    {"SKF_DigestInit", "no digests on the device (CKM_SM3, CKM_SHA_1, CKM_SHA256)"},
    {"SKF_Digest", "no digests on the device"},
    {"SKF_DigestUpdate", "no digests in parts on the device"},
    {"SKF_DigestFinal", "no digests in parts on the device"},
};

}  // namespace

// The text returned is a static literal, valid for the whole run and not to be freed. "SKF_Digest"
// gives "no digests on the device", while "SKF_EnumDev" has no row and gives null.
const char *MissingFunctionCost(const char *name) {
    for (const FUNCTION_NEED &need : kOptionalFunctions)
        if (strcmp(need.name, name) == 0) return need.cost;
    return nullptr;
}
