// SPDX-License-Identifier: MIT
// dnssd-ipc relay as a process, between clients and a stand-in daemon on
// real Unix sockets in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay_peers.h"
#include "tool_process.h"

namespace {

using namespace relay_peers;
using namespace tool_process;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// lstat looks at the path itself, so a symbolic link to a socket does not count, and a missing
// path is simply false.
bool is_socket(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A program running beside the test, with its standard output and error in
// files; killed, if still running, when destroyed.
class Process {
public:
    // |command| is taken by value because argv points into its strings, and posix_spawn wants them
    // writable. Standard input is /dev/null, so the program cannot wait on the terminal of the
    // test run.
    Process(std::vector<std::string> command, const std::string &out_path, const std::string &err_path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char *> argv(command.size() + 1, nullptr);  // ends in a null pointer
        std::transform(command.begin(), command.end(), argv.begin(),
                       [](std::string &word) { return word.data(); });
        // posix_spawn returns an error number and does no PATH search, so the first word has to be
        // a path. After a failure pid_ is -1, which the other methods take as nothing to signal or
        // wait for.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // A copy would kill and reap the same process a second time.
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process() {
        // Once the status has been collected the system may give the pid to another process, so it
        // is signalled only while status_ is empty. The waitpid after the kill keeps a zombie from
        // being left behind.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    // Tests whether a status exists, not its value, so an exit status of 0 also counts as ended.
    // It is not const because the check may reap the process and store its status.
    bool running() { return pid_ > 0 && !wait_for(0ms); }

    // The exit status (-1 for a signal) once it ends within |limit|.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The process is polled before the clock is read, so a limit of 0 ms still checks once.
        // With no process, or a status already stored, the loop is skipped.
        while (!status_ && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Stored because a process can be reaped only once; later calls return this value
                // instead of asking the system again.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

    // Signals the process if it has not been reaped, then gives it ten seconds. An empty result
    // means it did not end in that time, and comparing that with 0 fails a test just as a bad
    // status does.
    std::optional<int> stop(int signal = SIGTERM) {
        if (pid_ > 0 && !status_) {
            kill(pid_, signal);
        }
        return wait_for(10s);
    }

    // Resident memory in KiB, from /proc.
    std::size_t resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test.
            if (line.rfind("VmRSS:", 0) == 0) {
                // stoul skips the blanks before the number and stops at the unit after it.
                return std::stoul(line.substr(6));
            }
        }
        // Also the answer when the process is gone and its status file cannot be read.
        return 0;
    }

private:
    // Stays positive after the process ends; status_ tells whether the number still belongs to it.
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Gives each test a directory of its own, with the relay listening at r.sock and connecting to
// d.sock. Neither path exists at the start: a test calls serve() for the daemon and start_relay()
// for the relay, in either order, since the relay connects to the daemon for each client and not
// when it starts.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "dnssd-ipc-relay.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so |pattern| holds the real path only after
        // this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        listen_ = dir_ + "/r.sock";
        daemon_path_ = dir_ + "/d.sock";
    }
    void TearDown() override {
        // The relay goes first: its end closes the connections to the daemon, whose destructor
        // waits for the thread of each one. In the other order that wait could last until a socket
        // timeout. The directory goes last, as both use files in it.
        relay_.reset();
        daemon_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Starts the relay with |extra| options and waits for its socket.
    void start_relay(const std::vector<std::string> &extra = {}, const std::string &out = {},
                     bool quiet = false) {
        // With -j the relay prints one JSON object a line, which events() reads; with -q it prints
        // no events, so helpers built on events() find nothing.
        std::vector<std::string> command =
            tool_command({"relay", "--listen", listen_, "--connect", daemon_path_, quiet ? "-q" : "-j"});
        command.insert(command.end(), extra.begin(), extra.end());
        // A stale socket left there is replaced: its file is not the relay's.
        struct stat before {};
        const bool stale = lstat(listen_.c_str(), &before) == 0;
        // With a stale socket in place its mere existence proves nothing, so the inode or change
        // time must differ from before. The time matters because a file system may give the new
        // file the inode number just freed.
        const auto listening = [&] {
            struct stat now {};
            return lstat(listen_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) &&
                   (!stale || now.st_ino != before.st_ino || now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                    now.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
        };
        relay_ = std::make_unique<Process>(command, out.empty() ? out_path() : out, err_path());
        // Waits up to ten seconds, 1000 tries of 10 ms, and gives up early if the relay has
        // exited, for instance over a bad option.
        for (int tries = 0; tries < 1000 && !listening() && relay_->running(); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(listening()) << read_file(err_path());
    }

    // The daemon is already listening when this returns, so a client may connect through the relay
    // at once.
    void serve(StandInDaemon::Serve serve) {
        daemon_ = std::make_unique<StandInDaemon>(daemon_path_, std::move(serve));
    }

    std::string out_path() const { return dir_ + "/out.jsonl"; }
    std::string err_path() const { return dir_ + "/err.txt"; }

    std::vector<Json> events() const {
        std::vector<Json> all;
        std::istringstream lines(read_file(out_path()));
        std::string line;
        while (std::getline(lines, line)) {
            // Parsing without exceptions turns a half-written line into a discarded value, which
            // is not an object and is skipped below. That lets a test call this while the relay is
            // running.
            Json item = Json::parse(line, nullptr, false);
            if (item.is_object()) {  // not a line the relay is still writing
                all.push_back(std::move(item));
            }
        }
        return all;
    }
    // Picks the events of one kind in the order they were printed. |connection| 0 stands for any
    // connection, as the relay numbers them from 1.
    static std::vector<Json> of(const std::vector<Json> &all, const std::string &event,
                                std::size_t connection = 0) {
        std::vector<Json> chosen;
        std::copy_if(all.begin(), all.end(), std::back_inserter(chosen), [&](const Json &item) {
            // contains() comes first because operator[] on a const object requires the key to
            // exist, and an event need not carry a connection.
            return item["event"] == event &&
                   (connection == 0 || (item.contains("connection") && item["connection"] == connection));
        });
        return chosen;
    }
    // Waits up to ten seconds for the relay to report |connection| closed.
    void wait_for_close(std::size_t connection) const {
        // Running out of tries is not a failure here; the checks that follow in the test show the
        // missing event.
        for (int tries = 0; tries < 1000 && of(events(), "close", connection).empty(); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // Stops the relay as a user would, expecting it to end cleanly.
    void stop_relay() {
        // SIGTERM must lead to status 0. After this the output is complete, so tests that compare
        // whole lists of events read them afterwards.
        ASSERT_EQ(relay_->stop(), 0) << read_file(err_path());
        EXPECT_FALSE(std::filesystem::exists(listen_));
    }

    std::string dir_;
    std::string listen_;
    std::string daemon_path_;
    std::unique_ptr<StandInDaemon> daemon_;
    // Declared after daemon_ and so destroyed before it, the same order that TearDown uses.
    std::unique_ptr<Process> relay_;
};

// The messages the relay printed for one direction cover its bytes, in order.
void expect_framed(const std::vector<Json> &all, std::size_t connection, const std::string &direction,
                   std::size_t bytes) {
    // Where the next message has to start. Bodies of 0 and 100 bytes must be reported at 0 and 28,
    // and the sum must end at 156. A gap, an overlap or an unreported tail breaks one of the two
    // checks.
    uint64_t offset = 0;
    for (const Json &item : all) {
        if (item["event"] == "message" && item["connection"] == connection &&
            item["direction"] == direction) {
            EXPECT_EQ(item["offset"], offset);
            offset += kHeader + item["header"]["datalen"].get<uint64_t>();
        }
    }
    EXPECT_EQ(offset, bytes) << direction;
}

#if defined(DNSSD_IPC_EXAMPLE_CLIENT) && defined(DNSSD_IPC_EXAMPLE_LISTENER)
TEST_F(RelayTest, ExampleClientSeesWhatItSeesDirectly) {
    // Runs one listener and one client to their end and returns what the client printed. For the
    // "relayed" run the listener sits at the daemon's path while the client connects to the relay;
    // for the "direct" run both use the same socket.
    const auto converse = [&](const std::string &socket, const std::string &name) {
        Process listener({DNSSD_IPC_EXAMPLE_LISTENER, socket, dir_ + "/" + name + ".listener"}, "/dev/null",
                         dir_ + "/" + name + ".err");
        // The listener creates its socket some time after it is started, and a client that came
        // earlier would be refused.
        for (int tries = 0; tries < 1000 && !is_socket(socket); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        const std::string client_socket = name == "relayed" ? listen_ : socket;
        const ProcessResult client =
            run_process(DNSSD_IPC_EXAMPLE_CLIENT, {client_socket, dir_ + "/" + name + ".client"});
        EXPECT_EQ(client.status, 0) << client.err;
        EXPECT_EQ(listener.wait_for(10s), 0);
        return client.out;
    };
    const std::string direct = converse(dir_ + "/direct.sock", "direct");
    start_relay({"--save", dir_ + "/saved", "--layouts", DNSSD_IPC_EXAMPLE_LAYOUTS});
    const std::string relayed = converse(daemon_path_, "relayed");
    // Stopped before the comparison, so the saved streams and the events are complete when they
    // are read.
    stop_relay();
    EXPECT_FALSE(direct.empty());
    EXPECT_EQ(relayed, direct);

    const std::string requests = read_file(dir_ + "/relayed.client");
    const std::string replies = read_file(dir_ + "/relayed.listener");
    // Saved files are named after the connection's number and direction. They must equal what each
    // program recorded of its own sending, byte for byte.
    EXPECT_EQ(read_file(dir_ + "/saved/1.request"), requests);
    EXPECT_EQ(read_file(dir_ + "/saved/1.reply"), replies);
    const std::vector<Json> all = events();
    ASSERT_GE(all.size(), 2U);
    EXPECT_EQ(all.front()["event"], "open");
    EXPECT_EQ(all.back()["event"], "close");
    EXPECT_EQ(all.back()["request_bytes"], requests.size());
    EXPECT_EQ(all.back()["reply_bytes"], replies.size());
    EXPECT_TRUE(of(all, "problem").empty()) << read_file(out_path());
    expect_framed(all, 1, "request", requests.size());
    expect_framed(all, 1, "reply", replies.size());
    // Each message must have been matched to a layout from the file given with --layouts.
    for (const Json &item : of(all, "message")) {
        EXPECT_TRUE(item["layout"].is_string()) << item.dump();
    }
}
#endif

// What one client of the load sends: mostly small messages, as a daemon's
// traffic is, up to 64 KiB; the first client also sends one of 4 MiB.
constexpr std::size_t kMessagesPerClient = 40;

// Seeded with the client's number, so each run sends the same bytes. The number also fills the
// upper half of each small message's context, which lets the test find out later whose stream a
// saved file holds.
std::string conversation(std::size_t client) {
    std::mt19937 random(static_cast<unsigned>(client));
    std::string bytes;
    for (std::size_t index = 0; index < kMessagesPerClient; ++index) {
        const auto roll = random() % 100;
        // A roll below 70 gives a body under 512 bytes, 70 to 94 one under 8 KiB, and the last
        // five in a hundred anything up to and including 65536 bytes.
        const std::size_t size = roll < 70 ? random() % 512 : roll < 95 ? random() % 8192 : random() % 65537;
        bytes += message((uint64_t{client} << 32) | index, size);
    }
    if (client == 0) {
        // Added last, because its context does not carry the client's number: the upper half is
        // 256. The stream's first message is the one used to identify the client.
        bytes += message(uint64_t{1} << 40, std::size_t{4} << 20);
    }
    return bytes;
}

// Writes |bytes| in random pieces of 1 byte to 64 KiB, then ends the stream,
// while reading what comes back; returns that.
std::string converse_in_pieces(const std::string &path, std::string_view bytes, std::size_t seed) {
    const int fd = connect_to(path);
    if (fd < 0) {
        // An empty answer differs from what was to be sent, so the caller counts this client as
        // failed.
        return {};
    }
    std::string back;
    // Reading has to go on during the writing. The daemon echoes as it reads, so with nobody
    // taking its answers the buffers would fill in both directions and each side would wait for
    // the other until a timeout.
    std::thread reader([&] { back = read_to_end(fd); });
    std::mt19937 pieces(static_cast<unsigned>(seed) + 1000);
    while (!bytes.empty()) {
        // About half the pieces are 1 to 64 bytes, which often splits a 28-byte header; the others
        // run up to 64 KiB and may span several messages.
        const std::size_t piece =
            std::min<std::size_t>(bytes.size(), pieces() % 2 != 0 ? 1 + pieces() % 64 : 1 + pieces() % 65536);
        if (!write_all(fd, bytes.substr(0, piece))) {
            break;
        }
        bytes.remove_prefix(piece);
    }
    // Ends only the sending half. The daemon then ends its own stream, and that is what lets the
    // reader finish; the descriptor is closed after the join because the reader still uses it.
    shutdown(fd, SHUT_WR);
    reader.join();
    close(fd);
    return back;
}

// Many clients at once, each writing its messages in random pieces while it
// reads the daemon's answers; every byte is checked at both ends.
TEST_F(RelayTest, ManyClientsAtOnceKeepEveryByte) {
    constexpr std::size_t kClients = 100;
    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    // A limit of 8 MiB leaves room for the first client's 4 MiB message to be decoded like the
    // others.
    start_relay({"--save", dir_ + "/saved", "--max-body", "8388608"});

    // Both vectors get their full size before a thread starts. Each thread then touches only its
    // own element, and nothing is moved while they run.
    std::vector<std::string> sent(kClients);
    std::vector<std::string> received(kClients);
    std::vector<std::thread> clients;
    for (std::size_t client = 0; client < kClients; ++client) {
        sent[client] = conversation(client);
        // |client| is captured by value because the loop changes it while the threads run.
        clients.emplace_back(
            [&, client] { received[client] = converse_in_pieces(listen_, sent[client], client); });
    }
    for (std::thread &client : clients) {
        client.join();
    }
    std::size_t intact = 0;
    for (std::size_t client = 0; client < kClients; ++client) {
        // Adding up matches means a failure prints one number and not megabytes of message bytes.
        intact += received[client] == sent[client] ? 1U : 0U;
    }
    EXPECT_EQ(intact, kClients);
    EXPECT_EQ(bad_bodies.load(), 0U);
    stop_relay();

    const std::vector<Json> all = events();
    // Each message is seen twice, as a request and as its echo: 2 * (100 * 40 + 1) = 8002, the 1
    // being the large message.
    EXPECT_EQ(of(all, "message").size(), 2 * (kClients * kMessagesPerClient + 1));
    EXPECT_TRUE(of(all, "problem").empty());
    const std::vector<Json> closes = of(all, "close");
    ASSERT_EQ(closes.size(), kClients);
    for (const Json &close_event : closes) {
        const auto connection = close_event["connection"].get<std::size_t>();
        const std::string saved = read_file(dir_ + "/saved/" + std::to_string(connection) + ".request");
        ASSERT_GE(saved.size(), kHeader);
        // Connections are numbered by the relay and clients by this test, and the two need not
        // agree, so the client's number is read from the first saved header. The size check above
        // guards that read, and the one below guards the index into |sent|.
        const auto client = static_cast<std::size_t>(context_of(saved) >> 32);
        ASSERT_LT(client, kClients);
        EXPECT_EQ(saved, sent[client]) << "connection " << connection;
        EXPECT_EQ(read_file(dir_ + "/saved/" + std::to_string(connection) + ".reply"), sent[client]);
        EXPECT_EQ(close_event["request_bytes"], sent[client].size());
        expect_framed(all, connection, "reply", sent[client].size());
    }
}

TEST_F(RelayTest, DaemonDownIsReportedAndTheNextClientServed) {
    start_relay();
    const int refused = connect_to(listen_);
    ASSERT_GE(refused, 0);
    // The relay accepts the client before it finds the daemon missing, so the connect succeeds and
    // the failure shows as an end of stream.
    EXPECT_TRUE(at_end(refused));
    close(refused);

    std::atomic<std::size_t> bad_bodies{0};
    // Started while the relay is already running, which shows that one failed connection does not
    // stop it from trying again for the next client.
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    const int served = connect_to(listen_);
    const std::string request = message(7, 300);
    ASSERT_TRUE(write_all(served, request));
    EXPECT_EQ(read_exact(served, request.size()), request);
    close(served);
    daemon_.reset();  // waits for the daemon's side to end
    stop_relay();

    const std::vector<Json> all = events();
    const std::vector<Json> problems = of(all, "problem", 1);
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_NE(problems[0]["error"]["message"].get<std::string>().find("cannot connect"), std::string::npos);
    // The request and its echo. The refused client, connection 1, has no messages but still gets a
    // close event, hence two closes below.
    EXPECT_EQ(of(all, "message", 2).size(), 2U);
    EXPECT_EQ(of(all, "close").size(), 2U);
}

// A daemon that keeps each stream it was sent, and answers as told.
struct Recorder {
    // Guards |streams|, which the daemon's connection threads append to.
    std::mutex mutex;
    std::vector<std::string> streams;
    void keep(std::string bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        streams.push_back(std::move(bytes));
    }
    std::vector<std::string> kept() {
        // The copy is made under the lock, so the caller can use the result while other threads go
        // on adding.
        std::lock_guard<std::mutex> lock(mutex);
        return streams;
    }
};

TEST_F(RelayTest, ClientGoneMidMessage) {
    Recorder recorder;
    serve([&](int connection) { recorder.keep(read_to_end(connection)); });
    start_relay();
    const std::string request = message(3, 1000);
    const int client = connect_to(listen_);
    // 500 of 1028 bytes: the whole header and 472 bytes of the body.
    ASSERT_TRUE(write_all(client, request.substr(0, 500)));
    close(client);
    // Waits until the relay has seen the client leave. Stopping it earlier could end the
    // connection by the signal instead, which is a different case.
    wait_for_close(1);
    // Joins the daemon's threads, so the stream has been recorded before it is compared.
    daemon_.reset();
    stop_relay();
    // The partial message still reaches the daemon: the relay passes bytes on without waiting for
    // a message to be complete.
    EXPECT_EQ(recorder.kept(), std::vector<std::string>{request.substr(0, 500)});
    const std::vector<Json> all = events();
    const std::vector<Json> problems = of(all, "problem", 1);
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_EQ(problems[0]["direction"], "request");
    EXPECT_NE(problems[0]["error"]["message"].get<std::string>().find("incomplete"), std::string::npos);
    EXPECT_EQ(of(all, "close", 1).at(0)["request_bytes"], 500);
}

TEST_F(RelayTest, DaemonClosingMidMessage) {
    const std::string reply = message(4, 1000);
    serve([&](int connection) {
        // Takes the whole request, 28 + 10 bytes, before answering, so the request direction ends
        // on a message boundary and only the reply is left incomplete.
        read_exact(connection, kHeader + 10);
        write_all(connection, reply.substr(0, 100));
    });
    start_relay();
    const int client = connect_to(listen_);
    ASSERT_TRUE(write_all(client, message(4, 10)));
    EXPECT_EQ(read_to_end(client), reply.substr(0, 100));
    close(client);
    daemon_.reset();
    stop_relay();
    const std::vector<Json> all = events();
    EXPECT_EQ(of(all, "message", 1).size(), 1U);
    const std::vector<Json> problems = of(all, "problem", 1);
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_EQ(problems[0]["direction"], "reply");
}

// Each side's end of stream reaches the other while the opposite direction goes on.
TEST_F(RelayTest, HalfCloseEachWay) {
    const std::string request = message(5, 200);
    const std::string reply = message(6, 300);
    Recorder recorder;
    // Chooses the daemon's behaviour for each connection. It changes only after the first client
    // has its reply, when the first thread is past reading it.
    std::atomic<bool> daemon_first{false};
    serve([&](int connection) {
        if (daemon_first) {
            write_all(connection, reply);
            shutdown(connection, SHUT_WR);
            recorder.keep(read_to_end(connection));
        } else {
            recorder.keep(read_to_end(connection));  // ends only if the client's end came through
            write_all(connection, reply);
        }
    });
    start_relay();

    // Shorter than the daemon's 20 seconds. If the client's end of stream were not passed on, this
    // side would give up first, before the daemon's own timeout made it answer anyway.
    int client = connect_to(listen_, 5s);
    ASSERT_TRUE(write_all(client, request));
    shutdown(client, SHUT_WR);
    EXPECT_EQ(read_to_end(client), reply);
    close(client);

    daemon_first = true;
    client = connect_to(listen_, 5s);
    EXPECT_EQ(read_to_end(client), reply);  // ends only if the daemon's end came through
    ASSERT_TRUE(write_all(client, request));
    close(client);
    daemon_.reset();
    stop_relay();
    EXPECT_EQ(recorder.kept(), (std::vector<std::string>{request, request}));
    EXPECT_TRUE(of(events(), "problem").empty());
}

TEST_F(RelayTest, GarbageIsForwardedByteForByteAndReported) {
    serve([&](int connection) { write_all(connection, read_to_end(connection)); });
    start_relay();
    std::string garbage = message(9, 0);
    // Bytes 4 to 7 of the header hold the body length, so this one claims 0xffff0000, nearly 4
    // GiB, with only 5000 bytes behind it.
    garbage[4] = garbage[5] = '\xff';  // a datalen far over --max-body
    std::mt19937 random(9);            // NOLINT(cert-msc32-c,cert-msc51-cpp): the same garbage on every run
    for (int i = 0; i < 5000; ++i) {
        garbage += static_cast<char>(random());
    }
    const std::string good = message(10, 100) + message(11, 2000);
    // Can write everything before it reads, unlike converse_in_pieces, because this daemon sends
    // nothing until it has seen the end of the stream.
    const auto exchange = [&](const std::string &bytes) {
        const int client = connect_to(listen_);
        write_all(client, bytes);
        shutdown(client, SHUT_WR);
        std::string back = read_to_end(client);
        close(client);
        return back;
    };
    std::string garbage_back;
    // Both clients run at once, so either may become connection 1. The checks below therefore
    // count per connection and do not assume a number.
    std::thread garbage_client([&] { garbage_back = exchange(garbage); });
    const std::string good_back = exchange(good);
    garbage_client.join();
    EXPECT_EQ(garbage_back, garbage);
    EXPECT_EQ(good_back, good);
    daemon_.reset();
    stop_relay();
    const std::vector<Json> all = events();
    std::map<std::size_t, std::size_t> problems;
    std::map<std::size_t, std::size_t> messages;
    for (const Json &item : of(all, "problem")) {
        ++problems[item["connection"].get<std::size_t>()];
    }
    for (const Json &item : of(all, "message")) {
        ++messages[item["connection"].get<std::size_t>()];
    }
    // One connection framed all four of its messages; the other only complained.
    ASSERT_EQ(messages.size(), 1U);
    // Two messages and their two echoes.
    EXPECT_EQ(messages.begin()->second, 4U);
    EXPECT_EQ(problems.count(messages.begin()->first), 0U);
    EXPECT_FALSE(problems.empty());
}

// Each side sends the write end of a pipe along with a message, and the other side writes into it.
// The words arriving in the pipes show that the descriptors passed on are usable, and the compared
// messages show that the bytes beside them are unchanged.
TEST_F(RelayTest, DescriptorsTravelWithTheirBytesEachWay) {
    const std::string request = message(12, 100);
    const std::string reply = message(13, 50);
    std::string daemon_got;
    std::string pong;
    serve([&](int connection) {
        const int to_client = receive_with_descriptor(connection, daemon_got, request.size());
        if (to_client >= 0) {
            EXPECT_EQ(write(to_client, "ping", 4), 4);
            close(to_client);
        }
        int ends[2] = {-1, -1};
        if (pipe(ends) != 0) {
            return;
        }
        send_with_descriptor(connection, reply, ends[1]);
        // The daemon gives up its own copy of the write end, otherwise the read below would wait
        // for an end that it was itself holding back.
        close(ends[1]);
        pong = read_to_end(ends[0]);
        close(ends[0]);
    });
    start_relay();
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    const int client = connect_to(listen_);
    ASSERT_TRUE(send_with_descriptor(client, request, ends[1]));
    // The same on the client's side: the pipe ends only when no copy of its write end is left
    // open.
    close(ends[1]);
    std::string client_got;
    const int to_daemon = receive_with_descriptor(client, client_got, reply.size());
    ASSERT_GE(to_daemon, 0);
    EXPECT_EQ(write(to_daemon, "pong", 4), 4);
    close(to_daemon);
    EXPECT_EQ(read_to_end(ends[0]), "ping");  // ends when the daemon's copy is closed, the relay's too
    close(ends[0]);
    close(client);
    // Waits for the daemon's thread, which fills daemon_got and pong; they may be read only after
    // this.
    daemon_.reset();
    EXPECT_EQ(daemon_got, request);
    EXPECT_EQ(client_got, reply);
    EXPECT_EQ(pong, "pong");
    stop_relay();
}

// A daemon that reads nothing while a client pushes 64 MiB: the relay holds
// its buffers and no more, and forwards every byte once the daemon reads.
TEST_F(RelayTest, BackpressureBoundsTheRelaysMemory) {
    constexpr std::size_t kPush = std::size_t{64} << 20;
    std::atomic<bool> drain{false};
    std::atomic<std::size_t> daemon_bytes{0};
    std::atomic<bool> daemon_intact{true};
    serve([&](int connection) {
        // Accepts the connection but takes nothing from it, so whatever the client manages to send
        // has to fit in the buffers along the way.
        while (!drain) {
            std::this_thread::sleep_for(5ms);
        }
        const std::string header = read_exact(connection, kHeader);
        std::size_t index = 0;
        char piece[65536];
        ssize_t got = 0;
        // Checks the body as it arrives. |index| runs across pieces, so a byte lost or doubled
        // shifts the comparison for what follows it.
        while ((got = recv(connection, piece, sizeof piece, 0)) > 0) {
            for (ssize_t i = 0; i < got; ++i, ++index) {
                if (piece[i] != pattern_byte(14, index)) {
                    daemon_intact = false;
                }
            }
        }
        // Stored once the stream has ended, so it is the final count: 28 bytes of header and the
        // rest of the 64 MiB.
        daemon_bytes = header.size() + index;
    });
    start_relay();
    const std::size_t idle_kib = relay_->resident_kib();
    std::atomic<std::size_t> pushed{0};
    std::thread client([&] {
        const int fd = connect_to(listen_, 30s);
        // The header is part of the 64 MiB, so the body is 28 bytes shorter. This buffer belongs
        // to the test's process and does not count in the relay's memory.
        const std::string whole = message(14, kPush - kHeader);
        std::string_view rest = whole;
        while (!rest.empty()) {
            const std::size_t piece = std::min<std::size_t>(rest.size(), 65536);
            if (!write_all(fd, rest.substr(0, piece))) {
                break;
            }
            rest.remove_prefix(piece);
            // Counted after the write returns, so this is what the sockets and the relay have
            // taken and not what the client wants to send.
            pushed += piece;
        }
        close(fd);
    });
    std::this_thread::sleep_for(500ms);
    // Half a second is enough to fill the buffers. With the daemon idle, under 8 MiB may have left
    // the client; a relay that kept reading would take far more.
    EXPECT_LT(pushed.load(), kPush / 8) << "the client was never held back";
    std::size_t peak_kib = relay_->resident_kib();
    drain = true;
    // Samples memory every 20 ms while the bytes flow and keeps the largest value. The check on
    // the relay ends the loop if it dies, when the count would no longer rise.
    while (pushed.load() < kPush && relay_->running()) {
        peak_kib = std::max(peak_kib, relay_->resident_kib());
        std::this_thread::sleep_for(20ms);
    }
    client.join();
    // The daemon's thread stores its count as it ends, so it is joined before the count is
    // checked.
    daemon_.reset();
    EXPECT_EQ(daemon_bytes.load(), kPush);
    EXPECT_TRUE(daemon_intact.load());
    EXPECT_LT(peak_kib, std::size_t{64} << 10) << "idle: " << idle_kib << " KiB";
    // Measured against the idle size, so the bound is on what the transfer adds: less than 16 MiB
    // for a message of 64 MiB.
    EXPECT_LT(peak_kib - idle_kib, std::size_t{16} << 10) << "idle: " << idle_kib << " KiB";
    stop_relay();
}

// -q forwards and saves without decoding, and still tells what goes wrong.
TEST_F(RelayTest, QuietRelayPrintsOnlyProblems) {
    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    // The last argument swaps -j for -q, and the streams are still saved.
    start_relay({"--save", dir_ + "/saved"}, {}, true);
    const std::string request = message(16, 100);
    int client = connect_to(listen_);
    ASSERT_TRUE(write_all(client, request));
    EXPECT_EQ(read_exact(client, request.size()), request);
    close(client);
    // Without events there is no close to wait for, so the saved reply itself is polled until it
    // is whole.
    for (int tries = 0; tries < 1000 && read_file(dir_ + "/saved/1.reply") != request; ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    // With the daemon gone and its socket removed, the next client causes the one problem this
    // test expects on standard error.
    daemon_.reset();
    client = connect_to(listen_);
    EXPECT_TRUE(at_end(client));
    close(client);
    stop_relay();
    EXPECT_EQ(read_file(out_path()), "");
    EXPECT_EQ(read_file(dir_ + "/saved/1.request"), request);
    EXPECT_NE(read_file(err_path()).find("cannot connect"), std::string::npos) << read_file(err_path());
}

TEST_F(RelayTest, SigtermClosesEveryConnectionAndRemovesTheSocket) {
    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    start_relay();
    const int client = connect_to(listen_);
    const std::string request = message(15, 10);
    ASSERT_TRUE(write_all(client, request));
    EXPECT_EQ(read_exact(client, request.size()), request);
    // The client's connection is still open here, so the relay has to end it itself. The client
    // then reads an end of stream, and the last event is the close.
    stop_relay();
    EXPECT_TRUE(at_end(client));
    close(client);
    const std::vector<Json> all = events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["event"], "close");
}

TEST_F(RelayTest, ListenPathThatIsNotAStaleSocketIsLeftAlone) {
    {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the relay starts.
        std::ofstream(listen_) << "keep";
        Process relay(tool_command({"relay", "--listen", listen_, "--connect", daemon_path_}), out_path(),
                      err_path());
        EXPECT_EQ(relay.wait_for(10s), 1);
        EXPECT_NE(read_file(err_path()).find("not a socket"), std::string::npos) << read_file(err_path());
        EXPECT_EQ(read_file(listen_), "keep");
        std::filesystem::remove(listen_);
    }
    {
        const int live = listen_on(listen_);
        Process relay(tool_command({"relay", "--listen", listen_, "--connect", daemon_path_}), out_path(),
                      err_path());
        EXPECT_EQ(relay.wait_for(10s), 1);
        EXPECT_NE(read_file(err_path()).find("listening"), std::string::npos) << read_file(err_path());
        // A new connection succeeds only if the path still leads to the live listener, so the
        // relay has neither removed nor replaced it.
        const int still = connect_to(listen_);
        EXPECT_GE(still, 0);
        close(still);
        // Closing a listening Unix socket leaves its file in place, and nothing here removes it;
        // that file is the stale socket for the next part.
        close(live);
    }
    // What is left is a stale socket, which the relay replaces.
    ASSERT_TRUE(is_socket(listen_));
    start_relay();
    struct stat status {};
    ASSERT_EQ(lstat(listen_.c_str(), &status), 0);
    // Without --mode the socket is open to its owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    stop_relay();
}

TEST_F(RelayTest, WideModeIsWarnedAbout) {
    // The relay applies the wider mode and goes on running; the warning goes to standard error and
    // does not stop it.
    start_relay({"--mode", "0660"});
    struct stat status {};
    ASSERT_EQ(lstat(listen_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0660U);
    const std::string warning = read_file(err_path());
    EXPECT_NE(warning.find("warning"), std::string::npos);
    EXPECT_NE(warning.find("credentials"), std::string::npos);
    stop_relay();
}

TEST_F(RelayTest, OutputErrorEndsTheRelay) {
    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    // Opening /dev/full succeeds but each write to it fails for lack of space, so the relay starts
    // normally and fails at its first output.
    start_relay({}, "/dev/full");
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0);
    // No signal is sent: the relay ends by itself with status 1, and the checks below show that it
    // still closes its client and removes its socket.
    EXPECT_EQ(relay_->wait_for(10s), 1);
    EXPECT_NE(read_file(err_path()).find("cannot write standard output"), std::string::npos);
    EXPECT_TRUE(at_end(client));
    close(client);
    EXPECT_FALSE(std::filesystem::exists(listen_));
}

}  // namespace
