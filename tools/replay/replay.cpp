// SPDX-License-Identifier: MIT
// Each connection runs on a thread of its own with blocking sockets: a
// connection's script is a sequence (send, wait for replies, send), which a
// thread keeps in plain order, and a replay runs tens of connections, not
// thousands.
#include "replay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "notation.h"
#include "unix_socket.h"

namespace dnssd_ipc_tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kContextAt = 16;
constexpr std::size_t kContextSize = 8;
constexpr std::size_t kReceiveSize = std::size_t{1} << 16;

std::string_view context_of(std::string_view message) {
    return message.size() >= kContextAt + kContextSize ? message.substr(kContextAt, kContextSize)
                                                       : std::string_view();
}

std::string op_text(std::string_view message) {
    if (message.size() < 16) {
        return byte_count(message.size());
    }
    uint32_t op = 0;
    for (std::size_t i = 12; i < 16; ++i) {
        op = op << 8U | static_cast<unsigned char>(message[i]);
    }
    return "op " + std::to_string(op) + ", " + byte_count(message.size());
}

// Frames the messages of one stream as its bytes arrive.
class Collector : public FramerSink {
public:
    void message(const FramedMessage &message) override { messages.emplace_back(message.bytes); }
    void problem(const StreamProblem &problem) override { problems.push_back(problem.text); }

    std::vector<std::string> messages;
    std::vector<std::string> problems;
};

// Reads a connection's replies into a framer, waiting boundedly.
class ReplyStream {
public:
    ReplyStream(int fd, FramerOptions framing, std::size_t connection)
        : fd_(fd), connection_(connection), framer_(framing, collector_), buffer_(kReceiveSize) {}

    // Reads until |count| replies are whole, the stream ends, or no byte
    // comes for |quiet|.
    void until(std::size_t count, std::chrono::milliseconds quiet) {
        while (!ended_ && collector_.messages.size() < count) {
            const long got = receive_within(fd_, buffer_.data(), buffer_.size(), quiet);
            if (got > 0) {
                Chunk chunk;
                chunk.connection = connection_;
                chunk.direction = Direction::reply;
                chunk.bytes = std::string_view(buffer_.data(), static_cast<std::size_t>(got));
                framer_.feed(chunk);
            } else if (got == 0) {
                ended_ = true;
            } else if (errno == ETIMEDOUT) {
                return;
            } else {
                ended_ = true;
                failure_ = std::strerror(errno);
            }
        }
    }

    void finish() { framer_.end(connection_, Direction::reply, 0); }
    const Collector &collected() const { return collector_; }
    bool ended() const { return ended_; }
    const std::string &failure() const { return failure_; }

private:
    int fd_;
    std::size_t connection_;
    Collector collector_;
    Framer framer_;
    std::vector<char> buffer_;
    bool ended_ = false;
    std::string failure_;
};

// One recorded connection as replay acts it.
struct Script {
    const RecordedConnection *connection = nullptr;
    std::vector<const RecordedMessage *> requests;
    std::vector<std::size_t> replies_before;  // recorded replies before each request
    std::vector<const RecordedMessage *> replies;
    std::optional<double> start;  // the time of its first message, in seconds
};

Script script_of(const RecordedConnection &connection) {
    Script script;
    script.connection = &connection;
    for (const RecordedMessage &message : connection.messages) {
        if (!script.start && message.seconds) {
            script.start = message.seconds;
        }
        if (message.direction == Direction::request) {
            script.requests.push_back(&message);
            script.replies_before.push_back(script.replies.size());
        } else {
            script.replies.push_back(&message);
        }
    }
    return script;
}

// The recorded request whose context |context| is, latest before position |before|; null when none.
const RecordedMessage *request_with(const RecordedConnection &connection, std::string_view context,
                                    std::size_t before_index) {
    const RecordedMessage *found = nullptr;
    for (const RecordedMessage &message : connection.messages) {
        if (message.index >= before_index) {
            break;
        }
        if (message.direction == Direction::request && context_of(message.bytes) == context) {
            found = &message;
        }
    }
    return found;
}

std::string context_text(const RecordedConnection &connection, std::string_view context, std::size_t before) {
    const RecordedMessage *request = request_with(connection, context, before);
    std::string text = to_hex(context.data(), context.size());
    return request != nullptr ? "the context of message " + std::to_string(request->index) + " (" + text + ")"
                              : text + " (no request has it)";
}

void compare(const Script &script, const ReplyStream &stream, const CompareRules &rules,
             ReplayReport &report) {
    const std::size_t number = script.connection->number;
    const std::vector<std::string> &actual = stream.collected().messages;
    const std::size_t both = std::min(actual.size(), script.replies.size());
    for (std::size_t i = 0; i < both; ++i) {
        const RecordedMessage &expected = *script.replies[i];
        std::vector<Difference> found =
            compare_messages(expected.bytes, actual[i], Direction::reply, number, expected.index, rules);
        report.differences.insert(report.differences.end(), found.begin(), found.end());
        // The context names the request a reply answers: replay sends the
        // recorded requests, so each reply must name the one it did.
        if (context_of(expected.bytes) != context_of(actual[i]) &&
            rules.ignore.count("client_context") == 0) {
            report.differences.push_back(
                {number, expected.index, "client_context",
                 context_text(*script.connection, context_of(expected.bytes), expected.index),
                 context_text(*script.connection, context_of(actual[i]),
                              std::numeric_limits<std::size_t>::max())});
        }
    }
    for (std::size_t i = both; i < script.replies.size(); ++i) {
        const RecordedMessage &expected = *script.replies[i];
        report.differences.push_back(
            {number, expected.index, "reply", "a reply (" + op_text(expected.bytes) + ")",
             stream.ended() ? "none: the daemon closed the connection" +
                                  (stream.failure().empty() ? "" : " (" + stream.failure() + ")")
                            : "none within --timeout"});
    }
    for (std::size_t i = both; i < actual.size(); ++i) {
        report.differences.push_back(
            {number, 0, "reply", "no more replies", "a reply (" + op_text(actual[i]) + ")"});
    }
    for (const std::string &problem : stream.collected().problems) {
        report.differences.push_back({number, 0, "bytes", "whole messages", problem});
    }
}

void replay_connection(const Script &script, std::optional<double> capture_start, Clock::time_point begun,
                       const ReplayOptions &options, const CompareRules &rules, ReplayReport &report) {
    const std::size_t number = script.connection->number;
    if (options.timing && capture_start && script.start) {
        std::this_thread::sleep_until(
            begun + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>((*script.start - *capture_start) / options.speed)));
    }
    const int fd = connect_unix(options.connect);
    if (fd < 0) {
        report.differences.push_back(
            {number, 0, "connection", "a connection to " + options.connect, std::strerror(errno)});
        return;
    }
    ReplyStream stream(fd, options.framing, number);
    std::optional<double> previous;
    Clock::time_point previous_sent = Clock::now();
    for (std::size_t k = 0; k < script.requests.size(); ++k) {
        const RecordedMessage &request = *script.requests[k];
        if (options.wait) {
            stream.until(script.replies_before[k], options.timeout);
        }
        if (options.timing && previous && request.seconds) {
            const double gap = std::max(0.0, (*request.seconds - *previous) / options.speed);
            std::this_thread::sleep_until(previous_sent + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double>(gap)));
        }
        previous = request.seconds;
        previous_sent = Clock::now();
        if (!send_all(fd, request.bytes)) {
            report.differences.push_back({number, request.index, "connection", "the request sent",
                                          "the daemon closed the connection before it"});
            break;
        }
        ++report.requests;
    }
    stream.until(script.replies.size(), options.timeout);
    // Replies beyond the recorded ones are differences too: they are given a moment to come.
    if (!stream.ended()) {
        stream.until(std::numeric_limits<std::size_t>::max(), options.linger);
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
    stream.finish();
    report.replies += stream.collected().messages.size();
    compare(script, stream, rules, report);
}

}  // namespace

ReplayReport run_replay(const Recording &recording, const ReplayOptions &options, const CompareRules &rules) {
    std::vector<Script> scripts;
    std::optional<double> capture_start;
    for (const auto &[number, connection] : recording.connections) {
        scripts.push_back(script_of(connection));
        if (scripts.back().start && (!capture_start || *scripts.back().start < *capture_start)) {
            capture_start = scripts.back().start;
        }
    }
    std::vector<ReplayReport> reports(scripts.size());
    const Clock::time_point begun = Clock::now();
    if (options.sequential) {
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            replay_connection(scripts[i], std::nullopt, begun, options, rules, reports[i]);
        }
    } else {
        std::vector<std::thread> threads;
        threads.reserve(scripts.size());
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            threads.emplace_back(replay_connection, std::cref(scripts[i]), capture_start, begun,
                                 std::cref(options), std::cref(rules), std::ref(reports[i]));
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
    ReplayReport report;
    for (const ReplayReport &part : reports) {
        report.differences.insert(report.differences.end(), part.differences.begin(), part.differences.end());
        report.requests += part.requests;
        report.replies += part.replies;
    }
    return report;
}

}  // namespace dnssd_ipc_tool
