// SPDX-License-Identifier: MIT
#include "socat.h"

#include <algorithm>
#include <cctype>

namespace dnssd_ipc_tool {

namespace {

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool all_of(std::string_view text, const char *allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// socat[9806]: a program name and a process id in brackets.
bool is_program(std::string_view word) {
    const std::size_t bracket = word.find('[');
    return bracket != std::string_view::npos && bracket > 0 && word.back() == ']' &&
           all_of(word.substr(bracket + 1, word.size() - bracket - 2), "0123456789");
}

// socat's own messages: "2026/12/23 18:41:16 socat[9806] N text", the time
// with a fraction under -lu, a host name before the program under -lh, the
// program name changed by -lp.
bool is_log_line(std::string_view line) {
    std::string_view words[5];
    for (std::string_view &word : words) {
        const std::size_t space = line.find(' ');
        word = line.substr(0, space);
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    const std::size_t program = is_program(words[2]) ? 2 : 3;
    const std::string_view level = words[program + 1];
    return all_of(words[0], "0123456789/") && all_of(words[1], "0123456789:.") &&
           is_program(words[program]) && level.size() == 1 &&
           std::string_view("DINWEF").find(level[0]) != std::string_view::npos;
}

std::size_t side(Direction direction) {
    return direction == Direction::request ? 0 : 1;
}

// Reads NAME=DECIMAL at |position| of |text|, then any blanks. On a fault,
// what is wrong, with |position| where it is.
std::optional<std::string> read_field(std::string_view text, std::size_t &position, std::string_view name,
                                      uint64_t &value) {
    if (text.compare(position, name.size(), name) != 0) {
        return "expected " + std::string(name);
    }
    position += name.size();
    const std::size_t digits = position;
    value = 0;
    while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])) != 0) {
        const auto digit = static_cast<uint64_t>(text[position] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            position = digits;
            return "the number after " + std::string(name) + " is too large";
        }
        value = value * 10 + digit;
        ++position;
    }
    if (position == digits) {
        return "expected a decimal number after " + std::string(name);
    }
    while (position < text.size() && text[position] == ' ') {
        ++position;
    }
    return std::nullopt;
}

}  // namespace

void SocatSource::fail(const TextError &error) {
    problems_("malformed socat capture: " + error.message(), error);
    if (chunk_ != nullptr) {
        chunk_->gap[side(direction_)] = true;
        chunk_ = nullptr;
    }
    skipping_ = true;
}

void SocatSource::line(std::size_t number, std::string_view text) {
    if (text.size() > 1 && (text[0] == '>' || text[0] == '<') && text[1] == ' ') {
        finish_chunk(false);
        skipping_ = false;
        if (auto error = chunk_line(number, text)) {
            fail(*error);
        }
        return;
    }
    if (skipping_) {
        return;
    }
    if (text.size() > 1 && text[0] == ' ' && !is_blank(text)) {
        if (auto error = hex_line(number, text)) {
            fail(*error);
        }
        return;
    }
    if (text == "--" || is_log_line(text) || is_blank(text)) {
        finish_chunk(false);
        return;
    }
    if (chunk_ != nullptr && got_ == 0) {
        fail(
            {number, 1,
             "expected the hex dump of the chunk of line " + std::to_string(chunk_line_) +
                 "; socat prints one with -x (a capture made with -v alone shows bytes as text and cannot be "
                 "read back)"});
        return;
    }
    fail({number, 1,
          "expected a chunk line ('>' or '<', a timestamp, length=, from=, to=), a hex line (' xx xx ...'), "
          "'--' "
          "or a socat log line"});
}

void SocatSource::too_long(std::size_t number, std::string_view start) {
    fail({number, start.size() + 1,
          "the line is longer than " + std::to_string(kSocatMaxLine) +
              " bytes, more than socat prints; it is skipped, and so is the rest of its chunk"});
}

SocatSource::Connection &SocatSource::connection_for(Direction direction, uint64_t from, bool &mid_stream) {
    const std::size_t here = side(direction);
    const std::size_t there = 1 - here;
    const auto oldest = [&](auto &&wanted) {
        return std::find_if(connections_.begin(), connections_.end(), wanted);
    };
    mid_stream = false;
    if (from != 0) {
        auto found = oldest([&](const Connection &c) { return c.seen[here] && c.next[here] == from; });
        if (found != connections_.end()) {
            return *found;
        }
        mid_stream = true;
        // After a damaged chunk of this direction, the stream it broke.
        found = oldest([&](const Connection &c) { return c.gap[here] && c.next[here] <= from; });
        if (found != connections_.end()) {
            return *found;
        }
    }
    // The first chunk of this direction: of the oldest connection that has
    // only the other so far, or of a new one.
    const auto found = oldest([&](const Connection &c) { return !c.seen[here] && c.seen[there]; });
    if (found != connections_.end()) {
        return *found;
    }
    connections_.emplace_back();
    connections_.back().number = connections_.size();
    return connections_.back();
}

std::optional<TextError> SocatSource::chunk_line(std::size_t number, std::string_view text) {
    const Direction direction = text[0] == '>' ? Direction::request : Direction::reply;
    const std::size_t length_at = text.find(" length=");
    if (length_at == std::string_view::npos) {
        return TextError{number, text.size() + 1, "expected length= after the chunk's timestamp"};
    }
    const std::size_t time_end = text.find_last_not_of(' ', length_at) + 1;
    const std::string_view time = time_end > 2 ? text.substr(2, time_end - 2) : "";
    if (time.size() > kSocatMaxTime) {
        return TextError{number, 3,
                         "the chunk's timestamp is longer than " + std::to_string(kSocatMaxTime) +
                             " characters; socat's is a date and a time"};
    }
    std::size_t position = length_at + 1;
    uint64_t length = 0;
    uint64_t from = 0;
    uint64_t to = 0;
    for (const auto &[name, value] : {std::pair<std::string_view, uint64_t *>{"length=", &length},
                                      std::pair<std::string_view, uint64_t *>{"from=", &from},
                                      std::pair<std::string_view, uint64_t *>{"to=", &to}}) {
        if (auto problem = read_field(text, position, name, *value)) {
            return TextError{number, position + 1, *problem};
        }
    }
    if (position != text.size()) {
        return TextError{number, position + 1, "expected the end of the line after to="};
    }
    if (length != 0 && to != from + length - 1) {
        return TextError{number, length_at + 2,
                         "to=" + std::to_string(to) + " is not the last byte of length=" +
                             std::to_string(length) + " from=" + std::to_string(from)};
    }
    bool mid_stream = false;
    Connection &connection = connection_for(direction, from, mid_stream);
    const std::size_t here = side(direction);
    if (mid_stream || connection.gap[here]) {
        framer_.resume(connection.number, direction, from);
        connection.gap[here] = false;
    }
    framer_.chunk_start(connection.number, direction);
    connection.seen[here] = true;
    connection.next[here] = from + length;
    chunk_ = &connection;
    direction_ = direction;
    time_.assign(time.data(), time.size());
    length_ = length;
    got_ = 0;
    chunk_line_ = number;
    return std::nullopt;
}

// " xx xx xx", with -v then blanks and a character column that repeats the
// bytes and is not read.
std::optional<TextError> SocatSource::hex_line(std::size_t number, std::string_view text) {
    if (chunk_ == nullptr) {
        return TextError{number, 1, "a hex line outside a chunk (after a chunk line, '>' or '<')"};
    }
    bytes_.clear();
    std::size_t i = 0;
    while (i < text.size() && !is_blank(text.substr(i))) {
        if (text[i] != ' ') {
            return TextError{number, i + 1, "expected a blank before the next hex byte"};
        }
        if (text[i + 1] == ' ') {
            break;  // the character column of -v
        }
        const int high = hex_value(text[i + 1]);
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return TextError{number, high < 0 ? i + 2 : i + 3, "expected a hex byte (two hex digits)"};
        }
        if (got_ + bytes_.size() == length_) {
            return TextError{number, i + 1,
                             "the chunk of line " + std::to_string(chunk_line_) +
                                 " says length=" + std::to_string(length_) + ", but its hex holds more"};
        }
        bytes_.push_back(static_cast<char>(high << 4 | low));
        i += 3;
    }
    got_ += bytes_.size();
    Chunk chunk;
    chunk.connection = chunk_->number;
    chunk.direction = direction_;
    chunk.time = time_;
    chunk.bytes = bytes_;
    chunk.line = chunk_line_;
    framer_.feed(chunk);
    return std::nullopt;
}

void SocatSource::finish_chunk(bool at_end) {
    if (chunk_ == nullptr || got_ == length_) {
        chunk_ = nullptr;
        return;
    }
    const uint64_t lacking = length_ - got_;
    const std::string said = "the chunk says length=" + std::to_string(length_) + " but ";
    const TextError error{chunk_line_, 1,
                          said + (at_end ? "the capture ends after " : "its hex holds ") + byte_count(got_) +
                              ": it lacks " + byte_count(lacking)};
    problems_((at_end ? "cut socat capture: " : "malformed socat capture: ") + error.message(), error);
    chunk_->gap[side(direction_)] = true;
    chunk_ = nullptr;
}

void SocatSource::end(std::size_t last_line) {
    finish_chunk(true);
    framer_.end_all(last_line);
}

}  // namespace dnssd_ipc_tool
