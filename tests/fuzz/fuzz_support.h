// What the fuzz targets share: a software token made once in a temporary
// store, the configuration file pointing the module at it, the module
// loaded with dlopen as applications load it, and a reader that turns the
// fuzzer's bytes into choices, numbers and buffers.
//
// Every target calls the module only through the function table that
// C_GetFunctionList gives. The temporary directory is removed when the
// process exits normally; a crashing run leaves it for inspection.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/cryptoki.h"
#include "interface/skf_api.h"

namespace fuzz {

inline constexpr const char *kUserPin = "1234";
inline constexpr const char *kSoPin = "87654321";
// The software token every target works on.
inline constexpr const char *kDeviceName = "FUZZ1";

// Where the trace goes: a file of the temporary directory, or a path inside
// a directory that does not exist, so that every entry is still formatted
// but its file cannot be opened and nothing is written (the settings have no
// way to turn the trace off). The environment variable QZ_FUZZ_TRACE, an
// absolute path, sends the trace there instead.
enum class TraceMode { kFile, kDiscarded };

// The process's one environment: made by the first call of Setup.
struct Environment {
    std::string directory;
    std::string storePath;
    std::string configPath;
    std::string tracePath;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    void *softskfLibrary = nullptr;  // the device library, the one the module loads
};

// Makes the temporary directory and the store, runs the softskf command with
// each of `commands` (its arguments after the store), writes the
// configuration and loads the module. Aborts the process when any step
// fails: a fuzz run without its token tests nothing.
const Environment &Setup(TraceMode trace, const std::vector<std::vector<std::string>> &commands);

// A function of the device library the environment loaded; aborts when it
// is missing.
void *DeviceFunction(const char *name);

class Input;

// Device faults chosen by the input, through the software device's test
// controls (softskf/api/softskf_control.h): the nth next call of one SKF
// function, and some calls after it, fail with a chosen code. The bytes: a
// function byte (an index of the function list), then bytes for nth (1 to
// 4), count (1 to 3) and the code (one of the device's failures).
void InjectDeviceFault(Input &input);
// Cancels every fault InjectDeviceFault made that is still pending.
void CancelDeviceFaults();
// Plugs the named software token in or out, as `softskf plug` and `softskf
// unplug` do; the module sees it at its next look at the slots.
void SetDevicePresent(const char *name, bool present);

// The fuzzer's bytes read front to back. Once they run out every read gives
// zeros (and empty byte runs), so any input decodes to something.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    size_t Remaining() const { return Empty() ? 0 : size_ - at_; }
    uint8_t Byte();
    // An unsigned big-endian number of `width` bytes (at most 8).
    uint64_t Number(size_t width);
    // A choice among `count` (nonzero) things.
    size_t Pick(size_t count) { return Byte() % count; }
    bool Flag() { return (Byte() & 1) != 0; }
    // Up to `length` bytes (fewer when the input ends first).
    std::vector<uint8_t> Bytes(size_t length);
    // A Cryptoki length: small ones, the edges of 32 and 64 bits,
    // CK_UNAVAILABLE_INFORMATION, or any 8-byte number.
    CK_ULONG Length();

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Buffers of exactly the size asked for, each its own heap block (so that
// the sanitizer sees a byte past its end), released with the pool.
class BufferPool {
public:
    uint8_t *Make(size_t size);
    uint8_t *Copy(const std::vector<uint8_t> &bytes);
    template <typename T>
    T *MakeArray(size_t count) {
        return reinterpret_cast<T *>(Make(count * sizeof(T)));
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

}  // namespace fuzz
