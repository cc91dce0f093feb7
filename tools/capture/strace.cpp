// SPDX-License-Identifier: MIT
#include "strace.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

// Turns strace's text into chunks of socket bytes, one line at a time. A line is split into
// process id, time and body; a call stopped midway is held in pending_ under its process id until
// its continuation is joined to it. A whole call goes through socket_of(), which picks the
// connection, then ArgumentReader, which decodes its strings into bytes_, then missing_bytes(),
// which compares them with the result before the sink gets a chunk. Directions close one by one
// when they end or lose bytes, so lines must arrive in trace order and finish() last.
constexpr std::string_view kUnfinished = "<unfinished ...>";
// The leading space belongs to the marker, so that the text cut out between "<... " and it is the
// bare call name.
constexpr std::string_view kResumed = " resumed>";

// How a call shows the bytes it moves: one buffer after the descriptor, an
// array of iovecs, or a msghdr whose msg_iov is one.
enum class ArgumentShape : unsigned char { buffer, iovecs, msghdr };

struct CallKind {
    std::string_view name;
    bool sends;
    ArgumentShape shape;
};

constexpr CallKind kCalls[] = {
    {"write", true, ArgumentShape::buffer},   {"send", true, ArgumentShape::buffer},
    {"sendto", true, ArgumentShape::buffer},  {"writev", true, ArgumentShape::iovecs},
    {"sendmsg", true, ArgumentShape::msghdr}, {"read", false, ArgumentShape::buffer},
    {"recv", false, ArgumentShape::buffer},   {"recvfrom", false, ArgumentShape::buffer},
    {"readv", false, ArgumentShape::iovecs},  {"recvmsg", false, ArgumentShape::msghdr},
};

// Matches the whole name, so "recv" does not find "recvfrom". Null means a call whose bytes are
// not followed, which callers treat as a reason to skip it, not as an error.
const CallKind *find_call(std::string_view name) {
    const auto *found = std::find_if(std::begin(kCalls), std::end(kCalls),
                                     [&](const CallKind &kind) { return kind.name == name; });
    return found == std::end(kCalls) ? nullptr : found;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Capital letters are left out: a word such as "SIGCHLD" gives an empty name and so does not pass
// for a call.
bool is_name_character(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || c == '_';
}

// substr() clamps the length, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size test must come first: without it the subtraction would wrap around for a text shorter
// than the suffix, and substr() would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// A position in one call's text, moved forward as its parts are read.
class StraceScanner {
public:
    explicit StraceScanner(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }
    // Gives '\0' at the end of the text, which is no digit, blank or name character, so the loops
    // built on it stop there without a bounds test of their own.
    char peek() const { return done() ? '\0' : text_[at_]; }
    std::size_t at() const { return at_; }
    std::string_view before() const { return text_.substr(0, at_); }
    std::string_view rest() const { return text_.substr(at_); }
    // Clamped to what is left, which keeps at_ within the text; done() tests for equality and
    // would miss a position beyond the end.
    void skip(std::size_t count) { at_ += std::min(count, text_.size() - at_); }

    void blanks() {
        while (peek() == ' ' || peek() == '\t') {
            ++at_;
        }
    }

    // The position moves on a match and stays put otherwise, so a caller can try one word after
    // another at the same place.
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
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
            // 1844674407370955161, a digit of 5 gives exactly UINT64_MAX and passes, while for a
            // digit of 6 the limit drops to 1844674407370955160 and the number is refused.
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
        // Skipped without a look, so the caller must have seen the quote at the current position.
        // On a false return |out| may already hold the bytes decoded before the fault.
        ++at_;  // the opening quote
        while (!done()) {
            const char c = text_[at_++];
            if (c == '"') {
                // The dots are consumed along with the string, so ArgumentReader does not meet
                // them again and take them for a shortened iovec array.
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
        // The scanner must stand on the opening '<': the loop counts it as depth 1, and the result
        // starts just after it. For "</dev/pts/3<char 136:3>>" the depth goes 1, 2, 1, 0, and the
        // outer pair's content is returned.
        const std::size_t start = at_ + 1;
        std::size_t depth = 0;
        long brackets = 0;
        while (!done()) {
            const char c = peek();
            if (c == '"') {
                bool cut = false;
                if (!string(nullptr, cut)) {
                    return std::nullopt;
                }
                // string() has already moved past the closing quote, so a '<', '>' or bracket
                // within a quoted path is not counted.
                continue;
            }
            ++at_;
            // Square brackets are looked at before the test that skips their content, or the
            // closing ']' would be skipped too and the count could not return to 0.
            if (c == '[' || c == ']') {
                brackets += c == '[' ? 1 : -1;
            } else if (brackets != 0) {
                continue;  // "[INODE->PEER]": not a closing angle bracket
            } else if (c == '<') {
                ++depth;
            } else if (c == '>' && --depth == 0) {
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
                // The second digit is read only when the first is valid and the text goes on, so
                // "\x4" at the end of a line fails cleanly instead of indexing past it. "\x4f"
                // gives 4 << 4 | 15, which is 79.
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
        // Reads at most three octal digits, the first being |c|, and stops early at another
        // character: "\101" is 1, 8, 65, while in "\08" the 8 is left as an ordinary byte.
        for (int digits = 1; digits < 3 && peek() >= '0' && peek() <= '7'; ++digits) {
            value = value * 8 + static_cast<unsigned>(peek() - '0');
            ++at_;
        }
        // Three octal digits reach 511, so a value such as "\400" (256) does not fit a byte and is
        // refused rather than truncated.
        if (value > 0xFF) {
            return false;
        }
        append(out, static_cast<char>(value));
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

namespace {

using LineStart = StraceReader::LineStart;
using Scanner = StraceScanner;

// Drops spaces only. For a text of nothing but spaces find_first_not_of() gives npos, which min()
// turns into the size, so the result is empty and substr() does not throw.
std::string_view trim_start(std::string_view text) {
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

std::string_view leading_word(std::string_view text) {
    return text.substr(0, text.find(' '));
}

// Peels the prefixes off in the order strace prints them: process id, time, instruction pointer. A
// part that is absent leaves its view empty and the text untouched. The views point into |text|,
// so they last no longer than the line does.
LineStart split_line_start(std::string_view text) {
    LineStart start;
    if (starts_with(text, "[pid")) {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            // "[pid 1234]" leaves " 1234" after the first four characters; trimming it gives the
            // same key however many spaces strace pads with, so a call and its continuation meet
            // in pending_.
            start.pid = trim_start(text.substr(4, close - 4));
            text.remove_prefix(close + 1);
        }
    } else {
        const std::string_view word = leading_word(text);
        // "1234", or "1234<comm>" with -Y.
        const std::size_t digits_end = std::min(word.find_first_not_of("0123456789"), word.size());
        // Digits alone, or digits with a bracketed command, make an id. A time is not mistaken for
        // one: in "0.000123" and "06:36:25" the digits stop at '.' or ':', so the word is left for
        // the time test below.
        if (digits_end != 0 &&
            (digits_end == word.size() || (word[digits_end] == '<' && word.back() == '>'))) {
            start.pid = word;
            text.remove_prefix(word.size());
        }
    }
    text = trim_start(text);
    const std::string_view word = leading_word(text);
    // Needs a ':' or '.' besides digits, so a plain number is not taken for a time.
    if (!word.empty() && is_digit(word[0]) &&
        word.find_first_not_of("0123456789:.") == std::string_view::npos &&
        word.find_first_of(":.") != std::string_view::npos) {
        start.time = word;
        text = trim_start(text.substr(word.size()));
    }
    // -i: the instruction pointer, "[00007f90025a1a70] ".
    const std::size_t close = starts_with(text, "[") ? text.find(']') : std::string_view::npos;
    // Only hexadecimal digits may stand between the brackets. "[ Process PID=12 ..." fails at its
    // space and stays in the body, where is_other_event() recognizes it.
    if (close != std::string_view::npos && close > 1 &&
        text.substr(1, close - 1).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
        text = trim_start(text.substr(close + 1));
    }
    start.body = text;
    return start;
}

bool is_call(std::string_view body) {
    Scanner scanner(body);
    return !scanner.name().empty() && scanner.peek() == '(';
}

// Lines that are not calls and say nothing about the bytes: signals
// ("--- SIGCHLD ..."), exits ("+++ exited with 0 +++"), strace's own
// messages ("strace: Process 12 attached", "[ Process PID=12 runs in 32 bit
// mode. ]"), the stack frames of -k (" > /usr/lib/...") and the hex dumps
// of -e read=FD and -e write=FD (" * 3 bytes in buffer 0",
// " | 00000  61 62 ...").
bool is_other_event(std::string_view body) {
    return body.empty() || starts_with(body, "---") || starts_with(body, "+++") ||
           starts_with(body, "strace: ") || starts_with(body, "[ ") || starts_with(body, "> ") ||
           starts_with(body, "| ") || starts_with(body, "* ");
}

// A string of a call, decoded.
struct Piece {
    std::size_t size = 0;
    bool cut = false;  // strace left out its end
};

// What a call's arguments show, read past its descriptor.
struct CallShape {
    bool buffer_shown = false;  // a string or iovecs where the bytes are
    bool array_cut = false;     // strace left out some iovecs
    bool peek = false;          // MSG_PEEK: the bytes are read again later
    std::optional<uint64_t> result;
};

// Reads a call from the comma after its descriptor through its result,
// keeping the strings that hold its bytes.
class ArgumentReader {
public:
    ArgumentReader(Scanner &scanner, const CallKind &kind, std::string &bytes, std::vector<Piece> &pieces)
        : scanner_(scanner), kind_(kind), bytes_(bytes), pieces_(pieces) {}

    // False when the text is not a call's arguments and result.
    bool read(CallShape &shape) {
        scanner_.blanks();
        if (!scanner_.take(",")) {
            return false;
        }
        scanner_.blanks();
        // A buffer that is not a string, such as a bare address, leaves buffer_shown false; call()
        // later decides from the result whether that matters. Strings further on, such as a path
        // in sendto's address, are skipped and do not count as data.
        if (kind_.shape == ArgumentShape::buffer && scanner_.peek() == '"') {
            if (!keep_string()) {
                return false;
            }
            shape.buffer_shown = true;
        }
        return to_closing_parenthesis(shape) && result(shape);
    }

private:
    // Nesting is counted outside strings; the iovec array is found by its
    // place (a v-call's second argument) or its name (msg_iov).
    bool to_closing_parenthesis(CallShape &shape) {
        for (;;) {
            if (scanner_.done()) {
                return false;
            }
            const char c = scanner_.peek();
            if (c == '"') {
                // Strings in a msghdr may also be addresses or control data, so a string is kept
                // only inside the iovec array and right after "iov_base=".
                const bool iov_base = iovec_depth_ != 0 && ends_with(scanner_.before(), "iov_base=");
                if (!(iov_base ? keep_string() : skip_string())) {
                    return false;
                }
                continue;
            }
            if (c == ')' && depth_ == 0) {
                scanner_.skip(1);
                return true;
            }
            if (!mark(c, shape)) {
                scanner_.skip(1);
            }
        }
    }

    // Notes what |c| opens, closes or names; true when it was taken.
    bool mark(char c, CallShape &shape) {
        if (c == '(' || c == '[' || c == '{') {
            ++depth_;
            // The scanner still stands on '[' here, so before() ends just ahead of it and
            // opens_iovecs() can compare the field name. The depth is raised first, which is why a
            // v-call's array is found at depth 1, not 0.
            if (c == '[' && iovec_depth_ == 0 && opens_iovecs()) {
                iovec_depth_ = depth_;
                shape.buffer_shown = true;
            }
        } else if (c == ')' || c == ']' || c == '}') {
            // Compared before the depth drops: iovec_depth_ is the depth inside the array, so a
            // match means this bracket closes it. A stray closer at depth 0 leaves the depth at 0
            // instead of wrapping it.
            if (depth_ == iovec_depth_) {
                iovec_depth_ = 0;
            }
            depth_ -= depth_ != 0 ? 1 : 0;
        } else if (c == '.' && iovec_depth_ != 0 && depth_ == iovec_depth_ && scanner_.take("...")) {
            shape.array_cut = true;  // strace shows only the first -s iovecs
            return true;
        } else if (c == 'M' && scanner_.take("MSG_PEEK")) {
            shape.peek = true;
            return true;
        }
        return false;
    }

    bool opens_iovecs() const {
        switch (kind_.shape) {
            case ArgumentShape::iovecs:
                return depth_ == 1;
            case ArgumentShape::msghdr:
                return ends_with(scanner_.before(), "msg_iov=");
            case ArgumentShape::buffer:
                break;
        }
        return false;
    }

    bool result(CallShape &shape) {
        scanner_.blanks();
        if (!scanner_.take("=")) {
            return false;
        }
        scanner_.blanks();
        // Returns true with the result still empty: the call was readable but moved nothing, so
        // call() drops it without giving up the direction. False is kept for text that cannot be
        // understood.
        if (scanner_.take("?") || scanner_.take("-")) {
            return true;  // no result, or an error: nothing moved
        }
        // Reading stops after the digits; an error text or "<0.000012>" duration behind them is
        // ignored.
        shape.result = scanner_.number();
        return shape.result.has_value();
    }

    bool keep_string() {
        const std::size_t before = bytes_.size();
        Piece piece;
        if (!scanner_.string(&bytes_, piece.cut)) {
            return false;
        }
        // The size is counted after decoding: "\x61\x62" takes eight characters in the trace but
        // gives a piece of 2 bytes, which is the unit missing_bytes() compares with the result.
        piece.size = bytes_.size() - before;
        pieces_.push_back(piece);
        return true;
    }

    bool skip_string() {
        bool cut = false;
        return scanner_.string(nullptr, cut);
    }

    Scanner &scanner_;
    const CallKind &kind_;
    std::string &bytes_;
    std::vector<Piece> &pieces_;
    std::size_t depth_ = 0;
    std::size_t iovec_depth_ = 0;  // of the iovec array while inside it, else 0
};

// What is wrong with the bytes a call shows for its |result|: strace must
// show the first |result| whole. Nothing when they are.
std::optional<std::string> missing_bytes(const std::vector<Piece> &pieces, const CallShape &shape,
                                         const CallKind &kind, uint64_t result) {
    uint64_t needed = result;
    for (const Piece &piece : pieces) {
        if (piece.size >= needed) {
            return std::nullopt;
        }
        // Bytes are absent between a cut piece and the next one, so later pieces cannot fill the
        // gap, however long they are.
        if (piece.cut) {
            break;
        }
        // Cannot wrap: a piece of at least |needed| bytes has returned above.
        needed -= piece.size;
    }
    const bool cut = shape.array_cut ||
                     std::any_of(pieces.begin(), pieces.end(), [](const Piece &piece) { return piece.cut; });
    const std::string name(kind.name);
    if (cut) {
        return "strace cut this " + name + "'s buffer short of its " + std::to_string(result) +
               " bytes: trace with a larger -s (such as -s 65536)";
    }
    return "strace shows fewer bytes than this " + name + " moved (" + std::to_string(result) + ")";
}

}  // namespace

// Sorts a line by its body. Events and continuations are tested before is_call(), because neither
// looks like a call and each would otherwise be reported as unreadable text.
void StraceReader::line(std::string_view text, std::size_t number) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    LineStart start = split_line_start(text);
    // Trailing blanks must go before the tests below, which look for the unfinished marker at the
    // very end of the body.
    start.body = trim_end(start.body);
    const std::string_view body = start.body;
    if (is_other_event(body)) {
        const auto slot = pending_.find(start.pid);
        if (starts_with(body, "+++") && slot != pending_.end()) {
            // The size is taken off before the entry is erased, as the erasure destroys the text
            // it is measured by. pending_bytes_ has to equal the total size of the held texts,
            // since hold() subtracts it from the limit.
            pending_bytes_ -= slot->second.text.size();  // the process is gone, its blocked call with it
            pending_.erase(slot);
        }
        return;
    }
    if (starts_with(body, "<... ")) {
        resume(start, number);
        return;
    }
    if (!is_call(body)) {
        report(number,
               "not a line strace prints (expected a call, a '<... resumed>' continuation, a signal, an exit "
               "or a message of strace)");
        return;
    }
    if (const auto waiting = pending_.find(start.pid);
        waiting != pending_.end() && !ends_with(body, kUnfinished)) {
        // A process makes one call at a time: another one finished between a
        // call's start and its resumption is a second process under the same id.
        report(number, "this call ends while the call on line " + std::to_string(waiting->second.line) +
                           " of the same process waits to be resumed: two processes share its id (was "
                           "the id reused?), and which bytes came first is not known");
    }
    if (ends_with(body, kUnfinished)) {
        Scanner scanner(body);
        // Calls that are not in kCalls are not held; when one resumes, resume() finds no entry and
        // passes over it silently for the same reason.
        if (find_call(scanner.name()) != nullptr) {
            hold(start.pid,
                 {std::string(trim_end(body.substr(0, body.size() - kUnfinished.size()))), number});
        }
        return;
    }
    call(start, number);
}

// Joins the two halves and reads them as one call. A held "read(4<UNIX-STREAM:[10->11]>," and the
// line "<... read resumed>"abc", 3) = 3" become "read(4<UNIX-STREAM:[10->11]>, "abc", 3) = 3".
// Problems and the chunk then carry the number and time of the resuming line, where the call
// finished.
void StraceReader::resume(const LineStart &start, std::size_t number) {
    const std::string_view body = start.body;
    const std::size_t end = body.find(kResumed);
    if (end == std::string_view::npos) {
        report(number, "expected '<... NAME resumed>'");
        return;
    }
    // Five characters is the length of "<... ", which line() has checked before calling here.
    const std::string_view name = body.substr(5, end - 5);
    const auto slot = pending_.find(start.pid);
    // The '(' must follow the name directly: a held "recvfrom(..." also starts with "recv", but it
    // is not the start of a resumed recv. The compare is within range because the prefix test has
    // passed.
    if (slot == pending_.end() || !starts_with(slot->second.text, name) ||
        slot->second.text.compare(name.size(), 1, "(") != 0) {
        if (find_call(name) != nullptr) {
            report(number, "this " + std::string(name) +
                               " call resumes, but its start is not in the trace: if it was on a socket, "
                               "its bytes are missing");
        }
        if (slot != pending_.end()) {
            pending_bytes_ -= slot->second.text.size();
            pending_.erase(slot);
        }
        return;
    }
    const std::string_view rest = body.substr(end + kResumed.size());
    // Copied before the entry is erased, and kept in a member so that the views call() takes into
    // the joined text stay valid while it runs.
    resumed_ = slot->second.text;
    resumed_ += ' ';
    pending_bytes_ -= slot->second.text.size();
    pending_.erase(slot);
    if (ends_with(rest, kUnfinished)) {  // stopped again, as when the process is killed
        resumed_ += trim_end(rest.substr(0, rest.size() - kUnfinished.size()));
        hold(start.pid, {resumed_, number});
        return;
    }
    resumed_ += rest;
    call(LineStart{start.pid, start.time, resumed_}, number);
}

// Keeps one call for each process id. try_emplace() adds an empty entry or finds the old one,
// which is reported under its own line and replaced.
void StraceReader::hold(std::string_view pid, Pending call) {
    const auto [slot, fresh] = pending_.try_emplace(std::string(pid));
    if (!fresh) {
        report(slot->second.line, "this call is not resumed before its process starts another");
        pending_bytes_ -= slot->second.text.size();
    }
    // pending_bytes_ stays at or below the limit, so the subtraction cannot wrap. A replaced
    // call's size has been taken off above and does not count against its successor. On refusal
    // the entry is erased, or an empty text would wait there for a continuation.
    if (call.text.size() > kStraceMaxPending - pending_bytes_) {
        report(call.line, "more than " + std::to_string(kStraceMaxPending >> 20) +
                              " MiB of calls wait to be resumed at once; this one is not held, and its bytes "
                              "are not counted");
        pending_.erase(slot);
        return;
    }
    pending_bytes_ += call.text.size();
    slot->second = std::move(call);
}

// The beginning of the line is enough to name the call and its socket, so just that direction is
// given up. When no followed socket can be read from it, the line is reported without touching a
// connection.
void StraceReader::too_long(std::string_view start, std::size_t number) {
    const std::string text =
        "the line is longer than " + std::to_string(kStraceMaxLine >> 20) + " MiB and is not read";
    const LineStart parts = split_line_start(start);
    Scanner scanner(parts.body);
    const CallKind *kind = find_call(scanner.name());
    Connection *connection = kind != nullptr && scanner.take("(") ? socket_of(scanner, number) : nullptr;
    if (connection == nullptr) {
        report(number, text);
        return;
    }
    const bool request = kind->sends == (traced_ == TracedSide::client);
    lose(*connection, request ? Direction::request : Direction::reply, number, text);
}

// Moves |scanner| past the descriptor, so ArgumentReader can go on at the comma. The pointer
// returned leads into connections_, a std::map, whose elements stay in place when others are
// added.
StraceReader::Connection *StraceReader::socket_of(StraceScanner &scanner, std::size_t number) {
    if (!scanner.number()) {
        return nullptr;  // -1 and the like: no descriptor, so no socket
    }
    if (scanner.peek() != '<') {
        report_unnamed(number,
                       "this trace does not name file descriptors: run strace with -yy, so that sockets can "
                       "be told from files");
        return nullptr;
    }
    const std::optional<std::string_view> description = scanner.angle_brackets();
    if (!description) {
        report(number, "the file descriptor's name (<...>) is not closed");
        return nullptr;
    }
    if (starts_with(*description, "socket:[")) {
        report_unnamed(number,
                       "this trace names sockets without their kind (strace -y): run strace with -yy");
        return nullptr;
    }
    Scanner socket(*description);
    // "UNIX-STREAM:[10->11]" gives inode 10 and peer 11. Without "->" the peer is 0, which stands
    // for unknown and is not looked up below.
    if (!socket.take("UNIX-STREAM:[")) {
        return nullptr;
    }
    const std::optional<uint64_t> inode = socket.number();
    if (!inode) {
        report(number, "expected the socket's inode after UNIX-STREAM:[");
        return nullptr;
    }
    uint64_t peer = 0;
    if (socket.take("->")) {
        peer = socket.number().value_or(0);
    }
    const auto [slot, fresh] = connections_.try_emplace(*inode);
    Connection &connection = slot->second;
    if (fresh) {
        const auto other = peer != 0 ? connections_.find(peer) : connections_.end();
        // Decided once, when the inode is first seen. If 10 was seen with peer 11, a new 11 with
        // peer 10 is its other end and is skipped. Both must name each other: a socket first seen
        // without a peer does not cause the other to be skipped.
        connection.skipped = other != connections_.end() && other->second.peer == *inode;
        connection.peer = peer;
    }
    return connection.skipped ? nullptr : &connection;
}

void StraceReader::report_unnamed(std::size_t number, const std::string &text) {
    // One flag serves both messages about naming, so a trace made without -yy gives a single
    // report instead of one for each call.
    if (!unnamed_reported_) {
        unnamed_reported_ = true;
        report(number, text);
    }
}

void StraceReader::call(const LineStart &start, std::size_t number) {
    Scanner scanner(start.body);
    const CallKind *kind = find_call(scanner.name());
    if (kind == nullptr || !scanner.take("(")) {
        return;
    }
    Connection *connection = socket_of(scanner, number);
    if (connection == nullptr) {
        return;
    }
    // Sending by a client and receiving by a daemon are both requests: true == true and false ==
    // false. The two mixed cases are replies.
    const bool request = kind->sends == (traced_ == TracedSide::client);
    const Direction direction = request ? Direction::request : Direction::reply;
    // Tested before the arguments are parsed, so a direction that was lost or ended gives no
    // further chunks or reports from here.
    if (!connection->streams[request ? 0 : 1].open) {
        return;
    }
    // Emptied for each call, as the string views of the previous chunk were valid only during its
    // sink call; the member keeps its capacity for the next one.
    bytes_.clear();
    std::vector<Piece> pieces;
    CallShape shape;
    const std::string name(kind->name);
    if (!ArgumentReader(scanner, *kind, bytes_, pieces).read(shape)) {
        lose(*connection, direction, number, "cannot read this " + name + " call's arguments and result");
        return;
    }
    if (!shape.result || shape.peek) {
        return;  // an error, an unknown result, or a look ahead
    }
    const uint64_t result = *shape.result;
    if (result == 0) {
        // A receive of 0 bytes is the end of the stream when a buffer is shown for it. A send of 0
        // bytes moves nothing and says nothing about the end.
        if (!kind->sends && shape.buffer_shown) {
            end_stream(*connection, direction, number);
        }
        return;
    }
    if (!shape.buffer_shown) {
        lose(*connection, direction, number,
             "strace shows no buffer for this " + name + " of " + std::to_string(result) + " bytes");
        return;
    }
    if (const std::optional<std::string> missing = missing_bytes(pieces, shape, *kind, result)) {
        lose(*connection, direction, number, *missing);
        return;
    }
    // A receive shows what it read, no more: more than its result says is a
    // trace that was edited or garbled, and only the bytes the result names count.
    if (!kind->sends && bytes_.size() > result) {
        report(number, "strace shows " + std::to_string(bytes_.size()) + " bytes for this " + name + " of " +
                           std::to_string(result) + ": only the first " + std::to_string(result) +
                           " are read");
    }
    Chunk chunk;
    chunk.connection = number_of(*connection);
    chunk.direction = direction;
    chunk.time = start.time;
    // missing_bytes() has checked that the call's result lies within what strace showed.
    chunk.bytes = std::string_view(bytes_).substr(
        0, static_cast<std::size_t>(std::min<uint64_t>(result, bytes_.size())));
    chunk.line = number;
    sink_.chunk(chunk);
}

// Numbers are given on first need, by a chunk or a loss, which gives the order of first
// appearance. 0 means not yet numbered, so counting starts at 1.
std::size_t StraceReader::number_of(Connection &connection) {
    if (connection.number == 0) {
        connection.number = ++connection_count_;
    }
    return connection.number;
}

void StraceReader::end_stream(Connection &connection, Direction direction, std::size_t number) {
    Stream &stream = connection.streams[direction == Direction::request ? 0 : 1];
    if (stream.open) {
        // Closed before the sink is told, and tested above, so the sink hears of the end of a
        // direction at most once, even when finish() comes by later.
        stream.open = false;
        if (connection.number != 0) {  // a connection that showed nothing has nothing to end
            sink_.end(connection.number, direction, number);
        }
    }
}

void StraceReader::lose(Connection &connection, Direction direction, std::size_t number,
                        const std::string &text) {
    // number_of() has to run before end_stream(): it numbers a connection whose first sign is this
    // loss, and without a number end_stream() would not tell the sink.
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
    // pending_ is ordered by process id as text, where "10" comes before "9"; sorting puts the
    // reports in line order.
    std::sort(lines.begin(), lines.end());
    for (const std::size_t at : lines) {
        report(at, "this call is not finished in the trace: its bytes are not counted");
    }
    pending_.clear();
    pending_bytes_ = 0;
    std::vector<Connection *> open;
    for (auto &[inode, connection] : connections_) {
        // Number 0 means the sink has not heard of the connection. That covers skipped ends, since
        // socket_of() does not hand them out and they get no number.
        if (connection.number != 0) {
            open.push_back(&connection);
        }
    }
    // The map is ordered by inode, which says nothing about when a socket appeared; sorting by
    // number ends the connections in the order they were first seen. Numbers are unique, so the
    // order is definite.
    std::sort(open.begin(), open.end(),
              [](const Connection *a, const Connection *b) { return a->number < b->number; });
    for (Connection *connection : open) {
        // Directions that have already ended are passed over by end_stream(), so only those still
        // open are closed at the last line.
        end_stream(*connection, Direction::request, last);
        end_stream(*connection, Direction::reply, last);
    }
}

void StraceSource::problem(std::size_t line, std::string_view text) {
    // The message adds the line prefix to the same words that |place| carries bare, so a receiver
    // of both can use either form.
    const TextError place{line, 1, std::string(text)};
    problems_("strace output: line " + std::to_string(line) + ": " + place.problem, place);
}

}  // namespace dnssd_ipc_tool
