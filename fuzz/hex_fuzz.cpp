// SPDX-License-Identifier: MIT
// The dnssd-ipc tool's hex and dump reader. Any text, fed whole and fed in
// pieces of random sizes, must give the same bytes, count and error, and an
// error must name a line of the text and a column within it (or just after
// its end). Bytes dumped here in the layout of xxd (any -g and -c, with or
// without -e), hexdump -C or od -A x -t x1z must read back exactly, and a
// dump whose character column was changed in one place must be refused.
//
// Input layout: byte 0, bit 0 the mode (0: the rest is the text; 1: the rest
// is bytes to dump), bits 1-7 the seed of the piece sizes, or in mode 1 the
// dump's form; then the text or the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness.h"
#include "input.h"

using namespace dnssd_ipc_tool;

namespace {

// Bytes stored of a text; '*' lines may count far more.
constexpr uint64_t kKeep = 1 << 16;

struct Outcome {
    std::string bytes;
    uint64_t count = 0;
    std::optional<TextError> error;
};

// |text| read in pieces whose sizes |seed| draws, or whole without one.
Outcome read(std::string_view text, std::optional<uint32_t> seed = std::nullopt) {
    Outcome outcome;
    ByteSink sink(outcome.bytes, {kKeep, UINT64_MAX});
    HexTextDecoder decoder(sink);
    bool going = true;
    uint32_t state = seed.value_or(0);
    while (going && !text.empty()) {
        state = state * 1103515245U + 12345U;
        const std::size_t piece = seed ? 1 + (state >> 16) % 97 : text.size();
        going = decoder.feed(text.substr(0, piece));
        text.remove_prefix(std::min(piece, text.size()));
    }
    if (going) {
        decoder.finish();
    }
    outcome.count = sink.count();
    outcome.error = decoder.error();
    return outcome;
}

void check_error_place(std::string_view text, const TextError &error) {
    std::size_t line_start = 0;
    for (std::size_t line = 1; line < error.line; ++line) {
        line_start = text.find('\n', line_start);
        fuzz::check(line_start != std::string_view::npos, "an error names a line after the text's last");
        ++line_start;
    }
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    fuzz::check(error.line >= 1 && error.column >= 1, "an error names line or column 0");
    fuzz::check(error.column <= line_end - line_start + 1, "an error names a column past its line's end");
}

void check_text(std::string_view text, uint32_t seed) {
    const Outcome whole = read(text);
    const Outcome pieces = read(text, seed);
    fuzz::check(whole.bytes == pieces.bytes && whole.count == pieces.count,
                "the text in pieces gives other bytes than the whole text");
    fuzz::check(whole.error.has_value() == pieces.error.has_value() &&
                    (!whole.error || whole.error->message() == pieces.error->message()),
                "the text in pieces gives another error than the whole text");
    if (whole.error) {
        check_error_place(text, *whole.error);
    }
}

char shown(uint8_t byte) {
    return byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
}

void hex_pair(std::string &out, uint8_t byte) {
    out += "0123456789abcdef"[byte >> 4];
    out += "0123456789abcdef"[byte & 15];
}

enum class Form { xxd, hexdump, od };

// A line's offset in hex, as wide as the form prints it.
std::string offset(Form form, uint64_t at) {
    std::string digits(form == Form::od ? 6 : 8, '0');
    for (std::size_t i = digits.size(); i-- > 0 && at != 0; at >>= 4) {
        digits[i] = "0123456789abcdef"[at & 15];
    }
    return digits;
}

struct Layout {
    Form form = Form::xxd;
    std::size_t columns = 16;  // bytes a line
    std::size_t group = 2;     // xxd's bytes a group
    bool little = false;       // xxd -e
};

Layout layout_of(uint8_t bits) {
    Layout layout;
    layout.form = bits % 4 == 1 ? Form::hexdump : bits % 4 == 2 ? Form::od : Form::xxd;
    if (layout.form == Form::xxd) {
        layout.little = (bits >> 2 & 1) != 0;
        layout.group = std::size_t{1} << (bits >> 3 & 3);  // 1, 2, 4 or 8
        layout.columns = layout.little ? layout.group * (1 + (bits >> 5)) : 1 + (bits >> 2) % 32;
    }
    return layout;
}

// xxd's hex of one line: groups after a space each, padded to the full line.
std::string xxd_hex(const Layout &layout, std::string_view bytes) {
    std::string hex;
    const std::size_t groups = (layout.columns + layout.group - 1) / layout.group;
    for (std::size_t first = 0; first < groups * layout.group; first += layout.group) {
        hex += ' ';
        const std::string_view group = first < bytes.size() ? bytes.substr(first, layout.group) : "";
        const std::size_t width = std::min(layout.group, layout.columns - first);
        if (layout.little) {
            // A short group is set to the right, its last byte first.
            hex.append(2 * (layout.group - group.size()), ' ');
            std::for_each(group.rbegin(), group.rend(),
                          [&hex](char byte) { hex_pair(hex, static_cast<uint8_t>(byte)); });
        } else {
            std::for_each(group.begin(), group.end(),
                          [&hex](char byte) { hex_pair(hex, static_cast<uint8_t>(byte)); });
            hex.append(2 * (width - group.size()), ' ');
        }
    }
    return hex + "  ";
}

// hexdump -C's or od's hex of one line, padded to its 16 bytes.
std::string spaced_hex(const Layout &layout, std::string_view bytes) {
    const bool hexdump = layout.form == Form::hexdump;
    std::string hex = hexdump ? " " : "";
    for (std::size_t i = 0; i < 16; ++i) {
        hex += (hexdump && i == 8) ? "  " : " ";
        if (i < bytes.size()) {
            hex_pair(hex, static_cast<uint8_t>(bytes[i]));
        } else {
            hex += "  ";
        }
    }
    return hex + (hexdump ? "  |" : "  >");
}

// One line of |bytes| at |at|; |column_at| gets where its character column starts.
std::string dump_line(const Layout &layout, std::string_view bytes, uint64_t at, std::size_t &column_at) {
    std::string line = offset(layout.form, at) + (layout.form == Form::xxd ? ":" : "") +
                       (layout.form == Form::xxd ? xxd_hex(layout, bytes) : spaced_hex(layout, bytes));
    column_at = line.size();
    for (const char byte : bytes) {
        line += shown(static_cast<uint8_t>(byte));
    }
    if (layout.form != Form::xxd) {
        line += layout.form == Form::hexdump ? '|' : '<';
    }
    return line + "\n";
}

void check_dump(std::string_view bytes, uint8_t form) {
    Layout layout = layout_of(form);
    if (layout.form != Form::xxd) {
        layout.columns = 16;
    }
    std::string text;
    std::size_t first_column = 0;
    for (std::size_t at = 0; at < bytes.size(); at += layout.columns) {
        std::size_t column_at = 0;
        const std::string line = dump_line(layout, bytes.substr(at, layout.columns), at, column_at);
        if (at == 0) {
            first_column = column_at;
        }
        text += line;
    }
    const Outcome outcome = read(text);
    if (outcome.error) {
        // Only xxd's groups of 4 or 8 bytes, or xxd -e's, may be refused, when
        // no character column tells their byte order.
        fuzz::check(layout.form == Form::xxd && layout.group >= 2 && (layout.little || layout.group >= 4),
                    "a dump of the reader's own forms is refused");
    } else if (!(layout.little && layout.group == 2)) {
        // (xxd -e -g 2 whose columns fit both orders reads as plain xxd.)
        fuzz::check(outcome.bytes == bytes, "a dump reads back as other bytes");
    }

    // One character of the first line's column changed: no reading fits.
    if (bytes.empty() || (layout.form == Form::xxd && layout.group != 1)) {
        return;
    }
    const std::size_t changed =
        first_column + static_cast<uint8_t>(bytes[0]) % std::min(layout.columns, bytes.size());
    text[changed] = text[changed] == '.' ? 'x' : '.';
    fuzz::check(read(text).error.has_value(), "a dump whose character column shows other bytes is read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    if ((mode & 1) == 0) {
        check_text(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1), mode >> 1);
    } else {
        const std::string_view bytes(reinterpret_cast<const char *>(data + 1),
                                     std::min<std::size_t>(size - 1, 4096));
        check_dump(bytes, static_cast<uint8_t>(mode >> 1));
    }
    return 0;
}
