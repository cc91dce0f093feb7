// SPDX-License-Identifier: MIT
// Encoding and decoding a run of fields with the dnssd_ipc writers and readers.
#ifndef DNSSD_IPC_TOOL_CODEC_H
#define DNSSD_IPC_TOOL_CODEC_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dnssd_ipc.h"
#include "fields.h"

namespace dnssd_ipc_tool {

// The fields back to back, as the writers lay them out.
std::string encode_fields(const std::vector<EncodeField> &fields);

struct DecodedField {
    std::size_t index = 0;   // 1 for the first KIND
    std::size_t offset = 0;  // of its first byte in the input
    const DecodeKind *kind = nullptr;
    uint32_t number = 0;          // u32, u16
    std::string text;             // a string, without its zero byte
    const char *block = nullptr;  // a block, inside the input
    uint32_t block_size = 0;
    message_header header = {};  // converted to host order
};

struct DecodeFailure {
    std::size_t index = 0;
    const DecodeKind *kind = nullptr;
    std::size_t offset = 0;
    std::string reason;
};

struct DecodeResult {
    std::vector<DecodedField> fields;  // those read before any failure
    std::optional<DecodeFailure> failure;
    std::size_t end_offset = 0;  // where the next field would start
    std::size_t bytes_left = 0;  // from there to the end of the input
};

// Reads |kinds| in order from |input| with one read cursor, stopping at the
// first reader that fails. The result points into |input|.
DecodeResult decode_fields(const std::string &input, const std::vector<DecodeKind> &kinds);

}  // namespace dnssd_ipc_tool

#endif
