// SPDX-License-Identifier: MIT
// dnssd-ipc relay as a process, between clients and a stand-in daemon on
// real Unix sockets in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

#include "background_process.h"
#include "json_contract.h"
#include "relay_peers.h"
#include "tool_process.h"

namespace {

using namespace background_process;
using namespace relay_peers;
using namespace tool_process;
using Json = nlohmann::json;
using namespace std::chrono_literals;

bool is_socket(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Whether a socket bound at |path| listens, by the kernel's table: unlike a
// connect, asking takes none of a listener's connections.
[[maybe_unused]] bool listens(const std::string &path) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number;
        std::string references;
        std::string protocol;
        std::string flags;
        std::string type;
        std::string state;
        std::string inode;
        std::string bound;
        if (fields >> number >> references >> protocol >> flags >> type >> state >> inode >> bound &&
            bound == path && flags == "00010000") {  // __SO_ACCEPTCON: listen() was called
            return true;
        }
    }
    return false;
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "dnssd-ipc-relay.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        listen_ = dir_ + "/r.sock";
        daemon_path_ = dir_ + "/d.sock";
    }
    void TearDown() override {
        relay_.reset();
        daemon_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Starts the relay with |extra| options and waits for its socket.
    void start_relay(const std::vector<std::string> &extra = {}, const std::string &out = {},
                     bool quiet = false) {
        std::vector<std::string> command = prefix_;
        const std::vector<std::string> tool =
            tool_command({"relay", "--listen", listen_, "--connect", daemon_path_, quiet ? "-q" : "-j"});
        command.insert(command.end(), tool.begin(), tool.end());
        command.insert(command.end(), extra.begin(), extra.end());
        // A stale socket left there is replaced: its file is not the relay's.
        struct stat before {};
        const bool stale = lstat(listen_.c_str(), &before) == 0;
        const auto listening = [&] {
            struct stat now {};
            return lstat(listen_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) &&
                   (!stale || now.st_ino != before.st_ino || now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                    now.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
        };
        json_ = !quiet && out.empty() && out_fd_ < 0;
        relay_ = std::make_unique<Process>(command, out.empty() ? out_path() : out, err_path(), out_fd_);
        for (int tries = 0; tries < 1000 && !listening() && relay_->running(); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(listening()) << read_file(err_path());
    }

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
            Json item = Json::parse(line, nullptr, false);
            if (item.is_object()) {  // not a line the relay is still writing
                all.push_back(std::move(item));
            }
        }
        return all;
    }
    static std::vector<Json> of(const std::vector<Json> &all, const std::string &event,
                                std::size_t connection = 0) {
        std::vector<Json> chosen;
        std::copy_if(all.begin(), all.end(), std::back_inserter(chosen), [&](const Json &item) {
            return item["event"] == event &&
                   (connection == 0 || (item.contains("connection") && item["connection"] == connection));
        });
        return chosen;
    }
    // Waits up to ten seconds for the relay to report |connection| closed.
    void wait_for_close(std::size_t connection) const {
        for (int tries = 0; tries < 1000 && of(events(), "close", connection).empty(); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // Stops the relay as a user would, expecting it to end cleanly.
    void stop_relay() {
        ASSERT_EQ(relay_->stop(), 0) << read_file(err_path());
        EXPECT_FALSE(std::filesystem::exists(listen_));
        if (json_) {
            EXPECT_EQ(json_contract_errors("events", read_file(out_path())), "");
        }
    }

    // The relay runs with at most |count| descriptors, set in a shell that execs it.
    void limit_descriptors(int count) {
        prefix_ = {"/bin/sh", "-c", "ulimit -n " + std::to_string(count) + " && exec \"$@\"", "sh"};
    }

    std::string dir_;
    std::string listen_;
    std::string daemon_path_;
    std::unique_ptr<StandInDaemon> daemon_;
    std::unique_ptr<Process> relay_;
    bool json_ = false;                // the relay writes JSON lines to out_path()
    std::vector<std::string> prefix_;  // of the relay's command
    int out_fd_ = -1;                  // the relay's standard output, when not a file
};

// The messages the relay printed for one direction cover its bytes, in order.
void expect_framed(const std::vector<Json> &all, std::size_t connection, const std::string &direction,
                   std::size_t bytes) {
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
    const auto converse = [&](const std::string &socket, const std::string &name) {
        Process listener({DNSSD_IPC_EXAMPLE_LISTENER, socket, dir_ + "/" + name + ".listener"}, "/dev/null",
                         dir_ + "/" + name + ".err");
        // The example binds and then listens: its file shows before it can take a client.
        for (int tries = 0; tries < 1000 && !listens(socket); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(listens(socket)) << read_file(dir_ + "/" + name + ".err");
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
    stop_relay();
    EXPECT_FALSE(direct.empty());
    EXPECT_EQ(relayed, direct);

    const std::string requests = read_file(dir_ + "/relayed.client");
    const std::string replies = read_file(dir_ + "/relayed.listener");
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
    for (const Json &item : of(all, "message")) {
        EXPECT_TRUE(item["layout"].is_string()) << item.dump();
    }
}

// A daemon that answers as the example's: each request with a reply of the
// same op and context, a status word and the request's body as a counted block.
void answer_as_the_example_daemon(int connection) {
    for (;;) {
        std::string header = read_exact(connection, kHeader);
        const std::string body = header.size() == kHeader ? read_exact(connection, get32(header, 4)) : "";
        if (header.size() < kHeader || body.size() != get32(header, 4)) {
            break;
        }
        std::string reply;
        put32(reply, 0);
        put32(reply, static_cast<uint32_t>(body.size()));
        reply += body;
        std::string length;
        put32(length, static_cast<uint32_t>(reply.size()));
        header.replace(4, 4, length);
        if (!write_all(connection, header + reply)) {
            break;
        }
    }
    shutdown(connection, SHUT_WR);
}

// Eight example clients at once: every reply is paired with the request its
// client matched it to (same connection, op and context), with a latency, and
// none is left unanswered; --stats counts them, on SIGUSR1 and at the end.
TEST_F(RelayTest, EveryReplyOfEightClientsIsPairedAsItsClientSawIt) {
    constexpr std::size_t kClients = 8;
    serve(answer_as_the_example_daemon);
    start_relay({"--layouts", DNSSD_IPC_EXAMPLE_LAYOUTS, "--stats"});
    std::vector<ProcessResult> seen(kClients);
    std::vector<std::thread> clients;
    for (std::size_t client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            seen[client] =
                run_process(DNSSD_IPC_EXAMPLE_CLIENT, {listen_, dir_ + "/client" + std::to_string(client)});
        });
    }
    for (std::thread &client : clients) {
        client.join();
    }
    for (std::size_t connection = 1; connection <= kClients; ++connection) {
        wait_for_close(connection);
    }
    ASSERT_EQ(kill(relay_->pid(), SIGUSR1), 0);
    for (int tries = 0; tries < 1000 && of(events(), "statistics").empty(); ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    stop_relay();
    const std::vector<Json> all = events();
    EXPECT_TRUE(of(all, "problem").empty()) << read_file(out_path());
    EXPECT_TRUE(of(all, "unanswered").empty()) << read_file(out_path());
    EXPECT_TRUE(read_file(err_path()).empty()) << read_file(err_path());
    std::size_t requests = 0;
    for (std::size_t connection = 1; connection <= kClients; ++connection) {
        std::map<uint64_t, Json> by_index;
        std::string paired;  // as the client prints each reply: "op N CONTEXT"
        for (const Json &item : of(all, "message", connection)) {
            by_index[item["index"].get<uint64_t>()] = item;
            if (item["direction"] == "request") {
                ++requests;
                continue;
            }
            ASSERT_TRUE(item.contains("reply_to")) << item.dump();
            const Json &request = by_index.at(item["reply_to"].get<uint64_t>());
            EXPECT_EQ(request["direction"], "request");
            EXPECT_EQ(request["header"]["op"], item["header"]["op"]);
            EXPECT_EQ(request["header"]["client_context"], item["header"]["client_context"]);
            EXPECT_TRUE(item["latency"].is_number() && item["latency"].get<double>() >= 0) << item.dump();
            EXPECT_TRUE(item["elapsed"].is_number()) << item.dump();
            std::string context;
            const std::string hex = item["header"]["client_context"];
            for (std::size_t i = 0; i < hex.size(); i += 2) {
                context += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            paired += "op " + std::to_string(item["header"]["op"].get<uint32_t>()) + " " + context + ":";
        }
        // Every client sends the same requests and sees the same replies.
        std::string printed;
        std::istringstream lines(seen[connection - 1].out);
        for (std::string line; std::getline(lines, line);) {
            printed += line.substr(0, line.find(':') + 1);
        }
        EXPECT_EQ(seen[connection - 1].status, 0) << seen[connection - 1].err;
        EXPECT_FALSE(paired.empty());
        EXPECT_EQ(paired, printed) << "connection " << connection;
    }
    const std::vector<Json> statistics = of(all, "statistics");
    ASSERT_EQ(statistics.size(), 2U) << "one on SIGUSR1, one at the end";
    std::size_t answered = 0;
    for (const Json &op : statistics.back()["statistics"]["requests"]) {
        answered += op["answered"].get<std::size_t>();
        EXPECT_EQ(op["unanswered"], 0);
        EXPECT_TRUE(op["latency"]["p50"].is_number());
        EXPECT_LE(op["latency"]["p50"].get<double>(), op["latency"]["max"].get<double>());
    }
    EXPECT_EQ(answered, requests);
    EXPECT_EQ(statistics.back()["statistics"]["connections"].size(), kClients);
}
#endif

// What one client of the load sends: mostly small messages, as a daemon's
// traffic is, up to 64 KiB; the first client also sends one of 4 MiB.
constexpr std::size_t kMessagesPerClient = 40;

std::string conversation(std::size_t client) {
    std::mt19937 random(static_cast<unsigned>(client));
    std::string bytes;
    for (std::size_t index = 0; index < kMessagesPerClient; ++index) {
        const auto roll = random() % 100;
        const std::size_t size = roll < 70 ? random() % 512 : roll < 95 ? random() % 8192 : random() % 65537;
        bytes += message((uint64_t{client} << 32) | index, size);
    }
    if (client == 0) {
        bytes += message(uint64_t{1} << 40, std::size_t{4} << 20);
    }
    return bytes;
}

// Writes |bytes| in random pieces of 1 byte to 64 KiB, then ends the stream,
// while reading what comes back; returns that.
std::string converse_in_pieces(const std::string &path, std::string_view bytes, std::size_t seed) {
    const int fd = connect_to(path);
    if (fd < 0) {
        return {};
    }
    std::string back;
    std::thread reader([&] { back = read_to_end(fd); });
    std::mt19937 pieces(static_cast<unsigned>(seed) + 1000);
    while (!bytes.empty()) {
        const std::size_t piece =
            std::min<std::size_t>(bytes.size(), pieces() % 2 != 0 ? 1 + pieces() % 64 : 1 + pieces() % 65536);
        if (!write_all(fd, bytes.substr(0, piece))) {
            break;
        }
        bytes.remove_prefix(piece);
    }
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
    start_relay({"--save", dir_ + "/saved", "--max-body", "8388608"});

    std::vector<std::string> sent(kClients);
    std::vector<std::string> received(kClients);
    std::vector<std::thread> clients;
    for (std::size_t client = 0; client < kClients; ++client) {
        sent[client] = conversation(client);
        clients.emplace_back(
            [&, client] { received[client] = converse_in_pieces(listen_, sent[client], client); });
    }
    for (std::thread &client : clients) {
        client.join();
    }
    std::size_t intact = 0;
    for (std::size_t client = 0; client < kClients; ++client) {
        intact += received[client] == sent[client] ? 1U : 0U;
    }
    EXPECT_EQ(intact, kClients);
    EXPECT_EQ(bad_bodies.load(), 0U);
    stop_relay();

    const std::vector<Json> all = events();
    EXPECT_EQ(of(all, "message").size(), 2 * (kClients * kMessagesPerClient + 1));
    const std::vector<Json> problems = of(all, "problem");
    EXPECT_TRUE(problems.empty()) << problems.front().dump();
    const std::vector<Json> closes = of(all, "close");
    ASSERT_EQ(closes.size(), kClients);
    for (const Json &close_event : closes) {
        const auto connection = close_event["connection"].get<std::size_t>();
        const std::string saved = read_file(dir_ + "/saved/" + std::to_string(connection) + ".request");
        ASSERT_GE(saved.size(), kHeader);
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
    EXPECT_TRUE(at_end(refused));
    close(refused);

    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    const int served = connect_to(listen_);
    ASSERT_GE(served, 0) << std::strerror(errno);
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
    EXPECT_EQ(problems[0]["time"].get<std::string>().back(), 'Z') << problems[0];
    EXPECT_EQ(of(all, "message", 2).size(), 2U);
    EXPECT_EQ(of(all, "close").size(), 2U);
}

// A daemon that keeps each stream it was sent, and answers as told.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> streams;
    void keep(std::string bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        streams.push_back(std::move(bytes));
    }
    std::vector<std::string> kept() {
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
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_TRUE(write_all(client, request.substr(0, 500)));
    close(client);
    wait_for_close(1);
    daemon_.reset();
    stop_relay();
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
        read_exact(connection, kHeader + 10);
        write_all(connection, reply.substr(0, 100));
    });
    start_relay();
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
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

    int client = connect_to(listen_, std::chrono::seconds(5));
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_TRUE(write_all(client, request));
    shutdown(client, SHUT_WR);
    EXPECT_EQ(read_to_end(client), reply);
    close(client);

    daemon_first = true;
    client = connect_to(listen_, std::chrono::seconds(5));
    ASSERT_GE(client, 0) << std::strerror(errno);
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
    garbage[4] = garbage[5] = '\xff';  // a datalen far over --max-body
    std::mt19937 random(9);            // NOLINT(cert-msc32-c,cert-msc51-cpp): the same garbage on every run
    for (int i = 0; i < 5000; ++i) {
        garbage += static_cast<char>(random());
    }
    const std::string good = message(10, 100) + message(11, 2000);
    const auto exchange = [&](const std::string &bytes) {
        const int client = connect_to(listen_);
        if (client < 0) {
            ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
            return std::string();
        }
        write_all(client, bytes);
        shutdown(client, SHUT_WR);
        std::string back = read_to_end(client);
        close(client);
        return back;
    };
    std::string garbage_back;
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
    EXPECT_EQ(messages.begin()->second, 4U);
    EXPECT_EQ(problems.count(messages.begin()->first), 0U);
    EXPECT_FALSE(problems.empty());
}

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
        close(ends[1]);
        pong = read_to_end(ends[0]);
        close(ends[0]);
    });
    start_relay();
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_TRUE(send_with_descriptor(client, request, ends[1]));
    close(ends[1]);
    std::string client_got;
    const int to_daemon = receive_with_descriptor(client, client_got, reply.size());
    ASSERT_GE(to_daemon, 0);
    EXPECT_EQ(write(to_daemon, "pong", 4), 4);
    close(to_daemon);
    EXPECT_EQ(read_to_end(ends[0]), "ping");  // ends when the daemon's copy is closed, the relay's too
    close(ends[0]);
    close(client);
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
        while (!drain) {
            std::this_thread::sleep_for(5ms);
        }
        const std::string header = read_exact(connection, kHeader);
        std::size_t index = 0;
        char piece[65536];
        ssize_t got = 0;
        while ((got = recv(connection, piece, sizeof piece, 0)) > 0) {
            for (ssize_t i = 0; i < got; ++i, ++index) {
                if (piece[i] != pattern_byte(14, index)) {
                    daemon_intact = false;
                }
            }
        }
        daemon_bytes = header.size() + index;
    });
    start_relay();
    const std::size_t idle_kib = relay_->resident_kib();
    std::atomic<std::size_t> pushed{0};
    std::thread client([&] {
        const int fd = connect_to(listen_, 30s);
        if (fd < 0) {
            ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
            return;
        }
        const std::string whole = message(14, kPush - kHeader);
        std::string_view rest = whole;
        while (!rest.empty()) {
            const std::size_t piece = std::min<std::size_t>(rest.size(), 65536);
            if (!write_all(fd, rest.substr(0, piece))) {
                break;
            }
            rest.remove_prefix(piece);
            pushed += piece;
        }
        close(fd);
    });
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(pushed.load(), kPush / 8) << "the client was never held back";
    std::size_t peak_kib = relay_->resident_kib();
    drain = true;
    while (pushed.load() < kPush && relay_->running()) {
        peak_kib = std::max(peak_kib, relay_->resident_kib());
        std::this_thread::sleep_for(20ms);
    }
    client.join();
    daemon_.reset();
    EXPECT_EQ(daemon_bytes.load(), kPush);
    EXPECT_TRUE(daemon_intact.load());
    EXPECT_LT(peak_kib, std::size_t{64} << 10) << "idle: " << idle_kib << " KiB";
    EXPECT_LT(peak_kib - idle_kib, std::size_t{16} << 10) << "idle: " << idle_kib << " KiB";
    stop_relay();
}

// -q forwards and saves without decoding, and still tells what goes wrong.
TEST_F(RelayTest, QuietRelayPrintsOnlyProblems) {
    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    start_relay({"--save", dir_ + "/saved"}, {}, true);
    const std::string request = message(16, 100);
    int client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_TRUE(write_all(client, request));
    EXPECT_EQ(read_exact(client, request.size()), request);
    close(client);
    for (int tries = 0; tries < 1000 && read_file(dir_ + "/saved/1.reply") != request; ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    daemon_.reset();
    client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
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
    ASSERT_GE(client, 0) << std::strerror(errno);
    const std::string request = message(15, 10);
    ASSERT_TRUE(write_all(client, request));
    EXPECT_EQ(read_exact(client, request.size()), request);
    stop_relay();
    EXPECT_TRUE(at_end(client));
    close(client);
    const std::vector<Json> all = events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["event"], "close");
}

TEST_F(RelayTest, ListenPathThatIsNotAStaleSocketIsLeftAlone) {
    {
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
        const int still = connect_to(listen_);
        ASSERT_GE(still, 0) << std::strerror(errno);
        close(still);
        close(live);
    }
    // What is left is a stale socket, which the relay replaces.
    ASSERT_TRUE(is_socket(listen_));
    start_relay();
    struct stat status {};
    ASSERT_EQ(lstat(listen_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    stop_relay();
}

TEST_F(RelayTest, WideModeIsWarnedAbout) {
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
    start_relay({}, "/dev/full");
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0);
    EXPECT_EQ(relay_->wait_for(10s), 1);
    EXPECT_NE(read_file(err_path()).find("cannot write standard output"), std::string::npos);
    EXPECT_TRUE(at_end(client));
    close(client);
    EXPECT_FALSE(std::filesystem::exists(listen_));
}

// Inode of a descriptor, to tell which one arrived.
ino_t inode_of(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// One read of the relay takes several sends, but only the last one's
// descriptors (the kernel ends a read after them): each descriptor must reach
// a daemon that reads a message at a time with its own message, as directly.
TEST_F(RelayTest, DescriptorsArriveWithTheirOwnMessage) {
    constexpr std::size_t kMessages = 4;
    std::vector<std::vector<ino_t>> seen;  // per message read, the descriptors with it
    serve([&](int connection) {
        for (std::size_t index = 0; index < kMessages; ++index) {
            std::vector<int> passed;
            const std::string bytes = receive_with_descriptors(connection, kHeader, passed);
            std::vector<ino_t> inodes;
            for (const int fd : passed) {
                inodes.push_back(inode_of(fd));
                close(fd);
            }
            seen.push_back(inodes);
        }
    });
    start_relay();
    int first[2] = {-1, -1};
    int second[2] = {-1, -1};
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    // Stopped, the relay finds all four sends waiting when it reads.
    ASSERT_EQ(kill(relay_->pid(), SIGSTOP), 0);
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
    EXPECT_TRUE(write_all(client, message(1, 0)));
    EXPECT_TRUE(send_with_descriptor(client, message(2, 0), first[1]));
    EXPECT_TRUE(send_with_descriptor(client, message(3, 0), second[1]));
    EXPECT_TRUE(write_all(client, message(4, 0)));
    ASSERT_EQ(kill(relay_->pid(), SIGCONT), 0);
    EXPECT_TRUE(at_end(client));  // the daemon read four messages and closed
    close(client);
    daemon_.reset();
    const std::vector<std::vector<ino_t>> expected{{}, {inode_of(first[1])}, {inode_of(second[1])}, {}};
    EXPECT_EQ(seen, expected);
    for (const int fd : {first[0], first[1], second[0], second[1]}) {
        close(fd);
    }
    stop_relay();
}

// --save takes no directory that others could read or plant files in, follows
// no link, and overwrites no file of a previous run.
TEST_F(RelayTest, SaveTakesOnlyAPrivateEmptyDirectory) {
    const std::string save = dir_ + "/saved";
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *says;
    };
    const std::vector<Case> cases{
        {"open to others",
         [&] {
             mkdir(save.c_str(), 0700);
             chmod(save.c_str(), 0777);
         },
         "private"},
        {"a link to a private directory",
         [&] {
             mkdir((dir_ + "/elsewhere").c_str(), 0700);
             symlink((dir_ + "/elsewhere").c_str(), save.c_str());
         },
         "link"},
        {"a previous run's files",
         [&] {
             mkdir(save.c_str(), 0700);
             std::ofstream(save + "/1.request") << "earlier";
         },
         "not empty"},
    };
    for (const Case &item : cases) {
        item.make();
        Process relay(tool_command({"relay", "--listen", listen_, "--connect", daemon_path_, "--save", save}),
                      out_path(), err_path());
        EXPECT_EQ(relay.wait_for(10s), 1) << item.name;
        EXPECT_NE(read_file(err_path()).find(item.says), std::string::npos)
            << item.name << ": " << read_file(err_path());
        EXPECT_FALSE(std::filesystem::exists(listen_)) << item.name;
        if (std::string(item.name) == "a previous run's files") {
            EXPECT_EQ(read_file(save + "/1.request"), "earlier");
        }
        std::filesystem::remove_all(save);
        std::filesystem::remove_all(dir_ + "/elsewhere");
    }
}

// A missing directory is made private; a file planted in it (here a FIFO,
// which would block an open) is never opened: the relay stops instead.
TEST_F(RelayTest, SaveMakesItsDirectoryAndOpensNothingPlanted) {
    const std::string save = dir_ + "/saved";
    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    start_relay({"--save", save});
    struct stat status {};
    ASSERT_EQ(lstat(save.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    ASSERT_EQ(mkfifo((save + "/1.request").c_str(), 0600), 0);
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
    EXPECT_EQ(relay_->wait_for(10s), 1);
    EXPECT_NE(read_file(err_path()).find("cannot create"), std::string::npos) << read_file(err_path());
    EXPECT_TRUE(at_end(client));
    close(client);
}

// The socket appears only once it listens, even when listen() is slow (made
// so by strace): a client that finds it connects, and a second relay started
// meanwhile does not take it for stale.
TEST_F(RelayTest, SocketListensOnceItAppears) {
#ifndef DNSSD_IPC_STRACE
    GTEST_SKIP() << "needs strace";
#else
    if (run_process(DNSSD_IPC_STRACE, {"-o", "/dev/null", "true"}).status != 0) {
        GTEST_SKIP() << "strace cannot trace here (ptrace is not permitted)";
    }
    // -D: the relay keeps the process id that the test signals.
    std::vector<std::string> slow{DNSSD_IPC_STRACE, "-D", "-qq", "-o", "/dev/null", "-e", "trace=listen",
                                  "-e", "inject=listen:delay_enter=300000",
                                  // A sanitized build's leak check stops the world with ptrace, which
                                  // strace holds: it is left out of the traced relay.
                                  "-E", "ASAN_OPTIONS=detect_leaks=0"};
    const std::vector<std::string> relay_command =
        tool_command({"relay", "--listen", listen_, "--connect", daemon_path_, "-q"});
    slow.insert(slow.end(), relay_command.begin(), relay_command.end());
    Process relay(slow, out_path(), err_path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!is_socket(listen_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    Process second(relay_command, dir_ + "/second.out", dir_ + "/second.err");
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
    close(client);
    EXPECT_EQ(second.wait_for(10s), 1);
    EXPECT_NE(read_file(dir_ + "/second.err").find("listening"), std::string::npos)
        << read_file(dir_ + "/second.err");
    ASSERT_TRUE(relay.running()) << read_file(err_path());
    const int again = connect_to(listen_);
    ASSERT_GE(again, 0) << std::strerror(errno);
    close(again);
    EXPECT_EQ(relay.stop(), 0) << read_file(err_path());
    EXPECT_FALSE(std::filesystem::exists(listen_));
#endif
}

// Sends far more than a pipe and the relay's output queue hold (hex is twice
// the bytes), a message at a time, each echoed within 5 seconds; what it sent.
std::string echo_many(const std::string &path, uint64_t context) {
    const int client = connect_to(path, std::chrono::seconds(5));
    if (client < 0) {
        ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
        return {};
    }
    std::string sent;
    for (int index = 0; index < 150; ++index) {
        const std::string request = message(context + static_cast<uint64_t>(index), 60000);
        if (!write_all(client, request) || read_exact(client, request.size()) != request) {
            ADD_FAILURE() << "message " << index << " was not echoed in time";
            break;
        }
        sent += request;
    }
    close(client);
    return sent;
}

// Appends what the pipe |fd| brings to |shown| until it holds |text|, or,
// when |text| is empty, until nothing came for 200 ms; 10 seconds at most.
void read_pipe(int fd, std::string &shown, const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char piece[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) {
            if (text.empty()) {
                return;
            }
            continue;
        }
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got <= 0) {
            return;
        }
        shown.append(piece, static_cast<std::size_t>(got));
        if (!text.empty() && shown.find(text) != std::string::npos) {
            return;
        }
    }
}

// Standard output into a pipe that nobody reads: clients are served all the
// same, --save still gets every byte, the events that did not fit are
// counted and told once there is room, and SIGTERM still ends it with 0.
TEST_F(RelayTest, OutputThatStopsReadingHoldsNoClientUp) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    out_fd_ = ends[1];
    start_relay({"--save", dir_ + "/saved", "--max-body", "65536"});
    close(ends[1]);
    const auto flood = [&](uint64_t context) { return echo_many(listen_, context); };
    // Standard output shows nothing yet, but the saved streams must be whole.
    const auto saved = [&](std::size_t connection, const std::string &bytes) {
        const std::string path = dir_ + "/saved/" + std::to_string(connection) + ".reply";
        for (int tries = 0; tries < 1000 && read_file(path).size() < bytes.size(); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        return read_file(path) == bytes &&
               read_file(dir_ + "/saved/" + std::to_string(connection) + ".request") == bytes;
    };
    const std::string first = flood(1000);
    EXPECT_TRUE(saved(1, first));

    // Read what was queued: the next event brings the count of those dropped.
    std::string shown;
    const auto read_until = [&](const std::string &text) { read_pipe(ends[0], shown, text); };
    read_until("");
    EXPECT_EQ(shown.find("events not printed"), std::string::npos);
    const int client = connect_to(listen_, std::chrono::seconds(5));
    ASSERT_GE(client, 0) << std::strerror(errno);
    read_until("events not printed: standard output is not keeping up");
    EXPECT_NE(shown.find("events not printed: standard output is not keeping up"), std::string::npos);
    close(client);
    read_until("\"event\":\"close\",\"connection\":2");

    const std::string second = flood(2000);  // blocked again
    EXPECT_TRUE(saved(3, second));
    stop_relay();
    EXPECT_NE(read_file(err_path()).find("events not printed: standard output is not keeping up"),
              std::string::npos)
        << read_file(err_path());
    close(ends[0]);
}

// With --save a connection holds four descriptors: out of them, new clients
// are refused at once, told once, and the relay goes on serving the others.
TEST_F(RelayTest, OutOfDescriptorsRefusesNewClients) {
    constexpr std::size_t kClients = 300;
    std::atomic<std::size_t> bad_bodies{0};
    serve([&](int connection) { echo_messages(connection, bad_bodies); });
    limit_descriptors(120);
    start_relay({"--save", dir_ + "/saved"});
    std::vector<int> clients;
    for (std::size_t index = 0; index < kClients; ++index) {
        const int client = connect_to(listen_, std::chrono::seconds(5));
        ASSERT_GE(client, 0) << "client " << index << ": " << std::strerror(errno);
        clients.push_back(client);
    }
    // Each is either served (an open event) or refused (its stream ends at once).
    std::size_t refused = 0;
    std::size_t served = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        refused = 0;
        for (const int client : clients) {
            pollfd ready{client, POLLIN, 0};
            refused += poll(&ready, 1, 0) > 0 ? 1U : 0U;
        }
        served = of(events(), "open").size();
        std::this_thread::sleep_for(20ms);
    } while (refused + served < kClients && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(refused + served, kClients);
    EXPECT_GT(served, 0U);
    EXPECT_GT(refused, 0U);
    ASSERT_TRUE(relay_->running()) << read_file(err_path());
    const std::string request = message(20, 100);
    for (const int client : clients) {
        close(client);
    }
    for (int tries = 0; tries < 1000 && of(events(), "close").size() < served; ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_TRUE(write_all(client, request));
    EXPECT_EQ(read_exact(client, request.size()), request);
    close(client);
    stop_relay();
    std::vector<std::string> told;  // the listener's problems
    for (const Json &item : of(events(), "problem")) {
        if (!item.contains("connection")) {
            told.push_back(item["error"]["message"].get<std::string>());
        }
    }
    ASSERT_EQ(told.size(), 2U) << read_file(err_path());
    EXPECT_NE(told[0].find("new clients are refused"), std::string::npos) << told[0];
    EXPECT_NE(told[1].find(std::to_string(refused) + " clients were refused"), std::string::npos) << told[1];
}

// A client that passes descriptors faster than the daemon takes them is held
// back like one that sends bytes: the relay keeps a bounded number, and
// every descriptor arrives once the daemon reads.
TEST_F(RelayTest, DescriptorsHeldPerConnectionAreBounded) {
    constexpr std::size_t kPerSend = 16;
    constexpr std::size_t kMostSends = 5000;
    std::atomic<bool> drain{false};
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> descriptors{0};
    serve([&](int connection) {
        while (!drain) {
            std::this_thread::sleep_for(5ms);
        }
        for (;;) {
            std::vector<int> passed;
            const std::string got = receive_with_descriptors(connection, 1, passed);
            if (got.empty()) {
                break;
            }
            bytes += got.size();
            descriptors += passed.size();
            for (const int fd : passed) {
                close(fd);
            }
        }
    });
    limit_descriptors(512);
    start_relay({}, {}, true);
    const int client = connect_to(listen_);
    ASSERT_GE(client, 0) << std::strerror(errno);
    const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(passed, 0);
    const std::vector<int> each(kPerSend, passed);
    std::size_t sent = 0;
    auto last = std::chrono::steady_clock::now();
    while (sent < kMostSends && std::chrono::steady_clock::now() - last < std::chrono::milliseconds(500)) {
        if (send_with_descriptors(client, "x", each, MSG_DONTWAIT)) {
            ++sent;
            last = std::chrono::steady_clock::now();
        } else {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_LT(sent, kMostSends) << "the client was never held back";
    drain = true;
    shutdown(client, SHUT_WR);
    EXPECT_TRUE(at_end(client));
    close(client);
    close(passed);
    daemon_.reset();
    EXPECT_EQ(bytes.load(), sent);
    EXPECT_EQ(descriptors.load(), sent * kPerSend);
    stop_relay();
    EXPECT_EQ(read_file(err_path()), "");
}

// Messages gathered on every connection hold at most 64 times --max-body:
// beyond that a message is not decoded, and forwarded all the same; what
// closed connections held is free again.
TEST_F(RelayTest, DecodingMemoryIsBoundedInAll) {
    constexpr std::size_t kBody = 1000;
    constexpr std::size_t kClients = 80;
    constexpr std::size_t kHeld = 64;  // of 28 + 1000 bytes, in 64 * (28 + 1000)
    std::atomic<std::size_t> arrived{0};
    std::atomic<std::size_t> intact{0};
    serve([&](int connection) {
        std::string got;
        char piece[4096];
        ssize_t count = 0;
        while (got.size() < kHeader + kBody && (count = recv(connection, piece, sizeof piece, 0)) > 0) {
            got.append(piece, static_cast<std::size_t>(count));
            arrived += static_cast<std::size_t>(count);
        }
        intact += got == message(context_of(got), kBody) ? 1U : 0U;
    });
    start_relay({"--max-body", std::to_string(kBody)});
    const auto wait_arrived = [&](std::size_t bytes) {
        for (int tries = 0; tries < 1000 && arrived.load() < bytes; ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        return arrived.load() >= bytes;
    };
    std::vector<int> clients;
    for (std::size_t index = 0; index < kClients; ++index) {
        const int client = connect_to(listen_);
        ASSERT_GE(client, 0) << std::strerror(errno);
        clients.push_back(client);
        ASSERT_TRUE(write_all(client, message(index, kBody).substr(0, kHeader + kBody - 1)));
    }
    ASSERT_TRUE(wait_arrived(kClients * (kHeader + kBody - 1)));
    for (std::size_t index = 0; index < kClients; ++index) {
        ASSERT_TRUE(write_all(clients[index], message(index, kBody).substr(kHeader + kBody - 1)));
        close(clients[index]);
    }
    ASSERT_TRUE(wait_arrived(kClients * (kHeader + kBody)));
    for (int tries = 0; tries < 1000 && of(events(), "close").size() < kClients; ++tries) {
        std::this_thread::sleep_for(10ms);
    }
    // Every connection has closed: a message gathered now is decoded again.
    const int late = connect_to(listen_);
    ASSERT_GE(late, 0) << std::strerror(errno);
    const std::string last = message(kClients, kBody);
    ASSERT_TRUE(write_all(late, last.substr(0, 500)));
    ASSERT_TRUE(wait_arrived(kClients * (kHeader + kBody) + 500));
    ASSERT_TRUE(write_all(late, last.substr(500)));
    close(late);
    wait_for_close(kClients + 1);
    daemon_.reset();
    stop_relay();
    EXPECT_EQ(intact.load(), kClients + 1);
    const std::vector<Json> all = events();
    EXPECT_EQ(of(all, "message").size(), kHeld + 1);
    EXPECT_EQ(of(all, "message", kClients + 1).size(), 1U);
    const std::vector<Json> problems = of(all, "problem");
    const auto not_decoded = std::count_if(problems.begin(), problems.end(), [](const Json &item) {
        return item["error"]["message"].get<std::string>().find("not decoded") != std::string::npos;
    });
    EXPECT_EQ(static_cast<std::size_t>(not_decoded), kClients - kHeld);
}

}  // namespace
