// The secrets of one run of the secrets check and the search for them: each
// secret has a name and its bytes, and is looked for in three forms, its raw
// bytes and its bytes as hex digits in lower and in upper case. The list
// keeps every form in memory only and wipes them when it goes. Nothing here
// prints a secret: a finding names the secret and the form.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace secrets_check {

struct Finding {
    std::string secret;  // the secret's name
    std::string form;    // "raw", "hex" or "HEX"
};

class SecretList {
public:
    SecretList() = default;
    SecretList(const SecretList &) = delete;
    SecretList &operator=(const SecretList &) = delete;
    ~SecretList();

    // An empty value is refused (it would be found everywhere).
    bool Add(const std::string &name, const void *data, size_t length);
    bool Add(const std::string &name, std::string_view value) {
        return Add(name, value.data(), value.size());
    }
    size_t size() const { return secrets_.size(); }

    // Every secret and form that occurs in the bytes.
    std::vector<Finding> Search(std::string_view bytes) const;

private:
    struct Entry {
        std::string name;
        std::string forms[3];  // raw, hex, HEX
    };
    std::vector<Entry> secrets_;
};

}  // namespace secrets_check
