// SPDX-License-Identifier: MIT
// dnssd-ipc replay and dnssd-ipc serve: a recorded conversation acted out
// against a daemon, or in a daemon's place.
#ifndef DNSSD_IPC_TOOL_REPLAY_COMMAND_H
#define DNSSD_IPC_TOOL_REPLAY_COMMAND_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "shared_options.h"

namespace dnssd_ipc_tool {

extern const char kReplayUsage[];
extern const char kServeUsage[];

// What both read: the captures, how, and which fields may differ.
struct RecordingOptions {
    std::vector<std::string> captures;
    std::string from;    // a capture format; none: each CAPTURE is a --save directory
    std::string traced;  // with --from strace
    std::string ignore;  // NAME,...
    std::string max_body;
    bool timing = false;
    std::string speed = "1";
    bool json = false;
    LayoutOptions layouts;
};

struct ReplayCommandOptions {
    RecordingOptions recording;
    std::string connect;
    bool no_wait = false;
    bool sequential = false;
    std::string timeout = "5";
};

struct ServeCommandOptions {
    RecordingOptions recording;
    std::string listen;
    std::string mode = "0600";
    bool strict = false;
    bool quiet = false;
    TextArguments text;
};

CLI::App *add_replay_command(CLI::App &app, ReplayCommandOptions &options);
CLI::App *add_serve_command(CLI::App &app, ServeCommandOptions &options);

// Each runs its command; |report| prints a line on standard error. Throw
// UsageError for a malformed option.
int run_replay_command(const ReplayCommandOptions &options,
                       const std::function<void(const std::string &)> &report);
int run_serve_command(const ServeCommandOptions &options,
                      const std::function<void(const std::string &)> &report);

}  // namespace dnssd_ipc_tool

#endif
