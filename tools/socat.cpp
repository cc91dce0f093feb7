// SPDX-License-Identifier: MIT
#include "socat.h"

#include <cctype>
#include <cstdint>

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

// Turns the lines of a socat hex capture into chunks for the framer. LineSource delivers lines to
// line(), which opens a chunk through chunk_line(), adds bytes to it through hex_line() or closes
// it through finish_chunk(). chunk_line() asks connection_for() which connection the chunk
// continues, and the open chunk's state (chunk_, length_, got_) then carries over from line to
// line. A malformed line goes to fail(), which reports it, drops the open chunk and sets skipping_
// until the next chunk line. end() comes last: it closes a cut chunk, then ends the framer's
// streams.
bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool all_of(std::string_view text, const char *allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// socat[9806]: a program name and a process id in brackets.
bool is_program(std::string_view word) {
    const std::size_t bracket = word.find('[');
    // The bracket test comes first, so back() is not reached for an empty word. With '[' found and
    // ']' last, the length below cannot wrap: "socat[9806]" has size 11 and bracket 5, which
    // leaves 4 digits.
    return bracket != std::string_view::npos && bracket > 0 && word.back() == ']' &&
           all_of(word.substr(bracket + 1, word.size() - bracket - 2), "0123456789");
}

// socat's own messages: "2026/12/23 18:41:16 socat[9806] N text", the time
// with a fraction under -lu, a host name before the program under -lh, the
// program name changed by -lp.
bool is_log_line(std::string_view line) {
    // A missing word, or the gap between two adjacent blanks, becomes an empty word, which
    // all_of() and is_program() both refuse.
    std::string_view words[5];
    for (std::string_view &word : words) {
        const std::size_t space = line.find(' ');
        word = line.substr(0, space);
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    // Without a host name the program is word 2 and the level word 3; with one they are words 3
    // and 4, so five words are enough.
    const std::size_t program = is_program(words[2]) ? 2 : 3;
    const std::string_view level = words[program + 1];
    return all_of(words[0], "0123456789/") && all_of(words[1], "0123456789:.") &&
           is_program(words[program]) && level.size() == 1 &&
           std::string_view("DINWEF").find(level[0]) != std::string_view::npos;
}

class CaptureParser {
public:
    explicit CaptureParser(SocatCapture &capture) : capture_(capture) {}

    std::optional<TextError> line(std::size_t number, std::string_view text) {
        number_ = number;
        if (!text.empty() && (text[0] == '>' || text[0] == '<') && text.size() > 1 && text[1] == ' ') {
            if (auto problem = finish_chunk()) {
                return problem;
            }
            return chunk_line(text);
        }
        if (text.size() > 1 && text[0] == ' ' && !is_blank(text)) {
            return hex_line(text);
        }
        if (text == "--" || is_log_line(text) || is_blank(text)) {
            return finish_chunk();
        }
        if (stream_ != nullptr && stream_->bytes.size() == chunk_start_) {
            return at(1, "expected the hex dump of the chunk of line " + std::to_string(chunk_line_) +
                             "; socat prints one with -x (a capture made with -v alone shows bytes as text "
                             "and cannot be read back)");
        }
        return at(1,
                  "expected a chunk line ('>' or '<', a timestamp, length=, from=, to=), a hex line "
                  "(' xx xx ...'), '--' or a socat log line");
    }

    std::optional<TextError> finish() { return finish_chunk(); }

private:
    std::optional<TextError> at(std::size_t column, std::string message) const {
        return TextError{number_, column, std::move(message)};
    }

    // Reads NAME=DECIMAL at |position| of |text|, then one blank.
    std::optional<TextError> field(std::string_view text, std::size_t &position, std::string_view name,
                                   uint64_t &value) const {
        if (text.compare(position, name.size(), name) != 0) {
            return at(position + 1, "expected " + std::string(name));
        }
        position += name.size();
        const std::size_t digits = position;
        value = 0;
        while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])) != 0) {
            const auto digit = static_cast<uint64_t>(text[position] - '0');
            if (value > (UINT64_MAX - digit) / 10) {
                return at(digits + 1, "the number after " + std::string(name) + " is too large");
            }
            value = value * 10 + digit;
            ++position;
        }
        if (position == digits) {
            return at(digits + 1, "expected a decimal number after " + std::string(name));
        }
        while (position < text.size() && text[position] == ' ') {
            ++position;
        }
        return std::nullopt;
    }

    std::optional<TextError> chunk_line(std::string_view text) {
        Stream &stream = text[0] == '>' ? capture_.to_right : capture_.to_left;
        const std::size_t length_at = text.find(" length=");
        if (length_at == std::string_view::npos) {
            return at(text.size() + 1, "expected length= after the chunk's timestamp");
        }
        const std::size_t timestamp_end = text.find_last_not_of(' ', length_at) + 1;
        const std::string_view timestamp = timestamp_end > 2 ? text.substr(2, timestamp_end - 2) : "";
        std::size_t position = length_at + 1;
        uint64_t length = 0;
        uint64_t from = 0;
        uint64_t to = 0;
        if (auto problem = field(text, position, "length=", length)) {
            return problem;
        }
        const std::size_t from_at = position + 1;
        if (auto problem = field(text, position, "from=", from)) {
            return problem;
        }
        if (auto problem = field(text, position, "to=", to)) {
            return problem;
        }
        if (position != text.size()) {
            return at(position + 1, "expected the end of the line after to=");
        }
        if (length != 0 && to != from + length - 1) {
            return at(length_at + 2, "to=" + std::to_string(to) + " is not the last byte of length=" +
                                         std::to_string(length) + " from=" + std::to_string(from));
        }
        if (from != stream.bytes.size()) {
            return at(from_at, "the chunk starts at from=" + std::to_string(from) + ", but the '" +
                                   std::string(1, stream.direction) + "' stream has " +
                                   std::to_string(stream.bytes.size()) +
                                   " bytes before it: data is missing, or the capture holds more than one "
                                   "connection");
        }
        stream_ = &stream;
        chunk_start_ = stream.bytes.size();
        chunk_length_ = length;
        chunk_line_ = number_;
        stream.chunks.push_back({stream.bytes.size(), sequence_++, number_, std::string(timestamp)});
        return std::nullopt;
    }

    // " xx xx xx", with -v then blanks and a character column that repeats
    // the bytes and is not read.
    std::optional<TextError> hex_line(std::string_view text) {
        if (stream_ == nullptr) {
            return at(1, "a hex line before any chunk line ('>' or '<')");
        }
        std::size_t i = 0;
        for (;;) {
            if (i == text.size() || is_blank(text.substr(i))) {
                break;
            }
            if (text[i] != ' ') {
                return at(i + 1, "expected a blank before the next hex byte");
            }
            if (text[i + 1] == ' ') {
                break;  // the character column of -v
            }
            const int high = hex_value(text[i + 1]);
            const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return at(high < 0 ? i + 2 : i + 3, "expected a hex byte (two hex digits)");
            }
            stream_->bytes.push_back(static_cast<char>(high << 4 | low));
            i += 3;
        }
        stream_->chunks.back().end = stream_->bytes.size();
        return std::nullopt;
    }

    std::optional<TextError> finish_chunk() {
        if (stream_ == nullptr) {
            return std::nullopt;
        }
        const std::size_t got = stream_->bytes.size() - chunk_start_;
        stream_ = nullptr;
        if (got != chunk_length_) {
            return TextError{chunk_line_, 1,
                             "the chunk says length=" + std::to_string(chunk_length_) +
                                 " but its hex holds " + std::to_string(got) +
                                 (got == 1 ? " byte" : " bytes")};
        }
        return std::nullopt;
    }

    SocatCapture &capture_;
    std::size_t number_ = 0;    // of the line being read
    std::size_t sequence_ = 0;  // of the next chunk
    Stream *stream_ = nullptr;  // of the open chunk, if any
    std::size_t chunk_start_ = 0;
    uint64_t chunk_length_ = 0;
    std::size_t chunk_line_ = 0;
};

}  // namespace

std::optional<TextError> parse_socat_capture(std::string_view text, SocatCapture &capture) {
    CaptureParser parser(capture);
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (auto problem = parser.line(++number, line)) {
            return problem;
        }
    }
    return parser.finish();
}

}  // namespace dnssd_ipc_tool
