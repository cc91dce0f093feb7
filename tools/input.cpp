// SPDX-License-Identifier: MIT
#include "input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "notation.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace dnssd_ipc_tool {

namespace {

// A dump line is about 80 characters; a longer one is not a dump line.
constexpr std::size_t kLongestDumpLine = 4096;
// The digits of a 64-bit offset: a longer run of digits starts plain hex.
constexpr std::size_t kLongestOffset = 16;
// Bytes asked of each fread. A dump line or a digit pair may straddle two pieces; the decoder
// carries the cut part over in pending_ or high_nibble_.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// The result does not depend on the locale, and a char with a negative value is simply not a
// space, whereas std::isspace needs an unsigned char's value.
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

// The length of the run of hex digits at |at|; 0 when another character stands there or |at| is at
// or past the end, so callers need no bounds check first.
std::size_t hex_run(std::string_view line, std::size_t at) {
    std::size_t end = at;
    while (end < line.size() && hex_value(line[end]) >= 0) {
        ++end;
    }
    return end - at;
}

}  // namespace

// Counts every byte but stores only the first keep_ of them: with keep_ 10 and 8 counted, a piece
// of 5 appends 2 and the count becomes 13. A count equal to limit_ is still accepted; false means
// it has gone past.
bool ByteSink::add(std::string_view bytes) {
    if (count_ < keep_) {
        out_.append(bytes.data(), static_cast<std::size_t>(std::min<uint64_t>(bytes.size(), keep_ - count_)));
    }
    count_ += bytes.size();
    return count_ <= limit_;
}

// Returns false so that callers can return its result directly. Setting stopped_ makes later calls
// of feed() and finish() return false at once, so the first problem is the one kept.
bool HexTextDecoder::fail(std::size_t column, std::string problem) {
    error_ = TextError{line_, column, std::move(problem)};
    stopped_ = true;
    return false;
}

// The way decoded bytes leave the decoder. dumped_ must grow with each of them, since dump_line()
// checks the next offset against it. When the sink refuses, stopped_ is set but error_ is not:
// that is how read_input tells a limit passed from malformed text.
bool HexTextDecoder::emit(std::string_view bytes) {
    dumped_ += bytes.size();
    if (!sink_.add(bytes)) {
        stopped_ = true;
        return false;
    }
    return true;
}

// Spells an offset as the dump would, for messages: 16 is "0000020" for octal od, "000010" for od
// -A x and "00000010" for the others.
std::string HexTextDecoder::offset_text(uint64_t offset) const {
    const bool octal = format_ == Format::od_octal;
    const std::size_t width = format_ == Format::od_octal ? 7 : format_ == Format::od_hex ? 6 : 8;
    std::string digits;
    // The loop runs once even for 0, which gives one digit to pad; a value wider than the format's
    // width keeps all its digits.
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[octal ? offset & 7 : offset & 15]);
        offset = octal ? offset >> 3 : offset >> 4;
    } while (offset != 0);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

// Decides the format from the first line that holds anything, once enough of
// it is at hand (or, |at_end|, all there is); false while more text is needed.
bool HexTextDecoder::decide(bool at_end) {
    const std::string_view text = pending_;
    const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) {
        // At the end of blank text this returns true with format_ still undecided, which start()
        // takes as an input without bytes.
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
    // Without a newline before the first character, column_ tells whether blanks dropped earlier
    // stood on the same line. Indented text is thus plain hex, whether its blanks came in this
    // piece or in one before.
    if ((line_start == std::string_view::npos ? column_ + first != 0 : line_start + 1 != first) ||
        digits > kLongestOffset) {
        return true;
    }
    // Past the line's end this reads as a newline, so the tests below need no bounds checks and a
    // bare "0000000" at the end of the text still matches od's empty dump.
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
        // The width and spacing together tell the formats apart: "00000000  41" is hexdump -C,
        // "0000000 41" is od and "000000 41" is od -A x, while "00000000 41", with one space,
        // stays plain hex.
        format_ = Format::xxd;
    } else if (digits == 8 && byte_follows(2)) {
        format_ = Format::hexdump;
    } else if (digits == 7 && (byte_follows(1) || at(digits) == '\n' || at(digits) == '\r')) {
        format_ = Format::od_octal;
    } else if (digits == 6 && byte_follows(1)) {
        format_ = Format::od_hex;
    }
    return true;
}

// Drops text that is all white space, keeping its place for messages.
void HexTextDecoder::skip_blank() {
    // With a newline in the text, the column restarts after the last one: a newline and two spaces
    // add 1 to line_ and set column_ to 2. Without one, the columns add up across pieces.
    const std::size_t newline = pending_.rfind('\n');
    if (newline == std::string::npos) {
        column_ += pending_.size();
    } else {
        line_ += static_cast<std::size_t>(std::count(pending_.begin(), pending_.end(), '\n'));
        column_ = pending_.size() - newline - 1;
    }
    pending_.clear();
}

// True means go on, not that a format was found: with too little text, pending_ is kept and the
// next feed() tries again.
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
    // pending_ is emptied before the replay because feed() appends dump text to it; the text
    // replayed must be a separate string, or it would be doubled and the view into it could
    // dangle.
    const std::string replay = std::exchange(pending_, std::string());
    if (format_ != Format::plain) {
        // A dump line's columns count from its start.
        column_ = 0;
    }
    return feed(replay);
}

// Takes text cut at any place. Until the format is known it gathers in pending_; plain hex is then
// decoded as it comes, while a dump is cut into lines, with the unfinished last one kept in
// pending_.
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
        // Checked before appending, so pending_ never holds more than one line of kLongestDumpLine
        // characters here, even when the input has no newline at all.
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
        // Counted only after the line is decoded, so that a failure in dump_line() names the line
        // it is on.
        ++line_;
        text.remove_prefix(newline + 1);
    }
    return true;
}

// Must follow the last feed(): only here are a last line without a newline decoded, and half a
// byte or a repeat left open reported.
bool HexTextDecoder::finish() {
    if (stopped_) {
        return false;
    }
    if (format_ == Format::undecided && !start(true)) {
        return false;
    }
    if (format_ == Format::plain || format_ == Format::undecided) {
        if (high_nibble_ >= 0) {
            // Blanks and newlines may follow the odd digit, so the message goes back to the line
            // and column where it was read.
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
    return true;
}

// Digits pair up across spaces, newlines and calls: "4 1" gives the byte 0x41, as "41" does. The
// first digit waits in high_nibble_, with its place, until the second comes; -1 means none is
// waiting.
bool HexTextDecoder::plain(std::string_view text) {
    for (const char c : text) {
        if (c == '\n') {
            ++line_;
            column_ = 0;
            continue;
        }
        // Advanced before the character is looked at, so columns in messages count from 1.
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

// Decodes one line without its newline. The offset is checked before the bytes are read, so a
// missing or doubled line is caught at the first line that does not continue the dump.
bool HexTextDecoder::dump_line(std::string_view line) {
    // Lines that end in CR LF leave the CR here; kept, it would be taken for part of a byte or of
    // the offset's separator.
    if (!line.empty() && line.back() == '\r') {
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
    const std::optional<uint64_t> offset = dump_offset(line.substr(0, at));
    // An open repeat is filled in before the offset is compared with dumped_, because the copies
    // move dumped_ up to that offset. The other way round, each line after a '*' that stands for
    // any bytes would be refused.
    if (!offset || !close_repeat(line.substr(0, at), *offset)) {
        return false;
    }
    if (*offset != dumped_) {
        return fail(1, "expected offset " + offset_text(dumped_) + " (the lines before hold " +
                           std::to_string(dumped_) + " bytes), found " + std::string(line.substr(0, at)));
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
    if (!(format_ == Format::xxd ? xxd_bytes(line, at, bytes) : spaced_bytes(line, at, bytes))) {
        return false;
    }
    // A line with an offset alone, such as the one that ends a dump, leaves last_line_ as it was.
    if (!bytes.empty()) {
        last_line_ = bytes;
    }
    return emit(bytes);
}

// The value of the hex digits that start a dump line (at least one), in the format's radix.
std::optional<uint64_t> HexTextDecoder::dump_offset(std::string_view digits) {
    const bool octal = format_ == Format::od_octal;
    const uint64_t radix = octal ? 8 : 16;
    uint64_t offset = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto digit = static_cast<uint64_t>(hex_value(digits[i]));
        // hex_run() also accepts 8, 9 and a to f, which octal lacks. With octal digits, "0000020"
        // gives 16.
        if (octal && digit > 7) {
            fail(i + 1, "expected an octal digit (od's offsets are octal unless -A x), " + found(digits, i));
            return std::nullopt;
        }
        // Tested before multiplying: offset * radix + digit fits in 64 bits exactly when offset is
        // at most (UINT64_MAX - digit) / radix.
        if (offset > (UINT64_MAX - digit) / radix) {
            fail(1, "the offset is too large");
            return std::nullopt;
        }
        offset = offset * radix + digit;
    }
    return offset;
}

// Only notes the line of the '*'. How many copies it stands for is known at the next offset, so
// close_repeat() emits them. Refusing an empty last_line_ here also keeps that method from
// dividing by zero.
bool HexTextDecoder::open_repeat() {
    if (last_line_.empty()) {
        return fail(1, "'*' repeats the line before it, and there is none with bytes");
    }
    if (repeat_line_ != 0) {
        return fail(1, "expected an offset line after the '*' on line " + std::to_string(repeat_line_) +
                           ", found another '*'");
    }
    repeat_line_ = line_;
    return true;
}

// After a '*', the line before it again up to |offset|, which must be a whole number of them away.
bool HexTextDecoder::close_repeat(std::string_view spelled, uint64_t offset) {
    if (repeat_line_ == 0) {
        return true;
    }
    const uint64_t repeat = last_line_.size();
    // The first test keeps the unsigned subtraction in the second from wrapping round.
    if (offset < dumped_ || (offset - dumped_) % repeat != 0) {
        return fail(1, "expected an offset " + offset_text(dumped_) + " plus a multiple of " +
                           std::to_string(repeat) + " to end the repeat on line " +
                           std::to_string(repeat_line_) + ", found " + std::string(spelled));
    }
    // After a 16-byte line at offset 0, a '*' and then offset 0x40 give (64 - 16) / 16 = 3 copies.
    // The count is worked out once, since each emit() moves dumped_.
    for (uint64_t count = (offset - dumped_) / repeat; count != 0; --count) {
        if (!emit(last_line_)) {
            return false;
        }
    }
    repeat_line_ = 0;
    return true;
}

// Callers pass an even number of characters that hex_run() has measured; each pair adds one byte,
// high digit first.
void HexTextDecoder::append_pairs(std::string_view digits, std::string &bytes) {
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(hex_value(digits[i]) << 4 | hex_value(digits[i + 1]));
    }
}

// xxd: after ": ", groups of digit pairs one space apart; two spaces start the character column.
bool HexTextDecoder::xxd_bytes(std::string_view line, std::size_t at, std::string &bytes) {
    if (at < line.size() && line[at] == ' ') {
        ++at;
    }
    // Stops at a space not followed by a group. In "4142 4344  ABCD" the single space is stepped
    // over, while at the double one |at| stays on the first space, which ends the loop before
    // "ABCD" could be read as hex.
    while (at < line.size() && line[at] != ' ') {
        const std::size_t digits = hex_run(line, at);
        if (digits == 0 || digits % 2 != 0) {
            // |at| + digits is the first character that is not a hex digit, and columns count from
            // 1, hence the 1 added.
            return fail(at + digits + 1, "expected hex digits in pairs, " + found(line, at + digits));
        }
        append_pairs(line.substr(at, digits), bytes);
        at += digits;
        if (at < line.size() && line[at] != ' ') {
            return fail(at + 1, "expected a space after a group of hex digits, " + found(line, at));
        }
        if (at + 1 < line.size() && line[at + 1] != ' ') {
            ++at;
        }
    }
    return true;
}

// hexdump -C and od: bytes of two digits apart by spaces, up to the character column's mark.
bool HexTextDecoder::spaced_bytes(std::string_view line, std::size_t at, std::string &bytes) {
    // od prints its character column between '>' and '<' (-t x1z), hexdump -C between bars. What
    // follows the opening mark is not looked at.
    const char mark = format_ == Format::hexdump ? '|' : '>';
    for (;;) {
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        if (at >= line.size() || line[at] == mark) {
            return true;
        }
        const std::size_t token = std::min(line.find(' ', at), line.size()) - at;
        // Both tests are needed: the token's length refuses "4142", and the digit run refuses two
        // characters that are not both hex.
        if (token != 2 || hex_run(line, at) != 2) {
            return fail(at + 1, std::string("expected two hex digits (one byte of ") + format_name(format_) +
                                    ") or the character column, found \"" +
                                    std::string(line.substr(at, std::min<std::size_t>(token, 16))) + "\"");
        }
        append_pairs(line.substr(at, 2), bytes);
        at += 2;
    }
}

// Bytes decoded before a problem stay in |out|. With both bounds at UINT64_MAX the sink cannot
// refuse, so a false result always comes with an error to return.
std::optional<TextError> decode_hex_text(std::string_view text, std::string &out) {
    ByteSink sink(out, {UINT64_MAX, UINT64_MAX});
    HexTextDecoder decoder(sink);
    if (decoder.feed(text) && decoder.finish()) {
        return std::nullopt;
    }
    return decoder.error();
}

namespace {

// Standard input is not this code's to close; unique_ptr does not call the deleter for a null
// file.
struct FileCloser {
    void operator()(std::FILE *file) const {
        if (file != stdin) {
            std::fclose(file);
        }
    }
};

// Keeps what |input| already holds, so bytes read before the failure remain in the result.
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

Input read_input(const std::string &path, bool hex, InputBounds bounds) {
    Input input;
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
#ifdef _WIN32
    if (standard_input) {
        // In text mode Windows turns CR LF into LF and takes Ctrl-Z as the end, which would alter
        // binary input.
        _setmode(_fileno(stdin), _O_BINARY);
    }
#endif
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(standard_input ? stdin
                                                                     : std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        return failed(std::move(input), InputFailure::cannot_read,
                      "cannot open " + name + ": " + std::strerror(errno));
    }
    // Room for a regular file's bytes at once: no copies while they come in.
    struct stat status = {};
    // The size is capped by both bounds, so a huge file does not reserve more than will be kept.
    // If fstat fails, the bytes are still read, just without room made ahead.
    if (!hex && fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        input.bytes.reserve(static_cast<std::size_t>(
            std::min<uint64_t>({static_cast<uint64_t>(status.st_size), bounds.keep, bounds.limit})));
    }

    ByteSink sink(input.bytes, bounds);
    HexTextDecoder decoder(sink);
    std::vector<char> chunk(kChunk);
    bool going = true;
    while (going) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        const std::string_view piece(chunk.data(), got);
        // A short fread means the end or an error, which ferror tells apart below. A refusal by
        // the sink or decoder ends the loop too, without reading the rest.
        going = (hex ? decoder.feed(piece) : sink.add(piece)) && got == chunk.size();
    }
    if (std::ferror(file.get()) != 0) {
        return failed(std::move(input), InputFailure::cannot_read,
                      "cannot read " + name + ": " + std::strerror(errno));
    }
    // Skipped once decoding has failed or the limit is passed: the text was then not read to its
    // end, and its unfinished tail says nothing.
    if (hex && !decoder.error() && !sink.overflowed()) {
        decoder.finish();
    }
    // Counts the bytes seen, which may be more than input.bytes holds when bounds.keep is the
    // smaller.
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
