// SPDX-License-Identifier: MIT
// dnssd-ipc relay: the relay's command line, and the observer that frames
// and prints what it forwards, and saves it.
#ifndef DNSSD_IPC_TOOL_RELAY_COMMAND_H
#define DNSSD_IPC_TOOL_RELAY_COMMAND_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "shared_options.h"

namespace dnssd_ipc_tool {

extern const char kRelayUsage[];

// Numbers are parsed as the fields' are: no sign, no blanks, no wrap-around.
struct RelayCommandOptions {
    std::string listen;
    std::string connect;
    bool json = false;
    bool quiet = false;
    std::vector<std::string> fields;
    std::string save;
    std::string max_body;
    std::string mode = "0600";
    std::string pcap;
    TextArguments text;
    LayoutOptions layouts;
};

// Declares the relay subcommand on |app|, filling |options|.
CLI::App *add_relay_command(CLI::App &app, RelayCommandOptions &options);

// Runs it, reading each body by its layout unless --fields says otherwise;
// |report| prints a line on standard error. Throws UsageError for a
// malformed option, LayoutsError for a layouts file that cannot be used.
int run_relay_command(const RelayCommandOptions &options,
                      const std::function<void(const std::string &)> &report);

}  // namespace dnssd_ipc_tool

#endif
