// SPDX-License-Identifier: MIT
// Acting a recorded conversation out again: replay sends each connection's
// recorded requests to a daemon and holds its replies against the recorded
// ones; serve stands in for the daemon, answering each request with the
// recorded replies of the request it matches.
#ifndef DNSSD_IPC_TOOL_REPLAY_H
#define DNSSD_IPC_TOOL_REPLAY_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comparison.h"
#include "framer.h"
#include "recording.h"

namespace dnssd_ipc_tool {

struct ReplayOptions {
    std::string connect;  // the daemon's socket
    bool wait = true;     // send a request once the replies recorded before it have arrived
    bool timing = false;  // keep the recorded gaps between sends, scaled by 1 / speed
    double speed = 1;
    bool sequential = false;                  // one connection after another, not all at once
    std::chrono::milliseconds timeout{5000};  // the longest wait for a reply
    std::chrono::milliseconds linger{200};    // the wait for a reply beyond the recorded ones
    FramerOptions framing;
};

struct ReplayReport {
    std::vector<Difference> differences;  // by connection, then in the order found
    std::size_t requests = 0;             // sent
    std::size_t replies = 0;              // received
};

// Replays every connection of |recording| against the daemon and compares
// what comes back by |rules|.
ReplayReport run_replay(const Recording &recording, const ReplayOptions &options, const CompareRules &rules);

struct ServeOptions {
    std::string listen;
    unsigned mode = 0600;
    bool strict = false;  // close a connection whose request matches no recorded one
    bool timing = false;  // keep the recorded delay of each reply after its request
    double speed = 1;
    FramerOptions framing;
};

// What serve does, as it does it; calls come from one thread at a time.
struct ServeEvents {
    std::function<void(std::size_t connection)> open;
    std::function<void(std::size_t connection, Direction direction, std::string_view bytes)> bytes;
    std::function<void(std::size_t connection)> close;
    std::function<void(std::size_t connection, const std::string &text)> problem;
};

// Serves clients at |options.listen| from |recording| until |stop| is set
// (by a signal handler), then closes every connection and removes the
// socket. Throws std::runtime_error when it cannot listen.
void run_serve(const Recording &recording, const ServeOptions &options, const CompareRules &rules,
               const ServeEvents &events, const std::atomic<bool> &stop);

}  // namespace dnssd_ipc_tool

#endif
