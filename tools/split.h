// SPDX-License-Identifier: MIT
// Splitting byte streams into whole messages: a 28-byte header in network
// order, then the datalen bytes of its body.
#ifndef DNSSD_IPC_TOOL_SPLIT_H
#define DNSSD_IPC_TOOL_SPLIT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dnssd_ipc.h"

namespace dnssd_ipc_tool {

// A piece of a stream as a capture saw it arrive.
struct Chunk {
    std::size_t end = 0;       // offset in its stream one past its last byte
    std::size_t sequence = 0;  // its place among all the capture's chunks, from 0
    std::size_t line = 0;      // the line of the capture that introduced it, from 1
    std::string timestamp;     // as the capture spelled it
};

// One direction of a conversation. A stream read from a plain file has no
// direction and no chunks.
struct Stream {
    char direction = 0;  // '>' or '<' in a socat capture, 0 when unknown
    std::string bytes;
    std::vector<Chunk> chunks;  // in order, together covering |bytes|
};

struct Message {
    const Stream *stream = nullptr;
    std::size_t offset = 0;       // of its header in its stream
    message_header header = {};   // in host order
    std::string_view bytes;       // the whole message, inside the stream's bytes
    const Chunk *last = nullptr;  // the chunk that brought its last byte; null without chunks
};

// Why the rest of a stream could not be split; the messages before it stand.
struct StreamProblem {
    const Stream *stream = nullptr;
    std::size_t offset = 0;                // of the message that could not be read
    std::optional<message_header> header;  // in host order, when it was whole
    std::string message;
};

struct Conversation {
    std::vector<Message> messages;  // in the order their last bytes arrived
    std::vector<StreamProblem> problems;
};

// The default largest datalen accepted before a stream is taken as garbled.
constexpr uint64_t kDefaultMaxBody = uint64_t{1} << 20;

// Splits every stream into messages and orders them all by the chunk that
// brought each one's last byte (messages of one chunk, and of a stream
// without chunks, in stream order). A stream stops at an incomplete last
// message or at a datalen over |max_body|, with a problem naming it. The
// result points into |streams|, which must outlive it.
Conversation split_streams(const std::vector<Stream> &streams, uint64_t max_body);

}  // namespace dnssd_ipc_tool

#endif
