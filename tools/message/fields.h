// SPDX-License-Identifier: MIT
// The field model: a run of fields written with the dnssd_ipc C++ layer's
// writers and read back with its reader. Knows nothing of how fields are
// spelled on a command line or printed.
#ifndef DNSSD_IPC_TOOL_FIELDS_H
#define DNSSD_IPC_TOOL_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dnssd_ipc.h"

namespace dnssd_ipc_tool {

// A field's layout on the wire. A new kind of field is a row of kinds.cpp's
// table: one of these types, and for an integer the form it is shown in.
enum class FieldType { u32, u16, string, rdata, header };

// How an integer field is shown: u32/u16, i32/i16 (two's complement), x32/x16.
enum class NumberForm : unsigned char { unsigned_decimal, signed_decimal, hex };

// One field to write.
struct EncodeField {
    FieldType type = FieldType::u32;
    uint32_t number = 0;         // u32, u16
    std::string bytes;           // a string's bytes (none for an absent one), a block's bytes
    message_header header = {};  // its five words in host order
    bool auto_datalen = false;   // a header whose datalen is the size of the fields after it
};

// The fields back to back, as the writers lay them out. A header with
// auto_datalen gets the size of the fields between it and the next header.
// Empty when a field cannot be written (a message beyond 32-bit sizes).
std::optional<std::string> encode_fields(const std::vector<EncodeField> &fields);

// One field to read.
struct DecodeKind {
    FieldType type = FieldType::u32;
    uint32_t size = 0;               // a string's destination size, a block's length
    bool length_from_field = false;  // a block whose length is the nearest integer field before it
    NumberForm form = NumberForm::unsigned_decimal;
};

// The most bytes a reader of |kinds| can look at: a decoder of them needs no
// more of the input than this (saturating at UINT64_MAX).
uint64_t largest_extent(const std::vector<DecodeKind> &kinds);

struct DecodedField {
    std::size_t index = 0;   // 1 for the first kind
    std::size_t offset = 0;  // of its first byte in the input
    FieldType type = FieldType::u32;
    uint32_t number = 0;  // u32, u16
    NumberForm form = NumberForm::unsigned_decimal;
    std::string_view bytes;      // a string without its zero byte, or a block, inside the input
    message_header header = {};  // converted to host order
};

struct DecodeFailure {
    std::size_t index = 0;
    std::size_t offset = 0;
    std::string reason;
};

struct DecodeResult {
    std::vector<DecodedField> fields;  // those read before any failure
    std::optional<DecodeFailure> failure;
    std::size_t end_offset = 0;  // where the next field would start
    uint64_t bytes_left = 0;     // from there to the end of the input
};

// Reads |kinds| in order with one reader from |input|, the first bytes of an
// input of |input_size| bytes (at least largest_extent(kinds) of them, or
// all), stopping at the first field that fails. The fields' bytes point into
// |input|.
DecodeResult decode_fields(std::string_view input, uint64_t input_size, const std::vector<DecodeKind> &kinds);

// A header whose datalen differs from the bytes that follow it: those up to
// the next header read, or to the end of the input.
struct DatalenMismatch {
    std::size_t index = 0;
    std::size_t offset = 0;
    uint32_t datalen = 0;
    uint64_t following = 0;
};

// The headers of |result| whose datalen does not match; |input_size| is the
// whole input's. A header followed in |kinds| by a header that was not read
// has no known extent and is not checked.
std::vector<DatalenMismatch> check_datalen(const DecodeResult &result, const std::vector<DecodeKind> &kinds,
                                           uint64_t input_size);

}  // namespace dnssd_ipc_tool

#endif
