// SPDX-License-Identifier: MIT
// The options that several commands declare alike: the shape of text
// output, and the layouts that messages are read by.
#ifndef DNSSD_IPC_TOOL_SHARED_OPTIONS_H
#define DNSSD_IPC_TOOL_SHARED_OPTIONS_H

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "chunk.h"
#include "framer.h"
#include "layouts.h"
#include "render.h"
#include "source.h"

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

// Which layouts decode, split and relay read messages by, and the direction
// of an input that has none.
struct LayoutOptions {
    std::string file;
    bool none = false;
    std::string direction = "request";
    const CLI::Option *file_option = nullptr;  // set by add_layout_options

    bool file_given() const { return file_option != nullptr && file_option->count() != 0; }
};

// Declares --layouts and --no-layouts; returns --layouts.
CLI::Option *add_layout_options(CLI::App *command, LayoutOptions &options);

// Declares --direction.
CLI::Option *add_direction_option(CLI::App *command, LayoutOptions &options);

// The layouts named or found by default; throws LayoutsError, or UsageError for an empty name.
Layouts command_layouts(const LayoutOptions &options);

// Declares --pcap FILE.
CLI::Option *add_pcap_option(CLI::App *command, std::string &path);

// The direction --direction names.
Direction chosen_direction(const LayoutOptions &options);

// The capture formats of --from, each a Source.
std::vector<std::string> capture_formats();

// The Source that reads |format| (one of capture_formats()) into |framer|,
// whose sink is |sink| (a pcap file's recorded problems go to it directly);
// |traced| is --traced, for strace.
std::unique_ptr<Source> make_capture_source(const std::string &format, const std::string &traced,
                                            Framer &framer, FramerSink &sink, const InputProblems &problems);

}  // namespace dnssd_ipc_tool

#endif
