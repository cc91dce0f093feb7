// SPDX-License-Identifier: MIT
// dnssd-ipc: writes message fields given on the command line, and reads
// fields back from a captured message or conversation, with the dnssd_ipc
// codecs.
//
// Layers, each using only those below it:
//   dnssd_ipc_tool.cpp  the command line: options, help and usage errors
//   kinds.*             the table of FIELD and KIND spellings, their parsers and help
//   split_report.*      split's messages, printed with report's writers
//   report.*            decoded fields as text or JSON, streamed
//   socat.*             what socat -x prints, into the two streams of a connection
//   split.*             streams into whole messages, ordered by arrival
//   input.*             raw bytes, plain hex and dumps from a file or standard input
//   codec.*             the field model, on the library's C++ layer
//   notation.*          hex digits and C escapes
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "input.h"
#include "kinds.h"
#include "notation.h"
#include "report.h"
#include "socat.h"
#include "split.h"
#include "split_report.h"
#include "strace.h"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
// Chooses the isatty and fcntl branches below. Where it is not defined, guard_standard_streams
// does nothing.
#define DNSSD_IPC_TOOL_POSIX 1
#elif defined(_WIN32)
#include <io.h>
#endif

namespace {

using namespace dnssd_ipc_tool;

// Status 1 covers input that cannot be read or decoded and output that cannot be written. Status 2
// is for a command line to be corrected, including raw bytes aimed at a terminal.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The usage lines are tied to their subcommands in the table in run, which picks the one to print
// under an error message.
constexpr char kEncodeUsage[] = "Usage: dnssd-ipc encode [-x] FIELD...";
constexpr char kDecodeUsage[] =
    "Usage: dnssd-ipc decode [-x] [-j] [-e] [-i FILE] [-w N] [--max-input BYTES] KIND...";
constexpr char kSplitUsage[] =
    "Usage: dnssd-ipc split [-x | --from socat|strace [--traced client|daemon]] [-j] [-i FILE] [-w N] "
    "[--max-body BYTES] [--fields KIND...]";
constexpr char kToolUsage[] = "Usage: dnssd-ipc [OPTIONS] SUBCOMMAND (encode, decode or split)";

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
it), 2 for a malformed command line.)";

// Diagnostics go to standard error, so that standard output holds nothing but the fields or JSON a
// script reads.
void report(const std::string &line) {
    std::cerr << "dnssd-ipc: " << line << '\n';
}

// Writes |text| to standard output; false, with the reason on standard error, if it does not all arrive.
bool write_stdout(std::string_view text) {
    Output out(stdout);
    out.write(text);
    // finish gives 0 or an errno value. A failed write shows only here, so output is not known to
    // have arrived until finish has been called.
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
    // With no way to ask, the answer is no, so encode writes raw bytes without its terminal check.
    return false;
#endif
}

// A closed standard stream is given a descriptor that fails every transfer,
// so that a file opened later cannot take its place and a write to a closed
// standard output fails instead of landing in that file.
void guard_standard_streams() {
#ifdef DNSSD_IPC_TOOL_POSIX
    // The ascending order matters: open returns the lowest free descriptor. With 0 and 1 both
    // closed, the first pass fills 0, so the second pass gets 1.
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD changes nothing and fails with EBADF just when the descriptor is closed, so
        // streams that are open are left as they were.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Reads from a write-only descriptor fail, as do writes to a read-only one.
            const int placeholder = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            // A placeholder that landed on another number is of no use and is closed. When open
            // fails it returns -1, and the loop goes on without one.
            if (placeholder >= 0 && placeholder != fd) {
                close(placeholder);
            }
        }
    }
#endif
}

// CLI11 fills these members through references while it parses, so the object has to live in run
// until parsing is over. The same holds for DecodeOptions and SplitOptions.
struct EncodeOptions {
    bool hex = false;
    std::vector<std::string> fields;
};

// Parses and encodes every field before it writes, so a bad field or an oversized message leaves
// standard output empty.
int run_encode(const EncodeOptions &options) {
    std::vector<EncodeField> fields;
    fields.reserve(options.fields.size());
    std::transform(options.fields.begin(), options.fields.end(), std::back_inserter(fields),
                   parse_encode_field);
    // No value means the total passed what 32 bits can count, 4294967295. That is reported as a
    // usage error because the fields came from the command line.
    const std::optional<std::string> bytes = encode_fields(fields);
    if (!bytes) {
        throw UsageError("the fields make a message of more than 4294967295 bytes");
    }
    // Tested after encoding, so a mistake in a FIELD is reported first. It returns the usage
    // status itself rather than throwing, so no usage line follows the advice.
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

// An empty --input (a script's unset variable) must not mean standard input.
void check_input_name(const std::string &input) {
    if (input.empty()) {
        throw UsageError("--input: the file name is empty (use '-' for standard input)");
    }
}

// --width N: bytes a line, 0 for one line.
std::size_t parse_width(const std::string &width) {
    // The first argument is the option with its text, such as "--width 12x", to name it in a
    // message. The 32-bit limit keeps the cast to size_t from cutting the number where size_t has
    // at least 32 bits.
    return static_cast<std::size_t>(
        parse_number("--width " + width, width, std::numeric_limits<uint32_t>::max()));
}

struct DecodeOptions {
    bool hex = false;
    bool json = false;
    bool exact = false;
    std::string input = "-";
    // Numbers, parsed as the fields' are: no sign, no blanks, no wrap-around.
    std::string width = "32";
    // The limit is kept as text so that capture_default_str can show it in the help, and goes
    // through parse_number in run_decode like a value the user typed.
    std::string max_input = std::to_string(kLargestMessage);
    std::vector<std::string> kinds;
};

// Why decode fails (the first is the one JSON carries), and the notes it prints when it does not.
struct Findings {
    // One entry here is enough for exit status 1. The order counts, since the front entry goes
    // into the JSON.
    std::vector<Problem> problems;
    // Printed with "note: " in front, and without effect on the exit status.
    std::vector<Problem> notes;
};

// Sorts what decoding found into problems and notes. A field that failed is always a problem; a
// wrong datalen or leftover bytes are problems only with --exact.
Findings examine(const DecodeResult &result, const std::vector<DecodeKind> &kinds, const Input &input,
                 const DecodeOptions &options) {
    Findings findings;
    // One reference settles where the lenient findings go. With three bytes left over, -e puts the
    // message in problems and the status is 1; without it the same message is a note and the
    // status stays 0.
    std::vector<Problem> &strict = options.exact ? findings.problems : findings.notes;
    if (result.failure) {
        // Added before the datalen findings, so that the failed field is the problem the JSON
        // carries.
        findings.problems.push_back(field_problem(*result.failure, options.kinds));
    }
    // Measured against input.size, the size of the whole message, because input.bytes may hold
    // only its first part. This check is made even when a field failed.
    const std::vector<DatalenMismatch> mismatches = check_datalen(result, kinds, input.size);
    std::transform(mismatches.begin(), mismatches.end(), std::back_inserter(strict),
                   [&](const DatalenMismatch &mismatch) { return datalen_problem(mismatch, options.kinds); });
    // After a failed field the rest of the message is unread anyway, so leftover bytes are
    // mentioned only when every KIND was read.
    if (!result.failure && result.bytes_left != 0) {
        strict.push_back(leftover_problem(result));
    }
    return findings;
}

// Checks the KINDs, the file name and the numbers before it touches the input, so a malformed
// command line fails without waiting on standard input.
int run_decode(const DecodeOptions &options) {
    const std::vector<DecodeKind> kinds = parse_decode_kinds(options.kinds);
    check_input_name(options.input);
    const std::size_t width = parse_width(options.width);
    const uint64_t max_input = parse_number("--max-input " + options.max_input, options.max_input,
                                            std::numeric_limits<uint64_t>::max());
    // Past the bytes the kinds can reach, a little more is held so that a
    // string too long for its destination can be measured in a message.
    constexpr uint64_t kMeasuringRoom = uint64_t{1} << 16;
    const uint64_t reach = largest_extent(kinds);
    // Adds without wrapping round: a reach of 100 keeps 65636 bytes, while a reach within 65536 of
    // the 64-bit maximum keeps UINT64_MAX. A wrapped sum would keep too few bytes to decode.
    const uint64_t keep = reach > UINT64_MAX - kMeasuringRoom ? UINT64_MAX : reach + kMeasuringRoom;
    // The two limits do different work: keep bounds the bytes held in memory, max_input the size
    // of message that is accepted.
    const Input input = read_input(options.input, options.hex, {keep, max_input});
    // Unreadable input ends here with nothing on standard output, even with -j. The other input
    // failures go on, so that the JSON can carry them.
    if (input.failure == InputFailure::cannot_read) {
        report(input.message);
        return kExitFailure;
    }

    // Stays empty when the input failed. Text output then prints no fields, and the JSON writer is
    // given a null pointer.
    std::optional<DecodeResult> result;
    Findings findings;
    if (input.failure != InputFailure::none) {
        // The input failed before any field was reached, so both optional parts of the problem are
        // left empty.
        findings.problems.push_back({input.message, std::nullopt, std::nullopt});
    } else {
        // Bytes and size are passed separately because the message can be longer than the part
        // that was kept.
        result = decode_fields(input.bytes, input.size, kinds);
        findings = examine(*result, kinds, input, options);
    }
    // The fields that were read come first, then the lines that say why the rest were not.
    Output out(stdout);
    // JSON has room for one problem, the first. The rest appear only on standard error.
    if (options.json) {
        const std::optional<Problem> first =
            findings.problems.empty() ? std::nullopt : std::optional<Problem>(findings.problems.front());
        write_json(out, result ? &*result : nullptr, options.kinds, first);
    } else if (result) {
        write_text(out, *result, options.kinds, width);
    }
    const int write_error = out.finish();
    for (const Problem &problem : findings.problems) {
        report(problem.message);
    }
    for (const Problem &note : findings.notes) {
        report("note: " + note.message);
    }
    // A write error comes after the findings and makes the status 1 even when every field was
    // read.
    if (write_error != 0) {
        report(std::string("cannot write standard output: ") + std::strerror(write_error));
    }
    return findings.problems.empty() && write_error == 0 ? EXIT_SUCCESS : kExitFailure;
}

constexpr char kSplitExamples[] = R"(Examples:
  dnssd-ipc split -i conversation.bin
  socat -x UNIX-LISTEN:relay.sock UNIX-CONNECT:daemon.sock 2>capture.txt
  dnssd-ipc split --from socat -j -i capture.txt
  dnssd-ipc split --from socat -i capture.txt --fields u32 u32 rdata
)";

struct SplitOptions {
    bool hex = false;
    // Empty means raw bytes or, with hex, hex text. The traced side below is consulted only when
    // this is "strace".
    std::string from;
    std::string traced = "client";
    bool json = false;
    std::string input = "-";
    // Numbers, parsed as decode's are.
    std::string width = "32";
    // Bounds the body a header may announce, not the size of the input, which split reads whole.
    std::string max_body = std::to_string(kDefaultMaxBody);
    std::vector<std::string> fields;
};

constexpr char kSplitHelp[] = R"(Input: raw bytes; with -x hex text or a dump, as decode -x reads them; with
--from socat what socat -x (or -x -v) prints about the data it relays, whose
two directions ('>' and '<') are split apart and printed in the order each
message's last byte arrived, with the time of its chunk; with --from strace
what strace -f -xx -s 65536 -yy prints about a client (or, with --traced
daemon, a daemon): each Unix stream socket is a connection, the traced side's
writes one direction and its reads the other; only the bytes a call's result
counts are read, and a buffer cut by too small an -s is an error.
Each message is a 28-byte header and datalen bytes of body. It is printed as
'decode header KIND...' prints one message: the header, then the body as one
block, or as the KINDs after --fields.
Exit status: 0 when every stream ended after a whole message and every body
matched its KINDs; 1 for an incomplete last message, a datalen over
--max-body, a body that does not match (the next message is still read), or
input that cannot be read; 2 for a malformed command line.)";

// Reports the lines of |problems|, then a write error of standard output;
// the exit status.
int finish_split(Output &out, const std::vector<std::string> &problems) {
    // finish comes first so that the messages are written out before the lines about them. Both
    // kinds of failure are then reported, since neither hides the other.
    const int write_error = out.finish();
    for (const std::string &problem : problems) {
        report(problem);
    }
    if (write_error != 0) {
        report(std::string("cannot write standard output: ") + std::strerror(write_error));
    }
    return problems.empty() && write_error == 0 ? EXIT_SUCCESS : kExitFailure;
}

// Each connection's two directions as streams of their own, '>' the requests.
class StraceStreams : public StraceSink {
public:
    // Adds a chunk to the stream of its connection and direction, and records where it ended and
    // when it came, so that messages can later be ordered by the arrival of their last byte.
    void chunk(const dnssd_ipc_tool::pipeline::Chunk &chunk) override {
        Stream &stream = of(chunk.connection, chunk.direction);
        stream.bytes.append(chunk.bytes);
        // The bytes are appended first, so size() is the offset just past this chunk: chunks of 10
        // and 28 bytes end at 10 and 38. The time is copied into a string of the stream's own.
        stream.chunks.push_back({stream.bytes.size(), sequence_++, chunk.line, std::string(chunk.time)});
    }
    // Nothing to record: a stream here is just the bytes and chunks it has gathered.
    void end(std::size_t /*connection*/, dnssd_ipc_tool::pipeline::Direction /*direction*/,
             std::size_t /*line*/) override {}
    // Collected rather than printed at once, so that reading goes on and the lines come out after
    // the messages.
    void problem(std::size_t line, std::string_view text) override {
        problems.push_back("line " + std::to_string(line) + ": " + std::string(text));
    }

    std::vector<Stream> streams;
    std::vector<std::string> problems;

private:
    // Finds a direction's stream, creating it when needed. The reference holds only until the next
    // call, because push_back may move the streams.
    Stream &of(std::size_t connection, dnssd_ipc_tool::pipeline::Direction direction) {
        // Connections count from 1 and take two places each: connection 1 has 0 and 1, and the
        // reply side of connection 3 has (3 - 1) * 2 + 1 = 5. A connection numbered 0 would wrap
        // the subtraction.
        const std::size_t index =
            (connection - 1) * 2 + (direction == dnssd_ipc_tool::pipeline::Direction::request ? 0 : 1);
        // Fills any gap, so that even places stay '>' and odd ones '<'. If the reply side of
        // connection 2 speaks first, its index is 3 and four streams are made, three of them
        // empty.
        while (streams.size() <= index) {
            streams.push_back(Stream{streams.size() % 2 == 0 ? '>' : '<', {}, {}});
        }
        return streams[index];
    }
    // One counter for all streams, since arrival has to be compared across directions and
    // connections.
    std::size_t sequence_ = 0;
};

// Feeds the capture to the reader line by line, then splits the gathered streams as for other
// input. The text is a view, so the caller must keep its string alive and unchanged until this
// returns.
int run_split_strace(Output &out, std::string_view text, const SplitOptions &options, const BodyKinds &body,
                     std::size_t width, uint64_t max_body) {
    StraceStreams found;
    // Any value but "daemon" means the client; the command line admits only those two. The reader
    // delivers into found, which is declared first and so outlives it.
    StraceReader reader(options.traced == "daemon" ? TracedSide::daemon : TracedSide::client, found);
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        // Without a newline, find gives npos and substr takes all that is left, so a last line
        // that was not ended is still read. Empty lines count too, which keeps the numbers those
        // of the file.
        reader.line(text.substr(0, newline), ++number);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    // Must follow the last line and come before found is used. It gets the last line's number, or
    // 0 for an empty capture.
    reader.finish(number);
    const Conversation conversation = split_streams(found.streams, max_body);
    std::vector<std::string> problems = write_conversation(out, conversation, body, options.json, width);
    // Problems of the capture go before those of the messages, as they may explain why a message
    // is incomplete or does not match.
    problems.insert(problems.begin(), found.problems.begin(), found.problems.end());
    return finish_split(out, problems);
}

int run_split(const SplitOptions &options) {
    BodyKinds body;
    // Without --fields the kinds stay empty, and each body is printed as one block. The spellings
    // are kept next to the kinds as the user typed them.
    if (!options.fields.empty()) {
        body.kinds = parse_decode_kinds(options.fields);
        body.spellings = options.fields;
    }
    check_input_name(options.input);
    const std::size_t width = parse_width(options.width);
    const uint64_t max_body = parse_number("--max-body " + options.max_body, options.max_body,
                                           std::numeric_limits<uint64_t>::max());
    // Neither limit applies: a capture may hold many messages, so it is read whole and --max-body
    // bounds the single message instead.
    Input input = read_input(options.input, options.hex, {UINT64_MAX, UINT64_MAX});
    if (input.failure == InputFailure::cannot_read) {
        report(input.message);
        return kExitFailure;
    }
    Output out(stdout);
    std::optional<TextError> bad_capture;
    std::vector<Stream> streams;
    // Each branch asks for input that did not fail, so a failed input passes them all and reaches
    // the error report below.
    if (input.failure == InputFailure::none && options.from == "socat") {
        SocatCapture capture;
        bad_capture = parse_socat_capture(input.bytes, capture);
        if (bad_capture) {
            // The parse error takes over input.message, so one block below reports both failed
            // input and a malformed capture.
            input.message = "malformed socat capture: " + bad_capture->message();
        }
        streams.push_back(std::move(capture.to_right));
        streams.push_back(std::move(capture.to_left));
    } else if (input.failure == InputFailure::none && options.from == "strace") {
        // Returns directly because strace problems are collected line by line beside the messages,
        // while one error in a socat capture rejects all of it. The input stays alive in this
        // frame for the view passed on.
        return run_split_strace(out, input.bytes, options, body, width, max_body);
    } else if (input.failure == InputFailure::none) {
        // Raw and hex input has no direction, hence 0 in place of '>' or '<', and no chunks, so
        // nothing is known of arrival times.
        streams.push_back(Stream{0, std::move(input.bytes), {}});
    }
    if (input.failure != InputFailure::none || bad_capture) {
        // With -j the failure is also written as JSON, so a program reading standard output gets a
        // document. The message goes to standard error either way.
        if (options.json) {
            write_input_error_json(out, input.message, bad_capture);
        }
        return finish_split(out, {input.message});
    }
    // The streams now hold what is needed, and nothing below may refer to the input's bytes.
    input.bytes = std::string();
    const Conversation conversation = split_streams(streams, max_body);
    return finish_split(out, write_conversation(out, conversation, body, options.json, width));
}

// One line saying what is wrong, the usage, and where to learn more.
int usage_error(const std::string &message, const char *usage, const char *help) {
    report(message);
    std::cerr << usage << "\nTry '" << help << "'.\n";
    return kExitUsage;
}

// Sets up the parser, parses, then runs the chosen subcommand. Errors in the command line are
// handled here, whether CLI11 or a subcommand finds them; other exceptions pass to main.
int run(int argc, char **argv) {
    CLI::App app{"Writes and reads the fields of DNS-SD daemon/client messages.", "dnssd-ipc"};
    app.set_version_flag("--version", std::string("dnssd-ipc ") + DNSSD_IPC_VERSION);
    // Exactly one subcommand is required, so none at all is a parse error, and the dispatch at the
    // end has one to run.
    app.require_subcommand(1);
    app.footer(std::string("Run 'dnssd-ipc encode --help' or 'dnssd-ipc decode --help' for the fields each "
                           "takes.\n\n") +
               kExamples);

    EncodeOptions encode_options;
    CLI::App *encode = app.add_subcommand("encode", "Write FIELDs to standard output");
    encode->add_flag("-x,--hex", encode_options.hex, "Write lowercase hex on one line instead of raw bytes");
    encode->add_option("FIELD", encode_options.fields, "Fields to write, in order")
        ->required()
        ->type_name("");
    encode->footer("FIELD, written in the order given:\n" + kind_help(Direction::encode) + "\n" + kExamples);

    DecodeOptions decode_options;
    CLI::App *decode = app.add_subcommand("decode", "Read KINDs from a message and print them");
    decode->add_flag("-x,--hex", decode_options.hex, "Read hex text or a hex dump instead of raw bytes");
    decode->add_flag("-j,--json", decode_options.json, "Print one JSON document");
    decode->add_flag("-e,--exact", decode_options.exact,
                     "Fail when bytes are left after the last field or a datalen is wrong");
    decode->add_option("-i,--input", decode_options.input, "Read FILE ('-' for standard input, the default)")
        ->type_name("FILE");
    decode
        ->add_option("-w,--width", decode_options.width,
                     "Bytes a line of a long block or string (0: one line)")
        ->type_name("N")
        ->capture_default_str();
    decode->add_option("--max-input", decode_options.max_input, "Fail on a message larger than BYTES")
        ->type_name("BYTES")
        ->capture_default_str();
    decode->add_option("KIND", decode_options.kinds, "Fields to read, in order")->required()->type_name("");
    decode->footer("KIND, read in the order given from one cursor:\n" + kind_help(Direction::decode) + "\n" +
                   kDecodeStatus + "\n\n" + kExamples);

    SplitOptions split_options;
    CLI::App *split = app.add_subcommand("split", "Split a stream of whole messages and print each");
    split->add_flag("-x,--hex", split_options.hex, "Read hex text or a hex dump instead of raw bytes");
    // excludes looks up --hex by name, so that flag has to be added before this option. Together
    // the two are a parse error.
    split
        ->add_option("--from", split_options.from,
                     "Read a capture: socat (what socat -x prints), strace (what strace -xx -yy prints)")
        ->check(CLI::IsMember({"socat", "strace"}))
        ->type_name("FORMAT")
        ->excludes("--hex");
    split->add_option("--traced", split_options.traced, "With --from strace: the side strace traced")
        ->check(CLI::IsMember({"client", "daemon"}))
        ->type_name("SIDE");
    split->add_flag("-j,--json", split_options.json, "Print one JSON array of the messages");
    split->add_option("-i,--input", split_options.input, "Read FILE ('-' for standard input, the default)")
        ->type_name("FILE");
    split
        ->add_option("-w,--width", split_options.width,
                     "Bytes a line of a long block or string (0: one line)")
        ->type_name("N")
        ->capture_default_str();
    split
        ->add_option("--max-body", split_options.max_body,
                     "Stop a stream at a datalen over BYTES instead of reading it")
        ->type_name("BYTES")
        ->capture_default_str();
    // Takes as many KINDs as follow, up to the next option, so other options may stand before or
    // after the list.
    split->add_option("--fields", split_options.fields, "Read each body as these KINDs")->type_name("KIND");
    split->footer("KIND, read in the order given from one cursor:\n" + kind_help(Direction::decode) + "\n" +
                  kSplitHelp + "\n\n" + kSplitExamples);

    // Each subcommand's usage line, then the tool's, taken when none was given.
    const std::pair<const CLI::App *, const char *> usages[] = {
        {encode, kEncodeUsage}, {decode, kDecodeUsage}, {split, kSplitUsage}, {&app, kToolUsage}};
    // Searches all entries but the last. When no subcommand was parsed, the search ends on that
    // last entry, which is the tool itself, so the result can always be dereferenced.
    const auto given = [&] {
        return std::find_if(std::begin(usages), std::prev(std::end(usages)),
                            [](const auto &entry) { return entry.first->parsed(); })
            ->first;
    };
    const auto usage = [&](const std::string &message) {
        const CLI::App *context = given();
        // The lookup cannot miss, because given returns a pointer taken from this same table. A
        // new subcommand needs an entry there to get its own usage line.
        const auto *const line = std::find_if(std::begin(usages), std::end(usages),
                                              [&](const auto &entry) { return entry.first == context; });
        const std::string help =
            context == &app ? "dnssd-ipc --help" : "dnssd-ipc " + context->get_name() + " --help";
        return usage_error(message, line->second, help.c_str());
    };
    try {
        // Help and version requests arrive as exceptions too. Their types derive from ParseError,
        // so they have to be caught before it or they would be printed as usage errors.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // A subcommand's usage line names the program only when given it as a prefix.
        const CLI::App *context = given();
        return write_stdout(context == &app ? app.help() : context->help("dnssd-ipc")) ? EXIT_SUCCESS
                                                                                       : kExitFailure;
    } catch (const CLI::CallForVersion &version) {
        // The exception's text is the version line set above; only the newline is added.
        return write_stdout(std::string(version.what()) + "\n") ? EXIT_SUCCESS : kExitFailure;
    } catch (const CLI::ParseError &error) {
        return usage(error.what());
    }
    // Values CLI11 took as plain strings, such as widths and KINDs, are parsed inside the
    // subcommands. A UsageError from there gets the same message, usage line and status as a parse
    // error.
    try {
        const CLI::App *context = given();
        return context == encode  ? run_encode(encode_options)
               : context == split ? run_split(split_options)
                                  : run_decode(decode_options);
    } catch (const UsageError &error) {
        return usage(error.what());
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before anything opens a file, or that file could already have taken a closed
    // stream's number.
    guard_standard_streams();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        report("out of memory");
    } catch (const std::exception &error) {
        report(error.what());
    }
    // Reached only after an exception was reported; otherwise the status is the one run returned.
    return kExitFailure;
}
