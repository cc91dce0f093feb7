// SPDX-License-Identifier: MIT
// How a command of the tool ends: its exit statuses, and the error that
// ends it with a usage message.
#ifndef DNSSD_IPC_TOOL_EXIT_STATUS_H
#define DNSSD_IPC_TOOL_EXIT_STATUS_H

#include <stdexcept>

namespace dnssd_ipc_tool {

// Something was reported: a field that could not be read, input that could not be.
constexpr int kExitFailure = 1;
// A malformed command line or layouts file.
constexpr int kExitUsage = 2;
// 128 + SIGINT, as a shell reports it.
constexpr int kExitInterrupted = 130;

// A command line the tool cannot run: reported with the usage, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace dnssd_ipc_tool

#endif
