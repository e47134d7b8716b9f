/*
 * Turns bytes into forms that tests can compare or print, builds data files in memory, and reads
 * or removes files on disk. The string overload of Hex goes through the pointer one, DataFileOf
 * writes its numbers through Append32, and ReadTextFile starts from the bytes of ReadFile. Nothing
 * is kept between calls, so their order is free.
 */
#include "tests/common/test_helpers.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_helpers {

Bytes BytesOf(const void *data, size_t length) {
    const auto *begin = static_cast<const uint8_t *>(data);
    return Bytes(begin, begin + length);
}

Bytes BytesOf(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

std::string Hex(const void *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; i++) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string Hex(const std::string &bytes) {
    return Hex(bytes.data(), bytes.size());
}

std::vector<std::string> SplitNameList(const char *list, size_t size) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < size && list[at] != '\0') {
        std::string name(list + at);
        // The extra 1 steps over the terminating zero: for "a\0bc\0\0" `at` goes 0, 2, 5 and stops
        // at the empty name.
        at += name.size() + 1;
        names.push_back(name);
    }
    return names;
}

namespace {

void Append32(Bytes &bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

// Count 1 with one element of tag 2 and a one-byte value gives 4 + 4 + 4 + 1 = 13 bytes.
Bytes DataFileOf(uint32_t count, const std::vector<TlvElement> &elements) {
    Bytes bytes;
    Append32(bytes, count);
    for (const TlvElement &element : elements) {
        Append32(bytes, element.tag);
        Append32(bytes, static_cast<uint32_t>(element.value.size()));
        bytes.insert(bytes.end(), element.value.begin(), element.value.end());
    }
    return bytes;
}

bool RemoveDirectory(const std::string &path) {
    std::error_code error;
    // With the error code nothing is thrown for a file system error, and a path that does not
    // exist counts as removed.
    std::filesystem::remove_all(path, error);
    return !error;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::string ReadTextFile(const std::string &path) {
    std::string text = ReadFile(path);
#if defined(_WIN32)
    std::string lines;
    // Drops a "\r" only directly before "\n": "a\r\r\n" becomes "a\r\n", and a "\r" at the very
    // end stays.
    for (size_t at = 0; at < text.size(); at++)
        if (text[at] != '\r' || at + 1 == text.size() || text[at + 1] != '\n') lines.push_back(text[at]);
    return lines;
#else
    return text;
#endif
}

}  // namespace test_helpers
