// SPDX-License-Identifier: MIT
#include "relay_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "exit_status.h"
#include "framer.h"
#include "kinds.h"
#include "layouts.h"
#include "output.h"
#include "output_queue.h"
#ifdef DNSSD_IPC_TOOL_PCAP
#include "pcap_writer.h"
#endif
#include "reading.h"
#include "relay.h"
#include "render.h"

namespace dnssd_ipc_tool {

const char kRelayUsage[] =
    "Usage: dnssd-ipc relay --listen PATH --connect PATH [-j | -q] [--fields KIND... | --layouts FILE | "
    "--no-layouts] [--save DIR] [--pcap FILE] "
    "[--max-body BYTES] [--mode OCTAL] [-w N] [--max-bytes N] [--stats] [--op LIST] [--connection LIST] "
    "[--context HEX] [--problems]";

namespace {

// Standard output waiting to be written, beyond room for a few messages of
// --max-body (shown as hex, or wider as text): beyond it, events are dropped.
constexpr std::size_t kOutputQueued = std::size_t{16} << 20;
constexpr std::size_t kOutputPerBody = 4;
// At the end, how long the output may make no progress before what is left
// is given up.
constexpr auto kOutputPatience = std::chrono::seconds(1);
// What the decoding holds in all, in messages of --max-body.
constexpr uint64_t kMessagesHeld = 64;

constexpr char kRelayHelp[] = R"(Listens on a Unix stream socket at --listen and, for each client, connects
to the daemon's socket at --connect and relays bytes both ways unchanged, in
order, as they arrive, with the descriptors passed with them (SCM_RIGHTS) and
each side's end of stream (as shutdown). Any number of clients at once;
connections are numbered from 1 in the order accepted. When the daemon does
not drain, the client is not read: at most 256 KiB wait in each direction.
Beside the forwarding, each direction is split into messages as split does,
and each message is printed as soon as its last byte was forwarded: its
connection, direction (request: client to daemon; reply: back), time (UTC),
index and offset, its header and its body (as hex, as the KINDs after
--fields, or by its layout: see dnssd-ipc-layouts(5)). With -j, one JSON
object a line, "event" being "open", "message", "problem" or "close"; with
-q, only the problems of connections. --pcap FILE writes every message,
problem, stream end, open and close to FILE as a packet as it passes, each
flushed (dnssd-ipc-pcap(5); 'dnssd-ipc dissector' writes the dissector for
Wireshark and tshark). None of this changes what is forwarded, and forwarding never waits for standard output: while it does not
keep up, events are dropped and counted ("N events not printed").
The messages being gathered hold at most 64 times --max-body in all; beyond
that, a message is reported as not decoded, and forwarded all the same.
The daemon sees every connection as coming from the relay's user and
process, not from the client's: anyone who can connect to --listen acts
with the relay's credentials. The socket is therefore made with mode 0600
unless --mode says otherwise.
An existing --listen path that is not a socket, or a socket someone listens
on, is refused and left alone; a stale socket file is replaced. --save makes
DIR with mode 0700, or takes an existing one that is empty, yours and private.
While descriptors run short, new clients are refused.
Exit status: 0 after SIGINT or SIGTERM (every connection closed, the socket
file removed); 1 when the relay cannot start, or its output (standard output
or a --save file) cannot be written; 2 for a malformed command line.)";

constexpr char kRelayExamples[] = R"(Examples:
  dnssd-ipc relay --listen /tmp/relay.sock --connect /var/run/mdnsd
  dnssd-ipc relay --listen /tmp/relay.sock --connect /var/run/mdnsd -j --save /tmp/conversation
  dnssd-ipc split -i /tmp/conversation/1.request
  dnssd-ipc relay --listen /tmp/relay.sock --connect /var/run/mdnsd -q --pcap /tmp/conversation.pcap
)";

// --mode: octal permission bits, 0 to 0777.
unsigned parse_mode(const std::string &text) {
    const bool octal =
        !text.empty() && text.size() <= 4 && text.find_first_not_of("01234567") == std::string::npos;
    const unsigned long mode = octal ? std::strtoul(text.c_str(), nullptr, 8) : 01000;
    if (mode > 0777) {
        throw UsageError("--mode " + text + ": permission bits in octal, from 0 to 0777, are expected");
    }
    return static_cast<unsigned>(mode);
}

std::string error_text(int error) {
    const char *name = error == EMFILE ? " (EMFILE)" : error == ENFILE ? " (ENFILE)" : "";
    return std::string(std::strerror(error)) + name;
}

// Each connection's two streams, written as they are forwarded into
// DIR/N.request and DIR/N.reply.
class SaveFiles {
public:
    // |directory| is open as |fd|, which the files are made in.
    SaveFiles(std::string directory, int fd) : directory_(std::move(directory)), fd_(fd) {}
    SaveFiles(const SaveFiles &) = delete;
    SaveFiles &operator=(const SaveFiles &) = delete;
    ~SaveFiles() {
        for (auto &entry : files_) {
            close_pair(entry.second);
        }
        ::close(fd_);
    }

    // 0, or the errno of the file that could not be made, and |why| says so.
    int open(std::size_t connection, std::string &why) {
        std::array<int, 2> &pair = files_[connection];
        pair = {-1, -1};
        for (const Direction direction : {Direction::request, Direction::reply}) {
            const std::string file =
                std::to_string(connection) + "." + std::string(direction_name(direction));
            // The traffic may hold secrets: the files are new and the user's
            // alone; nothing already there is followed, opened or truncated,
            // and a FIFO could not block the relay.
            const int fd = ::openat(fd_, file.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0) {
                const int error = errno;
                why = "cannot create " + name(connection, direction) + ": " + error_text(error);
                return error;
            }
            pair.at(static_cast<std::size_t>(direction)) = fd;
        }
        return 0;
    }

    std::string write(std::size_t connection, Direction direction, std::string_view bytes) {
        const auto found = files_.find(connection);
        if (found == files_.end()) {
            return {};
        }
        const int fd = found->second.at(static_cast<std::size_t>(direction));
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                return "cannot write " + name(connection, direction) + ": " + std::strerror(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    void close(std::size_t connection) {
        const auto found = files_.find(connection);
        if (found != files_.end()) {
            close_pair(found->second);
            files_.erase(found);
        }
    }

private:
    std::string name(std::size_t connection, Direction direction) const {
        return directory_ + "/" + std::to_string(connection) + "." + std::string(direction_name(direction));
    }
    static void close_pair(std::array<int, 2> &pair) {
        for (int &fd : pair) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }

    std::string directory_;
    int fd_;
    std::map<std::size_t, std::array<int, 2>> files_;
};

// What the relay forwards, framed and printed (unless quiet) through the
// output queue, and saved. Once the output fails, it says so and asks the
// relay to stop.
// With a pcap file (a PcapTee between the framer and the renderer), the
// framer runs even when quiet, and each event is written to it too.
class RelayPrinter : public RelayObserver {
public:
    RelayPrinter(Output &out, OutputQueue &queue, Renderer &renderer, Framer &framer, SaveFiles *save,
                 bool quiet, std::function<void(const std::string &)> report)
        : out_(out),
          queue_(queue),
          renderer_(renderer),
          framer_(framer),
          save_(save),
          quiet_(quiet),
          report_(std::move(report)) {}

#ifdef DNSSD_IPC_TOOL_PCAP
    void write_pcap(PcapTee &tee, PcapWriter &writer) {
        tee_ = &tee;
        writer_ = &writer;
    }
#endif

    void attach(RelayControl *control) override {
        // A failed write stops the relay even while no event comes to notice it.
        queue_.on_failure(control == nullptr ? std::function<void()>() : [control] { control->fail(); });
    }
    Admission on_open(std::size_t connection, std::string_view time) override {
        if (!print(false, [&] { renderer_.open(connection, time); }) ||
            !pcap([&](auto &tee) { tee.open(connection, time); })) {
            return Admission::stop;
        }
        std::string why;
        const int error = save_ == nullptr ? 0 : save_->open(connection, why);
        if (error == EMFILE || error == ENFILE) {
            return on_problem(connection, Direction::request, why + "; the client is refused")
                       ? Admission::refuse
                       : Admission::stop;
        }
        return error == 0 || saved(why) ? Admission::serve : Admission::stop;
    }
    bool on_bytes(std::size_t connection, Direction direction, std::string_view time,
                  std::string_view bytes) override {
        if (save_ != nullptr && !failed_ && !saved(save_->write(connection, direction, bytes))) {
            return false;
        }
        return print(framing(), [&] {
            Chunk chunk;
            chunk.connection = connection;
            chunk.direction = direction;
            chunk.time = time;
            chunk.bytes = bytes;
            framer_.feed(chunk);
        });
    }
    bool on_end(std::size_t connection, Direction direction) override {
        return print(framing(), [&] { framer_.end(connection, direction, 0); }) &&
               pcap([](auto & /*tee*/) {});
    }
    bool on_close(std::size_t connection, std::string_view time, uint64_t request_bytes,
                  uint64_t reply_bytes) override {
        if (save_ != nullptr) {
            save_->close(connection);
        }
        return print(false, [&] { renderer_.close(connection, time, request_bytes, reply_bytes); }) &&
               pcap([&](auto &tee) { tee.close(connection, time, request_bytes, reply_bytes); });
    }
    bool on_report_request() override {
        return print(true, [&] { renderer_.statistics(); });
    }
    bool on_problem(std::size_t connection, Direction direction, const std::string &text) override {
        const std::string now = utc_time_now();
        return print(true, [&] { problem(connection, direction, text, now); }) && pcap([&](auto &tee) {
                   StreamProblem problem;
                   problem.connection = connection;
                   problem.direction = direction;
                   problem.time = now;
                   problem.text = text;
                   tee.write_problem(problem);
               });
    }

    // The events dropped and not yet told of; told now if there is room.
    std::size_t untold_drops() {
        const std::size_t dropped = queue_.dropped();
        if (dropped != told_drops_ && queue_.has_room()) {
            problem(0, Direction::request, not_printed(dropped - told_drops_), utc_time_now());
            told_drops_ = dropped;
        }
        return queue_.dropped() - told_drops_;
    }
    static std::string not_printed(std::size_t events) {
        return std::to_string(events) + (events == 1 ? " event" : " events") +
               " not printed: standard output is not keeping up";
    }

private:
    void problem(std::size_t connection, Direction direction, const std::string &text,
                 std::string_view time) {
        StreamProblem problem;
        problem.connection = connection;
        problem.direction = direction;
        problem.time = time;
        problem.text = text;
        renderer_.problem(problem);
    }
    bool saved(const std::string &error) {
        if (!error.empty()) {
            report_(error);
            failed_ = true;
        }
        return !failed_;
    }
    // Runs |show| while the output works (and, unless |even_quiet|, when not
    // quiet); whether the relay may go on.
    template <typename Show>
    bool print(bool even_quiet, Show &&show) {
        if (failed_) {
            return false;
        }
        if (even_quiet || !quiet_) {
            untold_drops();
            show();
        }
        failed_ = out_.failed();
        return !failed_;
    }

#ifdef DNSSD_IPC_TOOL_PCAP
    bool framing() const {
        return tee_ != nullptr;
    }
    // Runs |write| on the pcap file, if any; whether it still works.
    template <typename Write>
    bool pcap(Write &&write) {
        if (tee_ == nullptr || failed_) {
            return !failed_;
        }
        write(*tee_);
        if (!writer_->error().empty()) {
            report_("--pcap: " + writer_->error());
            failed_ = true;
        }
        return !failed_;
    }
    PcapTee *tee_ = nullptr;
    PcapWriter *writer_ = nullptr;
#else
    static bool framing() {
        return false;
    }
    template <typename Write>
    bool pcap(Write && /*write*/) const {
        return !failed_;
    }
#endif

    Output &out_;
    OutputQueue &queue_;
    Renderer &renderer_;
    Framer &framer_;
    SaveFiles *save_;
    bool quiet_;
    std::function<void(const std::string &)> report_;
    std::size_t told_drops_ = 0;
    bool failed_ = false;
};

// Why the directory open at |fd| is not taken as empty: nothing when it is.
// One thread reads this listing; readdir_r is deprecated. A listing that
// fails part way (EOVERFLOW, say) is no proof of an empty directory.
std::string unless_empty(int fd) {
    DIR *listing = ::fdopendir(::dup(fd));
    if (listing == nullptr) {
        return error_text(errno);
    }
    std::string refused;
    for (;;) {
        errno = 0;
        // cppcheck-suppress readdirCalled
        const dirent *entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                refused = "cannot list it: " + error_text(errno);
            }
            break;
        }
        const std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") {
            refused =
                "the directory is not empty: a previous run's files are never overwritten; name a new "
                "directory";
            break;
        }
    }
    ::closedir(listing);
    return refused;
}

// DIR for --save, open: made with mode 0700, or an existing directory (not a
// link to one) that is the user's, private and empty, so that no file of a
// previous run is ever overwritten and nobody else can plant one.
int open_save_directory(const std::string &directory) {
    const bool made = ::mkdir(directory.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        throw RelayError("--save " + directory + ": " + error_text(errno));
    }
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw RelayError("--save " + directory + ": " +
                         (error == ELOOP || error == ENOTDIR
                              ? std::string("not a directory (a link is not followed)")
                              : error_text(error)));
    }
    struct stat status {};
    std::string refused;
    if (::fstat(fd, &status) != 0) {
        refused = error_text(errno);
    } else if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        refused =
            "the directory must be yours and private (mode 0700): other users could read the "
            "traffic or plant files in it";
    } else if (!made) {
        refused = unless_empty(fd);
    }
    if (!refused.empty()) {
        ::close(fd);
        throw RelayError("--save " + directory + ": " + refused);
    }
    return fd;
}

}  // namespace

CLI::App *add_relay_command(CLI::App &app, RelayCommandOptions &options) {
    options.max_body = std::to_string(kDefaultMaxBody);
    CLI::App *relay =
        app.add_subcommand("relay", "Relay a Unix socket to the daemon's, printing every message");
    relay->add_option("--listen", options.listen, "Make the socket PATH for clients")
        ->required()
        ->type_name("PATH");
    relay->add_option("--connect", options.connect, "Connect each client to the daemon's socket PATH")
        ->required()
        ->type_name("PATH");
    CLI::Option *json = relay->add_flag("-j,--json", options.json, "Print one JSON object a line per event");
    relay
        ->add_flag("-q,--quiet", options.quiet,
                   "Print only what goes wrong with a connection, not the messages")
        ->excludes(json);
    relay->add_option("--fields", options.fields, "Read each body as these KINDs")->type_name("KIND");
    relay
        ->add_option("--save", options.save,
                     "Write each connection's streams to DIR/N.request and DIR/N.reply")
        ->type_name("DIR")
        // An empty name (a script's unset variable) must not mean saving nothing.
        ->check([](const std::string &directory) {
            return directory.empty() ? std::string("the directory name is empty") : std::string();
        });
    relay
        ->add_option("--max-body", options.max_body,
                     "Skip a body whose datalen is over BYTES instead of reading it (it is still forwarded)")
        ->type_name("BYTES")
        ->capture_default_str();
    relay->add_option("--mode", options.mode, "Permissions of the listening socket, in octal")
        ->type_name("OCTAL")
        ->capture_default_str();
    add_pcap_option(relay, options.pcap);
    add_text_options(relay, options.text);
    add_layout_options(relay, options.layouts)->excludes(relay->get_option("--fields"));
    add_conversation_options(relay, options.conversation);
    add_color_option(relay, options.color);
    relay->get_option("--stats")->excludes(relay->get_option("--quiet"));
    relay->footer("KIND, read in the order given from one cursor:\n" + kind_help(Role::decode) + "\n" +
                  kRelayHelp + "\n\n" + kRelayExamples);
    return relay;
}

int run_relay_command(const RelayCommandOptions &options,
                      const std::function<void(const std::string &)> &report) {
    const Layouts layouts = command_layouts(options.layouts);
    SpelledKinds body;
    if (!options.fields.empty()) {
        body.kinds = parse_decode_kinds(options.fields);
        body.spellings = options.fields;
    }
    const MessageReader reader =
        MessageReader::by_header(std::move(body), layouts.empty() ? nullptr : &layouts);
    RelayOptions relay;
    relay.listen = options.listen;
    relay.connect = options.connect;
    relay.mode = parse_mode(options.mode);
    RenderOptions render;
    render.format = options.json ? OutputFormat::json_lines : OutputFormat::text;
    apply_text_options(options.text, render.text);
    render.text.color = !options.json && color_wanted(options.color, ::isatty(STDOUT_FILENO) != 0);
    color_problems = color_wanted(options.color, ::isatty(STDERR_FILENO) != 0);
    render.text.characters = true;
    render.directed = true;
    render.live = true;
    render.statistics = options.conversation.statistics;
    Conversation conversation(true, conversation_selection(options.conversation));
    FramerOptions framing;
    framing.max_body = parse_number("--max-body " + options.max_body, options.max_body,
                                    std::numeric_limits<uint64_t>::max());
    if ((relay.mode & 077) != 0) {
        std::array<char, 16> mode{};
        std::snprintf(mode.data(), mode.size(), "%04o", relay.mode);
        report("warning: --mode " + std::string(mode.data()) + " lets other users connect to " +
               relay.listen +
               ", and the daemon sees their connections as yours: they act with your credentials");
    }

    // The decoding's memory in all: messages gathered on every connection.
    framing.max_held = framing.max_body >= std::numeric_limits<uint64_t>::max() / kMessagesHeld - 28
                           ? std::numeric_limits<uint64_t>::max()
                           : kMessagesHeld * (framing.max_body + 28);

    std::optional<SaveFiles> save;
    // Written on a thread of its own rather than without blocking: standard
    // output is often shared (a terminal, a pipe to tee), and O_NONBLOCK would
    // change it for every program that shares it.
    const uint64_t widest = std::min<uint64_t>(framing.max_body, std::size_t{64} << 20);
    OutputQueue queue(STDOUT_FILENO, kOutputQueued + kOutputPerBody * static_cast<std::size_t>(widest));
    Output out(queue);
    try {
        if (!options.save.empty()) {
            save.emplace(options.save, open_save_directory(options.save));
            relay.observer_descriptors = 2;
        }
        Renderer renderer(out, render, reader, report);
        renderer.converse(conversation);
        FramerSink *sink = &renderer;
#ifdef DNSSD_IPC_TOOL_PCAP
        std::optional<PcapWriter> pcap;
        std::optional<PcapTee> tee;
        // A saved conversation keeps its times too: the whole of it, every
        // connection on one clock, in DIR/conversation.pcap.
        const std::string pcap_path = !options.pcap.empty() || options.save.empty()
                                          ? options.pcap
                                          : options.save + "/conversation.pcap";
        if (!pcap_path.empty()) {
            pcap.emplace(pcap_path, true);
            tee.emplace(renderer, *pcap, options.quiet);
            sink = &*tee;
        }
#else
        if (!options.pcap.empty()) {
            throw RelayError("--pcap: this dnssd-ipc was built without libpcap, and cannot write pcap files");
        }
#endif
        Framer framer(framing, *sink);
        RelayPrinter printer(out, queue, renderer, framer, save ? &*save : nullptr, options.quiet, report);
#ifdef DNSSD_IPC_TOOL_PCAP
        if (tee) {
            printer.write_pcap(*tee, *pcap);
        }
#endif
        const RelayEnd end = run_relay(relay, printer);
        if (!options.quiet) {
            renderer.finish();
        }
        int status = end == RelayEnd::signalled ? EXIT_SUCCESS : kExitFailure;
#ifdef DNSSD_IPC_TOOL_PCAP
        if (pcap) {
            const bool reported = !pcap->error().empty();
            const std::string why = pcap->finish();
            if (!why.empty() && !reported) {
                report("--pcap: " + why);
            }
            if (!why.empty()) {
                status = kExitFailure;
            }
        }
#endif
        std::fflush(stdout);  // nothing should be there, but the queue writes past it
        std::size_t untold = printer.untold_drops();
        out.flush();
        untold += queue.finish(kOutputPatience);
        const int error = queue.error();
        if (error != 0) {
            report(std::string("cannot write standard output: ") + std::strerror(error));
            return kExitFailure;
        }
        if (untold != 0) {
            report(RelayPrinter::not_printed(untold));
        }
        return status;
    } catch (const RelayError &error) {
        report(error.what());
        return kExitFailure;
#ifdef DNSSD_IPC_TOOL_PCAP
    } catch (const PcapError &error) {
        report(error.what());
        return kExitFailure;
#endif
    }
}

}  // namespace dnssd_ipc_tool
