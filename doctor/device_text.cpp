/*
 * Turns raw device output into strings, bounding each read by a known size rather than relying on
 * the device's terminators.
 */
#include "doctor/device_text.h"

#include <stdio.h>
#include <string.h>

ULONG ReadNames(const std::function<ULONG(LPSTR, ULONG *)> &call, std::vector<std::string> *names) {
    names->clear();
    ULONG size = 0;
    ULONG result = call(nullptr, &size);
    if (result != SAR_OK || size == 0) return result;
    // Room for the device's bytes and two more zero bytes, whatever it writes.
    std::vector<char> buffer(size_t(size) + 2, '\0');
    ULONG answer = size;
    result = call(buffer.data(), &answer);
    if (result != SAR_OK) return result;
    // The second call may report more than the buffer was sized for, so the smaller length counts.
    const size_t used = answer < size ? answer : size;
    buffer[used] = '\0';
    // An empty name ends the list: the five bytes "A\0B\0\0" give A and B.
    for (size_t at = 0; at < used && buffer[at] != '\0'; at += strlen(&buffer[at]) + 1)
        names->push_back(&buffer[at]);
    return SAR_OK;
}

std::string FieldText(const char *field, size_t size) {
    const void *end = memchr(field, '\0', size);
    // A field filled to its last byte has no terminator, hence memchr.
    return std::string(field,
                       end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - field) : size);
}

std::string ResultText(ULONG result) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
    return text;
}
