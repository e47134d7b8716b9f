// UTF-8 and UTF-16 texts for the wide-character functions of Windows.
#if defined(_WIN32)

#include "base/wide_text_windows.h"

#include <windows.h>

WIDE_PATH::WIDE_PATH(const char *utf8) : ok(false) {
    text[0] = L'\0';
    if (utf8[0] == '\0') {
        ok = true;
        return;
    }
    // The length, ending zero included, fits the buffer or nothing is made.
    int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text, static_cast<int>(kWidePathMax));
    ok = length > 0;
    if (!ok) text[0] = L'\0';
}

bool NarrowText(const wchar_t *text, int length, char *buffer, size_t bufferSize) {
    if (bufferSize == 0) return false;
    buffer[0] = '\0';
    if (length == 0) return true;
    int room = bufferSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bufferSize);
    int written =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, buffer, room, nullptr, nullptr);
    if (written <= 0) {
        buffer[0] = '\0';
        return false;
    }
    if (length == -1) return true;  // the ending zero came with the text
    if (static_cast<size_t>(written) >= bufferSize) {
        buffer[0] = '\0';
        return false;
    }
    buffer[written] = '\0';
    return true;
}

#endif  // _WIN32
