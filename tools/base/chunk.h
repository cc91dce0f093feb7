// SPDX-License-Identifier: MIT
// What every source of bytes (a file, a socat or strace capture, a relay's
// sockets) hands on: pieces of the streams of the connections it sees.
#ifndef DNSSD_IPC_TOOL_CHUNK_H
#define DNSSD_IPC_TOOL_CHUNK_H

#include <cstddef>
#include <string_view>

namespace dnssd_ipc_tool {

// request: from a client to the daemon; reply: back.
enum class Direction : unsigned char { request, reply };

constexpr std::string_view direction_name(Direction direction) {
    return direction == Direction::request ? "request" : "reply";
}

// A piece of one direction of one connection, as a source saw it arrive.
// The views belong to the source and are valid during the call it is
// passed to.
struct Chunk {
    std::size_t connection = 1;  // from 1, in order of first appearance
    Direction direction = Direction::request;
    std::string_view time;   // as the source spelled it; empty when unknown
    std::string_view bytes;  // may be empty
    std::size_t line = 0;    // input line that introduced it, from 1; 0 when none
};

}  // namespace dnssd_ipc_tool

#endif
