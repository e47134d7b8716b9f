// A private key's secret parts for the secret list: its DER as the device
// gave it and, for an RSA key, the private exponent, the primes and the CRT
// values as big-endian bytes without leading zeros.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/secrets/secret_list.h"

namespace secrets_check {

// Adds "<name> DER", and "<name> d", "p", "q", "dP", "dQ", "qInv" for RSA.
// False when the DER is not a private key, or an RSA key's parts cannot be
// read.
bool AddPrivateKeySecrets(const std::string &name, const std::vector<uint8_t> &der, SecretList *secrets);

}  // namespace secrets_check
