// The module's block ciphers as the tests drive them: for SM1 and SM4 the
// key type, the mechanisms and the host's computation of what the software
// token gives (its SM1 stand-in, OpenSSL's SM4), and a read-write session
// with nobody logged in that makes keys, ciphers in one call or in parts,
// and digests.
#pragma once

#include <string>

#include "host_ciphers.h"
#include "session_fixture.h"

struct BLOCK_CIPHER {
    const char *name;  // the parameterised tests' name of the cipher
    CK_KEY_TYPE keyType;
    CK_MECHANISM_TYPE ecb, cbc, keyGen;
    // The cipher's output for a key, an IV (empty for ECB) and data.
    std::string (*reference)(const std::string &key, const std::string &iv, const std::string &data,
                             bool encrypt);
};

inline const BLOCK_CIPHER kBlockCiphers[] = {
    {"Sm1", CKK_SM1, CKM_SM1_ECB, CKM_SM1_CBC, CKM_SM1_KEY_GEN, Sm1StandIn},
    {"Sm4", CKK_SM4, CKM_SM4_ECB, CKM_SM4_CBC, CKM_SM4_KEY_GEN, Sm4},
};

inline std::string BlockCipherName(const ::testing::TestParamInfo<BLOCK_CIPHER> &info) {
    return info.param.name;
}

class CipherSessionTest : public RwPublicSessionTest {
protected:
    // C_CreateObject of a secret key of the type with the value.
    CK_RV MakeKey(CK_KEY_TYPE type, const std::string &value, CK_OBJECT_HANDLE *key,
                  CK_SESSION_HANDLE in = 0);
    // C_Encrypt or C_Decrypt as applications call them: the length first.
    std::string Crypt(CK_SESSION_HANDLE in, CK_MECHANISM_TYPE type, const std::string &iv,
                      CK_OBJECT_HANDLE key, const std::string &data, bool encrypt, CK_RV *rv);
    // The same with updates of `partLength` bytes each (the last shorter)
    // and the final call.
    std::string CryptInParts(CK_SESSION_HANDLE in, CK_MECHANISM_TYPE type, const std::string &iv,
                             CK_OBJECT_HANDLE key, const std::string &data, bool encrypt, size_t partLength,
                             CK_RV *rv);
    // C_Digest with SM3.
    std::string Digest(CK_SESSION_HANDLE in, const std::string &data);
};

// A test of each block cipher.
class BlockCipherTest : public CipherSessionTest, public ::testing::WithParamInterface<BLOCK_CIPHER> {
protected:
    CK_RV MakeKey(const std::string &value, CK_OBJECT_HANDLE *key, CK_SESSION_HANDLE in = 0) {
        return CipherSessionTest::MakeKey(GetParam().keyType, value, key, in);
    }
    std::string Reference(const std::string &key, const std::string &iv, const std::string &data,
                          bool encrypt = true) {
        return GetParam().reference(key, iv, data, encrypt);
    }
};
