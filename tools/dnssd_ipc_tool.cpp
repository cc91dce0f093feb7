// SPDX-License-Identifier: MIT
// dnssd-ipc: writes message fields given on the command line, and reads
// fields back from a captured message, with the dnssd_ipc codecs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "fields.h"
#include "notation.h"
#include "report.h"
#include "socat.h"
#include "split.h"
#include "split_report.h"

namespace {

using namespace dnssd_ipc_tool;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kFieldHelp[] = R"(FIELD, written in the order given:
  u32:N       32-bit integer, decimal or 0x hex, 4 bytes big-endian
  u16:N       16-bit integer, 2 bytes big-endian
  str:TEXT    TEXT and a zero byte
  null        an absent string, written as the empty one
  rdata:HEX   the bytes spelled by HEX (may be empty)
  header:A,B,C,D,CONTEXT,E
              a 28-byte header: version A, datalen B, ipc_flags C, op D,
              client context CONTEXT (16 hex digits), reg_index E)";

constexpr char kKindHelp[] = R"(KIND, read in the order given from one cursor:
  u32, u16    a big-endian integer
  str         a zero-terminated string, into a destination of 1024 bytes
  str:SIZE    the same into a destination of SIZE bytes
  rdata:LEN   a block of LEN bytes
  rdata       a block whose length is the nearest u16 or u32 before it
  header      28 bytes, converted to host order
Exit status: 0 when every field was read, 1 when one was not (or, with
--exact, when bytes are left over), 2 for a malformed command line.)";

class ExitStatus {
public:
    explicit ExitStatus(int code) : code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

void report(const std::string &line) {
    std::cerr << "dnssd-ipc: " << line << '\n';
}

void write_stdout(const std::string &bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        report(std::string("cannot write standard output: ") + std::strerror(errno));
        throw ExitStatus(kExitFailure);
    }
}

// Reads all of |path| ("" for standard input), of whatever size.
std::string read_input(const std::string &path) {
    const std::string name = path.empty() ? "standard input" : path;
    std::FILE *in = path.empty() ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        report("cannot open " + name + ": " + std::strerror(errno));
        throw ExitStatus(kExitFailure);
    }
    std::string data;
    std::size_t chunk = 1 << 16;
    for (;;) {
        const std::size_t old_size = data.size();
        data.resize(old_size + chunk);
        const std::size_t got = std::fread(data.data() + old_size, 1, chunk, in);
        data.resize(old_size + got);
        if (got < chunk) {
            break;
        }
        chunk = std::min<std::size_t>(chunk * 2, std::size_t{1} << 24);
    }
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    if (in != stdin) {
        std::fclose(in);
    }
    if (failed) {
        report("cannot read " + name + ": " + std::strerror(error));
        throw ExitStatus(kExitFailure);
    }
    return data;
}

int run_encode(const std::vector<std::string> &arguments, bool hex) {
    std::vector<EncodeField> fields;
    fields.reserve(arguments.size());
    std::transform(arguments.begin(), arguments.end(), std::back_inserter(fields), parse_encode_field);
    const std::string bytes = encode_fields(fields);
    write_stdout(hex ? to_hex(bytes.data(), bytes.size()) + '\n' : bytes);
    return EXIT_SUCCESS;
}

struct DecodeOptions {
    bool hex = false;
    bool json = false;
    bool exact = false;
    std::string input;
    std::vector<std::string> kinds;
};

int run_decode(const DecodeOptions &options) {
    const std::vector<DecodeKind> kinds = parse_decode_kinds(options.kinds);
    std::string input = read_input(options.input);
    if (options.hex) {
        std::string bytes;
        if (const auto bad = append_hex_bytes(input, true, bytes)) {
            const Problem problem{"malformed hex input: " + *bad, std::nullopt, std::nullopt};
            if (options.json) {
                write_stdout(format_json(nullptr, problem));
            }
            report(problem.message);
            return kExitFailure;
        }
        input = std::move(bytes);
    }

    const DecodeResult result = decode_fields(input, kinds);
    std::optional<Problem> problem;
    bool leftover_note = false;
    if (result.failure) {
        problem = field_problem(*result.failure);
    } else if (result.bytes_left != 0) {
        if (options.exact) {
            problem = leftover_problem(result);
        } else {
            leftover_note = true;
        }
    }
    // The fields that were read come first, then the line that says why the rest were not.
    write_stdout(options.json ? format_json(&result, problem) : format_text(result));
    if (problem) {
        report(problem->message);
        return kExitFailure;
    }
    if (leftover_note) {
        report("note: " + leftover_problem(result).message);
    }
    return EXIT_SUCCESS;
}

struct SplitOptions {
    bool hex = false;
    std::string from;
    bool json = false;
    uint64_t max_body = kDefaultMaxBody;
    std::string input;
    std::vector<std::string> fields;
};

int split_input_problem(const SplitOptions &options, const std::string &message,
                        std::optional<TextProblem> place = std::nullopt) {
    if (options.json) {
        nlohmann::ordered_json error = {{"message", message}};
        if (place) {
            error["line"] = place->line;
            error["column"] = place->column;
        }
        JsonArrayWriter array;
        write_stdout(array.item({{"error", std::move(error)}}));
        write_stdout(array.end());
    }
    report(message);
    return kExitFailure;
}

int run_split(const SplitOptions &options) {
    const std::vector<DecodeKind> body_kinds = parse_decode_kinds(options.fields);
    std::string input = read_input(options.input);
    std::vector<Stream> streams;
    if (options.from == "socat") {
        SocatCapture capture;
        if (const auto bad = parse_socat_capture(input, capture)) {
            return split_input_problem(options,
                                       "malformed socat capture: line " + std::to_string(bad->line) +
                                           ", column " + std::to_string(bad->column) + ": " + bad->message,
                                       bad);
        }
        streams.push_back(std::move(capture.to_right));
        streams.push_back(std::move(capture.to_left));
    } else if (options.hex) {
        Stream stream;
        if (const auto bad = append_hex_bytes(input, true, stream.bytes)) {
            return split_input_problem(options, "malformed hex input: " + *bad);
        }
        streams.push_back(std::move(stream));
    } else {
        streams.push_back(Stream{0, std::move(input), {}});
    }
    input = std::string();

    // Each message is printed as soon as it is read, so output stays in step
    // with the lines on standard error.
    const Conversation conversation = split_streams(streams, options.max_body);
    JsonArrayWriter array;
    bool failed = !conversation.problems.empty();
    std::size_t index = 0;
    for (const Message &message : conversation.messages) {
        const SplitEntry entry = read_entry(++index, message, body_kinds);
        write_stdout(options.json ? array.item(entry_json(entry)) : format_entry_text(entry));
        if (entry.problem) {
            report(entry_problem_line(entry));
            failed = true;
        }
    }
    for (const StreamProblem &problem : conversation.problems) {
        if (options.json) {
            write_stdout(array.item(stream_problem_json(++index, problem)));
        }
        report(stream_problem_line(problem));
    }
    if (options.json) {
        write_stdout(array.end());
    }
    return failed ? kExitFailure : EXIT_SUCCESS;
}

int run(int argc, char **argv) {
    CLI::App app{"Writes and reads the fields of DNS-SD daemon/client messages.", "dnssd-ipc"};
    app.set_version_flag("--version", std::string("dnssd-ipc ") + DNSSD_IPC_VERSION);
    app.require_subcommand(1);
    app.footer("Run 'dnssd-ipc encode --help' or 'dnssd-ipc decode --help' for the fields each takes.");

    bool encode_hex = false;
    std::vector<std::string> encode_arguments;
    CLI::App *encode = app.add_subcommand("encode", "Write FIELDs to standard output");
    encode->add_flag("--hex", encode_hex, "Write lowercase hex on one line instead of raw bytes");
    encode->add_option("FIELD", encode_arguments, "Fields to write, in order")->required()->type_name("");
    encode->footer(kFieldHelp);

    DecodeOptions decode_options;
    CLI::App *decode = app.add_subcommand("decode", "Read KINDs from a message and print them");
    decode->add_flag("--hex", decode_options.hex, "Read hex text (white space ignored) instead of raw bytes");
    decode->add_flag("--json", decode_options.json, "Print one JSON document");
    decode->add_flag("--exact", decode_options.exact, "Fail when bytes are left after the last field");
    decode->add_option("--input", decode_options.input, "Read FILE instead of standard input")
        ->type_name("FILE");
    decode->add_option("KIND", decode_options.kinds, "Fields to read, in order")->required()->type_name("");
    decode->footer(kKindHelp);

    SplitOptions split_options;
    CLI::App *split = app.add_subcommand("split", "Split a stream of whole messages and print each");
    split->add_flag("--hex", split_options.hex, "Read hex text (white space ignored) instead of raw bytes");
    split->add_option("--from", split_options.from, "Read a capture: socat (the output of socat -x)")
        ->check(CLI::IsMember({"socat"}))
        ->excludes("--hex");
    split->add_flag("--json", split_options.json, "Print one JSON document");
    split
        ->add_option("--fields", split_options.fields, "Read each body as these KINDs (as decode reads them)")
        ->type_name("KIND...");
    split
        ->add_option("--max-body", split_options.max_body,
                     "Largest datalen read before a stream is taken as garbled (default 1048576)")
        ->check(CLI::Range(uint64_t{0}, uint64_t{UINT32_MAX}))
        ->type_name("N");
    split->add_option("--input", split_options.input, "Read FILE instead of standard input")
        ->type_name("FILE");
    split->footer(kKindHelp);

    const auto usage = [&](const std::string &message) {
        const CLI::App *context = encode->parsed()   ? encode
                                  : decode->parsed() ? decode
                                  : split->parsed()  ? split
                                                     : &app;
        report(message);
        // A subcommand's usage line names the program only when given it as a prefix.
        std::cerr << (context == &app ? app.help() : context->help("dnssd-ipc"));
        return kExitUsage;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);
        }
        return usage(error.what());
    }
    try {
        if (encode->parsed()) {
            return run_encode(encode_arguments, encode_hex);
        }
        if (split->parsed()) {
            return run_split(split_options);
        }
        return run_decode(decode_options);
    } catch (const UsageError &error) {
        return usage(error.what());
    }
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const ExitStatus &status) {
        return status.code();
    } catch (const std::bad_alloc &) {
        report("out of memory");
    } catch (const std::exception &error) {
        report(error.what());
    }
    return kExitFailure;
}
