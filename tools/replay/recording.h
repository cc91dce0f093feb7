// SPDX-License-Identifier: MIT
// A conversation as a capture recorded it: each connection's messages in
// their order, with their times, for replay and serve to act out again.
#ifndef DNSSD_IPC_TOOL_RECORDING_H
#define DNSSD_IPC_TOOL_RECORDING_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunk.h"
#include "framer.h"

namespace dnssd_ipc_tool {

struct RecordedMessage {
    std::size_t index = 0;  // from 1, over the whole capture
    Direction direction = Direction::request;
    std::string time;               // as the capture wrote it; empty when it has none
    std::optional<double> seconds;  // that time in seconds, when it can be read as one
    message_header header = {};     // in host order
    std::string bytes;              // the whole message, header first
};

// The messages of one connection in the order the capture saw them.
struct RecordedConnection {
    std::size_t number = 0;
    std::vector<RecordedMessage> messages;
};

struct Recording {
    std::map<std::size_t, RecordedConnection> connections;
    // What the capture holds that is not a whole message (a cut message, a
    // malformed line): a recording with any is not acted out.
    std::vector<std::string> problems;
    bool timed() const;  // every message has a time in seconds
};

// Collects what a framer frames into a recording.
class RecordingSink : public FramerSink {
public:
    explicit RecordingSink(Recording &recording) : recording_(recording) {}
    void message(const FramedMessage &message) override;
    void problem(const StreamProblem &problem) override;

private:
    Recording &recording_;
};

// A capture's time as seconds: "2024-05-01T12:00:00.000001Z" (the relay),
// "2024/05/01 12:00:00.000001" (socat), "12:00:00[.000001]" (strace -t,
// -tt), "1714564800.000001" (strace -ttt, -r); nothing for another form.
std::optional<double> capture_seconds(std::string_view time);

// The conversation that `relay --save DIR` wrote: DIR/N.request and
// DIR/N.reply for each connection N. Throws std::runtime_error when DIR is
// not such a directory or a file cannot be read.
Recording load_save_directory(const std::string &directory, FramerOptions options);

}  // namespace dnssd_ipc_tool

#endif
