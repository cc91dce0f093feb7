// SPDX-License-Identifier: MIT
#include "notation.h"

#include <cctype>

namespace dnssd_ipc_tool {

namespace {

// Turns bytes into text and text back into bytes, in hex digits and in C escapes. The writers
// append to the caller's string. The readers also append as they go and stop at the first fault,
// returning a message, so bytes decoded before the fault stay in |out|. Nothing is kept between
// calls.
constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string describe_character(char c, std::size_t position) {
    return "'" + c_escape(std::string_view(&c, 1)) + "' at position " + std::to_string(position);
}

}  // namespace

std::string to_hex(const void *bytes, std::size_t count) {
    const auto *in = static_cast<const unsigned char *>(bytes);
    std::string out(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = kHexDigits[in[i] >> 4];
        out[2 * i + 1] = kHexDigits[in[i] & 0x0F];
    }
    return out;
}

std::optional<std::string> append_hex_bytes(std::string_view text, bool skip_white_space, std::string &out) {
    int high = -1;
    std::size_t high_position = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (skip_white_space && std::isspace(static_cast<unsigned char>(c)) != 0) {
            continue;
        }
        const int value = hex_value(c);
        if (value < 0) {
            return describe_character(c, i) + " is not a hex digit";
        }
        if (high < 0) {
            high = value;
            high_position = i;
        } else {
            out.push_back(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        return describe_character(text[high_position], high_position) +
               " is half a byte: the number of hex digits is odd";
    }
    return std::nullopt;
}

std::string c_escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte >= 0x20 && byte < 0x7F) {
                    out += c;
                } else {
                    out += '\\';
                    out += static_cast<char>('0' + (byte >> 6));
                    out += static_cast<char>('0' + ((byte >> 3) & 7));
                    out += static_cast<char>('0' + (byte & 7));
                }
        }
    }
    return out;
}

}  // namespace dnssd_ipc_tool
