#include "wide_calls.h"

#include <stdio.h>
#include <windows.h>

namespace wide_calls {

namespace {

std::wstring Widened(const std::string &text) {
    std::wstring wide(text.size(), L'\0');
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                     static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return wide;
}

}  // namespace

bool SetProcessEnvironment(const std::string &name, const std::string &value) {
    return SetEnvironmentVariableW(Widened(name).c_str(), Widened(value).c_str()) != 0;
}

std::string NameOutsideTheAnsiCodePage() {
    for (const char *name : {"\u5e94\u7528", "\u03a9\u03bc\u03ad\u03b3\u03b1", "\u0416\u0443\u043a"}) {
        BOOL defaulted = FALSE;
        char ansi[64];
        std::wstring wide = Widened(name);
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi, sizeof ansi, nullptr,
                            &defaulted);
        if (defaulted) return name;
    }
    return std::string();
}

std::string Utf16Hex(const std::string &name) {
    std::string hex;
    for (wchar_t unit : Widened(name)) {
        char digits[8];
        snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(unit));
        hex += digits;
    }
    return hex;
}

std::filesystem::path PathOf(const std::string &utf8) {
    return std::filesystem::path(Widened(utf8));
}

}  // namespace wide_calls
