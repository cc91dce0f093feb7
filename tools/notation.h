// SPDX-License-Identifier: MIT
// Text notations the tool reads and prints: hex digits and C string escapes.
#ifndef DNSSD_IPC_TOOL_NOTATION_H
#define DNSSD_IPC_TOOL_NOTATION_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dnssd_ipc_tool {

// Lowercase hex, two digits a byte, no separators.
std::string to_hex(const void *bytes, std::size_t count);

// Appends the bytes spelled by |text| to |out|. Upper- and lowercase digits are
// accepted; with |skip_white_space| blanks and line breaks anywhere are ignored.
// Returns what is wrong with the first bad character and where it is, or
// nothing when the whole text is valid.
std::optional<std::string> append_hex_bytes(std::string_view text, bool skip_white_space, std::string &out);

// The bytes as the inside of a C string literal: printable ASCII as itself,
// quote and backslash escaped, common controls by name, all else as \ooo
// (octal, so a following digit cannot be taken as part of the escape).
std::string c_escape(std::string_view bytes);

}  // namespace dnssd_ipc_tool

#endif
