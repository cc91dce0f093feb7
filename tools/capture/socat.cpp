// SPDX-License-Identifier: MIT
#include "socat.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace dnssd_ipc_tool {

namespace {

// An empty line counts as blank too, since there is no character to find.
bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Empty text is refused, so a word missing from a line or an empty pair of brackets does not pass
// for digits.
bool all_of(std::string_view text, const char *allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// socat[9806]: a program name and a process id in brackets.
bool is_program(std::string_view word) {
    const std::size_t bracket = word.find('[');
    // The tests run in this order for a reason: with a bracket found and ']' last, the size is at
    // least bracket + 2, so the subtraction cannot wrap. For socat[9806], size 11 and bracket 5
    // give the 4 characters from index 6.
    return bracket != std::string_view::npos && bracket > 0 && word.back() == ']' &&
           all_of(word.substr(bracket + 1, word.size() - bracket - 2), "0123456789");
}

// socat's own messages: "2026/12/23 18:41:16 socat[9806] N text", the time
// with a fraction under -lu, a host name before the program under -lh, the
// program name changed by -lp.
bool is_log_line(std::string_view line) {
    // Date, time, perhaps a host, program and level: five words at most. A line with fewer leaves
    // the rest empty, and empty words fail the tests below.
    std::string_view words[5];
    for (std::string_view &word : words) {
        const std::size_t space = line.find(' ');
        word = line.substr(0, space);
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    // A host name moves the program from word 2 to word 3. The level is the word after it, so the
    // index reaches 4 at most and stays inside the array.
    const std::size_t program = is_program(words[2]) ? 2 : 3;
    const std::string_view level = words[program + 1];
    // The level's size is tested before its first character is read, as the word may be empty.
    return all_of(words[0], "0123456789/") && all_of(words[1], "0123456789:.") &&
           is_program(words[program]) && level.size() == 1 &&
           std::string_view("DINWEF").find(level[0]) != std::string_view::npos;
}

// The index into the two-element arrays of a Connection: next, seen, gap and headers.
std::size_t side(Direction direction) {
    return direction == Direction::request ? 0 : 1;
}

// A header's first bytes, through its client_context.
constexpr std::size_t kContextAt = 16;
constexpr std::size_t kContextSize = 8;
// The first 24 bytes of a header. They hold both fields read here: datalen in bytes 4 to 7 and the
// client_context in bytes 16 to 23.
constexpr std::size_t kHeaderStart = kContextAt + kContextSize;
constexpr uint64_t kHeaderSize = sizeof(message_header);
// The client_contexts kept of a connection's latest requests.
constexpr std::size_t kContextsKept = 256;
// socat -v dumps at most this many bytes a line.
constexpr std::size_t kDumpLineBytes = 16;

bool is_mark(char c) {
    return c == '>' || c == '<';
}

// Whether a chunk line ("> 2026/12/23 18:40:33") starts at |at| of |text|.
bool chunk_line_at(std::string_view text, std::size_t at) {
    // In the form a 'd' stands for any digit and other characters for themselves. The caller keeps
    // |at| inside |text|, or the subtraction below would wrap.
    constexpr std::string_view kForm = "> dddd/dd/dd dd:dd:dd";
    if (text.size() - at < kForm.size() || !is_mark(text[at])) {
        return false;
    }
    // Starts at 1 because the mark, which may be '>' or '<', is tested above.
    for (std::size_t i = 1; i < kForm.size(); ++i) {
        const char c = text[at + i];
        if (kForm[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) == 0 : c != kForm[i]) {
            return false;
        }
    }
    return true;
}

std::string connection_list(const std::vector<std::size_t> &numbers) {
    std::string text = "connections ";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // The last number is joined with "and", the others with commas: 1, 2, 3 gives "connections
        // 1, 2 and 3".
        text += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
    }
    return text;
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
        // Tested before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
        // is taken, giving UINT64_MAX exactly; a digit 6 lowers the bound to 1844674407370955160
        // and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            // Back to the first digit, so the column reported is where the number starts.
            position = digits;
            return "the number after " + std::string(name) + " is too large";
        }
        value = value * 10 + digit;
        ++position;
    }
    if (position == digits) {
        return "expected a decimal number after " + std::string(name);
    }
    // The blanks are skipped here so that the next field's name is expected right at |position|,
    // or the line's end after the last field.
    while (position < text.size() && text[position] == ' ') {
        ++position;
    }
    return std::nullopt;
}

}  // namespace

// Ends the reading of the current chunk after a fault. Reading takes up again at the next chunk
// line, where line() clears skipping_.
void SocatSource::fail(const TextError &error) {
    // An undecided chunk has no connection yet. It is settled first, so that the bytes held still
    // reach the framer and the gap below is marked on the stream that took them.
    if (!undecided_.empty()) {
        choose();
    }
    if (!interleaved_) {
        problems_("malformed socat capture: " + error.message(), error);
    }
    if (chunk_ != nullptr) {
        // Makes begin_chunk() resume the framer at this stream's next chunk instead of joining
        // that chunk to bytes that were lost. After a malformed chunk line no chunk is open, and
        // no gap is marked.
        chunk_->gap[side(direction_)] = true;
        chunk_ = nullptr;
    }
    skipping_ = true;
}

// The dumps of two chunks in one line: two chunk lines run together, one
// starting inside another line, or (|column| given) what the caller saw.
bool SocatSource::interleaved(std::size_t number, std::string_view text, std::size_t column) {
    // Columns count from 1, which leaves 0 free to mean that the line is to be searched.
    if (column == 0) {
        if (text.size() > 1 && is_mark(text[0]) && is_mark(text[1])) {
            column = 1;
        }
        // The search starts at index 1, since a chunk line at the line's start is the normal case.
        for (std::size_t at = 1; column == 0 && at < text.size(); ++at) {
            if (chunk_line_at(text, at)) {
                column = at + 1;
            }
        }
        if (column == 0) {
            return false;
        }
    }
    // The flag is set before fail() runs, so that neither fail() nor the choose() it may call
    // reports anything more about this line. It stays set for the rest of the capture.
    if (!interleaved_) {
        const TextError error{number, column,
                              "socat wrote connections served at once into one another; capture them with "
                              "`dnssd-ipc relay` or strace"};
        problems_("malformed socat capture: " + error.message(), error);
        interleaved_ = true;
    }
    fail({number, column, "interleaved"});  // reported above, once
    return true;
}

void SocatSource::line(std::size_t number, std::string_view text) {
    // Tested before all else: a chunk line with another inside it would otherwise be taken for a
    // malformed one and reported as such.
    if (interleaved(number, text, 0)) {
        return;
    }
    if (text.size() > 1 && (text[0] == '>' || text[0] == '<') && text[1] == ' ') {
        // Two chunk lines with no hex between them: both connections had
        // begun their dumps, and the hex lines that follow hold both.
        if ((chunk_ != nullptr || !undecided_.empty()) && got_ == 0 && length_ != 0) {
            // The result is not needed: the open chunk is closed with its gap marked, so
            // finish_chunk() below finds nothing to report, and this chunk line is still read.
            interleaved(number, text, 1);
        }
        // Without -v no "--" line ends a chunk, so the next chunk line does. This must come before
        // chunk_line(), which overwrites length_, got_ and direction_.
        finish_chunk(false);
        skipping_ = false;
        if (auto error = chunk_line(number, text)) {
            fail(*error);
        }
        return;
    }
    // Comes after the chunk line test, since a chunk line is what ends the skipping.
    if (skipping_) {
        return;
    }
    if (text.size() > 1 && text[0] == ' ' && !is_blank(text)) {
        if (auto error = hex_line(number, text)) {
            fail(*error);
        }
        return;
    }
    // Each of these closes the open chunk, and finish_chunk() compares its hex with its length=.
    // With no chunk open nothing happens.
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
    // The column is that of the first byte dropped. None of the line is parsed, not even the part
    // held.
    fail({number, start.size() + 1,
          "the line is longer than " + std::to_string(kSocatMaxLine) +
              " bytes, more than socat prints; it is skipped, and so is the rest of its chunk"});
}

// The connections that could take a chunk of |direction| at |from|, oldest
// first: those whose stream has reached it, or, for a first chunk of the
// direction, those that have only the other so far (or a new one).
std::vector<SocatSource::Connection *> SocatSource::candidates(Direction direction, uint64_t from,
                                                               bool &mid_stream) {
    const std::size_t here = side(direction);
    const std::size_t there = 1 - here;
    std::vector<Connection *> found;
    mid_stream = false;
    if (from != 0) {
        for (Connection &c : connections_) {
            // The position comes from the chunk lines, not from the hex counted, so a stream whose
            // last chunk was damaged can still match here. Its gap then makes begin_chunk() resume
            // it.
            if (c.seen[here] && c.next[here] == from) {
                found.push_back(&c);
            }
        }
        if (!found.empty()) {
            return found;
        }
        mid_stream = true;
        // After a damaged chunk of this direction, the stream it broke.
        const auto broken = std::find_if(connections_.begin(), connections_.end(), [&](const Connection &c) {
            // Say a damaged chunk left next at 150 and the chunk line after it could not be read:
            // a chunk at from=200 matches no stream above and is given to this one.
            return c.gap[here] && c.next[here] <= from;
        });
        if (broken != connections_.end()) {
            return {&*broken};
        }
    }
    // Reached for from=0, and for a later from= that no stream continues; |mid_stream| tells
    // begin_chunk() which it was.
    for (Connection &c : connections_) {
        if (!c.seen[here] && c.seen[there]) {
            found.push_back(&c);
        }
    }
    if (!found.empty()) {
        return found;
    }
    // A deque keeps its elements where they are as it grows.
    Connection &fresh = connections_.emplace_back();
    // Taken after the insertion, so connections are numbered from 1. The result of this function
    // thus holds at least one connection, which its callers rely on.
    fresh.number = connections_.size();
    return {&fresh};
}

void SocatSource::begin_chunk(Connection &connection, bool mid_stream) {
    const std::size_t here = side(direction_);
    // The framer must be told of the new position before the chunk starts. Where the next header
    // lies is then unknown, and since nothing sets known again, this direction is no longer
    // followed for client_contexts.
    if (mid_stream || connection.gap[here]) {
        framer_.resume(connection.number, direction_, from_);
        connection.gap[here] = false;
        connection.headers[here].known = false;
    }
    framer_.chunk_start(connection.number, direction_);
    connection.seen[here] = true;
    // Counted from length=, not from the hex that arrives, so a chunk that turns out short does
    // not shift the place where the next one is expected.
    connection.next[here] = from_ + length_;
    chunk_ = &connection;
}

// Settles which of the undecided connections takes the chunk: for a reply
// that starts with a header, the one whose requests include its
// client_context; else, and when that names none or several, the oldest,
// with the ambiguity reported. Then the bytes held go on.
void SocatSource::choose() {
    // Emptied at once, because undecided_ being non-empty is what tells the other methods that the
    // chunk still has no connection.
    const std::vector<Connection *> found = std::exchange(undecided_, {});
    const std::size_t here = side(direction_);
    // When chunk_line() settles a chunk at once, held_ is empty, and only the order of the
    // connections can decide.
    const bool has_context = direction_ == Direction::reply && held_.size() >= kHeaderStart;
    std::vector<Connection *> named;
    if (has_context) {
        const std::string_view context = std::string_view(held_).substr(kContextAt, kContextSize);
        for (Connection *c : found) {
            const Headers &headers = c->headers[here];
            // The bytes held are a header's only for a connection whose next reply header is due
            // at exactly from_; for others, bytes 16 to 23 could be anything.
            if (headers.known && headers.at == from_ &&
                std::find(c->contexts.begin(), c->contexts.end(), context) != c->contexts.end()) {
                named.push_back(c);
            }
        }
    }
    if (named.size() != 1 && !interleaved_) {
        std::vector<std::size_t> numbers(found.size());
        std::transform(found.begin(), found.end(), numbers.begin(),
                       [](const Connection *c) { return c->number; });
        const std::string name(direction_name(direction_));
        const std::string other(
            direction_name(direction_ == Direction::request ? Direction::reply : Direction::request));
        const std::string why = from_ != 0 && !undecided_mid_stream_
                                    ? "the " + name + "s of each have reached from=" + std::to_string(from_)
                                    : "each has " + other + "s and no " + name + " yet";
        const std::string context = !has_context ? ""
                                    : named.empty()
                                        ? ", and its client_context names a request of none of them"
                                        : ", and its client_context names a request of more than one of them";
        const TextError error{chunk_line_, 1,
                              connection_list(numbers) + " could each take this chunk (" + why + ")" +
                                  context + ": socat numbers no connection, and it is read as connection " +
                                  std::to_string(numbers.front()) + "'s, which may be wrong"};
        problems_("ambiguous socat capture: " + error.message(), error);
    }
    // candidates() lists the connections oldest first, so the front one is the oldest and the one
    // named in the report.
    begin_chunk(named.size() == 1 ? *named.front() : *found.front(), undecided_mid_stream_);
    // begin_chunk() has set chunk_, which pass_on() needs. The bytes held start at the chunk's
    // first byte, hence from_.
    if (!held_.empty()) {
        pass_on(held_, from_);
        held_.clear();
    }
}

// Follows the headers of a stream through its bytes at |at|, keeping the
// client_context of each request.
void SocatSource::follow_headers(Connection &connection, Direction direction, uint64_t at,
                                 std::string_view bytes) {
    Headers &headers = connection.headers[side(direction)];
    // Bytes that do not follow on from the last ones seen would put the header count out of step,
    // so the stream is given up for matching.
    if (!headers.known || at != headers.fed) {
        headers.known = false;
        return;
    }
    headers.fed += bytes.size();
    uint64_t offset = at;
    while (!bytes.empty()) {
        // Skips what is left of the last message up to the next header. That may lie beyond these
        // bytes; headers.at then stays for the next call.
        if (offset < headers.at) {
            const auto skip = static_cast<std::size_t>(std::min<uint64_t>(headers.at - offset, bytes.size()));
            bytes.remove_prefix(skip);
            offset += skip;
            continue;
        }
        // A header may be split over several hex lines or chunks, so its first 24 bytes are
        // gathered in headers.bytes until complete.
        const std::size_t take = std::min(kHeaderStart - headers.bytes.size(), bytes.size());
        headers.bytes.append(bytes.data(), take);
        bytes.remove_prefix(take);
        offset += take;
        if (headers.bytes.size() == kHeaderStart) {
            uint64_t datalen = 0;
            // Big-endian: bytes 00 00 01 02 give 258.
            for (std::size_t i = 4; i < 8; ++i) {
                datalen = datalen << 8U | static_cast<unsigned char>(headers.bytes[i]);
            }
            // Replies are followed only to learn where their next header starts; the contexts to
            // compare them with come from requests.
            if (direction == Direction::request) {
                connection.contexts.push_back(headers.bytes.substr(kContextAt, kContextSize));
                if (connection.contexts.size() > kContextsKept) {
                    connection.contexts.pop_front();
                }
            }
            // Counted from the start of this header, not from |offset|, which is only 24 bytes
            // into it. A header at 0 with datalen 11 puts the next at kHeaderSize + 11, and the
            // loop skips the bytes between.
            headers.at += kHeaderSize + datalen;
            headers.bytes.clear();
        }
    }
}

void SocatSource::pass_on(std::string_view bytes, uint64_t at) {
    // Needs chunk_ set, so undecided bytes wait in held_ until choose() has run.
    follow_headers(*chunk_, direction_, at, bytes);
    Chunk chunk;
    chunk.connection = chunk_->number;
    chunk.direction = direction_;
    chunk.time = time_;
    chunk.bytes = bytes;
    chunk.line = chunk_line_;
    framer_.feed(chunk);
}

std::optional<TextError> SocatSource::chunk_line(std::size_t number, std::string_view text) {
    const Direction direction = text[0] == '>' ? Direction::request : Direction::reply;
    const std::size_t length_at = text.find(" length=");
    if (length_at == std::string_view::npos) {
        return TextError{number, text.size() + 1, "expected length= after the chunk's timestamp"};
    }
    // The mark at index 0 is not a blank, so the search finds something. With two blanks before
    // length=, length_at is the second, and the timestamp ends before the first; with no timestamp
    // it is empty.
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
    // The three fields are expected in this order, each reading on from where the last one
    // stopped.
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
    // With length=11 from=0, to= must be 10. An empty chunk has no last byte, so its to= is not
    // compared.
    if (length != 0 && to != from + length - 1) {
        return TextError{number, length_at + 2,
                         "to=" + std::to_string(to) + " is not the last byte of length=" +
                             std::to_string(length) + " from=" + std::to_string(from)};
    }
    // The members change only once the whole line has been read, so a malformed chunk line leaves
    // them as they were.
    direction_ = direction;
    time_.assign(time.data(), time.size());
    length_ = length;
    from_ = from;
    got_ = 0;
    chunk_line_ = number;
    bool mid_stream = false;
    std::vector<Connection *> found = candidates(direction, from, mid_stream);
    if (found.size() == 1) {
        begin_chunk(*found.front(), mid_stream);
        return std::nullopt;
    }
    undecided_ = std::move(found);
    undecided_mid_stream_ = mid_stream;
    held_.clear();
    // A reply that starts with a header in one of them can say whose it is.
    const bool context_may_tell =
        direction == Direction::reply && length >= kHeaderStart &&
        std::any_of(undecided_.begin(), undecided_.end(), [&](const Connection *c) {
            return c->headers[side(direction)].known && c->headers[side(direction)].at == from;
        });
    // Waiting would not help, so the oldest takes the chunk before its hex arrives, and hex_line()
    // then passes the bytes straight on.
    if (!context_may_tell) {
        choose();
    }
    return std::nullopt;
}

// " xx xx xx", with -v then blanks and a character column that repeats the
// bytes and is not read.
std::optional<TextError> SocatSource::hex_line(std::size_t number, std::string_view text) {
    if (chunk_ == nullptr && undecided_.empty()) {
        return TextError{number, 1, "a hex line outside a chunk (after a chunk line, '>' or '<')"};
    }
    bytes_.clear();
    std::size_t i = 0;
    // At the start of each round |i| is at the blank before a byte. Trailing blanks end the loop,
    // and as something other than blanks follows, text[i + 1] exists.
    while (i < text.size() && !is_blank(text.substr(i))) {
        if (text[i] != ' ') {
            return TextError{number, i + 1, "expected a blank before the next hex byte"};
        }
        if (text[i + 1] == ' ') {
            // The character column of -v, after at most a line's bytes.
            if (bytes_.size() > kDumpLineBytes) {
                // Column 49 is where a 17th group starts, as each takes three characters.
                // interleaved() has already called fail(), so no error is returned for line() to
                // report.
                interleaved(number, text, 3 * kDumpLineBytes + 1);
                return std::nullopt;
            }
            break;
        }
        const int high = hex_value(text[i + 1]);
        // A line that ends after one digit gives -1, and the fault is placed on the missing second
        // digit.
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return TextError{number, high < 0 ? i + 2 : i + 3, "expected a hex byte (two hex digits)"};
        }
        // got_ does not yet include this line's bytes, so both are added. A line at fault returns
        // before any of its bytes are passed on or counted.
        if (got_ + bytes_.size() == length_) {
            return TextError{number, i + 1,
                             "the chunk of line " + std::to_string(chunk_line_) +
                                 " says length=" + std::to_string(length_) + ", but its hex holds more"};
        }
        bytes_.push_back(static_cast<char>(high << 4 | low));
        i += 3;
    }
    got_ += bytes_.size();
    // The bytes wait until 24 are held, enough for choose() to read the client_context; choose()
    // passes them on itself. If the chunk ends sooner, finish_chunk() or fail() settles it.
    if (!undecided_.empty()) {
        held_ += bytes_;
        if (held_.size() >= kHeaderStart) {
            choose();
        }
        return std::nullopt;
    }
    // got_ already includes this line, so its size is taken off again: from=100 with 32 bytes
    // read, 16 of them here, gives 116.
    pass_on(bytes_, from_ + got_ - bytes_.size());
    return std::nullopt;
}

void SocatSource::finish_chunk(bool at_end) {
    // Comes first, since an undecided chunk has no chunk_ and would otherwise pass for none being
    // open, leaving its held bytes behind.
    if (!undecided_.empty()) {
        choose();
    }
    if (chunk_ == nullptr || got_ == length_) {
        chunk_ = nullptr;
        return;
    }
    const uint64_t lacking = length_ - got_;
    const std::string said = "the chunk says length=" + std::to_string(length_) + " but ";
    const TextError error{chunk_line_, 1,
                          said + (at_end ? "the capture ends after " : "its hex holds ") + byte_count(got_) +
                              ": it lacks " + byte_count(lacking)};
    if (!interleaved_) {
        problems_((at_end ? "cut socat capture: " : "malformed socat capture: ") + error.message(), error);
    }
    // The framer has received fewer bytes than the stream had, so the next chunk in this direction
    // must be resumed.
    chunk_->gap[side(direction_)] = true;
    chunk_ = nullptr;
}

void SocatSource::end(std::size_t last_line) {
    // The last chunk is settled first, so that any bytes held reach the framer before it is told
    // that its streams end.
    finish_chunk(true);
    framer_.end_all(last_line);
}

}  // namespace dnssd_ipc_tool
