// SPDX-License-Identifier: MIT
// A live relay between the clients of a Unix stream socket and the daemon's
// socket. Bytes pass unchanged, in order, as they arrive, with the
// descriptors (SCM_RIGHTS) that came with them; whatever watches them does
// so through a RelayObserver, after they were forwarded, and can never hold
// the forwarding up except by returning from its calls.
//
// One thread and one event loop (Asio) serve every connection. Each
// direction of a connection holds at most RelayOptions::buffer_limit bytes:
// while the receiving side does not drain, the sending side is not read.
#ifndef DNSSD_IPC_TOOL_RELAY_H
#define DNSSD_IPC_TOOL_RELAY_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "chunk.h"

namespace dnssd_ipc_tool {

// What the relay tells. |time| is UTC, ISO 8601 with microseconds. Each call
// returns false when the relay must stop (its output failed): the relay then
// closes every connection and returns RelayEnd::observer_failed.
class RelayObserver {
public:
    virtual ~RelayObserver() = default;
    // A client was accepted; connections count from 1.
    virtual bool on_open(std::size_t connection, std::string_view time) = 0;
    // |bytes| were just forwarded in |direction|.
    virtual bool on_bytes(std::size_t connection, Direction direction, std::string_view time,
                          std::string_view bytes) = 0;
    // That direction has ended (its sender's end of stream was passed on, or
    // the connection closed); nothing more comes in it.
    virtual bool on_end(std::size_t connection, Direction direction) = 0;
    // The connection is closed, after both on_end calls; the bytes forwarded each way.
    virtual bool on_close(std::size_t connection, std::string_view time, uint64_t request_bytes,
                          uint64_t reply_bytes) = 0;
    // Something went wrong on a connection (the daemon cannot be reached, a
    // side failed, descriptors were lost); |connection| is 0 for the listener.
    virtual bool on_problem(std::size_t connection, Direction direction, const std::string &text) = 0;
};

struct RelayOptions {
    std::string listen;                                 // the socket to create for clients
    std::string connect;                                // the daemon's socket
    unsigned mode = 0600;                               // of the listening socket
    std::size_t buffer_limit = std::size_t{256} << 10;  // bytes held per direction
};

// The relay cannot start: the listening path is taken, or cannot be made.
class RelayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class RelayEnd {
    signalled,        // SIGINT or SIGTERM
    observer_failed,  // an observer call returned false
};

// Creates the listening socket (replacing a stale one, refusing a path that
// is not a socket or has a live listener: RelayError), relays until a signal
// or the observer stops it, then closes every connection and removes the
// socket file.
RelayEnd run_relay(const RelayOptions &options, RelayObserver &observer);

// Now, as UTC in ISO 8601 with microseconds: "2024-05-01T12:00:00.000000Z".
std::string utc_time_now();

}  // namespace dnssd_ipc_tool

#endif
