// SPDX-License-Identifier: MIT
#include "render.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace dnssd_ipc_tool {

namespace {

// Pieces of a large field are turned into text this many bytes at a time.
constexpr std::size_t kPiece = 4096;

// A UTF-8 sequence at the start of some bytes: its length when well-formed,
// else the length of its maximal ill-formed part (at least 1).
struct Utf8Sequence {
    // The defaults describe a lone single byte, which write_escaped relies on when UTF-8 is off:
    // length 1 is never shown as itself, so each byte goes through the C escape.
    std::size_t length = 1;
    bool valid = true;
};

// For E2 82 41 the lead asks for three bytes, 82 fits and 41 does not, so the result is {2,
// false}: the caller replaces or escapes two bytes and reads 41 afresh as "A". The length is at
// least 1 on each path, so callers that advance by it make progress.
Utf8Sequence utf8_sequence(std::string_view bytes) {
    // Positions past the end read as 0, which is below the range of each continuation byte. A
    // sequence cut short by the end of the data is therefore ill-formed, with no separate length
    // check. Empty input reads as one valid byte, so callers ask only while bytes remain.
    const auto byte = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return {1, true};
    }
    // By lead byte: the sequence's length and the range of its second byte,
    // which rules out overlong forms, surrogates and code points past U+10FFFF.
    struct Form {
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
        // Only the second byte has a range that depends on the lead. ED A0 80, a surrogate, fails
        // at once because A0 is above 9F, giving length 1; A0 and 80 then fail in turn as stray
        // continuation bytes.
        for (std::size_t i = 1; i < form.length; ++i) {
            const unsigned low = i == 1 ? form.low : 0x80;
            const unsigned high = i == 1 ? form.high : 0xBF;
            if (byte(i) < low || byte(i) > high) {
                return {i, false};
            }
        }
        return {form.length, true};
    }
    // No form covers 80 to C1 or F5 to FF: continuation bytes without a lead, leads that could
    // only be overlong, and leads beyond the Unicode range.
    return {1, false};
}

// Working in pieces bounds the temporary text however large the field is. Pieces end between whole
// bytes, so the digits come out just as they would from a single pass.
void write_hex(Output &out, std::string_view bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        text.clear();
        const std::string_view piece = bytes.substr(at, kPiece);
        append_hex(text, piece.data(), piece.size());
        out.write(text);
    }
}

// C escapes; with |utf8|, a well-formed multi-byte sequence other than a C1
// control as itself. Either reads back to the same bytes.
void write_escaped(Output &out, std::string_view bytes, bool utf8) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        text.clear();
        // The limit is checked only where a sequence starts. A three-byte character that starts at
        // the last byte of a piece is taken whole and carries |at| two bytes past |end|, so a
        // piece boundary never splits a character.
        const std::size_t end = std::min(bytes.size(), at + kPiece);
        while (at < end) {
            const Utf8Sequence sequence = utf8 ? utf8_sequence(bytes.substr(at, 4)) : Utf8Sequence{};
            const bool shown = sequence.valid && sequence.length > 1 &&
                               !(static_cast<unsigned char>(bytes[at]) == 0xC2 &&
                                 static_cast<unsigned char>(bytes[at + 1]) < 0xA0);  // a C1 control
            if (shown) {
                text.append(bytes.data() + at, sequence.length);
                at += sequence.length;
            } else {
                // One byte is escaped at a time, even when the ill-formed part is longer, because
                // no byte may be lost. The C1 control C2 85 takes two turns: C2 is refused by the
                // test above, then 85 alone is ill-formed and is escaped as well.
                append_c_escape(text, bytes.substr(at, 1));
                ++at;
            }
        }
        out.write(text);
    }
}

void spaces(Output &out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out.put(' ');
    }
}

// Text is left-aligned and never cut: an entry as wide as the column or wider simply gets no
// padding. Width is counted in bytes, not in characters on the screen.
void write_column(Output &out, std::string_view text, std::size_t width) {
    out.write(text);
    spaces(out, width > text.size() ? width - text.size() : 0);
}

// Zero counts as one digit, as it is printed; 1234 is divided down three times and gives 4.
std::size_t decimal_digits(uint64_t value) {
    std::size_t digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

void write_number_column(Output &out, uint64_t value, std::size_t width) {
    out.number(value);
    spaces(out, width > decimal_digits(value) ? width - decimal_digits(value) : 0);
}

// A header's words in their order on the wire; the client context, eight
// bytes shown as hex, comes between op and reg_index.
struct HeaderWord {
    std::string_view name;
    uint32_t value;
};

// Both the text and the JSON form of a header loop over this array, so they agree on names and
// order. A word added here appears in both.
std::array<HeaderWord, 4> words_before_context(const message_header &header) {
    return {{{"version", header.version},
             {"datalen", header.datalen},
             {"ipc_flags", header.ipc_flags},
             {"op", header.op}}};
}

// The context is viewed as the bytes lie in memory, with no byte swapping. The view points into
// |header|, which must outlive it.
std::string_view context_bytes(const message_header &header) {
    return {reinterpret_cast<const char *>(header.client_context), sizeof header.client_context};
}

void write_header_text(Output &out, const message_header &header) {
    for (const HeaderWord &word : words_before_context(header)) {
        out.write(word.name);
        out.put('=');
        out.number(word.value);
        out.put(' ');
    }
    out.write("client_context=");
    write_hex(out, context_bytes(header));
    out.write(" reg_index=");
    out.number(header.reg_index);
}

std::string number_text(const DecodedField &field) {
    // The width decides where the sign bit is: FFFF in a u16 field shows as -1 in signed form,
    // while the same number in a u32 field shows as 65535.
    const bool wide = field.type == FieldType::u32;
    switch (field.form) {
        case NumberForm::signed_decimal:
            return std::to_string(wide ? int64_t{static_cast<int32_t>(field.number)}
                                       : int64_t{static_cast<int16_t>(field.number)});
        case NumberForm::hex: {
            // Eleven characters hold the longer form exactly: "0x", eight digits and the
            // terminating null.
            char text[11];
            std::snprintf(text, sizeof text, wide ? "0x%08x" : "0x%04x", static_cast<unsigned>(field.number));
            return text;
        }
        case NumberForm::unsigned_decimal:
            break;
    }
    return std::to_string(field.number);
}

// The other types, numbers and headers, take one line whatever the width option says.
bool wraps(const DecodedField &field) {
    return field.type == FieldType::string || field.type == FieldType::rdata;
}

// Widths of the three columns to the left of a value, with the gap after each included. They have
// to be known before the first row is written, so write_fields_text measures the fields first.
struct Columns {
    std::size_t index = 0;
    std::size_t offset = 0;
    std::size_t kind = 0;
};

// The bytes of a block or string shown, and the step between its lines.
std::size_t shown_bytes(const DecodedField &field, const TextOptions &options) {
    // A |max_bytes| of 0 means no limit.
    return options.max_bytes == 0 ? field.bytes.size() : std::min(field.bytes.size(), options.max_bytes);
}

// The start of a later line of a value: the offset of its first byte, and
// blanks up to where the value's first line began (|columns.kind| includes
// any NAME= before it).
void continuation_line(Output &out, const Columns &columns, std::size_t offset) {
    out.put('\n');
    write_column(out, "", columns.index);
    write_number_column(out, offset, columns.offset);
    write_column(out, "", columns.kind);
}

// A string or block: |width| bytes a line, each later line with its offset;
// a block's lines with their characters beside them.
void write_wrapped(Output &out, const DecodedField &field, const Columns &columns,
                   const TextOptions &options) {
    // With width 16, a value of 40 bytes at offset 12 gives lines at offsets 12, 28 and 44,
    // holding 16, 16 and 8 bytes. The caller has already written the columns of the first line,
    // and it also ends the last one.
    const bool string = field.type == FieldType::string;
    if (field.bytes.empty()) {
        out.write(string ? "\"\"" : "(empty)");
        return;
    }
    const std::size_t shown = shown_bytes(field, options);
    // A width of 0 puts all the shown bytes on one line.
    const std::size_t step = options.width == 0 ? std::max<std::size_t>(shown, 1) : options.width;
    for (std::size_t at = 0; at < shown; at += step) {
        if (at != 0) {
            continuation_line(out, columns, field.offset + at);
        }
        // Lines are cut by bytes, so a multi-byte character that straddles two lines is not
        // well-formed in either half and is escaped there, even with |options.utf8|.
        const std::string_view piece = field.bytes.substr(at, std::min(step, shown - at));
        if (string) {
            out.put('"');
            write_escaped(out, piece, options.utf8);
            out.put('"');
            continue;
        }
        write_hex(out, piece);
        if (!options.characters) {
            continue;
        }
        // The characters column of a last line lines up under a full line's.
        spaces(out, (shown > step ? 2 * (step - piece.size()) : 0) + 2);
        out.put('|');
        for (const char c : piece) {
            out.put(c >= 0x20 && c < 0x7F ? c : '.');
        }
        out.put('|');
    }
    // The note follows the last line shown: 100 bytes with a limit of 64 end in a count of 36
    // more.
    if (shown < field.bytes.size()) {
        out.write("  ... " + byte_count(field.bytes.size() - shown) + " more");
    }
}

// When the bytes did not parse as TXT strings the answer is false, and the caller falls back to
// showing the field by its plain type, so the bytes still appear.
bool shows_strings(const FieldDetail *detail) {
    return detail != nullptr && detail->view == FieldView::txt && !detail->problem;
}

bool shows_presentation(const FieldDetail *detail) {
    return detail != nullptr && detail->view == FieldView::presentation && !detail->problem;
}

// TXT strings, each shown as a string field is, from a line of its own.
void write_strings(Output &out, const DecodedField &field, const FieldDetail &detail, const Columns &columns,
                   const TextOptions &options) {
    if (detail.strings.empty()) {
        out.write("(no strings)");
        return;
    }
    // A stand-alone string field is filled in for each TXT string, so write_wrapped does the
    // quoting, wrapping and cutting. The byte limit thus applies to each string by itself, not to
    // their total.
    DecodedField string;
    string.type = FieldType::string;
    std::size_t length_byte = field.offset;
    for (const std::string_view bytes : detail.strings) {
        // Equal only for the first string, since each one moves |length_byte| on by at least 1
        // even when it is empty. The first string continues the line the caller has begun.
        if (length_byte != field.offset) {
            continuation_line(out, columns, length_byte);
        }
        // A string's line shows the offset of its length byte, but its wrapped lines count from
        // the data after it. Strings of 3 and 5 bytes in a field at offset 20 have length bytes at
        // 20 and 24, so the second line shows 24.
        string.offset = length_byte + 1;
        string.bytes = bytes;
        write_wrapped(out, string, columns, options);
        length_byte += 1 + bytes.size();
    }
}

// The offset shown on the last line of a field's value.
std::size_t last_line_offset(const DecodedField &field, const FieldDetail *detail,
                             const TextOptions &options) {
    // This must follow the same line breaks as write_wrapped and write_strings. If the two
    // disagree, the offset column is measured too narrow or too wide and the values no longer line
    // up.
    const std::size_t shown = shown_bytes(field, options);
    if (shows_strings(detail)) {
        // The last string starts a line at its length byte, and may wrap.
        std::size_t length_byte = field.offset;
        // Comparing i + 1 with the size, rather than i with the size less 1, keeps an empty list
        // from wrapping round to a huge count.
        for (std::size_t i = 0; i + 1 < detail->strings.size(); ++i) {
            length_byte += 1 + detail->strings[i].size();
        }
        DecodedField last;
        last.type = FieldType::string;
        last.offset = length_byte + 1;
        last.bytes = detail->strings.empty() ? std::string_view() : detail->strings.back();
        // The null detail makes the inner call treat the string as an ordinary one, so the
        // recursion is one level deep.
        const std::size_t wrapped = last_line_offset(last, nullptr, options);
        // An unwrapped string shows its length byte's offset instead of its data's. With the
        // length byte at 24 and width 16, 5 bytes give 25 and so 24, while 20 bytes wrap once and
        // give 41.
        return wrapped == last.offset ? length_byte : wrapped;
    }
    if (shows_presentation(detail) || !wraps(field) || options.width == 0 || shown == 0) {
        return field.offset;
    }
    // Integer division rounds down to the start of the last line: 40 bytes at offset 4 with width
    // 16 give 4 + 39 / 16 * 16, which is 36. Using |shown| - 1 keeps exactly 32 bytes from
    // counting a third line.
    return field.offset + (shown - 1) / options.width * options.width;
}

}  // namespace

// --- JSON ----------------------------------------------------------------

void JsonWriter::newline(std::size_t depth) {
    if (pretty_) {
        out_.put('\n');
        spaces(out_, indent_ + 2 * depth);
    }
}

void JsonWriter::before_value() {
    // A value that follows its key needs no comma or line break, because key() has already made
    // them. Anything else is a new member or element, or the top-level value, which needs neither.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!empty_.empty()) {
        // |empty_| has one entry for each open object or array, true until something is put in it.
        // The comma goes before each later entry, so no writer has to know whether more will
        // follow.
        if (!empty_.back()) {
            out_.put(',');
        }
        newline(empty_.size());
        empty_.back() = false;
    }
}

void JsonWriter::open(char bracket) {
    before_value();
    out_.put(bracket);
    empty_.push_back(true);
}

void JsonWriter::close(char bracket) {
    // There must be an open bracket to close. Popping it before the line break puts the closing
    // bracket at its opener's depth, and an empty pair stays together as [] or {}.
    const bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) {
        newline(empty_.size());
    }
    out_.put(bracket);
}

// The key takes the comma and indentation for the pair, and the flag makes the next value follow
// directly. Exactly one value has to be written after each key.
void JsonWriter::key(std::string_view name) {
    before_value();
    quoted(name);
    out_.write(pretty_ ? ": " : ":");
    after_key_ = true;
}

void JsonWriter::number(uint64_t value) {
    before_value();
    out_.number(value);
}

void JsonWriter::signed_number(int64_t value) {
    before_value();
    out_.write(std::to_string(value));
}

void JsonWriter::null() {
    before_value();
    out_.write("null");
}

void JsonWriter::string(std::string_view bytes) {
    before_value();
    quoted(bytes);
}

void JsonWriter::quoted(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    out_.put('"');
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        // Four bytes are enough, as no UTF-8 sequence is longer.
        const Utf8Sequence sequence = utf8_sequence(bytes.substr(at, 4));
        if (!sequence.valid) {
            // These three bytes are U+FFFD, the replacement character. One stands for each whole
            // ill-formed part, so the JSON stays valid UTF-8 but the original bytes cannot be
            // recovered from it.
            out_.write("\xEF\xBF\xBD");
        } else if (sequence.length > 1) {
            out_.write(bytes.substr(at, sequence.length));
        } else if (c == '"' || c == '\\') {
            out_.put('\\');
            out_.put(static_cast<char>(c));
        } else if (c == '\n') {
            out_.write("\\n");
        } else if (c == '\t') {
            out_.write("\\t");
        } else if (c == '\r') {
            out_.write("\\r");
        } else if (c == '\b') {
            out_.write("\\b");
        } else if (c == '\f') {
            out_.write("\\f");
        } else if (c < 0x20) {
            out_.write("\\u00");
            out_.put(digits[c >> 4]);
            out_.put(digits[c & 15]);
        } else {
            out_.put(static_cast<char>(c));
        }
        at += sequence.length;
    }
    out_.put('"');
}

void JsonWriter::hex(std::string_view bytes) {
    before_value();
    out_.put('"');
    write_hex(out_, bytes);
    out_.put('"');
}

void JsonWriter::value(const nlohmann::ordered_json &value) {
    before_value();
    // A ready-made value is turned into text by the library with the same step of two spaces, or
    // on one line when not pretty. The replace handler puts U+FFFD for ill-formed UTF-8, where the
    // default would throw.
    const std::string text =
        value.dump(pretty_ ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The library indents as if the value began at the left margin, so each later line gets the
    // current depth added. Line breaks inside strings are escaped by the dump, so those found here
    // are layout only.
    const std::string margin = "\n" + std::string(indent_ + 2 * empty_.size(), ' ');
    std::size_t at = 0;
    for (std::size_t line_end = text.find('\n'); line_end != std::string::npos;
         line_end = text.find('\n', at)) {
        out_.write(std::string_view(text).substr(at, line_end - at));
        out_.write(margin);
        at = line_end + 1;
    }
    out_.write(std::string_view(text).substr(at));
}

void write_header_json(JsonWriter &json, const message_header &header) {
    json.begin_object();
    for (const HeaderWord &word : words_before_context(header)) {
        json.key(word.name);
        json.number(word.value);
    }
    json.key("client_context");
    json.hex(context_bytes(header));
    json.key("reg_index");
    json.number(header.reg_index);
    json.end_object();
}

namespace {

// TXT strings as "value" or record data as "presentation", then "hex"; when
// the bytes do not hold them, null and the field's "error".
void write_dns_json(JsonWriter &json, const DecodedField &field, const FieldDetail &detail) {
    const bool txt = detail.view == FieldView::txt;
    // The caller has already opened the object and will close it; only the members are added here.
    json.key(txt ? "value" : "presentation");
    if (detail.problem) {
        json.null();
    } else if (txt) {
        json.begin_array();
        for (const std::string_view string : detail.strings) {
            json.string(string);
        }
        json.end_array();
    } else {
        json.string(detail.presentation);
    }
    json.key("hex");
    // The hex covers the field's bytes as they stand, length bytes included for TXT, so it is
    // exact even where the strings above hold replacement characters.
    json.hex(field.bytes);
    if (detail.problem) {
        json.key("error");
        json.string(*detail.problem);
    }
}

}  // namespace

void write_field_json(JsonWriter &json, const DecodedField &field, std::size_t index, std::string_view kind,
                      const FieldDetail *detail) {
    // |index| is only the number printed, which the caller may count its own way. The field's own
    // index is used elsewhere to look up its kind.
    json.begin_object();
    json.key("index");
    json.number(index);
    json.key("offset");
    json.number(field.offset);
    json.key("kind");
    json.string(kind);
    if (detail != nullptr && !detail->name.empty()) {
        json.key("name");
        json.string(detail->name);
    }
    // This path is also taken when the detail has a problem: the value is then null with an error
    // beside it, rather than the plain value of the field's type.
    if (detail != nullptr && detail->view != FieldView::plain) {
        write_dns_json(json, field, *detail);
        json.end_object();
        return;
    }
    json.key("value");
    switch (field.type) {
        case FieldType::u32:
        case FieldType::u16:
            if (field.form == NumberForm::signed_decimal) {
                json.signed_number(field.type == FieldType::u32
                                       ? int64_t{static_cast<int32_t>(field.number)}
                                       : int64_t{static_cast<int16_t>(field.number)});
            } else {
                // JSON has no hex numbers, so a field with the hex form is written in decimal too.
                json.number(field.number);
            }
            break;
        case FieldType::header:
            write_header_json(json, field.header);
            break;
        case FieldType::string:
            json.string(field.bytes);
            // "value" can only approximate bytes that are not UTF-8; "hex" is exact.
            json.key("hex");
            json.hex(field.bytes);
            break;
        case FieldType::rdata:
            json.hex(field.bytes);
            break;
    }
    json.end_object();
}

void write_problem_json(JsonWriter &json, const Problem &problem, const std::vector<std::string> &kinds) {
    json.begin_object();
    json.key("message");
    json.string(problem.message);
    if (problem.field) {
        json.key("index");
        json.number(problem.field->index);
        json.key("kind");
        // Field indexes count from 1, so |kinds| must have an entry for any field a problem names.
        json.string(kinds[problem.field->index - 1]);
    }
    if (problem.offset) {
        json.key("offset");
        json.number(*problem.offset);
    }
    if (problem.field) {
        json.key("reason");
        json.string(problem.field->reason);
    }
    json.end_object();
}

namespace {

void write_layout_json(JsonWriter &json, const MessageReading *reading) {
    // The key is left out when no layout was asked for, and is null when one was but none was
    // found, so a reader can tell the two apart.
    if (reading == nullptr || !reading->by_layout) {
        return;
    }
    json.key("layout");
    if (reading->layout != nullptr) {
        json.string(reading->layout->name);
    } else {
        json.null();
    }
}

}  // namespace

void write_decode_json(Output &out, const MessageReading *reading, const std::optional<Problem> &problem) {
    JsonWriter json(out, true);
    json.begin_object();
    write_layout_json(json, reading);
    json.key("fields");
    json.begin_array();
    static const std::vector<std::string> kNoKinds;
    // Without a reading there are no kinds to look up, so a problem passed alone must not name a
    // field.
    const std::vector<std::string> &kinds = reading != nullptr ? *reading->spellings : kNoKinds;
    if (reading != nullptr) {
        for (std::size_t i = 0; i < reading->fields.fields.size(); ++i) {
            const DecodedField &field = reading->fields.fields[i];
            write_field_json(json, field, field.index, kinds[field.index - 1], reading->detail(i));
        }
    }
    json.end_array();
    json.key("error");
    if (problem) {
        write_problem_json(json, *problem, kinds);
    } else {
        json.null();
    }
    json.key("bytes_left");
    if (reading != nullptr) {
        json.number(reading->fields.bytes_left);
    } else {
        json.null();
    }
    json.end_object();
    out.put('\n');
}

// --- Text ----------------------------------------------------------------

void write_fields_text(Output &out, const DecodeResult &result, const std::vector<std::string> &kinds,
                       const TextOptions &options, const std::vector<FieldDetail> *details) {
    // Details are optional and may be fewer than the fields; a field without one is shown by its
    // type alone.
    const auto detail_of = [&](std::size_t i) {
        return details != nullptr && i < details->size() ? &(*details)[i] : nullptr;
    };
    // Each column is as wide as its widest entry, and two spaces more.
    Columns columns;
    // The fields are gone through twice, first to measure and then to write. A field's greatest
    // offset is on its last line, so that is the one measured: a block from 96 to 112 needs three
    // digits.
    for (std::size_t i = 0; i < result.fields.size(); ++i) {
        const DecodedField &field = result.fields[i];
        const std::size_t last_line = last_line_offset(field, detail_of(i), options);
        columns.index = std::max(columns.index, decimal_digits(field.index) + 2);
        columns.offset = std::max(columns.offset, decimal_digits(last_line) + 2);
        columns.kind = std::max(columns.kind, kinds[field.index - 1].size() + 2);
    }
    for (std::size_t i = 0; i < result.fields.size(); ++i) {
        const DecodedField &field = result.fields[i];
        const FieldDetail *detail = detail_of(i);
        write_number_column(out, field.index, columns.index);
        write_number_column(out, field.offset, columns.offset);
        write_column(out, kinds[field.index - 1], columns.kind);
        // Later lines of the value line up under it, after any NAME=.
        Columns value = columns;
        if (detail != nullptr && !detail->name.empty()) {
            out.write(detail->name);
            out.put('=');
            value.kind += detail->name.size() + 1;
        }
        if (shows_strings(detail)) {
            write_strings(out, field, *detail, value, options);
            out.put('\n');
            continue;
        }
        if (shows_presentation(detail)) {
            // The presentation form stays on one line: neither the width nor the byte limit
            // applies to it.
            out.write(detail->presentation);
            out.put('\n');
            continue;
        }
        switch (field.type) {
            case FieldType::u32:
            case FieldType::u16:
                out.write(number_text(field));
                break;
            case FieldType::header:
                write_header_text(out, field.header);
                break;
            case FieldType::string:
            case FieldType::rdata:
                write_wrapped(out, field, value, options);
                break;
        }
        out.put('\n');
    }
}

// --- Messages --------------------------------------------------------------

namespace {

std::string place_text(std::size_t connection, Direction direction) {
    return "connection " + std::to_string(connection) + " " + std::string(direction_name(direction));
}

}  // namespace

void Renderer::tell(const std::string &line) {
    // The count includes the problems of messages, streams and the input alike, since all of them
    // are reported through here.
    ++problems_;
    // Standard output first, so that a terminal shows both in order.
    out_.flush();
    report_(line);
}

void Renderer::begin_item(std::string_view event, std::size_t connection,
                          std::optional<Direction> direction) {
    // Each JSON line is a document of its own, so a new compact writer is made for it with no
    // state left from the last. The array form keeps one writer for the whole run and opens the
    // array at the first item.
    if (options_.format == OutputFormat::json_lines) {
        json_.emplace(out_, false);
    } else if (!json_) {
        json_.emplace(out_, true);
        json_->begin_array();
    }
    json_->begin_object();
    if (options_.format == OutputFormat::json_lines) {
        json_->key("event");
        json_->string(event);
    }
    // Connection 0 stands for none: input_problem passes it for trouble that belongs to no
    // connection.
    if (options_.directed && connection != 0) {
        json_->key("connection");
        json_->number(connection);
    }
    if (options_.directed && direction) {
        json_->key("direction");
        json_->string(direction_name(*direction));
    }
}

void Renderer::end_item() {
    json_->end_object();
    ++items_;
    // Each line is flushed as soon as it is whole, whether or not output is live, so a program
    // reading a pipe gets events as they happen. The array form flushes only when live.
    if (options_.format == OutputFormat::json_lines) {
        out_.put('\n');
        out_.flush();
    } else if (options_.live) {
        out_.flush();
    }
}

// Nothing is written yet, so a run without items leaves |json_| empty, which finish() relies on.
Renderer::Renderer(Output &out, const RenderOptions &options, const MessageReader &reader,
                   std::function<void(const std::string &)> report)
    : out_(out), options_(options), reader_(reader), report_(std::move(report)) {}

namespace {

void write_message_text(Output &out, const FramedMessage &message, const MessageReading &read,
                        const RenderOptions &options) {
    out.write("message ");
    out.number(message.index);
    if (options.directed) {
        out.write("  connection ");
        out.number(message.connection);
        out.put(' ');
        out.write(direction_name(message.direction));
    }
    out.write("  offset ");
    out.number(message.offset);
    if (!message.time.empty()) {
        out.write("  ");
        out.write(message.time);
    }
    if (read.layout != nullptr) {
        out.write("  layout ");
        out.write(read.layout->name);
    }
    out.put('\n');
    write_fields_text(out, read.fields, *read.spellings, options.text, &read.details);
}

// "layout", then "fields" or "body", and "error".
void write_message_body_json(JsonWriter &json, const FramedMessage &message, const MessageReading &read) {
    write_layout_json(json, &read);
    const std::vector<std::string> &spellings = *read.spellings;
    // Without names for the body's fields, the body is given as hex. The bytes must hold at least
    // a whole header, as substr throws when its start lies past the end.
    if (read.named) {
        json.key("fields");
        json.begin_array();
        // The header is the message's own; the body's fields count from 1.
        for (std::size_t i = 1; i < read.fields.fields.size(); ++i) {
            const DecodedField &field = read.fields.fields[i];
            write_field_json(json, field, i, spellings[field.index - 1], read.detail(i));
        }
        json.end_array();
    } else {
        json.key("body");
        json.hex(message.bytes.substr(sizeof message.header));
    }
    json.key("error");
    // Only the first problem fits in the item; message() reports each of them afterwards.
    if (!read.problems.empty()) {
        write_problem_json(json, read.problems.front(), spellings);
    } else {
        json.null();
    }
}

}  // namespace

void Renderer::message(const FramedMessage &message) {
    // The message is read once and both formats work from that result. When the source does not
    // tell directions apart, the one set in the options decides how the body is read.
    const MessageReading read =
        reader_.read(message.bytes, message.bytes.size(),
                     options_.directed ? message.direction : options_.undirected, true);
    if (options_.format == OutputFormat::text) {
        write_message_text(out_, message, read, options_);
        if (options_.live) {
            out_.flush();
        }
    } else {
        begin_item("message", message.connection, message.direction);
        json_->key("index");
        json_->number(message.index);
        json_->key("offset");
        json_->number(message.offset);
        if (options_.directed) {
            json_->key("time");
            json_->string(message.time);
        }
        json_->key("header");
        write_header_json(*json_, message.header);
        write_message_body_json(*json_, message, read);
        end_item();
    }
    // Problems are told after the message has been written, and tell() flushes first, so each
    // report comes after the message it concerns.
    for (const Problem &found : read.problems) {
        std::string line = "message " + std::to_string(message.index);
        if (options_.directed) {
            line += " (" + place_text(message.connection, message.direction) + ", offset " +
                    std::to_string(message.offset) + ")";
        }
        tell(line + ": " + found.message);
    }
}

void Renderer::problem(const StreamProblem &problem) {
    // In text format a stream problem leaves nothing in the output itself and goes only to the
    // report.
    if (options_.format != OutputFormat::text) {
        begin_item("problem", problem.connection, problem.direction);
        json_->key("offset");
        json_->number(problem.offset);
        json_->key("header");
        if (problem.header) {
            write_header_json(*json_, *problem.header);
        } else {
            json_->null();
        }
        json_->key("error");
        json_->begin_object();
        json_->key("message");
        json_->string(problem.text);
        json_->key("offset");
        json_->number(problem.offset);
        if (problem.line != 0) {
            json_->key("line");
            json_->number(problem.line);
        }
        json_->end_object();
        end_item();
    }
    tell(options_.directed ? place_text(problem.connection, problem.direction) + ": " + problem.text
                           : problem.text);
}

void Renderer::open(std::size_t connection, std::string_view time) {
    // The text line is flushed even when output is not live, unlike a message, so connections show
    // up as they open.
    if (options_.format == OutputFormat::text) {
        out_.write("connection " + std::to_string(connection) + " open  " + std::string(time) + "\n");
        out_.flush();
        return;
    }
    begin_item("open", connection, std::nullopt);
    json_->key("time");
    json_->string(time);
    end_item();
}

void Renderer::close(std::size_t connection, std::string_view time, uint64_t request_bytes,
                     uint64_t reply_bytes) {
    if (options_.format == OutputFormat::text) {
        out_.write("connection " + std::to_string(connection) + " closed  " + std::string(time) + "  " +
                   byte_count(request_bytes) + " requested, " + byte_count(reply_bytes) + " replied\n");
        out_.flush();
        return;
    }
    begin_item("close", connection, std::nullopt);
    // The byte counts are plain numbers here, where the text form words them through byte_count.
    json_->key("time");
    json_->string(time);
    json_->key("request_bytes");
    json_->number(request_bytes);
    json_->key("reply_bytes");
    json_->number(reply_bytes);
    end_item();
}

void Renderer::input_problem(const std::string &message, const std::optional<TextError> &place) {
    if (options_.format != OutputFormat::text) {
        begin_item("problem", 0, std::nullopt);
        json_->key("error");
        json_->begin_object();
        json_->key("message");
        json_->string(message);
        // The line and column appear only in the JSON item; the report below carries the message
        // alone.
        if (place) {
            json_->key("line");
            json_->number(place->line);
            json_->key("column");
            json_->number(place->column);
        }
        json_->end_object();
        end_item();
    }
    tell(message);
}

void Renderer::finish() {
    // Text and JSON lines are complete after each item, but the array still needs its closing
    // bracket. This is to be called once, after the last event.
    if (options_.format != OutputFormat::json_array) {
        return;
    }
    // With no items the array was never opened, so an empty one is written whole and the output
    // still parses as JSON.
    if (!json_) {
        out_.write("[]\n");
        return;
    }
    json_->end_array();
    out_.put('\n');
}

}  // namespace dnssd_ipc_tool
