// The module's texts on Windows are UTF-8, whatever the ANSI code page of
// the machine: paths named by the settings, by QZ_PKCS11_CONF or by the
// DLL's own folder reach Windows through its wide-character functions, in
// UTF-16, and come back from them as UTF-8. Only platform_windows.cpp and
// token_files_windows.cpp include this header.
#pragma once

#if defined(_WIN32)

#include <stddef.h>
#include <wchar.h>

// Room for any path the module opens (the settings hold paths of fewer than
// 4096 bytes, and UTF-8 never takes fewer bytes than UTF-16 characters); a
// longer text does not convert.
constexpr size_t kWidePathMax = 4096;

// The UTF-16 text of a UTF-8 one, ended by a zero; `ok` is false (and the
// text empty) when it is no valid UTF-8 or does not fit.
struct WIDE_PATH {
    explicit WIDE_PATH(const char *text);
    bool ok;
    wchar_t text[kWidePathMax];
};

// The UTF-8 text of `length` UTF-16 characters (-1: up to the ending zero)
// into `buffer`, ended by a zero; false (and the buffer empty) when it does
// not fit or is no valid UTF-16.
bool NarrowText(const wchar_t *text, int length, char *buffer, size_t bufferSize);

#endif  // _WIN32
