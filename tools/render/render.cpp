// SPDX-License-Identifier: MIT
#include "render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dnssd_ipc_tool {

namespace {

// Pieces of a large field are turned into text this many bytes at a time.
constexpr std::size_t kPiece = 4096;

// A UTF-8 sequence at the start of some bytes: its length when well-formed,
// else the length of its maximal ill-formed part (at least 1).
struct Utf8Sequence {
    std::size_t length = 1;
    bool valid = true;
};

Utf8Sequence utf8_sequence(std::string_view bytes) {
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
        for (std::size_t i = 1; i < form.length; ++i) {
            const unsigned low = i == 1 ? form.low : 0x80;
            const unsigned high = i == 1 ? form.high : 0xBF;
            if (byte(i) < low || byte(i) > high) {
                return {i, false};
            }
        }
        return {form.length, true};
    }
    return {1, false};
}

void write_hex(Output &out, std::string_view bytes) {
    char text[2 * kPiece];
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::string_view piece = bytes.substr(at, kPiece);
        const char *end = write_hex_digits(text, piece.data(), piece.size());
        out.write(std::string_view(text, static_cast<std::size_t>(end - text)));
    }
}

// How a block's characters column shows a byte: printable ASCII as itself, else '.'.
char *write_shown(char *to, std::string_view bytes) {
    std::size_t at = 0;
#if defined(__SSE2__)
    // As signed bytes, the printable ones are those over 0x1F and under 0x7F.
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i above = _mm_set1_epi8(0x7F);
    const __m128i dot = _mm_set1_epi8('.');
    for (; bytes.size() - at >= 16; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + at));
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(block, below), _mm_cmplt_epi8(block, above));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                         _mm_or_si128(_mm_and_si128(printable, block), _mm_andnot_si128(printable, dot)));
        to += 16;
    }
#endif
    for (const char c : bytes.substr(at)) {
        *to++ = c >= 0x20 && c < 0x7F ? c : '.';
    }
    return to;
}

// C escapes; with |utf8|, a well-formed multi-byte sequence other than a C1
// control as itself. Either reads back to the same bytes.
void write_escaped(Output &out, std::string_view bytes, bool utf8) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        text.clear();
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
                append_c_escape(text, bytes.substr(at, 1));
                ++at;
            }
        }
        out.write(text);
    }
}

constexpr std::string_view kBlanks = "                                                                ";

void spaces(Output &out, std::size_t count) {
    for (; count > kBlanks.size(); count -= kBlanks.size()) {
        out.write(kBlanks);
    }
    out.write(kBlanks.substr(0, count));
}

void write_column(Output &out, std::string_view text, std::size_t width) {
    out.write(text);
    spaces(out, width > text.size() ? width - text.size() : 0);
}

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

std::array<HeaderWord, 4> words_before_context(const message_header &header) {
    return {{{"version", header.version},
             {"datalen", header.datalen},
             {"ipc_flags", header.ipc_flags},
             {"op", header.op}}};
}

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
    const bool wide = field.type == FieldType::u32;
    switch (field.form) {
        case NumberForm::signed_decimal:
            return std::to_string(wide ? int64_t{static_cast<int32_t>(field.number)}
                                       : int64_t{static_cast<int16_t>(field.number)});
        case NumberForm::hex: {
            char text[11];
            std::snprintf(text, sizeof text, wide ? "0x%08x" : "0x%04x", static_cast<unsigned>(field.number));
            return text;
        }
        case NumberForm::unsigned_decimal:
            break;
    }
    return std::to_string(field.number);
}

bool wraps(const DecodedField &field) {
    return field.type == FieldType::string || field.type == FieldType::rdata;
}

struct Columns {
    std::size_t index = 0;
    std::size_t offset = 0;
    std::size_t kind = 0;
};

// The bytes of a block or string shown, and the step between its lines.
std::size_t shown_bytes(const DecodedField &field, const TextOptions &options) {
    return options.max_bytes == 0 ? field.bytes.size() : std::min(field.bytes.size(), options.max_bytes);
}

// The start of a later line of a value: the offset of its first byte, and
// blanks up to where the value's first line began (|columns.kind| includes
// any NAME= before it).
void continuation_line(Output &out, const Columns &columns, std::size_t offset) {
    char digits[20];
    const std::to_chars_result number = std::to_chars(digits, digits + sizeof digits, offset);
    const auto length = static_cast<std::size_t>(number.ptr - digits);
    const std::size_t total = 1 + columns.index + std::max(columns.offset, length) + columns.kind;
    if (total > Output::kRoom) {
        out.put('\n');
        write_column(out, "", columns.index);
        write_number_column(out, offset, columns.offset);
        write_column(out, "", columns.kind);
        return;
    }
    // The whole start of the line in place: newline, blanks, offset, blanks.
    char *line = out.room(total);
    std::memset(line, ' ', total);
    line[0] = '\n';
    std::memcpy(line + 1 + columns.index, digits, length);
    out.commit(line + total);
}

// A block's line, |pad| blanks after its hex and then its characters
// between bars when |characters|; built in place when it is short.
void write_block_line(Output &out, std::string_view piece, std::size_t pad, bool characters) {
    const std::size_t total = 2 * piece.size() + (characters ? pad + piece.size() + 2 : 0);
    if (total > Output::kRoom) {
        write_hex(out, piece);
        if (characters) {
            spaces(out, pad);
            out.put('|');
            char text[kPiece];
            for (std::size_t at = 0; at < piece.size(); at += kPiece) {
                const std::string_view part = piece.substr(at, kPiece);
                out.write(std::string_view(text, static_cast<std::size_t>(write_shown(text, part) - text)));
            }
            out.put('|');
        }
        return;
    }
    char *end = write_hex_digits(out.room(total), piece.data(), piece.size());
    if (characters) {
        std::memset(end, ' ', pad);
        end += pad;
        *end++ = '|';
        end = write_shown(end, piece);
        *end++ = '|';
    }
    out.commit(end);
}

// A string or block: |width| bytes a line, each later line with its offset;
// a block's lines with their characters beside them.
void write_wrapped(Output &out, const DecodedField &field, const Columns &columns,
                   const TextOptions &options) {
    const bool string = field.type == FieldType::string;
    if (field.bytes.empty()) {
        out.write(string ? "\"\"" : "(empty)");
        return;
    }
    const std::size_t shown = shown_bytes(field, options);
    const std::size_t step = options.width == 0 ? std::max<std::size_t>(shown, 1) : options.width;
    for (std::size_t at = 0; at < shown; at += step) {
        if (at != 0) {
            continuation_line(out, columns, field.offset + at);
        }
        const std::string_view piece = field.bytes.substr(at, std::min(step, shown - at));
        if (string) {
            out.put('"');
            write_escaped(out, piece, options.utf8);
            out.put('"');
            continue;
        }
        // The characters column of a last line lines up under a full line's.
        write_block_line(out, piece, (shown > step ? 2 * (step - piece.size()) : 0) + 2, options.characters);
    }
    if (shown < field.bytes.size()) {
        out.write("  ... " + byte_count(field.bytes.size() - shown) + " more");
    }
}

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
    DecodedField string;
    string.type = FieldType::string;
    std::size_t length_byte = field.offset;
    for (const std::string_view bytes : detail.strings) {
        if (length_byte != field.offset) {
            continuation_line(out, columns, length_byte);
        }
        string.offset = length_byte + 1;
        string.bytes = bytes;
        write_wrapped(out, string, columns, options);
        length_byte += 1 + bytes.size();
    }
}

// The offset shown on the last line of a field's value.
std::size_t last_line_offset(const DecodedField &field, const FieldDetail *detail,
                             const TextOptions &options) {
    const std::size_t shown = shown_bytes(field, options);
    if (shows_strings(detail)) {
        // The last string starts a line at its length byte, and may wrap.
        std::size_t length_byte = field.offset;
        for (std::size_t i = 0; i + 1 < detail->strings.size(); ++i) {
            length_byte += 1 + detail->strings[i].size();
        }
        DecodedField last;
        last.type = FieldType::string;
        last.offset = length_byte + 1;
        last.bytes = detail->strings.empty() ? std::string_view() : detail->strings.back();
        const std::size_t wrapped = last_line_offset(last, nullptr, options);
        return wrapped == last.offset ? length_byte : wrapped;
    }
    if (shows_presentation(detail) || !wraps(field) || options.width == 0 || shown == 0) {
        return field.offset;
    }
    return field.offset + (shown - 1) / options.width * options.width;
}

bool as_is_in_json(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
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
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!empty_.empty()) {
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
    const bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) {
        newline(empty_.size());
    }
    out_.put(bracket);
}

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
        // A run of printable ASCII other than '"' and '\\' goes as it is, at once.
        std::size_t plain = at;
        while (plain < bytes.size() && as_is_in_json(bytes[plain])) {
            ++plain;
        }
        if (plain != at) {
            out_.write(bytes.substr(at, plain - at));
            at = plain;
            continue;
        }
        const auto c = static_cast<unsigned char>(bytes[at]);
        const Utf8Sequence sequence = utf8_sequence(bytes.substr(at, 4));
        if (!sequence.valid) {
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
    const std::string text =
        value.dump(pretty_ ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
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
    json.hex(field.bytes);
    if (detail.problem) {
        json.key("error");
        json.string(*detail.problem);
    }
}

}  // namespace

void write_field_json(JsonWriter &json, const DecodedField &field, std::size_t index, std::string_view kind,
                      const FieldDetail *detail) {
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
            json.key("wire_length");
            json.number(field.bytes.size() + 1);
            break;
        case FieldType::rdata:
            json.hex(field.bytes);
            break;
    }
    json.end_object();
}

void write_problem_json(JsonWriter &json, const Problem &problem, const std::vector<std::string> &kinds,
                        std::size_t skipped) {
    json.begin_object();
    json.key("message");
    json.string(problem.message);
    if (problem.field) {
        json.key("index");
        json.number(problem.field->index - std::min(skipped, problem.field->index));
        json.key("kind");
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
    json.key("format");
    json.number(kJsonFormat);
    write_layout_json(json, reading);
    json.key("fields");
    json.begin_array();
    static const std::vector<std::string> kNoKinds;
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
    const auto detail_of = [&](std::size_t i) {
        return details != nullptr && i < details->size() ? &(*details)[i] : nullptr;
    };
    // Each column is as wide as its widest entry, and two spaces more.
    Columns columns;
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
            write_colored(out, options.color, Color::name, detail->name);
            out.put('=');
            value.kind += detail->name.size() + 1;
        }
        if (shows_strings(detail)) {
            write_strings(out, field, *detail, value, options);
            out.put('\n');
            continue;
        }
        if (shows_presentation(detail)) {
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
    ++problems_;
    // Standard output first, so that a terminal shows both in order.
    out_.flush();
    report_(line);
}

void Renderer::begin_item(std::string_view event, std::size_t connection,
                          std::optional<Direction> direction) {
    if (options_.format == OutputFormat::json_lines) {
        json_.emplace(out_, false);
    } else if (!json_) {
        json_.emplace(out_, true);
        json_->begin_array();
    }
    json_->begin_object();
    json_->key("format");
    json_->number(kJsonFormat);
    if (options_.format == OutputFormat::json_lines) {
        json_->key("event");
        json_->string(event);
    }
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
    if (options_.format == OutputFormat::json_lines) {
        out_.put('\n');
    }
    if ((options_.format == OutputFormat::json_lines || options_.live) && !options_.batched) {
        out_.flush();
    }
}

Renderer::Renderer(Output &out, const RenderOptions &options, const MessageReader &reader,
                   std::function<void(const std::string &)> report)
    : out_(out), options_(options), reader_(reader), report_(std::move(report)) {}

namespace {

void write_message_text(Output &out, const FramedMessage &message, const MessageReading &read,
                        const RenderOptions &options, const MessageNote *note) {
    const bool on = options.text.color;
    if (on) {
        out.write(sgr(Color::message));
    }
    out.write("message ");
    out.number(message.index);
    if (on) {
        out.write(kSgrReset);
    }
    if (options.directed) {
        out.write("  connection ");
        out.number(message.connection);
        out.put(' ');
        write_colored(out, on, message.direction == Direction::request ? Color::request : Color::reply,
                      direction_name(message.direction));
    }
    out.write("  offset ");
    out.number(message.offset);
    // The time in the form JSON gives it, where the conversation read it.
    const std::string_view time = note != nullptr ? std::string_view(note->stamp.time) : message.time;
    if (!time.empty()) {
        out.write("  ");
        out.write(time);
    }
    if (note != nullptr && note->reply_to) {
        out.write("  ");
        if (on) {
            out.write(sgr(Color::pairing));
        }
        out.write("reply ");
        if (note->reply_number != 1) {
            out.number(note->reply_number);
            out.put(' ');
        }
        out.write("to message ");
        out.number(*note->reply_to);
        if (note->latency) {
            out.write(", ");
            out.write(latency_text(*note->latency));
        }
        if (on) {
            out.write(kSgrReset);
        }
    }
    if (read.layout != nullptr) {
        out.write("  layout ");
        write_colored(out, on, Color::name, read.layout->name);
    }
    out.put('\n');
    write_fields_text(out, read.fields, *read.spellings, options.text, &read.details);
}

// "layout", then "fields" or "body", and "error".
void write_message_body_json(JsonWriter &json, const FramedMessage &message, const MessageReading &read) {
    write_layout_json(json, &read);
    const std::vector<std::string> &spellings = *read.spellings;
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
    if (!read.problems.empty()) {
        write_problem_json(json, read.problems.front(), spellings, read.named ? 1 : 0);
    } else {
        json.null();
    }
}

}  // namespace

void Renderer::message(const FramedMessage &message) {
    const MessageReading read =
        reader_.read(message.bytes, message.bytes.size(),
                     options_.directed ? message.direction : options_.undirected, true);
    std::optional<MessageNote> note;
    Conversation::Shown shown;
    if (conversation_ != nullptr) {
        note = conversation_->observe(message, read);
        shown = conversation_->shown(message, read, *note);
        show_unanswered(note->unanswered);
    }
    if (shown.request_first != nullptr) {
        const FramedMessage &request = *shown.request_first;
        const MessageReading request_read =
            reader_.read(request.bytes, request.bytes.size(), request.direction, true);
        MessageNote request_note;
        request_note.stamp = *shown.request_stamp;
        show_message(request, request_read, &request_note);
    }
    if (shown.show) {
        show_message(message, read, note ? &*note : nullptr);
    }
    const auto report = [&](const std::string &text) {
        std::string line = "message " + std::to_string(message.index);
        if (options_.directed) {
            line += " (" + place_text(message.connection, message.direction) + ", offset " +
                    std::to_string(message.offset) + ")";
        }
        if (shown.show) {
            tell(line + ": " + text);
        } else {
            ++problems_;
        }
    };
    for (const Problem &found : read.problems) {
        report(found.message);
    }
    if (note) {
        for (const std::string &found : note->problems) {
            report(found);
        }
    }
}

void Renderer::show_message(const FramedMessage &message, const MessageReading &read,
                            const MessageNote *note) {
    if (options_.format == OutputFormat::text) {
        write_message_text(out_, message, read, options_, note);
        if (options_.live && !options_.batched) {
            out_.flush();
        }
        return;
    }
    begin_item("message", message.connection, message.direction);
    json_->key("index");
    json_->number(message.index);
    json_->key("offset");
    json_->number(message.offset);
    if (options_.directed) {
        if (note != nullptr) {
            write_time_json(note->stamp);
        } else {
            json_->key("time");
            json_->string(message.time);
        }
    }
    if (note != nullptr && note->reply_to) {
        json_->key("reply_to");
        json_->number(*note->reply_to);
        json_->key("reply_number");
        json_->number(note->reply_number);
        json_->key("latency");
        if (note->latency) {
            json_->value(*note->latency);
        } else {
            json_->null();
        }
    }
    json_->key("header");
    write_header_json(*json_, message.header);
    write_message_body_json(*json_, message, read);
    if (note != nullptr && !note->problems.empty()) {
        json_->key("pairing");
        json_->begin_array();
        for (const std::string &found : note->problems) {
            json_->string(found);
        }
        json_->end_array();
    }
    end_item();
}

void Renderer::write_time_json(const Stamp &stamp) {
    json_->key("time");
    json_->string(stamp.time);
    if (stamp.elapsed) {
        json_->key("elapsed");
        json_->value(*stamp.elapsed);
    }
}

void Renderer::problem(const StreamProblem &problem) {
    if (options_.format != OutputFormat::text) {
        // Connection 0 is the relay's own (its listener, its output): no direction.
        begin_item("problem", problem.connection,
                   problem.connection != 0 ? std::optional<Direction>(problem.direction) : std::nullopt);
        if (options_.directed) {
            write_time_json(conversation_ != nullptr
                                ? conversation_->stamp(problem.time)
                                : Stamp{std::string(problem.time), std::nullopt, std::nullopt});
        }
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
    tell(options_.directed && problem.connection != 0
             ? place_text(problem.connection, problem.direction) + ": " + problem.text
             : problem.text);
}

void Renderer::open(std::size_t connection, std::string_view time) {
    if (options_.format == OutputFormat::text) {
        out_.write("connection " + std::to_string(connection) + " open  " + std::string(time) + "\n");
        out_.flush();
        return;
    }
    begin_item("open", connection, std::nullopt);
    write_time_json(conversation_ != nullptr ? conversation_->stamp(time)
                                             : Stamp{std::string(time), std::nullopt, std::nullopt});
    end_item();
}

void Renderer::close(std::size_t connection, std::string_view time, uint64_t request_bytes,
                     uint64_t reply_bytes) {
    if (conversation_ != nullptr) {
        show_unanswered(conversation_->close(connection));
    }
    if (options_.format == OutputFormat::text) {
        out_.write("connection " + std::to_string(connection) + " closed  " + std::string(time) + "  " +
                   byte_count(request_bytes) + " requested, " + byte_count(reply_bytes) + " replied\n");
        out_.flush();
        return;
    }
    begin_item("close", connection, std::nullopt);
    write_time_json(conversation_ != nullptr ? conversation_->stamp(time)
                                             : Stamp{std::string(time), std::nullopt, std::nullopt});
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

void Renderer::show_unanswered(const std::vector<Unanswered> &unanswered) {
    for (const Unanswered &request : unanswered) {
        if (!conversation_->selects(request)) {
            continue;
        }
        if (options_.format == OutputFormat::text) {
            out_.write(colored(options_.text.color, Color::problem, "unanswered:") + " message " +
                       std::to_string(request.index) + " (" +
                       place_text(request.connection, Direction::request) + ", op " +
                       std::to_string(request.op) + ", context " + context_hex(request.context) + ")\n");
            if (options_.live && !options_.batched) {
                out_.flush();
            }
            continue;
        }
        begin_item("unanswered", request.connection, Direction::request);
        json_->key("unanswered");
        json_->begin_object();
        json_->key("index");
        json_->number(request.index);
        json_->key("op");
        json_->number(request.op);
        json_->key("client_context");
        json_->string(context_hex(request.context));
        write_time_json(request.stamp);
        json_->end_object();
        end_item();
    }
}

void Renderer::statistics() {
    if (conversation_ == nullptr) {
        return;
    }
    const Statistics stats = conversation_->statistics();
    if (options_.format == OutputFormat::text) {
        write_statistics_text(out_, stats);
        out_.flush();
        return;
    }
    begin_item("statistics", 0, std::nullopt);
    json_->key("statistics");
    write_statistics_json(*json_, stats);
    end_item();
}

void Renderer::end_batch() {
    if (options_.batched && (options_.live || options_.format == OutputFormat::json_lines)) {
        out_.flush();
    }
}

void Renderer::finish() {
    if (conversation_ != nullptr) {
        show_unanswered(conversation_->finish());
        if (conversation_->paired() && conversation_->any_messages() && !conversation_->any_times()) {
            out_.flush();
            report_("note: no times in this capture, so no latencies (strace: trace with -t, -tt or -ttt)");
        }
        if (options_.statistics) {
            statistics();
        }
    }
    if (options_.format != OutputFormat::json_array) {
        return;
    }
    if (!json_) {
        out_.write("[]\n");
        return;
    }
    json_->end_array();
    out_.put('\n');
}

}  // namespace dnssd_ipc_tool
