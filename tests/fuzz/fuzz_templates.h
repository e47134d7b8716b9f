// Templates decoded from the fuzzer's bytes, as an application could pass
// them: every attribute a type (one the module knows, or any number), and a
// value that is a byte run, a CK_ULONG, a one-byte boolean, a short odd-sized
// run, a null pointer with any stated length, or a nested attribute array.
//
// The bytes, read by fuzz::Input:
//   count byte: c below 0xF0 gives c % 13 attributes; from 0xF0 on, a null
//     template with count c & 0x0F;
//   per attribute: a type byte (an index of kAttributeTypes, else a 4-byte
//     type follows), a form byte (Form, modulo its count), then the form's
//     bytes:
//     kBytes      2-byte length (modulo 2048), then that many value bytes
//     kUlong      a byte choosing one of kUlongValues, else 8 bytes of value
//     kBool       one byte of value
//     kNull       a length (fuzz::Input::Length); the pointer is null
//     kArray      a nested template (two levels at most, else nothing)
//     kShort      a byte n, then n % 12 value bytes
//     kKnown      a byte choosing one of the values AddKnownValue gave (the
//                 token's own certificate, say, which no seed can hold: the
//                 token and its keys are made anew at every start)
// Output templates (for C_GetAttributeValue) read the same type bytes and
// one of OutputForm: a length query with any stated length, a buffer of an
// exact 2-byte length (modulo 8192), a stated length from Length() over a
// buffer of at most kLargestValue bytes (a buffer as long as the length says
// when the length is shorter), or a nested output template. kLargestValue is
// more than any value the targets store, so only a module that writes past a
// value's own length writes past such a buffer.
//
// Input templates never state a length longer than their buffer: the module
// may read every byte a caller says it has.
#pragma once

#include "fuzz_support.h"

namespace fuzz {

inline constexpr size_t kLargestValue = 8192;

struct Template {
    CK_ATTRIBUTE_PTR attributes = nullptr;
    CK_ULONG count = 0;
};

// Adds a value the kKnown form can choose.
void AddKnownValue(const std::vector<uint8_t> &value);

Template DecodeTemplate(Input &input, BufferPool &pool);
Template DecodeOutputTemplate(Input &input, BufferPool &pool);

}  // namespace fuzz
