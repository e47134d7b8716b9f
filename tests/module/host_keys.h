// Public keys made on the host with OpenSSL from the values the module
// shows, for checking its signatures, and what an RSA signature is checked
// over and with.
#pragma once

#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

// The public key of that algorithm ("RSA", "SM2") from the parameters
// built; the build is released. Null when OpenSSL refuses them.
EVP_PKEY *PublicKeyFromData(const char *algorithm, OSSL_PARAM_BLD *build);

// An RSA public key from its big-endian modulus and public exponent.
EVP_PKEY *RsaPublicKeyOf(const std::string &modulus, const std::string &exponent);

// A SHA-256 DigestInfo over `message`, as an application signs it.
std::string DigestInfo(const std::string &message);

// Whether `signature` is a PKCS#1 v1.5 signature of `digestInfo` by `key`.
bool Pkcs1Verifies(EVP_PKEY *key, const std::string &digestInfo, const std::string &signature);
