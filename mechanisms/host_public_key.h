// Public keys made on the host with OpenSSL, for the verifications and
// encryptions the module does itself.
#pragma once

#include <openssl/evp.h>
#include <openssl/param_build.h>

// The public key of that algorithm ("RSA", "SM2") from the parameters
// pushed into `build`, which is released here; null when a push failed
// (`pushed` false), the build is null or OpenSSL refuses the parameters.
EVP_PKEY *HostPublicKey(const char *algorithm, OSSL_PARAM_BLD *build, bool pushed);
