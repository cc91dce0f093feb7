// SPDX-License-Identifier: MIT
#include "strace.h"

#include <algorithm>
#include <optional>

#include "notation.h"

namespace dnssd_ipc_tool {

using pipeline::Chunk;
using pipeline::Direction;

namespace {

// Turns the lines of a strace log into chunks of socket data, handed to a sink in the order the
// log shows their calls complete. line() splits off the process id and time and routes the rest: a
// whole call goes to call(), the start of an interrupted one waits in pending_, and resume() joins
// it with its continuation. call() finds the connection by inode, decodes the buffers through
// read_arguments() and emits a chunk, or closes that direction through lose() when bytes cannot be
// recovered. Lines must arrive in log order, with finish() after the last.
constexpr std::string_view kUnfinished = "<unfinished ...>";
constexpr std::string_view kResumed = " resumed>";

// How a call shows the bytes it moves: one buffer after the descriptor, an
// array of iovecs, or a msghdr whose msg_iov is one.
enum class Layout : unsigned char { buffer, iovecs, msghdr };

// |sends| is seen from the traced process; call() combines it with the traced side to tell
// requests from replies.
struct CallKind {
    std::string_view name;
    bool sends;
    Layout layout;
};

constexpr CallKind kCalls[] = {
    {"write", true, Layout::buffer},    {"send", true, Layout::buffer},      {"sendto", true, Layout::buffer},
    {"writev", true, Layout::iovecs},   {"sendmsg", true, Layout::msghdr},   {"read", false, Layout::buffer},
    {"recv", false, Layout::buffer},    {"recvfrom", false, Layout::buffer}, {"readv", false, Layout::iovecs},
    {"recvmsg", false, Layout::msghdr},
};

// Matches the whole name, so "send" does not find "sendto". Null means the call is not in the
// table, and callers then pass over it without a report. The pointer refers to static storage and
// stays valid.
const CallKind *find_call(std::string_view name) {
    for (const CallKind &kind : kCalls) {
        if (kind.name == name) {
            return &kind;
        }
    }
    return nullptr;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_name_character(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || c == '_';
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap for a shorter text and substr()
    // would throw on the position.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A position in one call's text, moved forward as its parts are read.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }
    // The '\0' at the end is neither a digit, a blank nor a name character, so the loops below
    // stop there without a bounds check of their own.
    char peek() const { return done() ? '\0' : text_[at_]; }
    std::size_t at() const { return at_; }
    std::string_view before() const { return text_.substr(0, at_); }
    std::string_view rest() const { return text_.substr(at_); }
    // The count is clamped to what is left, which keeps at_ <= text_.size(), as done() and the
    // substr() calls need.
    void skip(std::size_t count) { at_ += std::min(count, text_.size() - at_); }

    void blanks() {
        while (peek() == ' ' || peek() == '\t') {
            ++at_;
        }
    }

    // The position stays put on a mismatch, so alternatives can be tried in turn, as in take("?")
    // || take("-").
    bool take(std::string_view word) {
        if (!starts_with(rest(), word)) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    std::string_view name() {
        const std::size_t start = at_;
        while (is_name_character(peek())) {
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    // A decimal number; nothing when there are no digits or it overflows.
    std::optional<uint64_t> number() {
        if (!is_digit(peek())) {
            return std::nullopt;
        }
        uint64_t value = 0;
        while (is_digit(peek())) {
            const auto digit = static_cast<uint64_t>(peek() - '0');
            // Tests before multiplying, since the product itself could wrap. With value
            // 1844674407370955161, digit 5 passes and gives UINT64_MAX, while digit 6 lowers the
            // limit to 1844674407370955160 and is refused.
            if (value > (UINT64_MAX - digit) / 10) {
                return std::nullopt;
            }
            value = value * 10 + digit;
            ++at_;
        }
        return value;
    }

    // A quoted string in strace's escapes, its bytes appended to |out| when
    // given; |cut| tells whether "..." follows it. False when it is not
    // closed or holds an escape strace does not write.
    bool string(std::string *out, bool &cut) {
        ++at_;  // the opening quote
        while (!done()) {
            const char c = text_[at_++];
            if (c == '"') {
                // Consuming the dots here also keeps read_arguments() from taking a cut string's
                // "..." for left-out iovecs.
                cut = take("...");
                return true;
            }
            if (c != '\\') {
                append(out, c);
                continue;
            }
            if (!escape(out)) {
                return false;
            }
        }
        return false;
    }

    // <...> after a descriptor, nested (a device shows "<char 1:3>" inside),
    // holding quoted paths and "[INODE->PEER]". Returns what is inside, or nothing when it
    // is not closed.
    std::optional<std::string_view> angle_brackets() {
        // The scanner stands on the opening '<', which the loop counts as depth 1. For
        // "</dev/null<char 1:3>>" the depth goes 1, 2, 1, 0 and the result is "/dev/null<char
        // 1:3>".
        const std::size_t start = at_ + 1;
        std::size_t depth = 0;
        long brackets = 0;
        while (!done()) {
            const char c = peek();
            // A quoted path may hold brackets of its own, so it is passed over whole and its
            // characters are not counted.
            if (c == '"') {
                bool cut = false;
                if (!string(nullptr, cut)) {
                    return std::nullopt;
                }
                continue;
            }
            ++at_;
            if (c == '[' || c == ']') {
                brackets += c == '[' ? 1 : -1;
            } else if (brackets != 0) {
                continue;  // "[INODE->PEER]": not a closing angle bracket
            } else if (c == '<') {
                ++depth;
            } else if (c == '>' && --depth == 0) {
                // at_ is already past the closing '>', hence the 1 taken off the length.
                return text_.substr(start, at_ - 1 - start);
            }
        }
        return std::nullopt;
    }

private:
    static void append(std::string *out, char c) {
        if (out != nullptr) {
            out->push_back(c);
        }
    }

    bool escape(std::string *out) {
        if (done()) {
            return false;
        }
        const char c = text_[at_++];
        switch (c) {
            case 'x': {
                const int high = hex_value(peek());
                // peek() covers the first digit at the end of the text, but the second is indexed
                // directly and needs the bounds test. "\x4f" gives 4 << 4 | 15 = 79.
                const int low = high < 0 || at_ + 1 >= text_.size() ? -1 : hex_value(text_[at_ + 1]);
                if (low < 0) {
                    return false;
                }
                at_ += 2;
                append(out, static_cast<char>(high << 4 | low));
                return true;
            }
            case 'n':
                append(out, '\n');
                return true;
            case 't':
                append(out, '\t');
                return true;
            case 'r':
                append(out, '\r');
                return true;
            case 'v':
                append(out, '\v');
                return true;
            case 'f':
                append(out, '\f');
                return true;
            case '\\':
            case '"':
            case '\'':
                append(out, c);
                return true;
            default:
                break;
        }
        if (c < '0' || c > '7') {
            return false;
        }
        unsigned value = static_cast<unsigned>(c - '0');
        // Takes at most three octal digits, the first already in |value|: "\1234" is the byte 83
        // (octal 123) followed by the character '4'.
        for (int digits = 1; digits < 3 && peek() >= '0' && peek() <= '7'; ++digits) {
            value = value * 8 + static_cast<unsigned>(peek() - '0');
            ++at_;
        }
        // Three octal digits reach 511, but a byte ends at "\377" = 255; "\400" is refused.
        if (value > 0xFF) {
            return false;
        }
        append(out, static_cast<char>(value));
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The process id and time that may open a line, and what follows them.
struct LineStart {
    std::string_view pid;  // empty without -f
    std::string_view time;
    std::string_view body;
};

std::string_view leading_word(std::string_view text) {
    // Without a space find() gives npos, and substr() then returns the whole text.
    return text.substr(0, text.find(' '));
}

LineStart split_line_start(std::string_view text) {
    LineStart start;
    if (starts_with(text, "[pid")) {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            // Skips the four characters of "[pid", then the padding: "[pid  1234] read(..." gives
            // "1234".
            std::string_view pid = text.substr(4, close - 4);
            pid.remove_prefix(std::min(pid.find_first_not_of(' '), pid.size()));
            start.pid = pid;
            text.remove_prefix(close + 1);
        }
    } else {
        // A leading word of digits alone is the process id. A time such as "12:00:01" or
        // "1700000000.25" fails this test because of its ':' or '.', and is left for the step
        // below.
        const std::string_view word = leading_word(text);
        if (!word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos) {
            start.pid = word;
            text.remove_prefix(word.size());
        }
    }
    // min() turns npos into the text's size, so a text of blanks becomes empty instead of having
    // too much removed.
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    const std::string_view word = leading_word(text);
    if (!word.empty() && is_digit(word[0]) &&
        word.find_first_not_of("0123456789:.") == std::string_view::npos &&
        word.find_first_of(":.") != std::string_view::npos) {
        start.time = word;
        text.remove_prefix(word.size());
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    }
    start.body = text;
    return start;
}

// A name must be followed directly by '(', with no blank between them.
bool is_call(std::string_view body) {
    Scanner scanner(body);
    return !scanner.name().empty() && scanner.peek() == '(';
}

// Lines that are not calls and say nothing about the bytes: signals
// ("--- SIGCHLD ..."), exits ("+++ exited with 0 +++"), strace's own
// messages ("strace: Process 12 attached", "[ Process PID=12 runs in 32 bit
// mode. ]") and the frames of -k.
bool is_other_event(std::string_view body) {
    return body.empty() || starts_with(body, "---") || starts_with(body, "+++") ||
           starts_with(body, "strace: ") || starts_with(body, "[ ") || starts_with(body, " > ");
}

// What a call's arguments show, read past its descriptor.
// A string of a call, decoded.
struct Piece {
    std::size_t size = 0;
    bool cut = false;  // strace left out its end
};

// |result| stays empty when the call failed or strace printed "?", which is different from a
// result of 0.
struct CallShape {
    bool buffer_shown = false;  // a string or iovecs where the bytes are
    bool array_cut = false;     // strace left out some iovecs
    bool peek = false;          // MSG_PEEK: the bytes are read again later
    std::optional<uint64_t> result;
};

bool keep_string(Scanner &scanner, std::string &bytes, std::vector<Piece> &pieces) {
    // |bytes| may already hold earlier iovecs of the same call, so the piece's size is the growth,
    // counted in decoded bytes and not in characters of the trace.
    const std::size_t before = bytes.size();
    Piece piece;
    if (!scanner.string(&bytes, piece.cut)) {
        return false;
    }
    piece.size = bytes.size() - before;
    pieces.push_back(piece);
    return true;
}

bool skip_string(Scanner &scanner) {
    bool cut = false;
    return scanner.string(nullptr, cut);
}

// Reads from the comma after the descriptor through the result, keeping the
// call's strings that hold its bytes.
bool read_arguments(Scanner &scanner, const CallKind &kind, CallShape &shape, std::string &bytes,
                    std::vector<Piece> &pieces) {
    scanner.blanks();
    if (!scanner.take(",")) {
        return false;
    }
    scanner.blanks();
    // A buffer printed as an address or NULL has no quote, so buffer_shown stays false. Strings
    // further on, such as the path in a sendto address, reach the loop below and are skipped.
    if (kind.layout == Layout::buffer && scanner.peek() == '"') {
        if (!keep_string(scanner, bytes, pieces)) {
            return false;
        }
        shape.buffer_shown = true;
    }
    // The rest to the call's closing parenthesis, nesting counted outside strings.
    std::size_t depth = 0;
    // For readv(3<...>, [{iov_base="ab", iov_len=2}], 1) the '[' makes depth 1 and iovec_depth 1,
    // and the '{' makes depth 2. In sendmsg the msghdr's '{' comes first, so its msg_iov array
    // sits at depth 2.
    std::size_t iovec_depth = 0;  // of the iovec array once inside it, else 0
    for (;;) {
        if (scanner.done()) {
            return false;
        }
        const char c = scanner.peek();
        if (c == '"') {
            // Strings outside the iovec array, such as a socket path in msg_name or data in
            // msg_control, are not stream bytes and must not be added to |bytes|.
            const bool iov_base = iovec_depth != 0 && ends_with(scanner.before(), "iov_base=");
            if (iov_base ? !keep_string(scanner, bytes, pieces) : !skip_string(scanner)) {
                return false;
            }
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
            if (c == '[' && iovec_depth == 0 && kind.layout != Layout::buffer &&
                (kind.layout == Layout::iovecs ? depth == 1 : ends_with(scanner.before(), "msg_iov="))) {
                iovec_depth = depth;
                shape.buffer_shown = true;
            }
        } else if (c == ')' || c == ']' || c == '}') {
            // The call's own '(' was consumed before this function, so a closing bracket at depth
            // 0 ends the arguments.
            if (depth == 0) {
                break;
            }
            // Compared before the decrement, because iovec_depth is the depth inside the array.
            // Clearing it makes later strings count as outside again.
            if (depth == iovec_depth) {
                iovec_depth = 0;
            }
            --depth;
        } else if (c == '.' && depth == iovec_depth && iovec_depth != 0 && scanner.take("...")) {
            shape.array_cut = true;
            continue;
        } else if (c == 'M' && scanner.take("MSG_PEEK")) {
            shape.peek = true;
            continue;
        }
        scanner.skip(1);
    }
    scanner.skip(1);
    // strace may pad with blanks to line up the results.
    scanner.blanks();
    if (!scanner.take("=")) {
        return false;
    }
    scanner.blanks();
    // Returns true with |result| empty: the line was read properly, and call() must not treat it
    // as lost data.
    if (scanner.take("?") || scanner.take("-")) {
        return true;  // no result, or an error: nothing moved
    }
    shape.result = scanner.number();
    return shape.result.has_value();
}

}  // namespace

void StraceReader::line(std::string_view text, std::size_t number) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    const LineStart start = split_line_start(text);
    // Trailing blanks would hide the "<unfinished ...>" ending tested below.
    std::string_view body = trim_end(start.body);
    if (is_other_event(body)) {
        if (starts_with(body, "+++")) {
            pending_.erase(std::string(start.pid));  // the process is gone, its blocked call with it
        }
        return;
    }
    // Tested before is_call(), which would refuse a continuation because it opens with '<'. A
    // continuation may itself end in "<unfinished ...>", which resume() handles.
    if (starts_with(body, "<... ")) {
        resume(start.pid, start.time, body, number);
        return;
    }
    if (!is_call(body)) {
        report(number,
               "not a line strace prints (expected a call, a '<... resumed>' continuation, a signal, an exit "
               "or a message of strace)");
        return;
    }
    if (ends_with(body, kUnfinished)) {
        Scanner scanner(body);
        // Starts of calls outside the table are not kept; resume() in turn stays silent when such
        // a call continues.
        if (find_call(scanner.name()) != nullptr) {
            const auto [slot, fresh] = pending_.try_emplace(std::string(start.pid));
            // A process can have one blocked call at a time, so an entry still present was left
            // without its continuation. It is reported at its own line, then overwritten by the
            // new start.
            if (!fresh) {
                report(slot->second.line, "this call is not resumed before its process starts another");
            }
            slot->second.text = trim_end(body.substr(0, body.size() - kUnfinished.size()));
            slot->second.line = number;
        }
        return;
    }
    call(body, start.time, number);
}

void StraceReader::resume(std::string_view pid, std::string_view time, std::string_view body,
                          std::size_t number) {
    const std::size_t end = body.find(kResumed);
    if (end == std::string_view::npos) {
        report(number, "expected '<... NAME resumed>'");
        return;
    }
    // 5 is the length of "<... ", so "<... read resumed>" gives "read".
    const std::string_view name = body.substr(5, end - 5);
    const auto slot = pending_.find(pid);
    // The '(' check makes the name match whole: a resumed "send" must not join a pending
    // "sendmsg(". The prefix test before it ensures that compare() gets a valid position.
    if (slot == pending_.end() || !starts_with(slot->second.text, name) ||
        slot->second.text.compare(name.size(), 1, "(") != 0) {
        if (find_call(name) != nullptr) {
            report(number, "this " + std::string(name) +
                               " call resumes, but its start is not in the trace: if it was on a socket, "
                               "its bytes are missing");
        }
        if (slot != pending_.end()) {
            // The kept start belongs to some other call, so it is dropped rather than joined to a
            // later continuation.
            pending_.erase(slot);
        }
        return;
    }
    std::string_view rest = body.substr(end + kResumed.size());
    // Copied into a member because call() reads the joined text through a view after the pending
    // entry is erased. The blank stands in for the one trimmed when the start was stored.
    resumed_ = slot->second.text;
    resumed_ += ' ';
    if (ends_with(rest, kUnfinished)) {  // stopped again, as when the process is killed
        slot->second.text =
            resumed_ + std::string(trim_end(rest.substr(0, rest.size() - kUnfinished.size())));
        return;
    }
    resumed_ += rest;
    pending_.erase(slot);
    // The chunk gets the time and line of the continuation, where the result is known, and so
    // takes its place among the chunks by completion.
    call(resumed_, time, number);
}

// Returns null both for a description without an inode, which is reported, and for a connection
// whose other end is already being read, which is not.
StraceReader::Connection *StraceReader::connection_of(std::string_view description, std::size_t number) {
    Scanner scanner(description);
    scanner.take("UNIX-STREAM:[");
    const std::optional<uint64_t> inode = scanner.number();
    if (!inode) {
        report(number, "expected the socket's inode after UNIX-STREAM:[");
        return nullptr;
    }
    uint64_t peer = 0;
    if (scanner.take("->")) {
        // A peer that is not shown is kept as 0, which the lookup below takes as unknown.
        peer = scanner.number().value_or(0);
    }
    const auto [slot, fresh] = connections_.try_emplace(*inode);
    Connection &connection = slot->second;
    if (fresh) {
        // When both ends are in the trace, the same bytes appear as one end's write and the
        // other's read. The end seen first is kept: after 100->200, a new 200->100 finds entry 100
        // with peer 200 and is skipped.
        const auto other = peer != 0 ? connections_.find(peer) : connections_.end();
        connection.skipped = other != connections_.end() && other->second.peer == *inode;
        connection.peer = peer;
    }
    return connection.skipped ? nullptr : &connection;
}

void StraceReader::call(std::string_view text, std::string_view time, std::size_t number) {
    Scanner scanner(text);
    const CallKind *kind = find_call(scanner.name());
    if (kind == nullptr || !scanner.take("(")) {
        return;
    }
    if (!scanner.number()) {
        return;  // -1 and the like: no descriptor, so no socket
    }
    if (scanner.peek() != '<') {
        // Reported once per reader, since the cause is how strace was run and the same message
        // would repeat for call after call. The flag is shared with the "socket:[" case below.
        if (!unnamed_reported_) {
            unnamed_reported_ = true;
            report(number,
                   "this trace does not name file descriptors: run strace with -yy, so that sockets "
                   "can be told from files");
        }
        return;
    }
    const std::optional<std::string_view> description = scanner.angle_brackets();
    if (!description) {
        report(number, "the file descriptor's name (<...>) is not closed");
        return;
    }
    if (starts_with(*description, "socket:[")) {
        if (!unnamed_reported_) {
            unnamed_reported_ = true;
            report(number, "this trace names sockets without their kind (strace -y): run strace with -yy");
        }
        return;
    }
    if (!starts_with(*description, "UNIX-STREAM:[")) {
        return;
    }
    Connection *connection = connection_of(*description, number);
    if (connection == nullptr) {
        return;
    }
    // A client's sends and a server's receives are requests; the other two combinations are
    // replies.
    const bool request = kind->sends == (traced_ == TracedSide::client);
    const Direction direction = request ? Direction::request : Direction::reply;
    Stream &stream = connection->streams[request ? 0 : 1];
    // Once a direction has ended or lost bytes, later ones would land at the wrong place in its
    // stream, so its calls are ignored, unreadable ones included.
    if (!stream.open) {
        return;
    }
    bytes_.clear();
    std::vector<Piece> pieces;
    CallShape shape;
    if (!read_arguments(scanner, *kind, shape, bytes_, pieces)) {
        lose(*connection, direction, number,
             "cannot read this " + std::string(kind->name) + " call's arguments and result");
        return;
    }
    if (!shape.result || shape.peek) {
        return;  // an error, an unknown result, or a look ahead
    }
    const uint64_t result = *shape.result;
    if (result == 0) {
        // A receive of 0 with its buffer shown is taken as the peer's end of stream. A send of 0
        // moves nothing and leaves the stream open.
        if (!kind->sends && shape.buffer_shown) {
            end_stream(*connection, direction, number);
        }
        return;
    }
    // Without the bytes the position in the stream is lost, so the direction closes instead of
    // going on with a gap.
    if (!shape.buffer_shown) {
        lose(*connection, direction, number,
             "strace shows no buffer for this " + std::string(kind->name) + " of " + std::to_string(result) +
                 " bytes");
        return;
    }
    // The first |result| bytes shown, which strace must have shown whole.
    uint64_t needed = result;
    // Walks the pieces in order, taking each size off what is still needed. With result 5 and
    // pieces of 3 and 4 bytes, |needed| goes 5, 2, 0, and the last 2 bytes shown are not part of
    // the data.
    for (const Piece &piece : pieces) {
        if (piece.size >= needed) {
            needed = 0;
            break;
        }
        // Bytes after a cut piece would follow a gap, so later pieces cannot make up the count. A
        // cut piece that already covers |needed| passed the test above and is fine.
        if (piece.cut) {
            break;
        }
        needed -= piece.size;
    }
    // Separates strace's own shortening, which a larger -s may cure, from a trace that shows too
    // little for another reason.
    if (needed != 0) {
        const bool cut = shape.array_cut || std::any_of(pieces.begin(), pieces.end(),
                                                        [](const Piece &piece) { return piece.cut; });
        lose(*connection, direction, number,
             cut ? "strace cut this " + std::string(kind->name) + "'s buffer short of its " +
                       std::to_string(result) + " bytes: trace with a larger -s (such as -s 65536)"
                 : "strace shows fewer bytes than this " + std::string(kind->name) + " moved (" +
                       std::to_string(result) + ")");
        return;
    }
    Chunk chunk;
    chunk.connection = number_of(*connection);
    chunk.direction = direction;
    chunk.time = time;
    // A view into bytes_, which the next call that gets as far as reading arguments clears, so the
    // sink must use or copy it before then.
    chunk.bytes = std::string_view(bytes_).substr(0, result);
    chunk.line = number;
    sink_.chunk(chunk);
}

// Numbers are given from 1 on first need, in the order connections yield a chunk or a loss; 0
// means none yet. Sockets that showed neither take no number.
std::size_t StraceReader::number_of(Connection &connection) {
    if (connection.number == 0) {
        connection.number = ++connection_count_;
    }
    return connection.number;
}

void StraceReader::end_stream(Connection &connection, Direction direction, std::size_t number) {
    Stream &stream = connection.streams[direction == Direction::request ? 0 : 1];
    if (stream.open) {
        // Closing first makes a second call do nothing, so the sink gets at most one end per
        // direction. finish() relies on this when it ends both directions of a connection.
        stream.open = false;
        if (connection.number != 0) {  // a connection that showed nothing has nothing to end
            sink_.end(connection.number, direction, number);
        }
    }
}

void StraceReader::lose(Connection &connection, Direction direction, std::size_t number,
                        const std::string &text) {
    // number_of() has to run before end_stream(), which tells the sink nothing about a connection
    // still numbered 0.
    report(number, text + "; the " + (direction == Direction::request ? "requests" : "replies") +
                       " of connection " + std::to_string(number_of(connection)) +
                       " are not read past this line");
    end_stream(connection, direction, number);
}

void StraceReader::finish(std::size_t last) {
    std::vector<std::size_t> lines;
    for (const auto &[pid, pending] : pending_) {
        lines.push_back(pending.line);
    }
    // pending_ is keyed by process id, so the lines are sorted to report them in trace order.
    std::sort(lines.begin(), lines.end());
    for (const std::size_t line : lines) {
        report(line, "this call is not finished in the trace: its bytes are not counted");
    }
    pending_.clear();
    std::vector<Connection *> open;
    for (auto &[inode, connection] : connections_) {
        if (connection.number != 0) {
            open.push_back(&connection);
        }
    }
    // connections_ is keyed by inode; sorting by number ends the connections in the order they
    // were numbered. The pointers stay good because nothing is added to the map here.
    std::sort(open.begin(), open.end(),
              [](const Connection *a, const Connection *b) { return a->number < b->number; });
    for (Connection *connection : open) {
        end_stream(*connection, Direction::request, last);
        end_stream(*connection, Direction::reply, last);
    }
}

}  // namespace dnssd_ipc_tool
