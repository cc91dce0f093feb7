// SPDX-License-Identifier: MIT
// replay and serve on real sockets: the examples' conversation saved by the
// relay, replayed against the example daemon and against daemons that answer
// otherwise, and served in the daemon's place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "background_process.h"
#include "relay_peers.h"
#include "tool_process.h"

namespace {

using namespace background_process;
using namespace relay_peers;
using namespace tool_process;
using Json = nlohmann::json;

bool is_socket(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

void wait_for_socket(const std::string &path) {
    for (int tries = 0; tries < 1000 && !is_socket(path); ++tries) {
        std::this_thread::sleep_for(10ms);
    }
}

// How a changed daemon answers: with status 1 for op |wrong_op|, and
// closing the connection instead of answering request |close_at| (from 1;
// 0: never).
struct Changes {
    uint32_t wrong_op = 0;
    std::size_t close_at = 0;
};

// Answers as the example daemon does (a status, then the request's body
// sent back), but with |changes|.
void answer(int connection, const Changes &changes) {
    for (std::size_t index = 1;; ++index) {
        const std::string header = read_exact(connection, kHeader);
        if (header.size() < kHeader) {
            return;
        }
        const std::string body = read_exact(connection, get32(header, 4));
        if (index == changes.close_at) {
            return;
        }
        std::string reply = header;
        const std::string length = reply.substr(4, 4);
        std::string datalen;
        put32(datalen, static_cast<uint32_t>(8 + body.size()));
        reply.replace(4, 4, datalen);
        put32(reply, get32(header, 12) == changes.wrong_op ? 1 : 0);
        reply += length + body;
        if (!write_all(connection, reply)) {
            return;
        }
    }
}

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "dnssd-ipc-replay.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The example client's conversation with |daemon| through a relay that
    // saves it in |saved|; the client's own output.
    std::string record(const std::string &daemon, const std::string &saved, std::size_t clients = 1) {
        const std::string relay_socket = dir_ + "/relay.sock";
        Process relay(
            tool_command({"relay", "--listen", relay_socket, "--connect", daemon, "--save", saved, "-q"}),
            "/dev/null", dir_ + "/relay.err");
        wait_for_socket(relay_socket);
        std::vector<std::thread> threads;
        std::vector<ProcessResult> results(clients);
        for (std::size_t i = 0; i < clients; ++i) {
            threads.emplace_back(
                [&, i] { results[i] = run_process(DNSSD_IPC_EXAMPLE_CLIENT, {relay_socket}); });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (const ProcessResult &result : results) {
            EXPECT_EQ(result.status, 0) << result.err;
        }
        EXPECT_EQ(relay.stop(), 0) << read_file(dir_ + "/relay.err");
        return results[0].out;
    }

    // The examples' conversation with the example daemon, saved in DIR/saved.
    std::string record_examples() {
        const std::string daemon = dir_ + "/daemon.sock";
        Process listener({DNSSD_IPC_EXAMPLE_LISTENER, daemon}, "/dev/null", dir_ + "/listener.err");
        wait_for_socket(daemon);
        std::string out = record(daemon, saved());
        EXPECT_EQ(listener.wait_for(10s), 0);
        return out;
    }

    ProcessResult replay(const std::string &daemon, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> arguments = {
            "replay", "--connect", daemon, "--layouts", DNSSD_IPC_EXAMPLE_LAYOUTS, "--timeout", "5"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(saved());
        return tool(arguments);
    }

    std::string saved() const { return dir_ + "/saved"; }

    std::string dir_;
};

TEST_F(ReplayTest, ReplayAgainstTheDaemonItWasRecordedFromMatches) {
    record_examples();
    const std::string daemon = dir_ + "/again.sock";
    Process listener({DNSSD_IPC_EXAMPLE_LISTENER, daemon}, "/dev/null", dir_ + "/again.err");
    wait_for_socket(daemon);
    const ProcessResult result = replay(daemon, {"-j"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const Json document = Json::parse(result.out);
    EXPECT_EQ(document["differences"], Json::array());
    EXPECT_EQ(document["requests"], 4);
    EXPECT_EQ(document["replies"], 4);
}

struct DaemonCase {
    // cppcheck-suppress unusedStructMember ; the cases' names, read by the name generator below
    const char *name;
    uint32_t wrong_op;
    std::size_t close_at;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> lines;  // each a line of the output
};

class ReplayDaemonTest : public ReplayTest, public ::testing::WithParamInterface<DaemonCase> {};

TEST_P(ReplayDaemonTest, EachDifferenceIsNamed) {
    const DaemonCase &row = GetParam();
    record_examples();
    const std::string daemon = dir_ + "/changed.sock";
    StandInDaemon changed(daemon, [&](int connection) { answer(connection, {row.wrong_op, row.close_at}); });
    const ProcessResult result = replay(daemon, row.options);
    EXPECT_EQ(result.status, row.status) << result.out << result.err;
    for (const std::string &line : row.lines) {
        EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << line << "\n" << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Daemons, ReplayDaemonTest,
    ::testing::Values(
        DaemonCase{"AsRecorded",
                   0,
                   0,
                   {},
                   0,
                   {"replayed 1 connection: 4 requests sent, 4 replies received, every reply as recorded"}},
        DaemonCase{"OneWrongStatus",
                   6,
                   0,
                   {},
                   1,
                   {"connection 1, message 4: status: expected 0, got 1",
                    "replayed 1 connection: 4 requests sent, 4 replies received, 1 differences"}},
        DaemonCase{"OneWrongStatusIgnored", 6, 0, {"--ignore", "status"}, 0, {}},
        DaemonCase{
            "ClosesEarly",
            0,
            3,
            {},
            1,
            {"connection 1, message 6: reply: expected a reply (op 7, 81 bytes), got none: the daemon closed "
             "the connection"}}),
    [](const ::testing::TestParamInfo<DaemonCase> &row) { return std::string(row.param.name); });

TEST_F(ReplayTest, ServeAnswersTheClientAsTheDaemonDid) {
    const std::string direct = record_examples();
    const std::string standin = dir_ + "/serve.sock";
    Process serve(
        tool_command({"serve", "--listen", standin, "--layouts", DNSSD_IPC_EXAMPLE_LAYOUTS, saved()}),
        dir_ + "/serve.out", dir_ + "/serve.err");
    wait_for_socket(standin);
    ASSERT_TRUE(is_socket(standin)) << read_file(dir_ + "/serve.err");
    EXPECT_EQ((std::filesystem::status(standin).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string served = record(standin, dir_ + "/served");
    EXPECT_EQ(served, direct);
    EXPECT_EQ(read_file(dir_ + "/served/1.reply"), read_file(saved() + "/1.reply"));
    EXPECT_EQ(read_file(dir_ + "/served/1.request"), read_file(saved() + "/1.request"));
    EXPECT_EQ(serve.stop(), 0) << read_file(dir_ + "/serve.err");
    EXPECT_NE(read_file(dir_ + "/serve.out").find("layout register_reply"), std::string::npos);
}

TEST_F(ReplayTest, TwentyConnectionsAreServedAndReplayedAtOnce) {
    record_examples();
    const std::string standin = dir_ + "/serve.sock";
    Process serve(tool_command({"serve", "--listen", standin, "-q", saved()}), "/dev/null",
                  dir_ + "/serve.err");
    wait_for_socket(standin);
    record(standin, dir_ + "/twenty", 20);
    const ProcessResult result = tool({"replay", "--connect", standin, "--timeout", "5", dir_ + "/twenty"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("replayed 20 connections: 80 requests sent, 80 replies received"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(serve.stop(), 0) << read_file(dir_ + "/serve.err");
}

TEST_F(ReplayTest, BadInputIsRefusedBeforeAnythingIsSent) {
    record_examples();
    const std::string daemon = dir_ + "/daemon.sock";
    std::atomic<std::size_t> connections{0};
    StandInDaemon counting(daemon, [&](int) { ++connections; });
    const std::string reply = read_file(saved() + "/1.reply");
    const std::string cut = dir_ + "/cut";
    std::filesystem::create_directory(cut);
    std::filesystem::copy_file(saved() + "/1.request", cut + "/1.request");
    std::ofstream(cut + "/1.reply", std::ios::binary) << reply.substr(0, reply.size() - 3);
    const std::string missing = dir_ + "/missing";
    std::filesystem::create_directory(missing);
    std::filesystem::copy_file(saved() + "/1.request", missing + "/1.request");
    const std::string regular = dir_ + "/regular";
    std::ofstream(regular) << "not a socket\n";

    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } rows[] = {
        {{"replay", "--connect", daemon, cut}, 2, "is incomplete"},
        {{"replay", "--connect", daemon, missing}, 2, "connection 1 has no 1.reply"},
        {{"replay", "--connect", regular, saved()}, 2, "--connect " + regular + ": not a socket"},
        {{"serve", "--listen", regular, saved()}, 1, regular + ": exists and is not a socket"},
    };
    for (const auto &row : rows) {
        const ProcessResult result = tool(row.arguments);
        EXPECT_EQ(result.status, row.status) << row.arguments[0] << " " << row.arguments.back() << result.err;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(read_file(regular), "not a socket\n");
    EXPECT_EQ(connections.load(), 0U);
}

}  // namespace
