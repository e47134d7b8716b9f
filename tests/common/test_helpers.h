// What every test folder shares: assertions on Cryptoki return values that
// print the CKR_ name, the module's fixed numbers (its slots and its
// mechanism list), the PINs of the software tokens the tests make, and small
// helpers for bytes, hex text, name lists, temporary directories, files and
// commands.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/cryptoki.h"
#include "base/trace.h"

// Compares two return values by their names, so that a failure reads
// "CKR_PIN_INCORRECT (0xa0)" rather than "160". The names hold the code, so
// they are equal exactly when the values are.
#define EXPECT_CKR(expected, actual) \
    EXPECT_EQ(::test_helpers::CkrName(expected), ::test_helpers::CkrName(actual))
#define ASSERT_CKR(expected, actual) \
    ASSERT_EQ(::test_helpers::CkrName(expected), ::test_helpers::CkrName(actual))

namespace test_helpers {

// "CKR_OK (0x0)"-style name of a return value; "unknown (0x130)" for a code
// without a name. Made from the module's own name table (RvName), whose
// texts are the constants' names with some underscores written as spaces.
// Defined here so that only the programs that use it need RvName.
inline std::string CkrName(CK_RV rv) {
    const char *text = RvName(rv);
    std::string name =
        strcmp(text, "Unknown Error") == 0 ? std::string("unknown") : "CKR_" + std::string(text);
    for (char &c : name)
        if (c == ' ') c = '_';
    char code[32];
    snprintf(code, sizeof code, " (0x%lx)", static_cast<unsigned long>(rv));
    return name + code;
}

// ---------------------------------------------------------------- the module's fixed numbers

// The module's slots are numbered from 1 to kSlotCount, whatever devices
// are present.
inline constexpr CK_SLOT_ID kSlotCount = 2;
// Slot IDs the module never offers: 0 (slots count from 1) and the first
// past the last slot.
inline constexpr CK_SLOT_ID kZeroSlotId = 0;
inline constexpr CK_SLOT_ID kInvalidSlotId = kSlotCount + 1;

// The mechanisms of every token, in the order C_GetMechanismList gives them.
inline constexpr CK_MECHANISM_TYPE kModuleMechanisms[] = {CKM_RSA_PKCS_KEY_PAIR_GEN,
                                                          CKM_RSA_PKCS,
                                                          CKM_SHA1_RSA_PKCS,
                                                          CKM_SHA256_RSA_PKCS,
                                                          CKM_SHA384_RSA_PKCS,
                                                          CKM_SHA512_RSA_PKCS,
                                                          CKM_EC_KEY_PAIR_GEN,
                                                          CKM_SM1_KEY_GEN,
                                                          CKM_SM1_ECB,
                                                          CKM_SM1_CBC,
                                                          CKM_SM4_KEY_GEN,
                                                          CKM_SM4_ECB,
                                                          CKM_SM4_CBC,
                                                          CKM_SM2,
                                                          CKM_SM2_SM3,
                                                          CKM_SM3,
                                                          CKM_SHA_1,
                                                          CKM_SHA256};
inline constexpr CK_ULONG kModuleMechanismCount = std::size(kModuleMechanisms);

// How the trace prints a null pointer: the C library's "%p" (glibc's and
// msvcrt's differ; msvcrt's has a digit for each half byte of a pointer).
#if defined(_WIN32)
inline const std::string kNullPointerText(2 * sizeof(void *), '0');
#else
inline const std::string kNullPointerText = "(nil)";
#endif

// The PINs of every software token the tests make.
inline constexpr const char *kUserPin = "1234";
inline constexpr const char *kSoPin = "87654321";

// ---------------------------------------------------------------- bytes and text

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const void *data, size_t length);
Bytes BytesOf(const std::string &text);

// Lower-case hex digits of bytes, for messages about values that are not
// secret.
std::string Hex(const void *data, size_t length);
std::string Hex(const std::string &bytes);

// The names of a list of zero-terminated names ended by an empty one (the
// device's file, container and application lists), read within `size`
// bytes.
std::vector<std::string> SplitNameList(const char *list, size_t size);

// One element of a data file: a tag and its value.
struct TlvElement {
    uint32_t tag;
    Bytes value;
};
// The bytes of a data file: the element count as given (a test may give a
// wrong one), then tag, length and value of each element, the numbers
// big-endian in four bytes.
Bytes DataFileOf(uint32_t count, const std::vector<TlvElement> &elements);

// ---------------------------------------------------------------- files and commands

// A new directory /tmp/PREFIX-XXXXXX; empty when it cannot be made.
std::string MakeTempDirectory(const std::string &prefix);
// Removes a directory and everything in it; false when something stays.
bool RemoveDirectory(const std::string &path);

// A whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// A whole text file with its lines ended by "\n": on Windows, where text
// files end them with "\r\n", as the C run-time's text mode reads it.
std::string ReadTextFile(const std::string &path);

struct CommandResult {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the program argv[0] with the arguments after it, standard input from
// /dev/null, and collects its standard output and standard error. Nothing
// of the command line is printed: it may hold PINs.
CommandResult RunProgram(const std::vector<std::string> &argv);

}  // namespace test_helpers
