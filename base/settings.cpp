/*
 * Holds the module's one set of settings together with a record of where they came from.
 * LoadSettings first puts every default in place, then ReadSettingsFile picks the path and reads
 * the text, and ParseSettings passes it line by line to ApplyLine, which writes accepted values
 * straight into the shared settings. A bad line changes no setting and does not stop the lines
 * after it. The trace is settled last, because it depends on what the file said. Settings() loads
 * on first use; SettingsSource() does not.
 */
#include "base/settings.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "base/memory.h"
#include "base/platform.h"

// The position of a name is also its index in source.keyLine, so a name moved without its
// enumerator would credit lines to the wrong key.
const char *const SETTING_KEY_NAMES[SETTING_KEY_COUNT] = {"skf_library", "device_auth", "trace_log",
                                                          "trace_max_size", "trace"};

namespace {

MODULE_SETTINGS settings;
SETTINGS_SOURCE source;
bool settingsLoaded = false;
// Whether the file named the trace file, so that the default's directories
// need not be made.
bool traceLogGiven = false;

const uint8_t defaultDeviceAuth[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
// 16777216 bytes, the same as "16M" gives through ParseSize.
const uint64_t kDefaultTraceMaxSize = 16ULL * 1024 * 1024;

// Cuts text that does not fit and always terminates it, so targetSize must be at least 1: with a
// target of 4 bytes, "abcdef" becomes "abc".
void CopyText(char *target, size_t targetSize, const char *text, size_t length) {
    if (length >= targetSize) length = targetSize - 1;
    memcpy(target, text, length);
    target[length] = '\0';
}

// Every load starts here, so a key removed from the file falls back to its default. Clearing the
// fault matters too: ParseSettings keeps the first one it finds, and an old one would hide it and
// make the load report failure.
void SetDefaults() {
    PlatformDefaultDeviceLibrary(settings.skfLibrary, sizeof settings.skfLibrary);
    settings.deviceAuthEnabled = true;
    memcpy(settings.deviceAuth, defaultDeviceAuth, sizeof settings.deviceAuth);
    PlatformDefaultTracePath(settings.traceLog, sizeof settings.traceLog, false);
    traceLogGiven = false;
    settings.traceMaxSize = kDefaultTraceMaxSize;
    settings.traceOn = true;
    settings.sm2KeysHidden = false;
    settings.fault[0] = '\0';
    source = SETTINGS_SOURCE{};
}

// A size: decimal digits, then nothing, K (KiB) or M (MiB), in either case.
bool ParseSize(const char *value, size_t length, uint64_t *size) {
    uint64_t unit = 1;
    // A suffix counts only after at least one other character, so a lone "K" is left to fail as a
    // digit. "16M" gives unit 1048576 and the number 16, thus 16777216; "16 M" fails on the space.
    if (length > 1 && (value[length - 1] == 'K' || value[length - 1] == 'k')) unit = 1024ULL;
    if (length > 1 && (value[length - 1] == 'M' || value[length - 1] == 'm')) unit = 1024ULL * 1024ULL;
    if (unit != 1) length--;
    if (length == 0 || length > 12) return false;
    uint64_t number = 0;
    for (size_t i = 0; i < length; i++) {
        if (value[i] < '0' || value[i] > '9') return false;
        number = number * 10 + static_cast<uint64_t>(value[i] - '0');
    }
    *size = number * unit;  // at most 12 digits times 2^20: far below 2^64
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes the word none or exactly 16 hexadecimal digits. With none only the flag changes and the
// bytes stay as they were; a later line with digits turns authentication on again.
bool ParseDeviceAuth(const char *value, size_t length) {
    if (length == 4 && memcmp(value, "none", 4) == 0) {
        settings.deviceAuthEnabled = false;
        return true;
    }
    if (length != 16) return false;
    // Decoded aside first, so that a bad digit halfway leaves the current value whole. Each pair
    // gives one byte, high digit first: "3A" is 3 << 4 | 10, which is 58.
    uint8_t bytes[8];
    for (size_t i = 0; i < 8; i++) {
        int high = HexDigit(value[2 * i]), low = HexDigit(value[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    settings.deviceAuthEnabled = true;
    memcpy(settings.deviceAuth, bytes, sizeof bytes);
    WipeBlock(bytes, sizeof bytes);
    return true;
}

// Whether the value (not zero-terminated) is an absolute path.
bool IsAbsolute(const char *value, size_t length) {
    char path[SETTINGS_PATH_MAX];
    // The value is followed by the rest of its line, so the check gets a terminated copy.
    CopyText(path, sizeof path, value, length);
    return PlatformIsAbsolutePath(path);
}

// A value that is one of two words, exactly: `*chosen` true for the first.
bool ParseEitherWord(const char *value, size_t length, const char *first, const char *second, bool *chosen) {
    auto is = [&](const char *word) { return length == strlen(word) && memcmp(value, word, length) == 0; };
    // On any other word `*chosen` keeps its value, so a faulty line leaves the setting alone.
    if (!is(first) && !is(second)) return false;
    *chosen = is(first);
    return true;
}

void Trim(const char **start, const char **end) {
    while (*start < *end && isspace(static_cast<unsigned char>(**start))) (*start)++;
    while (*end > *start && isspace(static_cast<unsigned char>((*end)[-1]))) (*end)--;
}

// Applies one line; on a fault writes its reason and returns false. A key
// applied is noted in `*applied`.
bool ApplyLine(const char *line, const char *lineEnd, char *reason, size_t reasonSize, int *applied) {
    // The comment is cut off before the line is split, so a '#' cannot be part of a value, even in
    // a path.
    const char *hash = static_cast<const char *>(memchr(line, '#', static_cast<size_t>(lineEnd - line)));
    if (hash != nullptr) lineEnd = hash;
    const char *start = line, *end = lineEnd;
    Trim(&start, &end);
    // Blank lines and lines with only a comment are no fault and apply no key.
    if (start == end) return true;
    // The first '=' divides the line; later ones belong to the value.
    const char *equals = static_cast<const char *>(memchr(start, '=', static_cast<size_t>(end - start)));
    if (equals == nullptr) {
        snprintf(reason, reasonSize, "%s", "expected \"key = value\"");
        return false;
    }
    const char *keyEnd = equals, *value = equals + 1, *valueEnd = end;
    // Trimming both sides again drops the blanks around '='. The carriage return of a CRLF line
    // end is already gone, since isspace counts it as a blank.
    Trim(&start, &keyEnd);
    Trim(&value, &valueEnd);
    size_t keyLength = static_cast<size_t>(keyEnd - start),
           valueLength = static_cast<size_t>(valueEnd - value);
    auto isKey = [&](const char *name) {
        return keyLength == strlen(name) && memcmp(start, name, keyLength) == 0;
    };
    // Noted before the value is checked; ParseSettings uses it only if the line turns out to be
    // without fault.
    for (int key = 0; key < SETTING_KEY_COUNT; key++)
        if (isKey(SETTING_KEY_NAMES[key])) *applied = key;
    if (isKey("skf_library") || isKey("trace_log")) {
        char *target = isKey("skf_library") ? settings.skfLibrary : settings.traceLog;
        // An empty trace_log is accepted, an empty skf_library is not. The length must leave room
        // for the terminating zero, or CopyText would silently shorten the path.
        if (valueLength >= SETTINGS_PATH_MAX || (isKey("skf_library") && valueLength == 0)) {
            snprintf(reason, reasonSize, "%s",
                     isKey("skf_library") ? "skf_library needs a path" : "path too long");
            return false;
        }
        // A relative library name would be looked for along the loader's
        // search path, which the application's environment decides.
        if (isKey("skf_library") && !IsAbsolute(value, valueLength)) {
            snprintf(reason, reasonSize, "%s", "skf_library must be an absolute path");
            return false;
        }
        CopyText(target, SETTINGS_PATH_MAX, value, valueLength);
        if (isKey("trace_log")) traceLogGiven = true;
        return true;
    }
    if (isKey("trace")) {
        if (ParseEitherWord(value, valueLength, "on", "off", &settings.traceOn)) return true;
        snprintf(reason, reasonSize, "%s", "trace must be on or off");
        return false;
    }
    if (isKey("sm2_keys")) {
        // "hide" is passed first because the flag is true when the keys are hidden.
        if (ParseEitherWord(value, valueLength, "hide", "show", &settings.sm2KeysHidden)) return true;
        snprintf(reason, reasonSize, "%s", "sm2_keys must be show or hide");
        return false;
    }
    if (isKey("trace_max_size")) {
        if (ParseSize(value, valueLength, &settings.traceMaxSize)) return true;
        snprintf(reason, reasonSize, "%s", "trace_max_size must be a number of bytes, with K or M if wanted");
        return false;
    }
    if (isKey("device_auth")) {
        if (ParseDeviceAuth(value, valueLength)) return true;
        snprintf(reason, reasonSize, "%s", "device_auth must be 16 hexadecimal digits or none");
        return false;
    }
    // The key is not terminated and may be as long as the line, so at most 64 characters of it are
    // printed.
    int shown = keyLength > 64 ? 64 : static_cast<int>(keyLength);
    snprintf(reason, reasonSize, "unknown key \"%.*s\"", shown, start);
    return false;
}

void ParseSettings(const char *path, const char *text, size_t length) {
    const char *line = text, *end = text + length;
    for (unsigned long number = 1; line < end; number++) {
        // The last line may lack its newline; it then ends with the text.
        const char *lineEnd = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (lineEnd == nullptr) lineEnd = end;
        char reason[256];
        int applied = -1;
        // A zero byte would end a path early for whoever reads it as a string, although the length
        // checks counted the bytes behind it. Such a line never reaches ApplyLine.
        if (memchr(line, '\0', static_cast<size_t>(lineEnd - line)) != nullptr)
            snprintf(reason, sizeof reason, "%s", "a zero byte in the line");
        else if (ApplyLine(line, lineEnd, reason, sizeof reason, &applied))
            reason[0] = '\0';
        if (reason[0] == '\0' && applied >= 0) source.keyLine[applied] = number;
        // Only the first fault is kept, while the loop goes on applying the remaining lines.
        if (reason[0] != '\0' && settings.fault[0] == '\0')
            snprintf(settings.fault, sizeof settings.fault, "%.240s line %lu: %s", path, number, reason);
        line = lineEnd + 1;
    }
}

// Reads and applies the file; true when it was missing or read without fault.
bool ReadSettingsFile() {
    char path[SETTINGS_PATH_MAX];
    // A variable that is set but empty counts as not set, and the default path is used.
    source.fromEnvironment = PlatformEnvironment("QZ_PKCS11_CONF", path, sizeof path) && path[0] != '\0';
    if (!source.fromEnvironment) PlatformDefaultSettingsPath(path, sizeof path);
    CopyText(source.path, sizeof source.path, path, strlen(path));
    char *text = nullptr;
    size_t length = 0;
    bool missing = false;
    char reason[256] = "";
    if (!PlatformReadTrustedFile(path, &text, &length, &missing, reason, sizeof reason)) {
        // A missing file returns true with no fault, leaving the defaults; any other failure
        // records its reason and returns false.
        source.fileMissing = missing;
        if (!missing) snprintf(settings.fault, sizeof settings.fault, "%.240s: %s", path, reason);
        return missing;
    }
    source.fileRead = true;
    ParseSettings(path, text, length);
    // The text may contain the device authentication value, so it is wiped before the memory is
    // given back.
    WipeBlock(text, length);
    ReleaseBlock(text);
    return settings.fault[0] == '\0';
}

}  // namespace

bool LoadSettings() {
    SetDefaults();
    // Set before the read, so a call to Settings() during the load returns instead of starting
    // another one. It stays set after a fault, so Settings() does not retry a bad file.
    settingsLoaded = true;
    bool ok = ReadSettingsFile();
    // The default trace file's directories are made only for a trace that
    // is written there. Without a default place (no home directory) there is
    // no trace: standard output takes it only when trace_log asks for it.
    if (settings.traceOn && !traceLogGiven &&
        !PlatformDefaultTracePath(settings.traceLog, sizeof settings.traceLog, true))
        settings.traceOn = false;
    // A trace turned off holds no file open either.
    if (!settings.traceOn) PlatformReleaseAppendFiles();
    return ok;
}

// The reference is to the shared object: a later LoadSettings changes the values seen through it.
const MODULE_SETTINGS &Settings() {
    if (!settingsLoaded) LoadSettings();
    return settings;
}

// Does not load anything; before the first load every field is zero.
const SETTINGS_SOURCE &SettingsSource() {
    return source;
}
