// SPDX-License-Identifier: MIT
#include "fields.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

[[noreturn]] void reject(const std::string &argument, const std::string &problem) {
    throw UsageError("'" + argument + "': " + problem);
}

// Decimal, or hex after 0x; no sign, no blanks.
uint32_t parse_number(const std::string &argument, std::string_view text, uint32_t largest) {
    unsigned base = 10;
    std::string_view digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) {
        reject(argument, "'" + std::string(text) + "' is not a decimal or 0x-prefixed hex number");
    }
    uint64_t value = 0;
    bool too_large = false;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            reject(argument, "'" + std::string(text) + "' is not a decimal or 0x-prefixed hex number");
        }
        // Keep scanning after an overflow so that a malformed digit is still named as such.
        if (!too_large) {
            value = value * base + digit;
            too_large = value > largest;
        }
    }
    if (too_large) {
        reject(argument, std::string(text) + " is out of range (0 to " + std::to_string(largest) + ")");
    }
    return static_cast<uint32_t>(value);
}

std::string parse_hex_argument(const std::string &argument, std::string_view text) {
    std::string bytes;
    if (const auto problem = append_hex_bytes(text, false, bytes)) {
        reject(argument, *problem);
    }
    return bytes;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

message_header parse_header(const std::string &argument, std::string_view text) {
    const std::vector<std::string_view> parts = split(text, ',');
    if (parts.size() != 6) {
        reject(argument, "a header is six values: version,datalen,ipc_flags,op,CONTEXT,reg_index");
    }
    message_header header = {};
    constexpr uint32_t largest = std::numeric_limits<uint32_t>::max();
    header.version = parse_number(argument, parts[0], largest);
    header.datalen = parse_number(argument, parts[1], largest);
    header.ipc_flags = parse_number(argument, parts[2], largest);
    header.op = parse_number(argument, parts[3], largest);
    const std::string context = parse_hex_argument(argument, parts[4]);
    if (context.size() != sizeof header.client_context) {
        reject(argument, "the client context is 16 hex digits (8 bytes)");
    }
    std::memcpy(header.client_context, context.data(), sizeof header.client_context);
    header.reg_index = parse_number(argument, parts[5], largest);
    return header;
}

// Splits KIND:VALUE; |value| is empty when there is no colon.
std::string_view split_kind(std::string_view argument, std::optional<std::string_view> &value) {
    const std::size_t colon = argument.find(':');
    if (colon == std::string_view::npos) {
        value.reset();
        return argument;
    }
    value = argument.substr(colon + 1);
    return argument.substr(0, colon);
}

}  // namespace

EncodeField parse_encode_field(const std::string &argument) {
    std::optional<std::string_view> value;
    const std::string_view kind = split_kind(argument, value);
    EncodeField field;
    if (kind == "null") {
        if (value) {
            reject(argument, "null takes no value");
        }
        field.type = FieldType::string;
        return field;
    }
    if (!value) {
        reject(argument,
               kind == "u32" || kind == "u16" || kind == "str" || kind == "rdata" || kind == "header"
                   ? "missing the value after '" + std::string(kind) + ":'"
                   : "unknown field (u32:N, u16:N, str:TEXT, null, rdata:HEX or header:...)");
    }
    if (kind == "u32") {
        field.type = FieldType::u32;
        field.number = parse_number(argument, *value, std::numeric_limits<uint32_t>::max());
    } else if (kind == "u16") {
        field.type = FieldType::u16;
        field.number = parse_number(argument, *value, std::numeric_limits<uint16_t>::max());
    } else if (kind == "str") {
        field.type = FieldType::string;
        field.bytes = std::string(*value);
    } else if (kind == "rdata") {
        field.type = FieldType::rdata;
        field.bytes = parse_hex_argument(argument, *value);
        if (field.bytes.size() > std::numeric_limits<uint32_t>::max()) {
            reject(argument, "a block is at most 4294967295 bytes");
        }
    } else if (kind == "header") {
        field.type = FieldType::header;
        field.header = parse_header(argument, *value);
    } else {
        reject(argument, "unknown field (u32:N, u16:N, str:TEXT, null, rdata:HEX or header:...)");
    }
    return field;
}

std::vector<DecodeKind> parse_decode_kinds(const std::vector<std::string> &arguments) {
    std::vector<DecodeKind> kinds;
    bool integer_seen = false;
    constexpr uint32_t largest = std::numeric_limits<uint32_t>::max();
    for (const std::string &argument : arguments) {
        std::optional<std::string_view> value;
        const std::string_view name = split_kind(argument, value);
        DecodeKind kind;
        kind.spelling = argument;
        if ((name == "u32" || name == "u16" || name == "header") && value) {
            reject(argument, std::string(name) + " takes no value");
        }
        if (name == "u32" || name == "u16") {
            kind.type = name == "u32" ? FieldType::u32 : FieldType::u16;
            integer_seen = true;
        } else if (name == "header") {
            kind.type = FieldType::header;
        } else if (name == "str") {
            kind.type = FieldType::string;
            kind.size = value ? parse_number(argument, *value, largest) : kDefaultStringDestination;
        } else if (name == "rdata") {
            kind.type = FieldType::rdata;
            if (value) {
                kind.size = parse_number(argument, *value, largest);
            } else if (integer_seen) {
                kind.length_from_field = true;
            } else {
                reject(
                    argument,
                    "rdata without a length takes it from a u16 or u32 field before it, and there is none");
            }
        } else {
            reject(argument, "unknown kind (u32, u16, str, str:SIZE, rdata:LEN, rdata or header)");
        }
        kinds.push_back(std::move(kind));
    }
    return kinds;
}

}  // namespace dnssd_ipc_tool
