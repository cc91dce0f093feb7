// SPDX-License-Identifier: MIT
// The options that shape text output, declared alike by every command that
// prints fields.
#ifndef DNSSD_IPC_TOOL_TEXT_OPTIONS_H
#define DNSSD_IPC_TOOL_TEXT_OPTIONS_H

#include <CLI/CLI.hpp>
#include <string>

#include "render.h"

namespace dnssd_ipc_tool {

// -w and --max-bytes as given; numbers are parsed as the fields' are.
struct TextArguments {
    std::string width = "32";
    std::string max_bytes = "0";
};

// Declares -w/--width and --max-bytes on |command|.
void add_text_options(CLI::App *command, TextArguments &arguments);

// Sets |text|'s width and byte limit from |arguments|; throws UsageError on a bad number.
void apply_text_options(const TextArguments &arguments, TextOptions &text);

}  // namespace dnssd_ipc_tool

#endif
