/*
 * Expands each secret into its search texts when it is added, so a search is only a plain
 * substring lookup per form. The destructor overwrites those texts before their memory is
 * released.
 */
#include "tests/secrets/secret_list.h"

#include <openssl/crypto.h>

namespace secrets_check {
namespace {

// Indexed like Entry::forms, so both must keep the same order.
constexpr const char *kFormNames[3] = {"raw", "hex", "HEX"};

std::string HexText(std::string_view bytes, const char *digits) {
    std::string text;
    // Reserving the full length avoids regrowth, which would leave partial copies in freed memory.
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Without the cast, a byte above 127 could give a negative index. 0xA7 becomes digits 10
        // and 7, "a7".
        auto byte = static_cast<unsigned char>(c);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

void Wipe(std::string &text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace

SecretList::~SecretList() {
    for (Entry &entry : secrets_)
        for (std::string &form : entry.forms) Wipe(form);
}

bool SecretList::Add(const std::string &name, const void *data, size_t length) {
    if (data == nullptr || length == 0) return false;
    Entry entry;
    entry.name = name;
    entry.forms[0].assign(static_cast<const char *>(data), length);
    entry.forms[1] = HexText(entry.forms[0], "0123456789abcdef");
    entry.forms[2] = HexText(entry.forms[0], "0123456789ABCDEF");
    secrets_.push_back(std::move(entry));
    return true;
}

std::vector<Finding> SecretList::Search(std::string_view bytes) const {
    std::vector<Finding> findings;
    for (const Entry &entry : secrets_)
        for (size_t form = 0; form < 3; form++)
            if (bytes.find(entry.forms[form]) != std::string_view::npos)
                findings.push_back({entry.name, kFormNames[form]});
    return findings;
}

}  // namespace secrets_check
