// SPDX-License-Identifier: MIT
#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

// Indexed by a half-byte, 0 to 15, so callers must shift or mask a byte down to four bits first.
constexpr char kHexDigits[] = "0123456789abcdef";

// Turns a zero-based index into the 1-based position the messages give: index 0 reads "position
// 1".
std::string at(std::size_t index) {
    return " at position " + std::to_string(index + 1);
}

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

}  // namespace

std::string TextError::message() const {
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + problem;
}

std::string byte_count(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Text already in the string stays, and the digits go after it. The string grows once to its final
// size and is then filled in place, so no digit causes a reallocation.
void append_hex(std::string &out, const void *bytes, std::size_t count) {
    const auto *in = static_cast<const unsigned char *>(bytes);
    const std::size_t start = out.size();
    out.resize(start + count * 2);
    char *digits = &out[start];
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0x2A gives index 2 and then index 10, written "2a". Reading through
        // unsigned char keeps both indexes within 0 to 15.
        digits[2 * i] = kHexDigits[in[i] >> 4];
        digits[2 * i + 1] = kHexDigits[in[i] & 0x0F];
    }
}

std::string to_hex(const void *bytes, std::size_t count) {
    std::string out;
    append_hex(out, bytes, count);
    return out;
}

// Takes two characters a step and stops at the first fault. Bytes decoded before the fault stay
// appended, so a caller that gets a message must not take the output as untouched.
std::optional<std::string> append_hex_bytes(std::string_view text, std::string &out) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        if (high < 0) {
            return quoted_character(text[i]) + at(i) + " is not a hex digit";
        }
        // Tested after the high digit, so a last character that is no hex digit is reported as
        // such, not as half a byte. "2aF" fails here at position 3, after 0x2a was appended.
        if (i + 1 == text.size()) {
            return quoted_character(text[i]) + at(i) + " is half a byte: the number of hex digits is odd";
        }
        const int low = hex_value(text[i + 1]);
        if (low < 0) {
            return quoted_character(text[i + 1]) + at(i + 1) + " is not a hex digit";
        }
        out.push_back(static_cast<char>(high << 4 | low));
    }
    return std::nullopt;
}

void append_c_escape(std::string &out, std::string_view bytes) {
    for (const char c : bytes) {
        // A plain char may be signed. As unsigned, bytes from 0x80 up compare above 0x7F and shift
        // down to proper octal digits.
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
                    // Splits the byte into 2, 3 and 3 bits: 0xC3 is 195, or 3 * 64 + 0 * 8 + 3,
                    // and comes out as \303. The array has no terminating zero, hence the explicit
                    // size in the append.
                    const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                           static_cast<char>('0' + ((byte >> 3) & 7)),
                                           static_cast<char>('0' + (byte & 7))};
                    out.append(escape, sizeof escape);
                }
        }
    }
}

// Copies plain characters and decodes escapes from left to right. On a fault, what was decoded
// before it remains in the output.
std::optional<std::string> append_c_unescape(std::string_view text, std::string &out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Must come before the read of the next character, which a final backslash does not have.
        if (i + 1 == text.size()) {
            return "'\\'" + at(i) + " ends the text: write \\\\ for a backslash";
        }
        const char name = text[i + 1];
        switch (name) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '"':
            case '\\':
                out += name;
                break;
            default: {
                // substr clips at the end of the text, so fewer than three characters may come
                // back. The size test stands first for that reason, before any digit is indexed.
                const std::string_view digits = text.substr(i + 1, 3);
                if (digits.size() < 3 || !is_octal(digits[0]) || !is_octal(digits[1]) ||
                    !is_octal(digits[2])) {
                    return "'\\" + std::string(digits.substr(0, 1)) + "'" + at(i) +
                           " is not an escape (\\n \\t \\r \\\" \\\\ or three octal digits \\ooo)";
                }
                // "\101" gives 1 << 6 | 0 << 3 | 1 = 65, the letter A. Three digits reach 0777 =
                // 511, so the value needs its own check against one byte: \377 is 255 and passes,
                // \400 is 256 and does not.
                const int value = (digits[0] - '0') << 6 | (digits[1] - '0') << 3 | (digits[2] - '0');
                if (value > 0xFF) {
                    return "'\\" + std::string(digits) + "'" + at(i) + " is more than a byte (at most \\377)";
                }
                if (value == 0) {
                    return "'\\000'" + at(i) + " is a zero byte, which would end the string on the wire";
                }
                out += static_cast<char>(value);
                // Skips two of the three digits; the increment after the switch and the loop's own
                // take the other digit and the backslash, four characters in all.
                i += 2;
            }
        }
        ++i;
    }
    return std::nullopt;
}

std::string quoted_character(char c) {
    std::string out = "'";
    append_c_escape(out, std::string_view(&c, 1));
    return out + "'";
}

}  // namespace dnssd_ipc_tool
