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
#include "conversation.h"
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
    CLI::Option *direction_option = nullptr;   // set by add_direction_option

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

// The direction of the messages in |input|: --direction when given, else
// that of a relay's saved stream by its name (N.reply, N.request), else request.
Direction input_direction(const LayoutOptions &options, const std::string &input);

// --color=WHEN: auto (the default), always or never.
void add_color_option(CLI::App *command, std::string &when);

// Whether text to a stream is coloured: always; never; or, for auto, when
// the stream is a terminal, NO_COLOR is unset or empty and TERM is not "dumb".
bool color_wanted(const std::string &when, bool terminal);

// Whether the problems on standard error are coloured (set by the command run).
extern bool color_problems;

// --stats and what selects the messages shown: --op, --connection,
// --context, --problems; as given.
struct ConversationArguments {
    bool statistics = false;
    std::string ops;
    std::string connections;
    std::string context;
    bool problems = false;
};

// Declares them on |command|.
void add_conversation_options(CLI::App *command, ConversationArguments &arguments);

// The selection they give; throws UsageError.
Selection conversation_selection(const ConversationArguments &arguments);
// The capture formats of --from, each a Source.
std::vector<std::string> capture_formats();

// The Source that reads |format| (one of capture_formats()) into |framer|,
// whose sink is |sink| (a pcap file's recorded problems go to it directly);
// |traced| is --traced, for strace.
std::unique_ptr<Source> make_capture_source(const std::string &format, const std::string &traced,
                                            Framer &framer, FramerSink &sink, const InputProblems &problems);

}  // namespace dnssd_ipc_tool

#endif
