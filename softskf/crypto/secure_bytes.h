// A byte buffer for secrets: wiped with OPENSSL_cleanse when it goes.
#pragma once

#include <openssl/crypto.h>
#include <stdint.h>

#include <span>
#include <vector>

namespace softskf {

// Holds secret bytes in a vector and overwrites them before they are dropped. Destruction, both
// assignments and Resize all go through Wipe, so old contents are cleansed before the storage is
// reused or freed. A move takes the bytes over and leaves the source empty.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(size_t size) : bytes_(size, 0) {}
    explicit SecureBytes(std::span<const uint8_t> data) : bytes_(data.begin(), data.end()) {}
    ~SecureBytes() { Wipe(); }
    SecureBytes(const SecureBytes &other) : bytes_(other.bytes_) {}
    SecureBytes &operator=(const SecureBytes &other) {
        if (this != &other) {
            Wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecureBytes(SecureBytes &&other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecureBytes &operator=(SecureBytes &&other) noexcept {
        if (this != &other) {
            // Cleansing comes first because the vector's assignment may free or overwrite its old
            // block without clearing it.
            Wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }

    void Wipe() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    void Resize(size_t size) {
        // Unlike a vector's resize this keeps nothing: the old bytes are wiped and the new ones
        // are all zero.
        Wipe();
        bytes_.assign(size, 0);
    }
    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const uint8_t> span() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace softskf
