// SPDX-License-Identifier: MIT
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "file_reader.h"
#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

// A dump line is about 80 characters; a longer one is not a dump line.
constexpr std::size_t kLongestDumpLine = 4096;
// The digits of a 64-bit offset: a longer run of digits starts plain hex.
constexpr std::size_t kLongestOffset = 16;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

const char *format_name(HexTextDecoder::Format format) {
    switch (format) {
        case HexTextDecoder::Format::xxd:
            return "xxd";
        case HexTextDecoder::Format::hexdump:
            return "hexdump -C";
        case HexTextDecoder::Format::od_octal:
            return "od -t x1";
        case HexTextDecoder::Format::od_hex:
            return "od -A x -t x1";
        case HexTextDecoder::Format::plain:
        case HexTextDecoder::Format::undecided:
            break;
    }
    return "hex";
}

// What stands at |at| in |line|, for messages.
std::string found(std::string_view line, std::size_t at) {
    return at < line.size() ? "found " + quoted_character(line[at]) : "found the end of the line";
}

std::size_t hex_run(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end < line.size() && hex_value(line[end]) >= 0) {
        ++end;
    }
    return end - at;
}

}  // namespace

bool ByteSink::drain_full() {
    if (drain_ && out_.size() >= kDrainAt && !drain_(out_)) {
        drained_to_stop_ = true;
    }
    return !overflowed();
}

bool ByteSink::add(std::string_view bytes) {
    if (count_ < keep_) {
        out_.append(bytes.data(), static_cast<std::size_t>(std::min<uint64_t>(bytes.size(), keep_ - count_)));
    }
    count_ += bytes.size();
    return drain_full();
}

bool ByteSink::add_repeated(std::string_view bytes, uint64_t times) {
    for (; times != 0 && count_ < keep_ && !overflowed(); --times) {
        if (!add(bytes)) {
            return false;
        }
    }
    // Past what is kept the copies are only counted, however many there are.
    const uint64_t rest = times > (UINT64_MAX - count_) / std::max<uint64_t>(bytes.size(), 1)
                              ? UINT64_MAX - count_
                              : times * bytes.size();
    count_ += rest;
    return !overflowed();
}

bool HexTextDecoder::fail(std::size_t column, std::string problem) {
    error_ = TextError{line_, column, std::move(problem)};
    stopped_ = true;
    return false;
}

bool HexTextDecoder::emit(std::string_view bytes) {
    dumped_ += bytes.size();
    if (!sink_.add(bytes)) {
        stopped_ = true;
        return false;
    }
    return true;
}

// Decides the format from the first line that holds anything, once enough of
// it is at hand (or, |at_end|, all there is); false while more text is needed.
bool HexTextDecoder::decide(bool at_end) {
    const std::string_view text = pending_;
    const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) {
        return at_end;
    }
    const std::size_t line_end = text.find('\n', first);
    const std::string_view line =
        text.substr(first, line_end == std::string_view::npos ? line_end : line_end - first);
    const std::size_t digits = hex_run(line, 0);
    // The decision rests on the offset's digits and the three characters
    // after them; wait for those however the text is cut into pieces.
    if (digits <= kLongestOffset && digits + 3 > line.size() && line_end == std::string_view::npos &&
        !at_end) {
        return false;
    }
    format_ = Format::plain;
    // A dump's offset starts its line, and has at most 16 digits.
    const std::size_t line_start = text.rfind('\n', first);
    if ((line_start == std::string_view::npos ? column_ + first != 0 : line_start + 1 != first) ||
        digits > kLongestOffset) {
        return true;
    }
    const auto at = [&](std::size_t i) { return i < line.size() ? line[i] : '\n'; };
    const auto byte_follows = [&](std::size_t spaces) {
        for (std::size_t i = 0; i < spaces; ++i) {
            if (at(digits + i) != ' ') {
                return false;
            }
        }
        return hex_value(at(digits + spaces)) >= 0;
    };
    // An offset of the format's width, then its separator and a byte; od
    // alone also prints a bare offset, for an empty input.
    if (digits >= 1 && at(digits) == ':') {
        format_ = Format::xxd;
        radix_ = 16;
    } else if (digits == 8 && byte_follows(2)) {
        format_ = Format::hexdump;
        radix_ = 16;
    } else if (digits == 7 && (byte_follows(1) || at(digits) == '\n' || at(digits) == '\r')) {
        format_ = Format::od_octal;
    } else if (digits == 6 && byte_follows(1)) {
        format_ = Format::od_hex;
        radix_ = 16;
    }
    return true;
}

// Drops text that is all white space, keeping its place for messages.
void HexTextDecoder::skip_blank() {
    const std::size_t newline = pending_.rfind('\n');
    if (newline == std::string::npos) {
        column_ += pending_.size();
    } else {
        line_ += static_cast<std::size_t>(std::count(pending_.begin(), pending_.end(), '\n'));
        column_ = pending_.size() - newline - 1;
    }
    pending_.clear();
}

bool HexTextDecoder::start(bool at_end) {
    if (!decide(at_end)) {
        // White space alone decides nothing however long it runs.
        if (pending_.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
            skip_blank();
        }
        return true;
    }
    if (format_ == Format::undecided) {
        skip_blank();
        format_ = Format::plain;
        return true;
    }
    const std::string replay = std::exchange(pending_, std::string());
    if (format_ != Format::plain) {
        // A dump line's columns count from its start.
        column_ = 0;
    }
    return feed(replay);
}

bool HexTextDecoder::feed(std::string_view text) {
    if (stopped_) {
        return false;
    }
    if (format_ == Format::undecided) {
        pending_.append(text.data(), text.size());
        return start(false);
    }
    if (format_ == Format::plain) {
        return plain(text);
    }
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view piece = text.substr(0, newline);
        if (pending_.size() + piece.size() > kLongestDumpLine) {
            return fail(kLongestDumpLine + 1, std::string("a ") + format_name(format_) + " line is at most " +
                                                  std::to_string(kLongestDumpLine) + " characters");
        }
        pending_.append(piece.data(), piece.size());
        if (newline == std::string_view::npos) {
            break;
        }
        const std::string line = std::exchange(pending_, std::string());
        if (!dump_line(line)) {
            return false;
        }
        ++line_;
        text.remove_prefix(newline + 1);
    }
    return true;
}

bool HexTextDecoder::finish() {
    if (stopped_) {
        return false;
    }
    if (format_ == Format::undecided && !start(true)) {
        return false;
    }
    if (format_ == Format::plain || format_ == Format::undecided) {
        if (high_nibble_ >= 0) {
            line_ = high_line_;
            return fail(high_column_, quoted_character("0123456789abcdef"[high_nibble_]) +
                                          " is half a byte: the number of hex digits is odd");
        }
        return true;
    }
    if (!pending_.empty()) {
        const std::string line = std::exchange(pending_, std::string());
        if (!dump_line(line)) {
            return false;
        }
    }
    if (repeat_line_ != 0) {
        line_ = repeat_line_;
        return fail(
            1, "expected an offset line after '*' to say where the repeat ends, found the end of the text");
    }
    if (radix_taken_ != 0) {
        line_ = radix_taken_;
        return fail(1,
                    "od's offset fits both as octal and as decimal (-A d), and no later offset tells which: "
                    "dump with od -A x");
    }
    return true;
}

bool HexTextDecoder::plain(std::string_view text) {
    for (const char c : text) {
        if (c == '\n') {
            ++line_;
            column_ = 0;
            continue;
        }
        ++column_;
        if (is_space(c)) {
            continue;
        }
        const int digit = hex_value(c);
        if (digit < 0) {
            return fail(column_, "expected a hex digit, found " + quoted_character(c));
        }
        if (high_nibble_ < 0) {
            high_nibble_ = digit;
            high_line_ = line_;
            high_column_ = column_;
            continue;
        }
        const char byte = static_cast<char>(high_nibble_ << 4 | digit);
        high_nibble_ = -1;
        if (!emit(std::string_view(&byte, 1))) {
            return false;
        }
    }
    return true;
}

bool HexTextDecoder::dump_line(std::string_view line) {
    // White space other than spaces is never part of a character column
    // (the dumps show a tab or a carriage return as '.').
    while (!line.empty() && is_space(line.back()) && line.back() != ' ') {
        line.remove_suffix(1);
    }
    const std::size_t last = line.find_last_not_of(" \t\r\f\v");
    if (last == std::string_view::npos) {
        return true;  // a blank line
    }
    if (line.substr(0, last + 1) == "*") {
        return open_repeat();
    }
    std::size_t at = hex_run(line, 0);
    if (at == 0) {
        return fail(1, std::string("expected the offset that starts a ") + format_name(format_) + " line, " +
                           found(line, 0));
    }
    const std::optional<uint64_t> offset = relative_offset(line.substr(0, at));
    if (!offset || !close_repeat(*offset)) {
        return false;
    }
    if (format_ == Format::xxd) {
        if (at >= line.size() || line[at] != ':') {
            return fail(at + 1, "expected ':' after an xxd line's offset, " + found(line, at));
        }
        ++at;
    } else if (at < line.size() && line[at] != ' ') {
        return fail(at + 1, "expected a space after the offset, " + found(line, at));
    }
    std::string bytes;
    padded_ = false;
    unpadded_ = false;
    if (!(format_ == Format::xxd ? xxd_bytes(line, at, bytes) : spaced_bytes(line, at, bytes))) {
        return false;
    }
    if (!bytes.empty()) {
        last_line_ = bytes;
        last_line_number_ = line_;
        if (full_width_ == 0) {
            first_line_number_ = line_;
            // All three dump 16 bytes a line unless told otherwise (xxd -c,
            // od -w), when a character column right after the hex shows the width.
            constexpr std::size_t kDefaultWidth = 16;
            full_width_ = bytes.size();
            first_line_full_ = bytes.size() >= kDefaultWidth || unpadded_;
        }
        last_padded_ = padded_;
    }
    return emit(bytes);
}

namespace {

// The value of |digits| in |radix|, or nothing when a digit is not of the
// radix or the value passes 64 bits.
std::optional<uint64_t> value_of(std::string_view digits, int radix) {
    uint64_t value = 0;
    for (const char c : digits) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix ||
            value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(radix)) {
            return std::nullopt;
        }
        value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    }
    return value;
}

}  // namespace

// Whether a line may start |relative| bytes into the dump: where the lines
// before end, or after an open '*' a whole number of repeats further on.
bool HexTextDecoder::offset_fits(uint64_t relative) const {
    if (repeat_line_ == 0) {
        return relative == dumped_;
    }
    return relative >= dumped_ && (relative - dumped_) % last_line_.size() == 0;
}

// Where a line's offset, read in |radix|, stands from the dump's first
// offset, if the line may start there.
std::optional<uint64_t> HexTextDecoder::relative_in(std::string_view digits, int radix) const {
    const std::optional<uint64_t> base =
        radix == radix_ ? std::optional<uint64_t>(base_) : value_of(base_digits_, radix);
    const std::optional<uint64_t> value = value_of(digits, radix);
    if (!base || !value || *value < *base || !offset_fits(*value - *base)) {
        return std::nullopt;
    }
    return *value - *base;
}

// Where a line's offset, read in the dump's radix, stands from the dump's
// first offset. od prints octal offsets, or decimal ones with -A d, in the
// same width: the first offset that reads differently in the two and fits
// in only one of them decides.
std::optional<uint64_t> HexTextDecoder::relative_offset(std::string_view digits) {
    if (!based_) {
        if (!value_of(digits, radix_ == 0 ? 10 : radix_)) {
            fail(1, radix_ == 0 ? "expected an od offset of octal or decimal digits (-A o or -A d), found " +
                                      std::string(digits)
                                : "the offset is too large");
            return std::nullopt;
        }
        based_ = true;
        base_digits_ = std::string(digits);
        base_ = radix_ != 0 ? value_of(digits, radix_).value_or(0) : 0;
    }
    if (radix_taken_ != 0) {
        return taken_octal(digits);
    }
    if (radix_ != 0) {
        if (std::optional<uint64_t> found = relative_in(digits, radix_)) {
            return found;
        }
        return offset_mismatch(digits);
    }
    const std::optional<uint64_t> octal = relative_in(digits, 8);
    const std::optional<uint64_t> decimal = relative_in(digits, 10);
    if (octal && decimal && *octal != *decimal) {
        // After a '*' both can fit; od's own octal is taken, and a later
        // offset must confirm it (od ends with one) or the dump is refused.
        radix_ = 8;
        base_ = value_of(base_digits_, 8).value_or(0);
        radix_taken_ = line_;
        decimal_ahead_ = *decimal - *octal;
        return octal;
    }
    if (octal.has_value() != decimal.has_value()) {
        radix_ = octal ? 8 : 10;
        base_ = value_of(base_digits_, radix_).value_or(0);
    }
    if (octal || decimal) {
        return octal ? octal : decimal;
    }
    return offset_mismatch(digits);
}

// Where a line starts while od's offsets are taken as octal but could be
// decimal: both readings are followed, the decimal one |decimal_ahead_|
// bytes further on, until an offset fits only one of them. Only octal
// confirms what was read; only decimal means the repeat before was read
// short, and the dump is refused.
std::optional<uint64_t> HexTextDecoder::taken_octal(std::string_view digits) {
    const std::optional<uint64_t> octal = relative_in(digits, 8);
    const std::optional<uint64_t> base = value_of(base_digits_, 10);
    const std::optional<uint64_t> value = value_of(digits, 10);
    const bool decimal_fits = base && value && *value >= *base + decimal_ahead_ &&
                              offset_fits(*value - *base - decimal_ahead_) &&
                              (!octal || *octal == *value - *base - decimal_ahead_);
    if (octal && !decimal_fits) {
        radix_taken_ = 0;
    }
    if (octal) {
        return octal;
    }
    if (decimal_fits) {
        fail(1, "od's offsets are decimal (-A d), but the one on line " + std::to_string(radix_taken_) +
                    " fitted as octal too and was read so: dump with od -A x");
        return std::nullopt;
    }
    return offset_mismatch(digits);
}

// Fails on an offset that is not where the next line should start, saying
// where that is in the dump's radix (or in both of od's).
std::nullopt_t HexTextDecoder::offset_mismatch(std::string_view digits) {
    const std::size_t width = format_ == Format::od_octal ? 7 : format_ == Format::od_hex ? 6 : 8;
    const auto spelled = [&](int radix) {
        uint64_t value = value_of(base_digits_, radix).value_or(0) + dumped_;
        std::string text;
        do {
            text.insert(text.begin(), "0123456789abcdef"[value % static_cast<uint64_t>(radix)]);
            value /= static_cast<uint64_t>(radix);
        } while (value != 0);
        return std::string(width - std::min(width, text.size()), '0') + text;
    };
    std::string expected = spelled(radix_ == 0 ? 8 : radix_);
    if (radix_ == 0 && spelled(10) != expected) {
        expected += " (or, in decimal, " + spelled(10) + ")";
    }
    if (repeat_line_ != 0) {
        fail(1, "expected an offset " + expected + " plus a multiple of " +
                    std::to_string(last_line_.size()) + " to end the repeat on line " +
                    std::to_string(repeat_line_) + ", found " + std::string(digits));
    } else {
        const bool from_zero = value_of(base_digits_, 16) == uint64_t{0};
        fail(1, "expected offset " + expected + " (the lines " +
                    (from_zero ? std::string("before") : "from offset " + base_digits_) + " hold " +
                    std::to_string(dumped_) + " bytes), found " + std::string(digits));
    }
    return std::nullopt;
}

bool HexTextDecoder::open_repeat() {
    if (last_line_.empty()) {
        return fail(1, "'*' repeats the line before it, and there is none with bytes");
    }
    if (repeat_line_ != 0) {
        return fail(1, "expected an offset line after the '*' on line " + std::to_string(repeat_line_) +
                           ", found another '*'");
    }
    // The dumps squeeze only full lines (xxd -a only lines of zero bytes), so
    // a '*' after the short line that ends a dump is not theirs; taken as
    // one, it could stand for 2^64 bytes.
    const bool first = last_line_number_ == first_line_number_;
    if (last_padded_ || (first ? !first_line_full_ : last_line_.size() < full_width_)) {
        const std::size_t held = last_line_.size();
        return fail(1, "'*' after line " + std::to_string(last_line_number_) + ", which holds " +
                           std::to_string(held) + (held == 1 ? " byte" : " bytes") + " and is not " +
                           (first ? "shown to be " : "") + "a full line" +
                           (first || last_padded_ ? "" : " of " + std::to_string(full_width_)) + ": " +
                           format_name(format_) + " prints '*' only after a full line");
    }
    repeat_line_ = line_;
    return true;
}

// After a '*', the line before it again up to |relative|, which
// relative_offset has found a whole number of them away. Only the copies
// the sink keeps are made; the rest are counted.
bool HexTextDecoder::close_repeat(uint64_t relative) {
    if (repeat_line_ == 0) {
        return true;
    }
    repeat_line_ = 0;
    const uint64_t copies = (relative - dumped_) / last_line_.size();
    dumped_ = relative;
    if (!sink_.add_repeated(last_line_, copies)) {
        stopped_ = true;
        return false;
    }
    return true;
}

namespace {

// How xxd, hexdump and od show a byte in their character columns.
char shown(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value < 0x7f ? byte : '.';
}

bool shows(std::string_view column, std::string_view bytes) {
    return column.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), column.begin(),
                                                       [](char b, char c) { return shown(b) == c; });
}

std::string excerpt(std::string_view text) {
    return "\"" + std::string(text.substr(0, 16)) + (text.size() > 16 ? "...\"" : "\"");
}

void append_pairs(std::string_view digits, std::string &bytes) {
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        // Both are digits: the caller measured them with hex_run.
        const auto high = static_cast<unsigned>(hex_value(digits[i]));
        const auto low = static_cast<unsigned>(hex_value(digits[i + 1]));
        bytes += static_cast<char>(high << 4U | low);
    }
}

// The bytes of |groups|, runs of hex digits apart by spaces, each group read
// in order or (xxd -e) from its last byte to its first.
std::string group_bytes(std::string_view groups, bool little_endian) {
    std::string bytes;
    std::size_t at = 0;
    while (at < groups.size()) {
        const std::size_t digits = hex_run(groups, at);
        if (digits == 0) {
            ++at;
            continue;
        }
        const std::size_t first = bytes.size();
        append_pairs(groups.substr(at, digits), bytes);
        if (little_endian) {
            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end());
        }
        at += digits;
    }
    return bytes;
}

// Whether a group comes after more than one space, set to the right as only
// xxd -e sets its short last group.
bool set_to_the_right(std::string_view groups) {
    const std::size_t gap = groups.find("  ");
    const std::size_t next = gap == std::string_view::npos ? gap : groups.find_first_not_of(' ', gap);
    return next != std::string_view::npos && hex_value(groups[next]) >= 0;
}

// Whether |groups| and |column| are xxd -b's: eight binary digits a byte,
// and a character for each.
bool binary_groups(std::string_view groups, std::string_view column) {
    std::size_t count = 0;
    std::size_t at = groups.find_first_not_of(' ');
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(groups.find(' ', at), groups.size());
        if (end - at != 8 || groups.substr(at, 8).find_first_not_of("01") != std::string_view::npos) {
            return false;
        }
        ++count;
        at = groups.find_first_not_of(' ', end);
    }
    const std::size_t shown_from = column.find_first_not_of(' ');
    return count != 0 && (column.size() == count ||
                          (shown_from != std::string_view::npos && column.size() - shown_from == count));
}

}  // namespace

// xxd: after ": ", groups of digit pairs one space apart (xxd -e pads a short
// last group on the left), then two spaces and the character column, one
// character a byte. The column's start is where the text after it is as long
// as the bytes the hex before it spells; the hex only grows as that place
// moves on, so one place at most fits. A line of groups alone has no column.
bool HexTextDecoder::xxd_bytes(std::string_view line, std::size_t at, std::string &bytes) {
    const std::string_view text = line.substr(at);
    std::size_t digits = 0;
    for (std::size_t end = 0; end + 2 <= text.size(); ++end) {
        if (end > 0 && hex_value(text[end - 1]) >= 0) {
            ++digits;
        } else if (end > 0 && text[end - 1] != ' ') {
            break;
        }
        const std::size_t column = end + 2;
        if (column + digits / 2 > text.size()) {
            break;
        }
        // A column of spaces alone is read as trailing blanks, like a line
        // of groups alone (it says nothing of the order either way).
        if (text[end] == ' ' && text[end + 1] == ' ' && digits % 2 == 0 &&
            column + digits / 2 == text.size() &&
            text.find_first_not_of(' ', column) != std::string_view::npos) {
            (text[end - 1] == ' ' ? padded_ : unpadded_) = true;
            return xxd_order(text.substr(0, end), text.substr(column), at + column, bytes);
        }
    }
    return xxd_groups_alone(line, at, bytes);
}

// An xxd line in which no column fits: groups one space apart and nothing
// after them, or a column that does not match its hex.
bool HexTextDecoder::xxd_groups_alone(std::string_view line, std::size_t at, std::string &bytes) {
    std::size_t next = at < line.size() && line[at] == ' ' ? at + 1 : at;
    while (next < line.size() && line[next] != ' ') {
        const std::size_t run = hex_run(line, next);
        if (run == 0 || run % 2 != 0) {
            return fail(next + run + 1, "expected hex digits in pairs, " + found(line, next + run));
        }
        next += run;
        if (next < line.size() && line[next] != ' ') {
            return fail(next + 1, "expected a space after a group of hex digits, " + found(line, next));
        }
        if (next + 1 < line.size() && line[next + 1] != ' ') {
            ++next;
        }
    }
    const std::string_view groups = line.substr(at, next - at);
    const std::size_t rest = line.find_first_not_of(" \t\f\v", next);
    if (rest != std::string_view::npos) {
        if (binary_groups(groups, line.substr(rest))) {
            return fail(1, "xxd -b's binary digits are not read: dump with plain xxd");
        }
        return fail(rest + 1, "expected a character column of one character for each of the " +
                                  std::to_string(group_bytes(groups, false).size()) +
                                  " bytes before it (was the line cut, or its last spaces dropped?), found " +
                                  excerpt(line.substr(rest)));
    }
    return xxd_order(groups, {}, 0, bytes);
}

// The bytes of an xxd line's |groups| in the dump's byte order, which the
// character |column| (none when empty) tells where the two orders differ.
bool HexTextDecoder::xxd_order(std::string_view groups, std::string_view column, std::size_t at,
                               std::string &bytes) {
    std::string in_order = group_bytes(groups, false);
    const bool has_column = !in_order.empty() && !column.empty();
    const bool plain_fits = !set_to_the_right(groups) && (!has_column || shows(column, in_order));
    if (plain_fits && order_ == Order::plain) {
        bytes = std::move(in_order);  // the dump's order, and the line fits it
        return true;
    }
    const std::string reversed = group_bytes(groups, true);
    const bool little_fits = !has_column || shows(column, reversed);
    if (!plain_fits && !little_fits) {
        if (binary_groups(groups, column)) {
            return fail(1, "xxd -b's binary digits are not read: dump with plain xxd");
        }
        return fail(at + 1, "the character column " + excerpt(column) + " does not show the " +
                                std::to_string(in_order.size()) + " bytes the hex before it spells");
    }
    if (in_order == reversed) {
        bytes = in_order;
        return true;
    }
    Order order = plain_fits && little_fits ? order_ : plain_fits ? Order::plain : Order::little;
    if (order == Order::unknown && !guess_order(groups, has_column, order)) {
        return false;
    }
    if (order_ != Order::unknown && order != order_) {
        return fail(at + 1, std::string("the character column shows xxd ") +
                                (order == Order::little ? "-e's little-endian" : "-g's in-order") +
                                " groups, but line " +
                                std::to_string(order_guessed_ != 0 ? order_guessed_ : 1) +
                                " was read the other way");
    }
    order_ = order;
    bytes = order == Order::plain ? in_order : reversed;
    return true;
}

// A line whose groups read differently in the two orders, with nothing to
// tell which: two-byte groups are xxd's own, and read in order; longer ones
// are as likely xxd -e's, and refused.
bool HexTextDecoder::guess_order(std::string_view groups, bool has_column, Order &order) {
    const std::size_t widest = hex_run(groups, groups.find_first_not_of(' ')) / 2;
    if (widest > 2) {
        return fail(1, "groups of " + std::to_string(widest) +
                           " bytes could be xxd -e's (little-endian) or xxd -g's (in order), and " +
                           (has_column ? "the character column fits both" : "there is no character column") +
                           ": dump with plain xxd or xxd -g 1");
    }
    order = Order::plain;
    order_guessed_ = line_;
    return true;
}

namespace {

// What a run of digits in place of one byte's two is, when it is a form of
// od's or hexdump's that is not read.
std::string unread_form(std::string_view token) {
    const bool hex = !token.empty() && hex_run(token, 0) == token.size();
    const bool octal = hex && token.find_first_not_of("01234567") == std::string_view::npos;
    if (hex && token.size() == 4) {
        return ": 16-bit words in the host's byte order (od -x, od -t x2, hexdump without -C) are not read";
    }
    if (hex && token.size() == 8) {
        return ": 32-bit words (od -t x4) are not read";
    }
    if (octal && (token.size() == 3 || token.size() == 6)) {
        return ": od's octal bytes and words (od -b, od without -t x1) are not read";
    }
    return "";
}

}  // namespace

// hexdump -C and od: bytes of two digits apart by spaces, up to the character column's mark.
bool HexTextDecoder::spaced_bytes(std::string_view line, std::size_t at, std::string &bytes) {
    const bool hexdump = format_ == Format::hexdump;
    for (;;) {
        const std::size_t spaces_from = at;
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        if (at >= line.size()) {
            return true;
        }
        if (line[at] == (hexdump ? '|' : '>')) {
            (at - spaces_from > 2 ? padded_ : unpadded_) = true;
            // The column holds a character for each byte, then its closing mark.
            const std::string_view column = line.substr(at + 1);
            const std::size_t rest = std::min(bytes.size() + 1, column.size());
            if (column.size() <= bytes.size() || column[bytes.size()] != (hexdump ? '|' : '<') ||
                column.find_first_not_of(" \t\f\v", rest) != std::string_view::npos ||
                !shows(column.substr(0, bytes.size()), bytes)) {
                return fail(at + 1, "the character column " + excerpt(line.substr(at)) +
                                        " does not show the " + std::to_string(bytes.size()) +
                                        " bytes before it");
            }
            return true;
        }
        const std::size_t token = std::min(line.find(' ', at), line.size()) - at;
        if (token != 2 || hex_run(line, at) != 2) {
            const std::string_view word = line.substr(at, token);
            return fail(at + 1, std::string("expected two hex digits (one byte of ") + format_name(format_) +
                                    ") or the character column, found " + excerpt(word) + unread_form(word));
        }
        append_pairs(line.substr(at, 2), bytes);
        at += 2;
    }
}

std::optional<TextError> decode_hex_text(std::string_view text, std::string &out) {
    ByteSink sink(out, {UINT64_MAX, UINT64_MAX});
    HexTextDecoder decoder(sink);
    if (decoder.feed(text) && decoder.finish()) {
        return std::nullopt;
    }
    return decoder.error();
}

namespace {

Input failed(Input input, InputFailure failure, std::string message) {
    input.failure = failure;
    input.message = std::move(message);
    return input;
}

std::string too_large(uint64_t limit) {
    return "the message is larger than the limit of " + std::to_string(limit) + " bytes" +
           (limit == kLargestMessage ? ", the largest a message can be" : " (--max-input)");
}

}  // namespace

Input read_input(const std::string &path, bool hex, InputBounds bounds, const std::atomic<bool> *stop) {
    Input input;
    ByteSink sink(input.bytes, bounds);
    HexTextDecoder decoder(sink);
    FileReading reading;
    reading.consume = [&](std::string_view piece) { return hex ? decoder.feed(piece) : sink.add(piece); };
    // Room for a regular file's bytes at once: no copies while they come in.
    if (!hex) {
        reading.sized = [&](uint64_t size) {
            input.bytes.reserve(static_cast<std::size_t>(std::min({size, bounds.keep, bounds.limit})));
        };
    }
    reading.stop = stop;
    if (std::optional<std::string> unread = read_file(path, reading)) {
        return failed(std::move(input), InputFailure::cannot_read, std::move(*unread));
    }
    if (hex && !decoder.error() && !sink.overflowed()) {
        decoder.finish();
    }
    input.size = sink.count();
    if (sink.overflowed()) {
        return failed(std::move(input), InputFailure::too_large, too_large(bounds.limit));
    }
    if (const auto &error = decoder.error()) {
        return failed(std::move(input), InputFailure::malformed, "malformed hex input: " + error->message());
    }
    return input;
}

}  // namespace dnssd_ipc_tool
