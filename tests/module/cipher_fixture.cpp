/*
 * Lets tests drive the module's key creation, ciphers and SM3 with std::string bytes in place of
 * raw buffers. The two cipher helpers each start their own operation on the session given and hand
 * the module's last code back in *rv. They return an empty string when the init fails, so a caller
 * has to read *rv before trusting the output. The digest helper has no such code to give and
 * checks each call itself.
 */
#include "cipher_fixture.h"

#include <algorithm>

CK_RV CipherSessionTest::MakeKey(CK_KEY_TYPE type, const std::string &value, CK_OBJECT_HANDLE *key,
                                 CK_SESSION_HANDLE in) {
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    // The value's length goes in unchecked, so a test can offer a wrong one, such as 24 bytes, and
    // see the module's refusal.
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &secret, sizeof secret},
                                 {CKA_KEY_TYPE, &type, sizeof type},
                                 {CKA_VALUE, const_cast<char *>(value.data()), value.size()}};
    return p11->C_CreateObject(in != 0 ? in : session, attributes, 3, key);
}

std::string CipherSessionTest::Crypt(CK_SESSION_HANDLE in, CK_MECHANISM_TYPE type, const std::string &iv,
                                     CK_OBJECT_HANDLE key, const std::string &data, bool encrypt, CK_RV *rv) {
    CK_MECHANISM mechanism = {type, const_cast<char *>(iv.data()), iv.size()};
    *rv = encrypt ? p11->C_EncryptInit(in, &mechanism, key) : p11->C_DecryptInit(in, &mechanism, key);
    if (*rv != CKR_OK) return "";
    CK_BYTE_PTR input = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data()));
    CK_ULONG length = 0;
    auto call = [&](CK_BYTE_PTR output) {
        return encrypt ? p11->C_Encrypt(in, input, data.size(), output, &length)
                       : p11->C_Decrypt(in, input, data.size(), output, &length);
    };
    *rv = call(nullptr);
    if (*rv != CKR_OK) return "";
    // Asking for the length leaves the operation active, so the second call needs no new init.
    std::string out(length, '\0');
    *rv = call(reinterpret_cast<CK_BYTE_PTR>(out.data()));
    out.resize(length);
    return out;
}

std::string CipherSessionTest::CryptInParts(CK_SESSION_HANDLE in, CK_MECHANISM_TYPE type,
                                            const std::string &iv, CK_OBJECT_HANDLE key,
                                            const std::string &data, bool encrypt, size_t partLength,
                                            CK_RV *rv) {
    CK_MECHANISM mechanism = {type, const_cast<char *>(iv.data()), iv.size()};
    *rv = encrypt ? p11->C_EncryptInit(in, &mechanism, key) : p11->C_DecryptInit(in, &mechanism, key);
    if (*rv != CKR_OK) return "";
    // One block more than the input leaves room for whatever a call puts out late.
    std::string out(data.size() + 16, '\0');
    size_t done = 0;
    // `partLength` must not be 0, or `at` would never advance. 32 bytes in parts of 20 go in as 20
    // and 12; empty data goes straight to the final call.
    for (size_t at = 0; at < data.size() && *rv == CKR_OK; at += partLength) {
        CK_BYTE_PTR part = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data() + at));
        CK_ULONG partLen = std::min(partLength, data.size() - at);
        CK_BYTE_PTR output = reinterpret_cast<CK_BYTE_PTR>(out.data() + done);
        // Goes in as the room left and comes back as the bytes written, so it is set anew for each
        // part.
        CK_ULONG length = out.size() - done;
        *rv = encrypt ? p11->C_EncryptUpdate(in, part, partLen, output, &length)
                      : p11->C_DecryptUpdate(in, part, partLen, output, &length);
        done += length;
    }
    if (*rv != CKR_OK) return "";
    CK_ULONG length = out.size() - done;
    CK_BYTE_PTR output = reinterpret_cast<CK_BYTE_PTR>(out.data() + done);
    *rv = encrypt ? p11->C_EncryptFinal(in, output, &length) : p11->C_DecryptFinal(in, output, &length);
    out.resize(done + length);
    return out;
}

std::string CipherSessionTest::Digest(CK_SESSION_HANDLE in, const std::string &data) {
    CK_MECHANISM sm3 = {CKM_SM3, nullptr, 0};
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_CKR(CKR_OK, p11->C_DigestInit(in, &sm3));
    CK_ULONG length = 0;
    CK_BYTE_PTR input = reinterpret_cast<CK_BYTE_PTR>(const_cast<char *>(data.data()));
    EXPECT_CKR(CKR_OK, p11->C_Digest(in, input, data.size(), nullptr, &length));
    EXPECT_EQ(length, 32u);
    std::string out(length, '\0');
    EXPECT_CKR(CKR_OK,
               p11->C_Digest(in, input, data.size(), reinterpret_cast<CK_BYTE_PTR>(out.data()), &length));
    return out;
}
