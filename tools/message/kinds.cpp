// SPDX-License-Identifier: MIT
#include "kinds.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

constexpr uint32_t kLargest32 = std::numeric_limits<uint32_t>::max();

[[noreturn]] void reject(const std::string &argument, const std::string &problem) {
    throw UsageError("'" + argument + "': " + problem);
}

std::string parse_hex_argument(const std::string &argument, std::string_view text) {
    std::string bytes;
    if (const auto problem = append_hex_bytes(text, bytes)) {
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

uint32_t parse_u32(const std::string &argument, std::string_view text) {
    return static_cast<uint32_t>(parse_number(argument, text, kLargest32));
}

void parse_header(const std::string &argument, std::string_view text, EncodeField &field) {
    const std::vector<std::string_view> parts = split(text, ',');
    if (parts.size() != 6) {
        reject(argument, "a header is six values: VERSION,DATALEN,FLAGS,OP,CONTEXT,REG_INDEX");
    }
    message_header &header = field.header;
    header.version = parse_u32(argument, parts[0]);
    field.auto_datalen = parts[1] == "auto";
    header.datalen = field.auto_datalen ? 0 : parse_u32(argument, parts[1]);
    header.ipc_flags = parse_u32(argument, parts[2]);
    header.op = parse_u32(argument, parts[3]);
    const std::string context = parse_hex_argument(argument, parts[4]);
    if (context.size() != sizeof header.client_context) {
        reject(argument, "the client context is 16 hex digits (8 bytes)");
    }
    std::memcpy(header.client_context, context.data(), sizeof header.client_context);
    header.reg_index = parse_u32(argument, parts[5]);
}

// The row of |argument|'s name, with its value (absent without a colon);
// rejects an unknown name and a value where the row takes none or none where
// it takes one.
const KindSpelling &look_up(Role role, const std::string &argument, std::optional<std::string_view> &value) {
    const std::size_t colon = argument.find(':');
    const std::string_view name = std::string_view(argument).substr(0, colon);
    value.reset();
    if (colon != std::string::npos) {
        value = std::string_view(argument).substr(colon + 1);
    }
    const std::vector<KindSpelling> &table = kind_table();
    const auto row = std::find_if(table.begin(), table.end(), [&](const KindSpelling &spelling) {
        return spelling.role == role && spelling.name == name;
    });
    if (row == table.end()) {
        reject(argument, std::string(role == Role::encode ? "unknown field (" : "unknown kind (") +
                             kind_synopsis(role) + ")");
    }
    if (row->takes == Takes::nothing && value) {
        reject(argument, std::string(name) + " takes no value");
    }
    if (row->takes == Takes::value && !value) {
        reject(argument, "missing the value after '" + std::string(name) + ":'");
    }
    return *row;
}

std::string spelled(const KindSpelling &row) {
    std::string text(row.name);
    if (row.takes == Takes::value) {
        text += ":" + std::string(row.value_name);
    } else if (row.takes == Takes::optional_value) {
        text += "[:" + std::string(row.value_name) + "]";
    }
    return text;
}

}  // namespace

const std::vector<KindSpelling> &kind_table() {
    static const std::vector<KindSpelling> table = {
        {Role::encode, "u32", FieldType::u32, NumberForm::unsigned_decimal, Takes::value, "N",
         "32-bit integer, decimal or 0x hex, 4 bytes big-endian"},
        {Role::encode, "u16", FieldType::u16, NumberForm::unsigned_decimal, Takes::value, "N",
         "16-bit integer, 2 bytes big-endian"},
        {Role::encode, "str", FieldType::string, NumberForm::unsigned_decimal, Takes::value, "TEXT",
         "TEXT and a zero byte; \\n \\t \\r \\\" \\\\ and \\ooo (octal) are the escapes decode prints"},
        {Role::encode, "null", FieldType::string, NumberForm::unsigned_decimal, Takes::nothing, "",
         "an absent string, written as the empty one"},
        {Role::encode, "rdata", FieldType::rdata, NumberForm::unsigned_decimal, Takes::value, "HEX",
         "the bytes spelled by HEX (may be empty)"},
        {Role::encode, "header", FieldType::header, NumberForm::unsigned_decimal, Takes::value,
         "VERSION,DATALEN,FLAGS,OP,CONTEXT,REG_INDEX",
         "a 28-byte header; CONTEXT is 16 hex digits; DATALEN 'auto' is the size of the fields after it"},
        {Role::decode, "u32", FieldType::u32, NumberForm::unsigned_decimal, Takes::nothing, "",
         "a big-endian 32-bit integer"},
        {Role::decode, "u16", FieldType::u16, NumberForm::unsigned_decimal, Takes::nothing, "",
         "a big-endian 16-bit integer"},
        {Role::decode, "i32", FieldType::u32, NumberForm::signed_decimal, Takes::nothing, "",
         "a u32 shown as a signed (two's complement) integer"},
        {Role::decode, "i16", FieldType::u16, NumberForm::signed_decimal, Takes::nothing, "",
         "a u16 shown as a signed (two's complement) integer"},
        {Role::decode, "x32", FieldType::u32, NumberForm::hex, Takes::nothing, "", "a u32 shown in hex"},
        {Role::decode, "x16", FieldType::u16, NumberForm::hex, Takes::nothing, "", "a u16 shown in hex"},
        {Role::decode, "str", FieldType::string, NumberForm::unsigned_decimal, Takes::optional_value, "SIZE",
         "a zero-terminated string, into a destination of SIZE bytes (1024)"},
        {Role::decode, "rdata", FieldType::rdata, NumberForm::unsigned_decimal, Takes::optional_value, "LEN",
         "a block of LEN bytes; without LEN, the nearest u16 or u32 before it gives the length"},
        {Role::decode, "header", FieldType::header, NumberForm::unsigned_decimal, Takes::nothing, "",
         "28 bytes, converted to host order; its datalen is checked against the bytes after it"},
    };
    return table;
}

std::string kind_synopsis(Role role) {
    std::string out;
    for (const KindSpelling &row : kind_table()) {
        if (row.role == role) {
            out += (out.empty() ? "" : ", ") + spelled(row);
        }
    }
    return out;
}

std::string kind_help(Role role) {
    std::string out;
    for (const KindSpelling &row : kind_table()) {
        if (row.role != role) {
            continue;
        }
        const std::string syntax = spelled(row);
        constexpr std::size_t kColumn = 16;
        out += "  " + syntax;
        out += syntax.size() + 4 <= kColumn ? std::string(kColumn - syntax.size() - 2, ' ')
                                            : "\n" + std::string(kColumn, ' ');
        out += std::string(row.help) + "\n";
    }
    return out;
}

std::variant<uint64_t, std::string> read_number(std::string_view text, uint64_t largest) {
    unsigned base = 10;
    std::string_view digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    const std::string malformed = "'" + std::string(text) + "' is not a decimal or 0x-prefixed hex number";
    if (digits.empty()) {
        return malformed;
    }
    uint64_t value = 0;
    bool too_large = false;
    for (const char c : digits) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            return malformed;
        }
        // Keep scanning after an overflow so that a malformed digit is still named as such.
        if (!too_large) {
            too_large = value > (largest - static_cast<unsigned>(digit)) / base;
            value = value * base + static_cast<unsigned>(digit);
        }
    }
    if (too_large) {
        return std::string(text) + " is out of range (0 to " + std::to_string(largest) + ")";
    }
    return value;
}

uint64_t parse_number(const std::string &argument, std::string_view text, uint64_t largest) {
    auto number = read_number(text, largest);
    if (const std::string *problem = std::get_if<std::string>(&number)) {
        reject(argument, *problem);
    }
    return std::get<uint64_t>(number);
}

EncodeField parse_encode_field(const std::string &argument) {
    std::optional<std::string_view> value;
    const KindSpelling &row = look_up(Role::encode, argument, value);
    EncodeField field;
    field.type = row.type;
    switch (row.type) {
        case FieldType::u32:
            field.number = parse_u32(argument, *value);
            break;
        case FieldType::u16:
            field.number = static_cast<uint32_t>(parse_number(argument, *value, 0xFFFF));
            break;
        case FieldType::string:
            if (value) {
                if (const auto problem = append_c_unescape(*value, field.bytes)) {
                    reject(argument, *problem);
                }
            }
            break;
        case FieldType::rdata:
            field.bytes = parse_hex_argument(argument, *value);
            if (field.bytes.size() > kLargest32) {
                reject(argument, "a block is at most 4294967295 bytes");
            }
            break;
        case FieldType::header:
            parse_header(argument, *value, field);
            break;
    }
    return field;
}

const KindSpelling *decode_kind_row(std::string_view name) {
    const std::vector<KindSpelling> &table = kind_table();
    const auto row = std::find_if(table.begin(), table.end(), [&](const KindSpelling &spelling) {
        return spelling.role == Role::decode && spelling.name == name;
    });
    return row != table.end() ? &*row : nullptr;
}

std::variant<DecodeKind, KindError> read_kind_value(const KindSpelling &row, std::string_view name,
                                                    std::optional<std::string_view> value,
                                                    bool integer_before) {
    if (row.takes == Takes::nothing && value) {
        return KindError{KindError::Part::colon, std::string(name) + " takes no value"};
    }
    DecodeKind kind;
    kind.type = row.type;
    kind.form = row.form;
    const auto size_of = [&](std::string_view text) -> std::optional<KindError> {
        auto number = read_number(text, kLargest32);
        if (const std::string *problem = std::get_if<std::string>(&number)) {
            return KindError{KindError::Part::value, *problem};
        }
        kind.size = static_cast<uint32_t>(std::get<uint64_t>(number));
        return std::nullopt;
    };
    std::optional<KindError> error;
    if (kind.type == FieldType::string) {
        kind.size = kDefaultStringDestination;
        if (value) {
            error = size_of(*value);
        }
    } else if (kind.type == FieldType::rdata) {
        if (value) {
            error = size_of(*value);
        } else if (integer_before) {
            kind.length_from_field = true;
        } else {
            error = KindError{
                KindError::Part::kind,
                std::string(name) +
                    " without a length takes it from a u16 or u32 field before it, and there is none"};
        }
    }
    if (error) {
        return *error;
    }
    return kind;
}

std::vector<DecodeKind> parse_decode_kinds(const std::vector<std::string> &arguments) {
    std::vector<DecodeKind> kinds;
    bool integer_seen = false;
    for (const std::string &argument : arguments) {
        std::optional<std::string_view> value;
        const KindSpelling &row = look_up(Role::decode, argument, value);
        const std::size_t colon = argument.find(':');
        auto kind = read_kind_value(row, std::string_view(argument).substr(0, colon), value, integer_seen);
        if (const KindError *error = std::get_if<KindError>(&kind)) {
            reject(argument, error->problem);
        }
        kinds.push_back(std::get<DecodeKind>(kind));
        integer_seen = integer_seen || row.type == FieldType::u32 || row.type == FieldType::u16;
    }
    return kinds;
}

}  // namespace dnssd_ipc_tool
