// Reading key and certificate files (PEM or DER) for the softskf command.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "softskf/crypto/key_material.h"

namespace softskf::cli {

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *data, std::string *error);

// A private key from a PEM or DER file; null with a reason.
PkeyPtr ReadPrivateKeyFile(const std::string &path, std::string *error);

// The DER bytes of the certificate in a PEM or DER file; false with a reason.
bool ReadCertificateFile(const std::string &path, std::vector<uint8_t> *der, std::string *error);

// A self-signed certificate for key with the subject (like "/CN=Test/O=Org"),
// valid for ten years; false with a reason.
bool MakeSelfSignedCertificate(EVP_PKEY *key, const std::string &subject, std::vector<uint8_t> *der,
                               std::string *error);

// True when the certificate's public key is the key's.
bool CertificateMatchesKey(const std::vector<uint8_t> &der, EVP_PKEY *key);

}  // namespace softskf::cli
