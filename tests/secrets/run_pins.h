// The PINs of the secrets check: distinctive byte strings, none of them a
// prefix of another, so that each one found can only be that PIN. Each
// step of the run uses its own; the wrong ones are refused by the token.
#pragma once

namespace secrets_check {

inline constexpr const char *kTokenName = "QZSECRETS";

inline constexpr const char *kFirstUserPin = "Pq7#zX91k";      // softskf init
inline constexpr const char *kChangedUserPin = "Lm4$vB82wT";   // C_SetPIN by the user
inline constexpr const char *kInitUserPin = "Hy6&nC35rQe";     // C_InitPIN by the SO
inline constexpr const char *kToolUserPin = "Gt1@fM97cWu";     // pkcs11-tool --init-pin
inline constexpr const char *kUnblockUserPin = "Jd8+kP24zYo";  // softskf unblock
inline constexpr const char *kFirstSoPin = "So9!tR27pXa4";     // softskf init
inline constexpr const char *kChangedSoPin = "Zk3%wD58mJy6";   // C_SetPIN by the SO
inline constexpr const char *kWrongUserPin = "Wu5^gF40sLi";    // refused user logins and PIN changes
inline constexpr const char *kWrongSoPin = "Ws8*hK13qVo";      // a refused SO login
inline constexpr const char *kWrongToolPin = "Wt2~bN66xEr";    // a refused pkcs11-tool login

struct RunPin {
    const char *name;
    const char *value;
};

inline constexpr RunPin kRunPins[] = {
    {"first user PIN", kFirstUserPin},       {"changed user PIN", kChangedUserPin},
    {"SO-set user PIN", kInitUserPin},       {"pkcs11-tool user PIN", kToolUserPin},
    {"unblocked user PIN", kUnblockUserPin}, {"first SO PIN", kFirstSoPin},
    {"changed SO PIN", kChangedSoPin},       {"wrong user PIN", kWrongUserPin},
    {"wrong SO PIN", kWrongSoPin},           {"wrong pkcs11-tool PIN", kWrongToolPin},
};

}  // namespace secrets_check
