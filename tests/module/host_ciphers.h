// The block ciphers and the digest the tests check the token's against,
// computed on the host with OpenSSL: SM4 without padding (ECB for an empty
// IV, else CBC), the software token's SM1 stand-in (SM4 under the key that
// SM3 of its label and the SM1 key gives), and SM3.
#pragma once

#include <string>

std::string Sm4(const std::string &key, const std::string &iv, const std::string &data, bool encrypt);
std::string Sm1StandIn(const std::string &key, const std::string &iv, const std::string &data, bool encrypt);
std::string Sm3(const std::string &data);
