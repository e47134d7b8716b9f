// The stress run's two software tokens, in a store of a temporary
// directory that also holds the module's configuration and trace files,
// and the module loaded with dlopen as an application loads it. Token A
// (RSA-2048 key and certificate in its first container) and token B
// (RSA-1024) are bound to slots 1 and 2 when the library initializes.
#pragma once

#include <string>
#include <vector>

#include "base/cryptoki.h"
#include "interface/skf_api.h"

class STRESS_TOKENS {
public:
    STRESS_TOKENS() = default;
    ~STRESS_TOKENS();
    STRESS_TOKENS(const STRESS_TOKENS &) = delete;
    STRESS_TOKENS &operator=(const STRESS_TOKENS &) = delete;

    // Makes the tokens and loads the module; false with `why` set when it
    // cannot.
    bool Make(std::string *why);
    // Keeps the directory for a look after a failed run.
    void Keep() { keep_ = true; }

    CK_FUNCTION_LIST_PTR p11 = nullptr;
    // The software device's count of open handles of a kind
    // (SOFTSKF_HANDLE_*), read from the device library the module has
    // loaded; false while the module has none loaded.
    bool OpenDeviceHandles(ULONG kind, ULONG *count) const;
    const std::string &Directory() const { return directory_; }

private:
    bool Softskf(const std::vector<std::string> &arguments, std::string *why);

    std::string directory_;
    void *module_ = nullptr;
    bool keep_ = false;
};
