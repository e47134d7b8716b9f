// The module's settings, from one configuration file: the path in
// QZ_PKCS11_CONF, else /etc/qz-pkcs11.conf (on Windows qz-pkcs11.conf beside
// the DLL). A missing file means every default. Lines are `key = value`;
// `#` starts a comment. The file is read only when it may be trusted with
// the settings (PlatformReadTrustedFile); when it is not, `fault` says why.
// The device library it names is checked as it is loaded
// (PlatformLoadLibrary).
//
//   skf_library  absolute path of the device library (default: libsoftskf.so
//                in the directory the module was loaded from; on Windows
//                SKF_APP.dll there, else in the system directory)
//   device_auth  the 8-byte device authentication value as 16 hex digits,
//                or `none` to skip device authentication
//   trace_log    path of the trace file; empty means standard output
//                (default: $XDG_STATE_HOME/qzck.log or
//                ~/.local/state/qzck.log; on Windows C:\qzck.log)
//   trace_max_size  the size (bytes, or with a K or M suffix) past which the
//                trace file is renamed to "<trace_log>.1" and started anew;
//                0 for no bound (default 16M)
//   trace        `on` to write the trace (the default) or `off` to write,
//                open and create nothing for it
//   sm2_keys     `show` (the default) or `hide`: hide leaves the SM2 key
//                pairs of the token's containers, and the certificates of
//                SM2 keys, out of the objects a token load gives
//
// The settings are module-wide. LoadSettings reads the file anew; the trace
// loads them at its first entry if nobody has yet.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SETTINGS_PATH_MAX 4096
#define SETTINGS_REASON_MAX 512

struct MODULE_SETTINGS {
    char skfLibrary[SETTINGS_PATH_MAX];
    bool deviceAuthEnabled;
    uint8_t deviceAuth[8];
    char traceLog[SETTINGS_PATH_MAX];
    uint64_t traceMaxSize;  // 0: no bound
    bool traceOn;
    bool sm2KeysHidden;
    // Empty when the file was read without fault; otherwise the file, the
    // line and the reason of the first fault (never a setting's value).
    char fault[SETTINGS_REASON_MAX];
};

// The keys of the file, in the order SETTING_KEY_NAMES names them.
enum SETTING_KEY {
    SETTING_SKF_LIBRARY,
    SETTING_DEVICE_AUTH,
    SETTING_TRACE_LOG,
    SETTING_TRACE_MAX_SIZE,
    SETTING_TRACE,
    SETTING_KEY_COUNT
};
extern const char *const SETTING_KEY_NAMES[SETTING_KEY_COUNT];

// Where the current settings came from, for a program that reports them:
// the file looked at (the path in QZ_PKCS11_CONF, else the default), whether
// it was there and read, and the line of the file that set each key (0: the
// key has its default).
struct SETTINGS_SOURCE {
    char path[SETTINGS_PATH_MAX];
    bool fromEnvironment;
    bool fileMissing;
    bool fileRead;
    unsigned long keyLine[SETTING_KEY_COUNT];
};

// Reads the configuration file again. Keys that parsed are applied even when
// another line is at fault; the fault is kept in `fault`. Returns true when
// there was none.
bool LoadSettings();

// The current settings, loaded first if they never were.
const MODULE_SETTINGS &Settings();
// Where the settings of the last load came from.
const SETTINGS_SOURCE &SettingsSource();
