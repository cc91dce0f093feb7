// SPDX-License-Identifier: MIT
#include "text_options.h"

#include <cstdint>
#include <limits>

#include "kinds.h"

namespace dnssd_ipc_tool {

// Binds both options to the strings in |arguments| by reference, so that object must outlive the
// command's parsing. Help shows as defaults whatever the strings hold at this call.
void add_text_options(CLI::App *command, TextArguments &arguments) {
    command->add_option("-w,--width", arguments.width, "Bytes a line of a long block or string (0: one line)")
        ->type_name("N")
        ->capture_default_str();
    command
        ->add_option("--max-bytes", arguments.max_bytes,
                     "Show the first N bytes of each block or string, and how many more (0: all)")
        ->type_name("N")
        ->capture_default_str();
}

// Call after the command line is parsed. Width is stored first, so a bad --max-bytes throws with
// |text| already partly changed.
void apply_text_options(const TextArguments &arguments, TextOptions &text) {
    constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();
    // The 32-bit limit keeps the cast lossless even where size_t has 32 bits.
    text.width =
        static_cast<std::size_t>(parse_number("--width " + arguments.width, arguments.width, kLargest));
    text.max_bytes = static_cast<std::size_t>(
        parse_number("--max-bytes " + arguments.max_bytes, arguments.max_bytes, kLargest));
}

}  // namespace dnssd_ipc_tool
