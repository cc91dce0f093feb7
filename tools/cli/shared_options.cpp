// SPDX-License-Identifier: MIT
#include "shared_options.h"

#include <cstdint>
#include <limits>

#include "kinds.h"
#include "pcap.h"
#include "socat.h"
#include "strace.h"

namespace dnssd_ipc_tool {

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

void apply_text_options(const TextArguments &arguments, TextOptions &text) {
    constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();
    text.width =
        static_cast<std::size_t>(parse_number("--width " + arguments.width, arguments.width, kLargest));
    text.max_bytes = static_cast<std::size_t>(
        parse_number("--max-bytes " + arguments.max_bytes, arguments.max_bytes, kLargest));
}

CLI::Option *add_layout_options(CLI::App *command, LayoutOptions &options) {
    CLI::Option *file =
        command
            ->add_option(
                "--layouts", options.file,
                "Read each message by its layout in FILE (default: $XDG_CONFIG_HOME/dnssd-ipc/layouts "
                "or ~/.config/dnssd-ipc/layouts, else dnssd-ipc/layouts in $XDG_DATA_DIRS or "
                "/usr/local/share and /usr/share, the first that exists); see dnssd-ipc-layouts(5)")
            ->type_name("FILE");
    command->add_flag("--no-layouts", options.none, "Read no layouts file")->excludes(file);
    options.file_option = file;
    return file;
}

CLI::Option *add_direction_option(CLI::App *command, LayoutOptions &options) {
    return command
        ->add_option("--direction", options.direction,
                     "The messages' direction, which chooses their layouts: request (client to daemon, the "
                     "default) or reply")
        ->check(CLI::IsMember({"request", "reply"}))
        ->type_name("DIRECTION");
}

Layouts command_layouts(const LayoutOptions &options) {
    if (!options.file_given()) {
        return layouts_for_command(std::nullopt, options.none);
    }
    if (options.file.empty()) {
        throw UsageError("--layouts: the file name is empty");
    }
    return layouts_for_command(options.file, false);
}

Direction chosen_direction(const LayoutOptions &options) {
    return options.direction == "reply" ? Direction::reply : Direction::request;
}

CLI::Option *add_pcap_option(CLI::App *command, std::string &path) {
    return command
        ->add_option(
            "--pcap", path,
            "Write every message, problem and stream end to FILE as a packet (pcap; see dnssd-ipc-pcap(5))")
        ->type_name("FILE")
        // An empty name (a script's unset variable) must not mean writing nothing.
        ->check([](const std::string &file) {
            return file.empty() ? std::string("the file name is empty") : std::string();
        });
}

std::vector<std::string> capture_formats() {
    return {"socat", "strace", "pcap"};
}

std::unique_ptr<Source> make_capture_source(const std::string &format, const std::string &traced,
                                            Framer &framer, FramerSink &sink, const InputProblems &problems) {
    if (format == "pcap") {
        return std::make_unique<PcapSource>(framer, sink, problems);
    }
    if (format == "strace") {
        return std::make_unique<StraceSource>(traced == "daemon" ? TracedSide::daemon : TracedSide::client,
                                              framer, problems);
    }
    return std::make_unique<SocatSource>(framer, problems);
}

}  // namespace dnssd_ipc_tool
