// SPDX-License-Identifier: MIT
// The conversation over the messages: each reply paired with the request it
// answers, by its connection and the header's client_context (the client's
// own key, which the daemon echoes back), the time between them, what
// selects the messages shown, and statistics per op, request op and
// connection. It sees every message, whatever is shown, and is fed by the
// framer's messages and the reader's readings, so that every command that
// frames a conversation pairs it by the same rules.
#ifndef DNSSD_IPC_TOOL_CONVERSATION_H
#define DNSSD_IPC_TOOL_CONVERSATION_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunk.h"
#include "framer.h"
#include "reading.h"

namespace dnssd_ipc_tool {

// --- Times -----------------------------------------------------------------

// A capture's time as one form: "shown" is RFC 3339 in UTC with the
// fraction as written where the time has a date (the relay's, socat's read
// in the local time zone, strace -ttt's seconds since the epoch), else the
// time as written (strace -t and -tt: a time of day); "nanoseconds" is on
// the capture's clock, when the time could be read.
struct CaptureTime {
    std::string shown;
    std::optional<int64_t> nanoseconds;  // since the epoch when dated, else since midnight
    bool dated = false;
};

// The last whole second of dated times read, and what it was read as.
struct SecondMemo {
    bool valid = false;
    std::string key;  // as the capture spelled it
    int64_t seconds = 0;
    std::string shown;  // RFC 3339, without a fraction
};

// Reads |time| as a source spelled it (empty: unknown); |memo|, when given,
// saves converting a second the last call converted.
CaptureTime read_capture_time(std::string_view time, SecondMemo *memo = nullptr);

// A time as shown, with the seconds since the first time of its capture.
struct Stamp {
    std::string time;               // empty when unknown
    std::optional<int64_t> at;      // nanoseconds on one running clock
    std::optional<double> elapsed;  // seconds since the first stamp of the capture
};

// The times of one capture in order. A time of day that runs backwards by
// more than twelve hours has passed midnight.
class CaptureClock {
public:
    Stamp stamp(std::string_view time);
    bool any_times() const { return first_.has_value(); }

private:
    SecondMemo memo_;
    std::optional<int64_t> first_;
    int64_t last_ = 0;
    int64_t days_ = 0;  // midnights passed, for undated times
};

// --- Pairing ---------------------------------------------------------------

using Context = std::array<uint8_t, 8>;

// 16 hex digits, as the header shows it.
std::string context_hex(const Context &context);

// A request that no reply answered by the end of its connection or stream,
// or before a later request took its context.
struct Unanswered {
    std::size_t index = 0;
    std::size_t connection = 0;
    uint32_t op = 0;
    Context context{};
    Stamp stamp;
};

// What the conversation says of one message.
struct MessageNote {
    Stamp stamp;
    std::optional<std::size_t> reply_to;  // a reply: the index of its request
    std::size_t reply_number = 0;         // a reply: which of its request's replies, from 1
    std::optional<double> latency;        // a reply: seconds since its request, when both have times
    std::vector<std::string> problems;    // "no request with context ...", "reply op ... does not answer ..."
    // A request: the one before it of its connection and context, when no reply answered it.
    std::vector<Unanswered> unanswered;
};

// --- Statistics ------------------------------------------------------------

struct OpDirectionStats {
    std::size_t messages = 0;
    uint64_t bytes = 0;
    std::size_t problems = 0;
};

struct RequestOpStats {
    std::size_t answered = 0;
    std::size_t unanswered = 0;     // so far: still waiting, or ended without a reply
    std::vector<double> latencies;  // seconds, each answered request's first reply
};

struct ConnectionStats {
    std::size_t messages = 0;
    Stamp first;
    Stamp last;
};

// The latency at percentile |p| (0 < p <= 100) of |sorted|, by nearest rank:
// the value at rank ceil(p/100 * n). None for no latencies.
std::optional<double> nearest_rank(const std::vector<double> &sorted, double p);

struct Statistics {
    std::map<std::pair<uint32_t, Direction>, OpDirectionStats> by_op;
    std::map<uint32_t, RequestOpStats> by_request_op;  // latencies sorted
    std::map<std::size_t, ConnectionStats> by_connection;
    bool times = false;  // the capture had times
};

// --- Selection -------------------------------------------------------------

// What is shown: every condition given must hold. Pairing and statistics
// see every message all the same.
struct Selection {
    std::vector<uint32_t> ops;
    std::vector<std::size_t> connections;
    std::optional<Context> context;
    bool problems = false;  // only messages with a problem, and their pair

    bool any() const { return !ops.empty() || !connections.empty() || context || problems; }
};

// "5", "5,6,7"; throws std::invalid_argument naming the bad item.
std::vector<uint64_t> parse_number_list(std::string_view text, uint64_t largest);
// 16 hex digits; throws std::invalid_argument.
Context parse_context(std::string_view text);

// --- The conversation ------------------------------------------------------

class Conversation {
public:
    // |paired|: the input has connections and directions, so replies are
    // paired; otherwise only times and statistics are kept.
    explicit Conversation(bool paired, Selection selection = {});

    // Takes each message in order, as it was read.
    MessageNote observe(const FramedMessage &message, const MessageReading &reading);

    // Whether |message| (just observed, with |note|) is to be shown, by the
    // selection; and, with --problems, the request to show before it (the
    // pair of a reply with a problem, or the request of a reply to a request
    // with one), held since it came.
    struct Shown {
        bool show = true;
        const FramedMessage *request_first = nullptr;  // valid until the next call
        const Stamp *request_stamp = nullptr;          // its stamp, alike
    };
    Shown shown(const FramedMessage &message, const MessageReading &reading, const MessageNote &note);

    // A time of an event that is not a message (a connection opened or
    // closed, a problem) on the capture's clock.
    Stamp stamp(std::string_view time) { return clock_.stamp(time); }

    // The requests of |connection| left unanswered when it closes; they are forgotten.
    std::vector<Unanswered> close(std::size_t connection);
    // The requests left unanswered at the end of the stream, in order.
    std::vector<Unanswered> finish();

    // Whether |unanswered| is to be shown by the selection.
    bool selects(const Unanswered &unanswered) const;

    Statistics statistics() const;
    bool paired() const { return paired_; }
    bool any_times() const { return clock_.any_times(); }
    bool any_messages() const { return !stats_.by_connection.empty(); }

private:
    struct Pending {
        std::size_t index = 0;
        uint32_t op = 0;
        std::optional<int64_t> at;
        Stamp stamp;
        std::size_t replies = 0;
        bool problem = false;
        bool shown = false;
        // With --problems: the request itself, to be shown with its pair.
        std::string bytes;
        std::string time;
        FramedMessage held;
    };
    using Key = std::pair<std::size_t, Context>;

    void take_request(const FramedMessage &message, const MessageReading &reading, const Key &key,
                      MessageNote &note);
    void take_reply(const FramedMessage &message, const MessageReading &reading, const Key &key,
                    MessageNote &note);
    bool selected_plainly(std::size_t connection, uint32_t op, const Context &context) const;
    void count_unanswered(const Pending &pending, std::vector<Unanswered> &out, std::size_t connection,
                          const Context &context);

    bool paired_;
    Selection selection_;
    CaptureClock clock_;
    std::map<Key, Pending> pending_;                   // the latest request of each connection and context
    std::map<uint32_t, std::size_t> unanswered_seen_;  // per request op: counted at close, end or reuse
    Statistics stats_;
};

}  // namespace dnssd_ipc_tool

#endif
