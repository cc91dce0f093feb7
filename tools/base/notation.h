// SPDX-License-Identifier: MIT
// Text notations the tool reads and prints: hex digits and C string escapes,
// and where a text in one of them goes wrong.
#ifndef DNSSD_IPC_TOOL_NOTATION_H
#define DNSSD_IPC_TOOL_NOTATION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dnssd_ipc_tool {

// A fault in a text notation (hex text, a dump, a capture) at a 1-based line
// and column.
struct TextError {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string problem;  // what was expected, and what was found

    // "line L, column C: PROBLEM"
    std::string message() const;
};

// "1 byte", "N bytes".
std::string byte_count(uint64_t count);

// The value of one hex digit of either case, or -1. Inline: the hex and dump
// reader asks it of every character.
inline int hex_value(char c) {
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

// Appends |count| bytes as lowercase hex, two digits a byte, no separators.
void append_hex(std::string &out, const void *bytes, std::size_t count);

// Lowercase hex of |count| bytes.
std::string to_hex(const void *bytes, std::size_t count);

// Appends the bytes spelled by |text|, hex digits of either case with no
// separators. Returns what is wrong with the first bad character and where it
// is (1-based), or nothing when the whole text is valid.
std::optional<std::string> append_hex_bytes(std::string_view text, std::string &out);

// Appends the bytes as the inside of a C string literal: printable ASCII as
// itself, quote and backslash escaped, \n \t \r by name, every other byte as
// \ooo (always three octal digits, so a following digit cannot join it).
void append_c_escape(std::string &out, std::string_view bytes);

// Appends the bytes that |text| spells in the notation append_c_escape writes
// (exactly its escapes), so that printed text reads back to the same bytes.
// Returns what is wrong and where (1-based), or nothing. An escape for a zero
// byte is wrong: a string cannot hold one.
std::optional<std::string> append_c_unescape(std::string_view text, std::string &out);

// The character as it appears in a message: quoted, escaped when not printable.
std::string quoted_character(char c);

}  // namespace dnssd_ipc_tool

#endif
