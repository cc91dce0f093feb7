// SPDX-License-Identifier: MIT
// dnssd-ipc: writes message fields given on the command line, and reads
// fields back from a captured message or conversation, with the dnssd_ipc
// codecs.
//
// The pipeline: source -> chunks -> framer -> messages -> fields -> renderer.
// Layers, each using only those below it:
//   dnssd_ipc_tool.cpp  the command line: options, help and usage errors
//   relay*.*            the live relay: sockets, and its command line (POSIX hosts)
//   text_options.*      the options that shape text output, shared by the commands
//   kinds.*             the table of FIELD and KIND spellings, their parsers and help
//   layouts.*           the layouts file: each op and direction's named fields
//   dns_presentation.*  TXT strings and record data in DNS presentation format (ldns)
//   render.*            fields, messages and problems as text or JSON, streamed
//   socat.*, source.*   inputs read as they arrive, into chunks (socat captures, raw, hex)
//   strace.*            strace output about a client's or a daemon's socket calls, into chunks
//   framer.*, chunk.h   chunks of each connection's streams into whole messages
//   input.*             raw bytes, plain hex and dumps from a file or standard input
//   fields.*            the field model, on the library's C++ layer
//   output.*            the buffered standard output
//   notation.*          hex digits and C escapes, and faults in a text
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "dissector.h"
#include "exit_status.h"
#include "fields.h"
#include "framer.h"
#include "input.h"
#include "kinds.h"
#include "layouts.h"
#include "notation.h"
#include "output.h"
#include "pcap.h"
#ifdef DNSSD_IPC_TOOL_PCAP
#include "pcap_writer.h"
#endif
#include "reading.h"
#include "render.h"
#ifdef DNSSD_IPC_TOOL_RELAY
#include "relay_command.h"
#include "replay_command.h"
#endif
#include "shared_options.h"
#include "socat.h"
#include "source.h"
#include "strace.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define DNSSD_IPC_TOOL_POSIX 1
#elif defined(_WIN32)
#include <io.h>
#endif

namespace {

using namespace dnssd_ipc_tool;

constexpr char kEncodeUsage[] = "Usage: dnssd-ipc encode [-x] FIELD...";
constexpr char kDecodeUsage[] =
    "Usage: dnssd-ipc decode [-x] [-j] [-e] [-i FILE] [-w N] [--max-bytes N] [--utf8] [--max-input BYTES] "
    "[--layouts FILE | --no-layouts] [--direction DIRECTION] [KIND...]";
constexpr char kSplitUsage[] =
    "Usage: dnssd-ipc split [-x | --from FORMAT [--traced SIDE]] [-j] [-i FILE] [-w N] [--max-bytes N] "
    "[--utf8] [--max-body BYTES] [--fields KIND... | --layouts FILE | --no-layouts] [--direction DIRECTION] "
    "[--pcap FILE]";
constexpr char kDissectorUsage[] = "Usage: dnssd-ipc dissector [--layouts FILE | --no-layouts]";
#ifdef DNSSD_IPC_TOOL_RELAY
constexpr char kToolUsage[] =
    "Usage: dnssd-ipc [OPTIONS] SUBCOMMAND (encode, decode, split, relay, replay, serve or dissector)";
#else
constexpr char kToolUsage[] = "Usage: dnssd-ipc [OPTIONS] SUBCOMMAND (encode, decode, split or dissector)";
#endif

constexpr char kExamples[] = R"(Examples:
  dnssd-ipc encode -x header:1,auto,0,5,0000000000000000,0 u32:0 str:_ipp._tcp
  dnssd-ipc encode header:1,auto,0,5,0000000000000000,0 u32:0 >request.bin
  dnssd-ipc decode -e -i request.bin header u32
  xxd request.bin | dnssd-ipc decode -x header u32
  dnssd-ipc decode -x -j -i capture.hex header u32 u32 str str str str u16 u16 rdata
)";

constexpr char kDecodeStatus[] = R"(Input with -x: plain hex digits (white space ignored), or the dump of xxd,
hexdump -C or od -t x1 (od -A x -t x1z), told apart by its first line.
Exit status: 0 when every field was read, 1 when one was not (or, with -e,
when bytes are left over or a header's datalen differs from the bytes after
it), 2 for a malformed command line, 130 when interrupted (SIGINT), after the
fields read from what had arrived.)";

void report(const std::string &line) {
    std::cerr << "dnssd-ipc: " << line << '\n';
}

// Writes |text| to standard output; false, with the reason on standard error, if it does not all arrive.
bool write_stdout(std::string_view text) {
    Output out(stdout);
    out.write(text);
    if (const int error = out.finish()) {
        report(std::string("cannot write standard output: ") + std::strerror(error));
        return false;
    }
    return true;
}

bool stdout_is_terminal() {
#ifdef DNSSD_IPC_TOOL_POSIX
    return isatty(STDOUT_FILENO) != 0;
#elif defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return false;
#endif
}

// Someone reads standard output as it comes: a terminal, a pipe or a socket.
bool stdout_is_live() {
#ifdef DNSSD_IPC_TOOL_POSIX
    struct stat status = {};
    return stdout_is_terminal() ||
           (fstat(STDOUT_FILENO, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)));
#else
    return stdout_is_terminal();
#endif
}

// The locale (LC_ALL, LC_CTYPE or LANG, the first set) is UTF-8.
bool locale_is_utf8() {
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            std::string locale(value);
            std::transform(locale.begin(), locale.end(), locale.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
        }
    }
    return false;
}

// Set by SIGINT: stop reading, print what is complete.
std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int /*signal*/) {
    interrupted.store(true);
}

// Without SA_RESTART, so that a read waiting on a pipe returns at once.
void catch_interrupt() {
#ifdef DNSSD_IPC_TOOL_POSIX
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
#else
    std::signal(SIGINT, on_interrupt);
#endif
}

// A closed standard stream is given a descriptor that fails every transfer,
// so that a file opened later cannot take its place and a write to a closed
// standard output fails instead of landing in that file.
void guard_standard_streams() {
#ifdef DNSSD_IPC_TOOL_POSIX
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Reads from a write-only descriptor fail, as do writes to a read-only one.
            const int placeholder = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (placeholder >= 0 && placeholder != fd) {
                close(placeholder);
            }
        }
    }
#endif
}

struct EncodeOptions {
    bool hex = false;
    std::vector<std::string> fields;
};

int run_encode(const EncodeOptions &options) {
    std::vector<EncodeField> fields;
    fields.reserve(options.fields.size());
    std::transform(options.fields.begin(), options.fields.end(), std::back_inserter(fields),
                   parse_encode_field);
    const std::optional<std::string> bytes = encode_fields(fields);
    if (!bytes) {
        throw UsageError("the fields make a message of more than 4294967295 bytes");
    }
    if (!options.hex && stdout_is_terminal()) {
        report(
            "not writing binary bytes to a terminal: add -x (--hex) for hex text, or redirect standard "
            "output");
        return kExitUsage;
    }
    Output out(stdout);
    if (options.hex) {
        std::string text;
        append_hex(text, bytes->data(), bytes->size());
        text += '\n';
        out.write(text);
    } else {
        out.write(*bytes);
    }
    if (const int error = out.finish()) {
        report(std::string("cannot write standard output: ") + std::strerror(error));
        return kExitFailure;
    }
    return EXIT_SUCCESS;
}

// What decode and split share: where they read, and how their text shows
// blocks and strings. Numbers are parsed as the fields' are: no sign, no
// blanks, no wrap-around.
struct ReadOptions {
    bool hex = false;
    bool json = false;
    std::string input = "-";
    TextArguments text;
    bool utf8 = false;
};

// Declares ReadOptions on |command|; returns -x, which other options may exclude.
CLI::Option *add_read_options(CLI::App *command, ReadOptions &options, const std::string &json_help) {
    CLI::Option *hex =
        command->add_flag("-x,--hex", options.hex, "Read hex text or a hex dump instead of raw bytes");
    command->add_flag("-j,--json", options.json, json_help);
    command->add_option("-i,--input", options.input, "Read FILE ('-' for standard input, the default)")
        ->type_name("FILE");
    add_text_options(command, options.text);
    command->add_flag("--utf8", options.utf8,
                      "Show strings' valid UTF-8 as text, not escapes (the default on a UTF-8 terminal)");
    return hex;
}

// The text settings; an empty --input (a script's unset variable) must not mean standard input.
TextOptions check_read_options(const ReadOptions &options) {
    if (options.input.empty()) {
        throw UsageError("--input: the file name is empty (use '-' for standard input)");
    }
    TextOptions text;
    apply_text_options(options.text, text);
    text.utf8 = options.utf8 || (stdout_is_terminal() && locale_is_utf8());
    return text;
}

struct DecodeOptions {
    ReadOptions read;
    LayoutOptions layouts;
    bool exact = false;
    std::string max_input = std::to_string(kLargestMessage);
    std::vector<std::string> kinds;
};

// What decode reads by: the KINDs given, or the header and then the body by
// its layout. The reader holds on to the layouts.
struct DecodePlan {
    std::optional<Layouts> layouts;
    std::optional<MessageReader> reader;
};

void plan_decode(const DecodeOptions &options, DecodePlan &plan) {
    if (!options.kinds.empty()) {
        if (options.layouts.file_given()) {
            throw UsageError("--layouts reads the message by its layout: give it without KINDs");
        }
        plan.reader = MessageReader::by_kinds({parse_decode_kinds(options.kinds), options.kinds});
        return;
    }
    plan.layouts = command_layouts(options.layouts);
    if (plan.layouts->empty()) {
        throw UsageError(
            "KIND is required when no layouts read the message (--layouts FILE; see dnssd-ipc-layouts(5))");
    }
    plan.reader = MessageReader::by_header({}, &*plan.layouts);
}

int run_decode(const DecodeOptions &options) {
    DecodePlan plan;
    plan_decode(options, plan);
    const MessageReader &reader = *plan.reader;
    const TextOptions text = check_read_options(options.read);
    const uint64_t max_input = parse_number("--max-input " + options.max_input, options.max_input,
                                            std::numeric_limits<uint64_t>::max());
    // Past the bytes the kinds can reach, a little more is held so that a
    // string too long for its destination can be measured in a message.
    constexpr uint64_t kMeasuringRoom = uint64_t{1} << 16;
    const uint64_t reach = reader.reach();
    const uint64_t keep = reach > UINT64_MAX - kMeasuringRoom ? UINT64_MAX : reach + kMeasuringRoom;
    catch_interrupt();
    Input input = read_input(options.read.input, options.read.hex, {keep, max_input}, &interrupted);
    const bool stopped = interrupted.load();
    if (stopped) {
        // What arrived before the interrupt is read as the whole input.
        input.failure = InputFailure::none;
        input.size = input.bytes.size();
    }
    if (input.failure == InputFailure::cannot_read) {
        report(input.message);
        return kExitFailure;
    }

    // A message read by its layout is one whole message, so any mismatch is a problem.
    std::optional<MessageReading> reading;
    std::vector<Problem> problems;
    if (input.failure != InputFailure::none) {
        problems.push_back({input.message, std::nullopt, std::nullopt});
    } else {
        reading = reader.read(input.bytes, input.size, chosen_direction(options.layouts),
                              options.exact || reader.reads_layouts());
        problems = reading->problems;
    }
    // The fields that were read come first, then the lines that say why the rest were not.
    Output out(stdout);
    if (options.read.json) {
        const std::optional<Problem> first =
            problems.empty() ? std::nullopt : std::optional<Problem>(problems.front());
        write_decode_json(out, reading ? &*reading : nullptr, first);
    } else if (reading) {
        if (reading->layout != nullptr) {
            out.write("layout " + reading->layout->name + "\n");
        }
        write_fields_text(out, reading->fields, *reading->spellings, text, &reading->details);
    }
    const int write_error = out.finish();
    for (const Problem &problem : problems) {
        report(problem.message);
    }
    if (reading) {
        for (const Problem &note : reading->notes) {
            report("note: " + note.message);
        }
    }
    if (write_error != 0) {
        report(std::string("cannot write standard output: ") + std::strerror(write_error));
    }
    if (stopped) {
        return kExitInterrupted;
    }
    return problems.empty() && write_error == 0 ? EXIT_SUCCESS : kExitFailure;
}

constexpr char kSplitExamples[] = R"(Examples:
  dnssd-ipc split -i conversation.bin
  socat -x UNIX-LISTEN:relay.sock,fork UNIX-CONNECT:daemon.sock 2>capture.txt
  dnssd-ipc split --from socat -j -i capture.txt
  socat -x UNIX-LISTEN:relay.sock,fork UNIX-CONNECT:daemon.sock 2>&1 >/dev/null | dnssd-ipc split --from socat
  dnssd-ipc split --from socat -i capture.txt --fields u32 u32 rdata
  strace -f -xx -s 65536 -yy -o trace.txt -p DAEMON_PID
  dnssd-ipc split --from strace --traced daemon -i trace.txt
  dnssd-ipc split --from socat -i capture.txt --pcap conversation.pcap
  dnssd-ipc split --from pcap -i conversation.pcap
)";

struct SplitOptions {
    ReadOptions read;
    LayoutOptions layouts;
    std::string from;
    std::string traced;  // with --from strace: client (the default) or daemon
    std::string max_body = std::to_string(kDefaultMaxBody);
    std::vector<std::string> fields;
    std::string pcap;
};

std::unique_ptr<Source> make_source(const SplitOptions &options, Framer &framer, FramerSink &sink,
                                    const InputProblems &problems) {
    if (!options.from.empty()) {
        return make_capture_source(options.from, options.traced, framer, sink, problems);
    }
    if (options.read.hex) {
        return std::make_unique<HexSource>(framer, problems, interrupted);
    }
    return std::make_unique<RawSource>(framer);
}

constexpr char kSplitHelp[] = R"(Input: raw bytes; with -x hex text or a dump, as decode -x reads them; with
--from socat what socat -x (or -x -v) prints about the data it relays, with
',fork' too: each connection's requests ('>') and replies ('<') are put
together from the chunks' from= offsets, connections numbered from 1; with
--from strace what strace -f -xx -s 65536 -yy prints about a client (or,
with --traced daemon, a daemon): each Unix stream socket is a connection,
the traced side's writes one direction and its reads the other, only the
bytes each call's result counts; a buffer cut by too small an -s is an error;
with --from pcap a file that --pcap wrote: its messages, problems and stream
ends as they were first read (dnssd-ipc-pcap(5)).
--pcap FILE also writes every message, problem and stream end to FILE as a
packet, for Wireshark and tshark with the dissector 'dnssd-ipc dissector'
writes.
Each message is a 28-byte header and datalen bytes of body. It is printed as
soon as its last byte is read, as 'decode header KIND...' prints one message:
the header, then the body as one block, or as the KINDs after --fields.
Exit status: 0 when every stream ended after a whole message and every body
matched its KINDs; 1 when anything was reported (an incomplete last message,
a datalen over --max-body, whose body is skipped, a body that does not match,
input that cannot be read; what can be read still is); 2 for a malformed
command line; 130 when interrupted (SIGINT), after the messages complete so far.)";

int run_split(const SplitOptions &options) {
    if (!options.traced.empty() && options.from != "strace") {
        throw UsageError("--traced is for --from strace");
    }
    SpelledKinds body;
    std::optional<Layouts> layouts;
    if (!options.fields.empty()) {
        body.kinds = parse_decode_kinds(options.fields);
        body.spellings = options.fields;
    } else {
        layouts = command_layouts(options.layouts);
    }
    const MessageReader reader =
        MessageReader::by_header(std::move(body), layouts && !layouts->empty() ? &*layouts : nullptr);
    RenderOptions render;
    render.undirected = chosen_direction(options.layouts);
    render.text = check_read_options(options.read);
    render.text.characters = true;
    render.format = options.read.json ? OutputFormat::json_array : OutputFormat::text;
    render.directed = !options.from.empty();
    render.live = stdout_is_live();
    FramerOptions framing;
    framing.max_body = parse_number("--max-body " + options.max_body, options.max_body,
                                    std::numeric_limits<uint64_t>::max());

    Output out(stdout);
    Renderer renderer(out, render, reader, report);
    FramerSink *sink = &renderer;
#ifdef DNSSD_IPC_TOOL_PCAP
    // Read from a pipe, each packet is written as it comes, for a reader of the file.
    std::optional<PcapWriter> pcap;
    std::optional<PcapTee> tee;
    if (!options.pcap.empty()) {
        pcap.emplace(options.pcap, options.read.input == "-");
        tee.emplace(renderer, *pcap);
        sink = &*tee;
    }
#else
    if (!options.pcap.empty()) {
        throw std::runtime_error(
            "--pcap: this dnssd-ipc was built without libpcap, and cannot write pcap files");
    }
#endif
    const auto input_problem = [&](const std::string &message, const std::optional<TextError> &place) {
        renderer.input_problem(message, place);
#ifdef DNSSD_IPC_TOOL_PCAP
        if (tee) {
            tee->input_problem(message, place);
        }
#endif
    };
    Framer framer(framing, *sink);
    const std::unique_ptr<Source> source = make_source(options, framer, *sink, input_problem);
    catch_interrupt();
    const std::optional<std::string> unread = read_into(options.read.input, *source, interrupted);
    if (unread && framer.messages() == 0 && renderer.problems() == 0) {
        report(*unread);  // nothing was read: no output at all
        return kExitFailure;
    }
    if (unread) {
        input_problem(*unread, std::nullopt);
    }
    renderer.finish();
    int status = EXIT_SUCCESS;
#ifdef DNSSD_IPC_TOOL_PCAP
    if (pcap) {
        const std::string error = pcap->finish();
        if (!error.empty()) {
            report("--pcap: " + error);
            status = kExitFailure;
        }
    }
#endif
    if (const int error = out.finish()) {
        report(std::string("cannot write standard output: ") + std::strerror(error));
        return kExitFailure;
    }
    if (status != EXIT_SUCCESS) {
        return status;
    }
    if (interrupted.load()) {
        return kExitInterrupted;
    }
    return renderer.problems() == 0 ? EXIT_SUCCESS : kExitFailure;
}

constexpr char kDissectorHelp[] = R"(Writes to standard output a Lua dissector for Wireshark and tshark of the
pcap files that split --pcap and relay --pcap write (dnssd-ipc-pcap(5)). It
shows each packet's connection, direction and offset, a message's header
fields (dnssd_ipc.op, dnssd_ipc.client_context, ...) and its body by the
layouts read (dnssd-ipc-layouts(5)), each field by name as
dnssd_ipc.LAYOUT.FIELD, TXT strings each, record data as hex with its type;
pairs each reply with the latest request of its connection and
client_context (dnssd_ipc.response_in, dnssd_ipc.request_in,
dnssd_ipc.response_time; tshark -2 fills in a request's reply), and shows
the problems the tool reports as expert info. Wireshark loads it from
~/.local/lib/wireshark/plugins/; tshark -X lua_script:FILE loads it for one
run.)";

constexpr char kDissectorExamples[] = R"(Examples:
  dnssd-ipc dissector --layouts examples/layouts > ~/.local/lib/wireshark/plugins/dnssd_ipc.lua
  dnssd-ipc dissector --layouts examples/layouts > dnssd_ipc.lua
  tshark -r conversation.pcap -X lua_script:dnssd_ipc.lua -Y 'dnssd_ipc.register.port == 631'
)";

int run_dissector(const LayoutOptions &options) {
    const Layouts layouts = command_layouts(options);
    std::string source;
    if (options.file_given()) {
        source = options.file;
    } else if (!options.none && !layouts.empty()) {
        // The first default file that exists is the one read.
        for (const std::string &path : default_layouts_paths(
                 {std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), std::getenv("XDG_DATA_DIRS")})) {
            if (std::ifstream(path)) {
                source = path;
                break;
            }
        }
    }
    Output out(stdout);
    out.write(lua_dissector(layouts, source));
    if (const int error = out.finish()) {
        report(std::string("cannot write standard output: ") + std::strerror(error));
        return kExitFailure;
    }
    return EXIT_SUCCESS;
}

// One line saying what is wrong, the usage, and where to learn more.
int usage_error(const std::string &message, const char *usage, const char *help) {
    report(message);
    std::cerr << usage << "\nTry '" << help << "'.\n";
    return kExitUsage;
}

int run(int argc, char **argv) {
    CLI::App app{"Writes and reads the fields of DNS-SD daemon/client messages.", "dnssd-ipc"};
    app.set_version_flag("--version", std::string("dnssd-ipc ") + DNSSD_IPC_VERSION);
    app.require_subcommand(1);
    app.footer(
        std::string("Run 'dnssd-ipc encode --help', 'dnssd-ipc decode --help' or 'dnssd-ipc split --help' "
                    "for the fields each takes.\n\n") +
        kExamples);

    EncodeOptions encode_options;
    CLI::App *encode = app.add_subcommand("encode", "Write FIELDs to standard output");
    encode->add_flag("-x,--hex", encode_options.hex, "Write lowercase hex on one line instead of raw bytes");
    encode->add_option("FIELD", encode_options.fields, "Fields to write, in order")
        ->required()
        ->type_name("");
    encode->footer("FIELD, written in the order given:\n" + kind_help(Role::encode) + "\n" + kExamples);

    DecodeOptions decode_options;
    CLI::App *decode = app.add_subcommand("decode", "Read KINDs from a message and print them");
    add_read_options(decode, decode_options.read, "Print one JSON document");
    decode->add_flag("-e,--exact", decode_options.exact,
                     "Fail when bytes are left after the last field or a datalen is wrong");
    decode->add_option("--max-input", decode_options.max_input, "Fail on a message larger than BYTES")
        ->type_name("BYTES")
        ->capture_default_str();
    add_layout_options(decode, decode_options.layouts);
    add_direction_option(decode, decode_options.layouts);
    decode->add_option("KIND", decode_options.kinds, "Fields to read, in order (none: by the layouts)")
        ->type_name("");
    decode->footer("KIND, read in the order given from one cursor:\n" + kind_help(Role::decode) + "\n" +
                   kDecodeStatus + "\n\n" + kExamples);

    SplitOptions split_options;
    CLI::App *split = app.add_subcommand("split", "Split a stream of whole messages and print each");
    CLI::Option *split_hex =
        add_read_options(split, split_options.read, "Print one JSON array of the messages");
    CLI::Option *split_from =
        split
            ->add_option("--from", split_options.from,
                         "Read a capture: socat (what socat -x prints), strace (what strace -xx -yy prints), "
                         "pcap (what --pcap wrote)")
            ->check(CLI::IsMember(capture_formats()))
            ->type_name("FORMAT")
            ->excludes(split_hex);
    split->add_option("--traced", split_options.traced, "With --from strace: the side strace traced (client)")
        ->check(CLI::IsMember({"client", "daemon"}))
        ->type_name("SIDE")
        ->needs(split_from);
    split
        ->add_option("--max-body", split_options.max_body,
                     "Skip a body whose datalen is over BYTES instead of reading it")
        ->type_name("BYTES")
        ->capture_default_str();
    CLI::Option *split_fields =
        split->add_option("--fields", split_options.fields, "Read each body as these KINDs")
            ->type_name("KIND");
    add_layout_options(split, split_options.layouts)->excludes(split_fields);
    add_direction_option(split, split_options.layouts)->excludes(split_from);
    add_pcap_option(split, split_options.pcap);
    split->footer("KIND, read in the order given from one cursor:\n" + kind_help(Role::decode) + "\n" +
                  kSplitHelp + "\n\n" + kSplitExamples);

#ifdef DNSSD_IPC_TOOL_RELAY
    RelayCommandOptions relay_options;
    CLI::App *relay = add_relay_command(app, relay_options);
    ReplayCommandOptions replay_options;
    CLI::App *replay = add_replay_command(app, replay_options);
    ServeCommandOptions serve_options;
    CLI::App *serve = add_serve_command(app, serve_options);
#endif

    LayoutOptions dissector_options;
    CLI::App *dissector =
        app.add_subcommand("dissector", "Write a Lua dissector of --pcap files for Wireshark and tshark");
    add_layout_options(dissector, dissector_options);
    dissector->footer(std::string(kDissectorHelp) + "\n\n" + kDissectorExamples);

    // Each subcommand's usage line, then the tool's, taken when none was given.
    const std::pair<const CLI::App *, const char *> usages[] = {
        {encode, kEncodeUsage},       {decode, kDecodeUsage}, {split, kSplitUsage},
#ifdef DNSSD_IPC_TOOL_RELAY
        {relay, kRelayUsage},         {replay, kReplayUsage}, {serve, kServeUsage},
#endif
        {dissector, kDissectorUsage}, {&app, kToolUsage}};
    const auto given = [&] {
        return std::find_if(std::begin(usages), std::prev(std::end(usages)),
                            [](const auto &entry) { return entry.first->parsed(); })
            ->first;
    };
    const auto usage = [&](const std::string &message) {
        const CLI::App *context = given();
        const auto *const line = std::find_if(std::begin(usages), std::end(usages),
                                              [&](const auto &entry) { return entry.first == context; });
        const std::string help =
            context == &app ? "dnssd-ipc --help" : "dnssd-ipc " + context->get_name() + " --help";
        return usage_error(message, line->second, help.c_str());
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // A subcommand's usage line names the program only when given it as a prefix.
        const CLI::App *context = given();
        return write_stdout(context == &app ? app.help() : context->help("dnssd-ipc")) ? EXIT_SUCCESS
                                                                                       : kExitFailure;
    } catch (const CLI::CallForVersion &version) {
        return write_stdout(std::string(version.what()) + "\n") ? EXIT_SUCCESS : kExitFailure;
    } catch (const CLI::ParseError &error) {
        return usage(error.what());
    }
    try {
        const CLI::App *context = given();
#ifdef DNSSD_IPC_TOOL_RELAY
        if (context == relay) {
            return run_relay_command(relay_options, report);
        }
        if (context == replay) {
            return run_replay_command(replay_options, report);
        }
        if (context == serve) {
            return run_serve_command(serve_options, report);
        }
#endif
        if (context == dissector) {
            return run_dissector(dissector_options);
        }
        return context == encode  ? run_encode(encode_options)
               : context == split ? run_split(split_options)
                                  : run_decode(decode_options);
    } catch (const UsageError &error) {
        return usage(error.what());
    } catch (const LayoutsError &error) {
        report(error.what());
        return kExitUsage;
    }
}

}  // namespace

int main(int argc, char **argv) {
    guard_standard_streams();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        report("out of memory");
    } catch (const std::exception &error) {
        report(error.what());
    }
    return kExitFailure;
}
