// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "notation.h"

namespace dnssd_ipc_tool {

// The first failure is kept in error_ and stops later fwrite calls, but the buffer is cleared
// either way, so callers can go on writing after an error without the buffer growing. Nothing is
// reported here; the error comes out of finish().
void Output::drain() {
    if (error_ == 0 && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        // A short write need not set errno, so EIO stands in for 0; otherwise error_ would stay 0
        // and the failure would be lost.
        error_ = errno != 0 ? errno : EIO;
    }
    buffer_.clear();
}

void Output::write(std::string_view text) {
    // Buffered bytes must reach the file before a large text that bypasses the buffer, or the
    // output would be out of order. A text of kBuffer bytes or more gets past this test undrained
    // only when the buffer is already empty.
    if (buffer_.size() + text.size() > kBuffer) {
        drain();
    }
    if (text.size() >= kBuffer) {
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
            error_ = errno != 0 ? errno : EIO;
        }
        return;
    }
    buffer_.append(text.data(), text.size());
}

// Must follow the last write, since text may still be in the buffer until then. Returns 0 or the
// errno value of the first failure; a failing flush counts only when no earlier write failed.
int Output::finish() {
    drain();
    if (std::fflush(file_) != 0 && error_ == 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    return error_;
}

// The ordered type keeps members as inserted, where plain nlohmann::json would sort them by name.
// client_context is given as a string of hex digits, the other words as numbers.
nlohmann::ordered_json header_json(const message_header &header) {
    // The words in their order on the wire.
    return {{"version", header.version},
            {"datalen", header.datalen},
            {"ipc_flags", header.ipc_flags},
            {"op", header.op},
            {"client_context", to_hex(header.client_context, sizeof header.client_context)},
            {"reg_index", header.reg_index}};
}

namespace {

// Pieces of a large field are turned into text this many bytes at a time.
constexpr std::size_t kPiece = 4096;

// One string is reused for all pieces, so memory stays bounded by kPiece whatever the field's
// size. Each byte's hex stands alone, so the cut between pieces does not show.
void write_hex(Output &out, std::string_view bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        text.clear();
        const std::string_view piece = bytes.substr(at, kPiece);
        append_hex(text, piece.data(), piece.size());
        out.write(text);
    }
}

void write_escaped(Output &out, std::string_view bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        text.clear();
        append_c_escape(text, bytes.substr(at, kPiece));
        out.write(text);
    }
}

// The length of the well-formed UTF-8 sequence at the start of |bytes|, or 0.
std::size_t utf8_sequence(std::string_view bytes) {
    // Past the end this gives 0, which lies outside every range tested below, so a sequence cut
    // short is rejected without a separate length check. The cast keeps bytes from 0x80 up from
    // turning negative where char is signed.
    const auto byte = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U;
    };
    const unsigned lead = byte(0);
    // The caller must pass at least one byte: an empty view also reads as lead 0 and would return
    // 1.
    if (lead < 0x80) {
        return 1;
    }
    // By lead byte: the sequence's length and the range of its second byte,
    // which rules out overlong forms, surrogates and code points past U+10FFFF.
    struct Form {
        // All bounds are inclusive; low and high apply to the second byte alone, as later bytes
        // always range over 0x80 to 0xBF.
        unsigned first, last, length, low, high;
    };
    static constexpr Form kForms[] = {
        {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
        {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
        {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    for (const Form &form : kForms) {
        if (lead < form.first || lead > form.last) {
            continue;
        }
        // For example, E0 9F 80 fails because 9F is below A0 (an overlong form), and ED A0 80
        // fails because A0 is above 9F (the surrogate U+D800).
        if (byte(1) < form.low || byte(1) > form.high) {
            return 0;
        }
        for (std::size_t i = 2; i < form.length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) {
                return 0;
            }
        }
        return form.length;
    }
    // Reached by leads in no row: stray continuation bytes 0x80 to 0xBF, C0 and C1, and F5 and
    // above.
    return 0;
}

// A JSON string of |bytes|, streamed; a byte that is not part of well-formed
// UTF-8 becomes U+FFFD (the exact bytes go out as "hex" beside it).
void write_json_string(Output &out, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    out.put('"');
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        // Four bytes are enough to judge the longest sequence, and the view is never empty because
        // at is below the size.
        const std::size_t length = utf8_sequence(bytes.substr(at, 4));
        if (length == 0) {
            out.write("\xEF\xBF\xBD");
            // Skipping one byte lets a valid character right after a broken one survive: E2 82 41
            // gives two U+FFFD and then "A".
            ++at;
            continue;
        }
        // Multibyte characters go out as they are, since JSON needs escapes only for the quote,
        // the backslash and control characters below 0x20.
        if (length > 1) {
            out.write(bytes.substr(at, length));
        } else if (c == '"' || c == '\\') {
            out.put('\\');
            out.put(static_cast<char>(c));
        } else if (c == '\n') {
            out.write("\\n");
        } else if (c == '\t') {
            out.write("\\t");
        } else if (c == '\r') {
            out.write("\\r");
        } else if (c == '\b') {
            out.write("\\b");
        } else if (c == '\f') {
            out.write("\\f");
        } else if (c < 0x20) {
            out.write("\\u00");
            out.put(digits[c >> 4]);
            out.put(digits[c & 15]);
        } else {
            out.put(static_cast<char>(c));
        }
        at += length;
    }
    out.put('"');
}

void write_json_hex(Output &out, std::string_view bytes) {
    out.put('"');
    write_hex(out, bytes);
    out.put('"');
}

// A small value as JSON, its later lines indented by |indent|.
void write_small_json(Output &out, const nlohmann::ordered_json &value, std::size_t indent) {
    // With the replace handler, ill-formed UTF-8 in a string becomes U+FFFD; the default handler
    // would throw, with part of the document already written.
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string margin = "\n" + std::string(indent, ' ');
    std::size_t at = 0;
    // Newlines inside JSON strings are escaped by dump, so each one found here is a line break of
    // the layout. The first line gets no margin because it continues the line holding the key.
    for (std::size_t newline = text.find('\n'); newline != std::string::npos; newline = text.find('\n', at)) {
        out.write(std::string_view(text).substr(at, newline - at));
        out.write(margin);
        at = newline + 1;
    }
    out.write(std::string_view(text).substr(at));
}

std::string header_text(const message_header &header) {
    return "version=" + std::to_string(header.version) + " datalen=" + std::to_string(header.datalen) +
           " ipc_flags=" + std::to_string(header.ipc_flags) + " op=" + std::to_string(header.op) +
           " client_context=" + to_hex(header.client_context, sizeof header.client_context) +
           " reg_index=" + std::to_string(header.reg_index);
}

// Pads on the right and never cuts: text longer than width is written whole, with no gap after it.
void write_column(Output &out, std::string_view text, std::size_t width) {
    out.write(text);
    for (std::size_t i = text.size(); i < width; ++i) {
        out.put(' ');
    }
}

// These are the types that write_text hands to write_wrapped; the two must agree, or the offset
// column is measured for lines that are not printed.
bool wraps(const DecodedField &field) {
    return field.type == FieldType::string || field.type == FieldType::rdata;
}

}  // namespace

namespace {

// Widths include the gap after each column, so a continuation line can pad with empty text and
// still line up.
struct Columns {
    std::size_t index = 0;
    std::size_t offset = 0;
    std::size_t kind = 0;
};

// A string or block: |width| bytes a line, each later line with its offset.
void write_wrapped(Output &out, const DecodedField &field, const Columns &columns, std::size_t width) {
    const bool string = field.type == FieldType::string;
    if (field.bytes.empty()) {
        out.write(string ? "\"\"" : "(empty)");
        return;
    }
    // Width 0 makes the step the whole field, so the loop runs once. The step counts bytes of the
    // field, not characters printed: a line of hex is twice as wide.
    const std::size_t step = width == 0 ? field.bytes.size() : width;
    for (std::size_t at = 0; at < field.bytes.size(); at += step) {
        if (at != 0) {
            out.put('\n');
            write_column(out, "", columns.index);
            // With width 32, a field of 70 bytes at offset 28 has lines marked 28, 60 and 92; the
            // first mark is written by write_text.
            write_column(out, std::to_string(field.offset + at), columns.offset);
            write_column(out, "", columns.kind);
        }
        const std::string_view piece = field.bytes.substr(at, step);
        if (string) {
            // Each line is a complete quoted string, so no quote stays open across a break.
            out.put('"');
            write_escaped(out, piece);
            out.put('"');
        } else {
            write_hex(out, piece);
        }
    }
}

}  // namespace

// Makes two passes, since no line can be written until the widest entry of each column is known.
// Field indexes count from 1, so kinds needs an entry for every index in the result.
void write_text(Output &out, const DecodeResult &result, const std::vector<std::string> &kinds,
                std::size_t width) {
    // Each column is as wide as its widest entry, and two spaces more.
    Columns columns;
    for (const DecodedField &field : result.fields) {
        std::size_t last_line = field.offset;
        if (wraps(field) && width != 0 && !field.bytes.empty()) {
            // The last line has the largest offset and so sets the width. For 70 bytes at width 32
            // it adds 69 / 32 * 32 = 64; subtracting 1 keeps exactly 64 bytes at 32, as there is
            // no third line. The conditions above prevent division by zero and wrapping below zero
            // on an empty field.
            last_line += (field.bytes.size() - 1) / width * width;
        }
        columns.index = std::max(columns.index, std::to_string(field.index).size() + 2);
        columns.offset = std::max(columns.offset, std::to_string(last_line).size() + 2);
        columns.kind = std::max(columns.kind, kinds[field.index - 1].size() + 2);
    }
    for (const DecodedField &field : result.fields) {
        write_column(out, std::to_string(field.index), columns.index);
        write_column(out, std::to_string(field.offset), columns.offset);
        write_column(out, kinds[field.index - 1], columns.kind);
        switch (field.type) {
            case FieldType::u32:
            case FieldType::u16:
                out.write(std::to_string(field.number));
                break;
            case FieldType::header:
                out.write(header_text(field.header));
                break;
            case FieldType::string:
            case FieldType::rdata:
                write_wrapped(out, field, columns, width);
                break;
        }
        out.put('\n');
    }
}

// The outer layout is written by hand so that large fields stream out instead of being built into
// one JSON value; only headers and the error, which are small, go through nlohmann. A null result
// gives an empty array and a null bytes_left.
void write_json(Output &out, const DecodeResult *result, const std::vector<std::string> &kinds,
                const std::optional<Problem> &problem) {
    out.write("{\n  \"fields\": [");
    if (result != nullptr && !result->fields.empty()) {
        bool first = true;
        for (const DecodedField &field : result->fields) {
            out.write(first ? "\n    {\n" : ",\n    {\n");
            first = false;
            out.write("      \"index\": " + std::to_string(field.index) + ",\n");
            out.write("      \"offset\": " + std::to_string(field.offset) + ",\n");
            out.write("      \"kind\": ");
            write_json_string(out, kinds[field.index - 1]);
            out.write(",\n      \"value\": ");
            switch (field.type) {
                case FieldType::u32:
                case FieldType::u16:
                    out.write(std::to_string(field.number));
                    break;
                case FieldType::header:
                    // 6 is the depth of this object's keys, so the nested header's members land at
                    // 8 and its closing brace at 6.
                    write_small_json(out, header_json(field.header), 6);
                    break;
                case FieldType::string:
                    write_json_string(out, field.bytes);
                    // "value" can only approximate bytes that are not UTF-8; "hex" is exact.
                    out.write(",\n      \"hex\": ");
                    write_json_hex(out, field.bytes);
                    break;
                case FieldType::rdata:
                    // Hex is already exact, so this kind needs no separate "hex" member.
                    write_json_hex(out, field.bytes);
                    break;
            }
            out.write("\n    }");
        }
        out.write("\n  ");
    }
    out.write("],\n  \"error\": ");
    if (problem) {
        nlohmann::ordered_json error = {{"message", problem->message}};
        if (problem->field) {
            error["index"] = problem->field->index;
            error["kind"] = kinds[problem->field->index - 1];
        }
        if (problem->offset) {
            error["offset"] = *problem->offset;
        }
        // The field is tested a second time so that "reason" is inserted after "offset"; insertion
        // order is output order.
        if (problem->field) {
            error["reason"] = problem->field->reason;
        }
        write_small_json(out, error, 2);
    } else {
        out.write("null");
    }
    out.write(",\n  \"bytes_left\": ");
    out.write(result != nullptr ? std::to_string(result->bytes_left) : "null");
    out.write("\n}\n");
}

// The failure is stored whole as well as worded, because write_json takes index, kind and reason
// from it.
Problem field_problem(const DecodeFailure &failure, const std::vector<std::string> &kinds) {
    return {"field " + std::to_string(failure.index) + " (" + kinds[failure.index - 1] + ") at offset " +
                std::to_string(failure.offset) + ": " + failure.reason,
            failure, failure.offset};
}

// No field is at fault here, so the JSON error has just the message and offset. With 3 bytes left
// and an end offset of 40, the message reads "3 bytes left after the last field, at offset 40".
Problem leftover_problem(const DecodeResult &result) {
    return {std::to_string(result.bytes_left) + (result.bytes_left == 1 ? " byte" : " bytes") +
                " left after the last field, at offset " + std::to_string(result.end_offset),
            std::nullopt, result.end_offset};
}

// The field is left unset, so in JSON the index, kind and both lengths appear only within the
// message text.
Problem datalen_problem(const DatalenMismatch &mismatch, const std::vector<std::string> &kinds) {
    return {"field " + std::to_string(mismatch.index) + " (" + kinds[mismatch.index - 1] + ") at offset " +
                std::to_string(mismatch.offset) + ": datalen is " + std::to_string(mismatch.datalen) +
                ", but " + std::to_string(mismatch.following) +
                (mismatch.following == 1 ? " byte follows" : " bytes follow") + " it",
            std::nullopt, mismatch.offset};
}

}  // namespace dnssd_ipc_tool
