// SPDX-License-Identifier: MIT
// The FIELD arguments of `encode` and the KIND arguments of `decode`.
#ifndef DNSSD_IPC_TOOL_FIELDS_H
#define DNSSD_IPC_TOOL_FIELDS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dnssd_ipc.h"

namespace dnssd_ipc_tool {

// A command line the tool cannot run: reported with the usage, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class FieldType { u32, u16, string, rdata, header };

// One field to write, parsed from u32:N, u16:N, str:TEXT, null, rdata:HEX or
// header:A,B,C,D,CONTEXT,E.
struct EncodeField {
    FieldType type = FieldType::u32;
    uint32_t number = 0;         // u32, u16
    std::string bytes;           // a string's text (empty for null), a block's bytes
    message_header header = {};  // its five words in host order
};

// One field to read, parsed from u32, u16, str, str:SIZE, rdata:LEN, rdata or header.
struct DecodeKind {
    FieldType type = FieldType::u32;
    std::string spelling;            // as given on the command line
    uint32_t size = 0;               // a string's destination size, a block's length
    bool length_from_field = false;  // a block whose length is the nearest integer field before it
};

// The destination size of `str` without one.
constexpr uint32_t kDefaultStringDestination = 1024;

// Both throw UsageError naming the argument and what is wrong with it.
EncodeField parse_encode_field(const std::string &argument);
std::vector<DecodeKind> parse_decode_kinds(const std::vector<std::string> &arguments);

}  // namespace dnssd_ipc_tool

#endif
