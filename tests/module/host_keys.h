// Public keys made on the host with OpenSSL from the values the module
// shows, for checking its signatures.
#pragma once

#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

// The public key of that algorithm ("RSA", "SM2") from the parameters
// built; the build is released. Null when OpenSSL refuses them.
EVP_PKEY *PublicKeyFromData(const char *algorithm, OSSL_PARAM_BLD *build);

// An RSA public key from its big-endian modulus and public exponent.
EVP_PKEY *RsaPublicKeyOf(const std::string &modulus, const std::string &exponent);
