// SPDX-License-Identifier: MIT
#include "relay_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "exit_status.h"
#include "framer.h"
#include "kinds.h"
#include "layouts.h"
#include "output.h"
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
    "[--max-body BYTES] [--mode OCTAL] [-w N] [--max-bytes N]";

namespace {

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
Wireshark and tshark). None of this changes what is forwarded.
The daemon sees every connection as coming from the relay's user and
process, not from the client's: anyone who can connect to --listen acts
with the relay's credentials. The socket is therefore made with mode 0600
unless --mode says otherwise.
An existing --listen path that is not a socket, or a socket someone listens
on, is refused and left alone; a stale socket file is replaced.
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

// Each connection's two streams, written as they are forwarded into
// DIR/N.request and DIR/N.reply.
class SaveFiles {
public:
    explicit SaveFiles(std::string directory) : directory_(std::move(directory)) {}
    SaveFiles(const SaveFiles &) = delete;
    SaveFiles &operator=(const SaveFiles &) = delete;
    ~SaveFiles() {
        for (auto &entry : files_) {
            close_pair(entry.second);
        }
    }

    // The empty string, or why the file could not be made or written.
    std::string open(std::size_t connection) {
        std::array<int, 2> &pair = files_[connection];
        pair = {-1, -1};
        for (const Direction direction : {Direction::request, Direction::reply}) {
            const std::string path = name(connection, direction);
            // The traffic may hold secrets: the files are the user's alone, and a
            // link planted in DIR is not followed.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                return "cannot create " + path + ": " + std::strerror(errno);
            }
            pair.at(static_cast<std::size_t>(direction)) = fd;
        }
        return {};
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
    std::map<std::size_t, std::array<int, 2>> files_;
};

// What the relay forwards, framed and printed (unless quiet), and saved.
// Once the output fails, it says so and asks the relay to stop.
// With a pcap file (a PcapTee between the framer and the renderer), the
// framer runs even when quiet, and each event is written to it too.
class RelayPrinter : public RelayObserver {
public:
    RelayPrinter(Output &out, Renderer &renderer, Framer &framer, SaveFiles *save, bool quiet,
                 std::function<void(const std::string &)> report)
        : out_(out),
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

    bool on_open(std::size_t connection, std::string_view time) override {
        if (save_ != nullptr && !failed_ && !saved(save_->open(connection))) {
            return false;
        }
        return print(false, [&] { renderer_.open(connection, time); }) &&
               pcap([&](auto &tee) { tee.open(connection, time); });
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
    bool on_problem(std::size_t connection, Direction direction, const std::string &text) override {
        return print(true,
                     [&] {
                         StreamProblem problem;
                         problem.connection = connection;
                         problem.direction = direction;
                         problem.text = text;
                         renderer_.problem(problem);
                     }) &&
               pcap([&](auto &tee) {
                   StreamProblem problem;
                   problem.connection = connection;
                   problem.direction = direction;
                   problem.text = text;
                   tee.write_problem(problem);
               });
    }

private:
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
            show();
        }
        failed_ = out_.failed();
        return !failed_;
    }

    Output &out_;
    Renderer &renderer_;
    Framer &framer_;
    SaveFiles *save_;
    bool quiet_;
    std::function<void(const std::string &)> report_;
    bool failed_ = false;
};

// DIR for --save: made if missing, and a directory.
void prepare_save_directory(const std::string &directory) {
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw RelayError("--save " + directory + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw RelayError("--save " + directory + ": not a directory");
    }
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
    render.text.characters = true;
    render.directed = true;
    render.live = true;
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

    std::optional<SaveFiles> save;
    Output out(stdout);
    try {
        if (!options.save.empty()) {
            prepare_save_directory(options.save);
            save.emplace(options.save);
        }
        Renderer renderer(out, render, reader, report);
        FramerSink *sink = &renderer;
#ifdef DNSSD_IPC_TOOL_PCAP
        std::optional<PcapWriter> pcap;
        std::optional<PcapTee> tee;
        if (!options.pcap.empty()) {
            pcap.emplace(options.pcap, true);
            tee.emplace(renderer, *pcap, options.quiet);
            sink = &*tee;
        }
#else
        if (!options.pcap.empty()) {
            throw RelayError("--pcap: this dnssd-ipc was built without libpcap, and cannot write pcap files");
        }
#endif
        Framer framer(framing, *sink);
        RelayPrinter printer(out, renderer, framer, save ? &*save : nullptr, options.quiet, report);
#ifdef DNSSD_IPC_TOOL_PCAP
        if (tee) {
            printer.write_pcap(*tee, *pcap);
        }
#endif
        const RelayEnd end = run_relay(relay, printer);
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
        const int error = out.finish();
        if (error != 0) {
            report(std::string("cannot write standard output: ") + std::strerror(error));
            return kExitFailure;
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
