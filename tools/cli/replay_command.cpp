// SPDX-License-Identifier: MIT
#include "replay_command.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "exit_status.h"
#include "file_reader.h"
#include "framer.h"
#include "kinds.h"
#include "output.h"
#include "reading.h"
#include "recording.h"
#include "relay.h"
#include "render.h"
#include "replay.h"

namespace dnssd_ipc_tool {

const char kReplayUsage[] =
    "Usage: dnssd-ipc replay --connect SOCKET [--from FORMAT [--traced SIDE]] [--layouts FILE | "
    "--no-layouts] "
    "[--ignore NAME,...] [--no-wait] [--timing [--speed X]] [--sequential] [--timeout SECONDS] [-j] "
    "CAPTURE...";
const char kServeUsage[] =
    "Usage: dnssd-ipc serve --listen SOCKET [--from FORMAT [--traced SIDE]] [--layouts FILE | --no-layouts] "
    "[--ignore NAME,...] [--strict] [--timing [--speed X]] [--mode OCTAL] [-j | -q] CAPTURE...";

namespace {

constexpr char kRecordingHelp[] = R"(CAPTURE: a directory that `dnssd-ipc relay --save` wrote (N.request and
N.reply for each connection N), or with --from a capture that split reads
(socat, strace). Several are acted out as one conversation, their
connections numbered on. A capture with a cut message, or a saved
connection with a file missing, is refused before anything is sent.)";

constexpr char kReplayHelp[] = R"(Each connection of the capture is opened to the daemon, and its requests
are sent as recorded, each once the replies recorded before it have come
(--no-wait: at once; --timing: with the recorded gaps, scaled by --speed).
Each reply is held against the recorded one: by its layout's fields where
one reads both, else byte for byte; the client_context by the request it
names. Fields named by --ignore (layout field names, or version, ipc_flags,
op, reg_index, client_context, bytes) are left out. A missing reply, an
extra one (given a moment after the recorded ones) and a daemon that
closes early are differences too.
Exit status: 0 when every reply matched, 1 when any differed, 2 for a
malformed command line or a capture that cannot be read.)";

constexpr char kServeHelp[] = R"(Stands in for the daemon: each request is matched to a recorded one of
the same op and values (but the fields named by --ignore, and the
context), an unused one first, and answered with its recorded replies in
their order, each naming the new request's client_context (--timing: after
the recorded delay). A request that matches none is reported and answered
by nothing (--strict: its connection is closed). It prints what it serves
as the relay prints what it forwards, and runs until SIGINT or SIGTERM.
Exit status: 0 after a signal, 1 when a request matched none, 2 for a
malformed command line or a capture that cannot be read.)";

std::atomic<bool> stopping{false};

extern "C" void on_stop(int /*signal*/) {
    stopping.store(true);
}

void catch_stop() {
    struct sigaction action = {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void add_recording_options(CLI::App *command, RecordingOptions &options) {
    options.max_body = std::to_string(kDefaultMaxBody);
    CLI::Option *from =
        command
            ->add_option("--from", options.from,
                         "Read each CAPTURE as a capture of FORMAT (socat, strace) instead of a "
                         "--save directory")
            ->check(CLI::IsMember(capture_formats()))
            ->type_name("FORMAT");
    command->add_option("--traced", options.traced, "With --from strace: the side strace traced (client)")
        ->check(CLI::IsMember({"client", "daemon"}))
        ->type_name("SIDE")
        ->needs(from);
    command->add_option("--ignore", options.ignore, "Leave the fields NAME,... out of every comparison")
        ->type_name("NAME,...");
    CLI::Option *timing =
        command->add_flag("--timing", options.timing, "Keep the recorded times between messages");
    command->add_option("--speed", options.speed, "With --timing: play X times as fast")
        ->type_name("X")
        ->needs(timing);
    command->add_option("--max-body", options.max_body, "Refuse a capture with a datalen over BYTES")
        ->type_name("BYTES")
        ->capture_default_str();
    add_layout_options(command, options.layouts);
    command->add_option("CAPTURE", options.captures, "Saved conversations")->required()->type_name("");
}

struct Loaded {
    Recording recording;
    Layouts layouts;
    std::optional<MessageReader> reader;
    CompareRules rules;
    double speed = 1;
};

// Appends |part|'s connections to |whole|, numbered after those it has.
void append(Recording &whole, Recording part) {
    std::size_t next = whole.connections.empty() ? 0 : whole.connections.rbegin()->first;
    for (auto &[number, connection] : part.connections) {
        connection.number = ++next;
        whole.connections.emplace(next, std::move(connection));
    }
    whole.problems.insert(whole.problems.end(), part.problems.begin(), part.problems.end());
}

Recording read_capture(const RecordingOptions &options, const std::string &path, FramerOptions framing) {
    if (options.from.empty()) {
        return load_save_directory(path, framing);
    }
    Recording recording;
    RecordingSink sink(recording);
    Framer framer(framing, sink);
    const std::unique_ptr<Source> source =
        make_capture_source(options.from, options.traced, framer, sink,
                            [&](const std::string &message, const std::optional<TextError> &) {
                                recording.problems.push_back(message);
                            });
    const std::atomic<bool> never{false};
    if (const std::optional<std::string> unread = read_into(path, *source, never)) {
        throw std::runtime_error(*unread);
    }
    return recording;
}

// Throws UsageError for a malformed option, std::runtime_error for a capture that cannot be used.
void load(const RecordingOptions &options, Loaded &loaded) {
    FramerOptions framing;
    framing.max_body = parse_number("--max-body " + options.max_body, options.max_body,
                                    std::numeric_limits<uint64_t>::max());
    char *end = nullptr;
    loaded.speed = std::strtod(options.speed.c_str(), &end);
    if (end == options.speed.c_str() || *end != '\0' || !std::isfinite(loaded.speed) || loaded.speed <= 0) {
        throw UsageError("--speed " + options.speed + ": not a positive number");
    }
    for (std::size_t at = 0; at <= options.ignore.size() && !options.ignore.empty();) {
        const std::size_t comma = std::min(options.ignore.find(',', at), options.ignore.size());
        if (comma == at) {
            throw UsageError("--ignore " + options.ignore + ": an empty field name");
        }
        loaded.rules.ignore.insert(options.ignore.substr(at, comma - at));
        at = comma + 1;
    }
    for (const std::string &capture : options.captures) {
        append(loaded.recording, read_capture(options, capture, framing));
    }
    if (!loaded.recording.problems.empty()) {
        std::string problems;
        for (const std::string &problem : loaded.recording.problems) {
            problems += "\n  " + problem;
        }
        throw std::runtime_error("the capture holds more than whole messages; nothing was sent:" + problems);
    }
    if (loaded.recording.connections.empty()) {
        throw std::runtime_error("the capture holds no message");
    }
    if (options.timing && !loaded.recording.timed()) {
        throw UsageError("--timing: no times in this capture (a --save directory has none)");
    }
    loaded.layouts = command_layouts(options.layouts);
    loaded.reader = MessageReader::by_header({}, loaded.layouts.empty() ? nullptr : &loaded.layouts);
    loaded.rules.reader = &*loaded.reader;
}

double seconds_of(const std::string &option, const std::string &text) {
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > 86400) {
        throw UsageError(option + " " + text + ": not a number of seconds (more than 0, at most 86400)");
    }
    return value;
}

}  // namespace

CLI::App *add_replay_command(CLI::App &app, ReplayCommandOptions &options) {
    CLI::App *replay =
        app.add_subcommand("replay", "Replay a saved conversation against a daemon, comparing replies");
    replay->add_option("--connect", options.connect, "The daemon's socket PATH")
        ->required()
        ->type_name("PATH");
    replay->add_flag("--no-wait", options.no_wait, "Send each connection's requests at once");
    replay->add_flag("--sequential", options.sequential, "Replay one connection after another");
    replay->add_option("--timeout", options.timeout, "Wait at most SECONDS for a reply")
        ->type_name("SECONDS")
        ->capture_default_str();
    replay->add_flag("-j,--json", options.recording.json, "Print one JSON document");
    add_recording_options(replay, options.recording);
    replay->footer(std::string(kRecordingHelp) + "\n" + kReplayHelp);
    return replay;
}

CLI::App *add_serve_command(CLI::App &app, ServeCommandOptions &options) {
    CLI::App *serve =
        app.add_subcommand("serve", "Stand in for the daemon, answering from a saved conversation");
    serve->add_option("--listen", options.listen, "Make the socket PATH for clients")
        ->required()
        ->type_name("PATH");
    serve->add_option("--mode", options.mode, "Permissions of the listening socket, in octal")
        ->type_name("OCTAL")
        ->capture_default_str();
    serve->add_flag("--strict", options.strict, "Close a connection whose request matches no recorded one");
    CLI::Option *json =
        serve->add_flag("-j,--json", options.recording.json, "Print one JSON object a line per event");
    serve->add_flag("-q,--quiet", options.quiet, "Print only what goes wrong")->excludes(json);
    add_text_options(serve, options.text);
    add_recording_options(serve, options.recording);
    serve->footer(std::string(kRecordingHelp) + "\n" + kServeHelp);
    return serve;
}

int run_replay_command(const ReplayCommandOptions &options,
                       const std::function<void(const std::string &)> &report) {
    std::error_code unreachable;
    if (!std::filesystem::is_socket(std::filesystem::status(options.connect, unreachable))) {
        report("--connect " + options.connect + ": " +
               (unreachable ? unreachable.message() : std::string("not a socket")));
        return kExitUsage;
    }
    Loaded loaded;
    ReplayOptions replay;
    replay.connect = options.connect;
    replay.wait = !options.no_wait;
    replay.sequential = options.sequential;
    replay.timing = options.recording.timing;
    replay.timeout = std::chrono::milliseconds(
        static_cast<int64_t>(std::ceil(seconds_of("--timeout", options.timeout) * 1000)));
    try {
        load(options.recording, loaded);
    } catch (const std::runtime_error &error) {
        if (dynamic_cast<const UsageError *>(&error) != nullptr ||
            dynamic_cast<const LayoutsError *>(&error) != nullptr) {
            throw;
        }
        report(error.what());
        return kExitUsage;
    }
    replay.speed = loaded.speed;
    const ReplayReport result = run_replay(loaded.recording, replay, loaded.rules);
    Output out(stdout);
    if (options.recording.json) {
        nlohmann::ordered_json document;
        document["format"] = 1;
        document["connections"] = loaded.recording.connections.size();
        document["requests"] = result.requests;
        document["replies"] = result.replies;
        document["differences"] = nlohmann::ordered_json::array();
        for (const Difference &difference : result.differences) {
            nlohmann::ordered_json item;
            item["connection"] = difference.connection;
            item["message"] = difference.message == 0 ? nlohmann::ordered_json()
                                                      : nlohmann::ordered_json(difference.message);
            item["field"] = difference.what;
            item["expected"] = difference.expected;
            item["actual"] = difference.actual;
            document["differences"].push_back(item);
        }
        out.write(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } else {
        for (const Difference &difference : result.differences) {
            out.write(difference.text() + "\n");
        }
        out.write("replayed " + std::to_string(loaded.recording.connections.size()) + " connection" +
                  (loaded.recording.connections.size() == 1 ? "" : "s") + ": " +
                  std::to_string(result.requests) + " requests sent, " + std::to_string(result.replies) +
                  " replies received, " +
                  (result.differences.empty() ? std::string("every reply as recorded")
                                              : std::to_string(result.differences.size()) + " differences") +
                  "\n");
    }
    if (const int error = out.finish()) {
        report(std::string("cannot write standard output: ") + std::strerror(error));
        return kExitFailure;
    }
    return result.differences.empty() ? EXIT_SUCCESS : kExitFailure;
}

int run_serve_command(const ServeCommandOptions &options,
                      const std::function<void(const std::string &)> &report) {
    Loaded loaded;
    ServeOptions serve;
    serve.listen = options.listen;
    serve.strict = options.strict;
    serve.timing = options.recording.timing;
    const uint64_t mode = std::strtoul(options.mode.c_str(), nullptr, 8);
    if (options.mode.empty() || options.mode.find_first_not_of("01234567") != std::string::npos ||
        mode > 0777) {
        throw UsageError("--mode " + options.mode + ": not an octal mode of at most 0777");
    }
    serve.mode = static_cast<unsigned>(mode);
    try {
        load(options.recording, loaded);
    } catch (const std::runtime_error &error) {
        if (dynamic_cast<const UsageError *>(&error) != nullptr ||
            dynamic_cast<const LayoutsError *>(&error) != nullptr) {
            throw;
        }
        report(error.what());
        return kExitUsage;
    }
    serve.speed = loaded.speed;
    RenderOptions render;
    render.format = options.recording.json ? OutputFormat::json_lines : OutputFormat::text;
    apply_text_options(options.text, render.text);
    render.text.characters = true;
    render.live = true;
    Output out(stdout);
    Renderer renderer(out, render, *loaded.reader, report);
    Framer framer({}, renderer);
    bool unmatched = false;
    std::map<std::size_t, std::pair<uint64_t, uint64_t>>
        moved;  // each connection's bytes requested and replied
    ServeEvents events;
    events.open = [&](std::size_t connection) {
        if (!options.quiet) {
            renderer.open(connection, utc_time_now());
        }
    };
    events.bytes = [&](std::size_t connection, Direction direction, std::string_view bytes) {
        auto &counts = moved[connection];
        (direction == Direction::request ? counts.first : counts.second) += bytes.size();
        if (!options.quiet) {
            Chunk chunk;
            chunk.connection = connection;
            chunk.direction = direction;
            const std::string time = utc_time_now();
            chunk.time = time;
            chunk.bytes = bytes;
            framer.feed(chunk);
        }
    };
    events.close = [&](std::size_t connection) {
        framer.end(connection, Direction::request, 0);
        framer.end(connection, Direction::reply, 0);
        if (!options.quiet) {
            renderer.close(connection, utc_time_now(), moved[connection].first, moved[connection].second);
        }
    };
    events.problem = [&](std::size_t connection, const std::string &text) {
        unmatched = unmatched || text.find("matches no recorded request") != std::string::npos;
        StreamProblem problem;
        problem.connection = connection;
        problem.text = text;
        renderer.problem(problem);
    };
    catch_stop();
    try {
        run_serve(loaded.recording, serve, loaded.rules, events, stopping);
    } catch (const std::runtime_error &error) {
        report(error.what());
        return kExitFailure;
    }
    renderer.finish();
    if (const int error = out.finish()) {
        report(std::string("cannot write standard output: ") + std::strerror(error));
        return kExitFailure;
    }
    return unmatched ? kExitFailure : EXIT_SUCCESS;
}

}  // namespace dnssd_ipc_tool
