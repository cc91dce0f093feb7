// SPDX-License-Identifier: MIT
// The conversation on its own: replies paired with requests by connection
// and client_context, what a layout's "answers" adds, the requests left
// unanswered, the capture's times, statistics with exact percentiles, and
// what the selection shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "conversation.h"
#include "layouts.h"

namespace {

using namespace dnssd_ipc_tool;

// One message of a scripted conversation: "C > OP X TIME" (a request) or
// "C < OP X TIME" (a reply) on connection C, with context byte X, at TIME
// (a time of day, or "-" for none); a trailing "!" gives it a problem of its reading.
struct Scripted {
    std::size_t connection = 1;
    Direction direction = Direction::request;
    uint32_t op = 0;
    char context = 'a';
    std::string time;
    bool problem = false;
    std::string bytes;
};

Scripted scripted(const std::string &line) {
    std::istringstream words(line);
    Scripted s;
    std::string direction;
    std::string context;
    words >> s.connection >> direction >> s.op >> context >> s.time;
    s.direction = direction == ">" ? Direction::request : Direction::reply;
    s.context = context[0];
    std::string mark;
    s.problem = static_cast<bool>(words >> mark) && mark == "!";
    if (s.time == "-") {
        s.time.clear();
    }
    return s;
}

class Script {
public:
    explicit Script(const std::string &layouts, Selection selection = {})
        : layouts_(parse_layouts(layouts, "layouts")), conversation_(true, std::move(selection)) {}

    // What the conversation says of each message: "" for a request, else
    // "reply to N[#K][ +LATENCY]", then any problems after " | ".
    std::vector<std::string> run(const std::vector<std::string> &lines) {
        std::vector<std::string> notes;
        for (const std::string &line : lines) {
            if (line.rfind("close ", 0) == 0) {
                add_unanswered(notes, conversation_.close(std::stoul(line.substr(6))));
                continue;
            }
            Scripted s = scripted(line);
            const MessageNote note = observe(s);
            add_unanswered(notes, note.unanswered);
            std::string text;
            if (note.reply_to) {
                text = "reply to " + std::to_string(*note.reply_to);
                if (note.reply_number > 1) {
                    text += "#" + std::to_string(note.reply_number);
                }
                if (note.latency) {
                    std::ostringstream latency;
                    latency << *note.latency;
                    text += " +" + latency.str();
                }
            }
            for (const std::string &problem : note.problems) {
                text += " | " + problem;
            }
            notes.push_back(text);
        }
        add_unanswered(notes, conversation_.finish());
        return notes;
    }

    static void add_unanswered(std::vector<std::string> &notes, const std::vector<Unanswered> &unanswered) {
        std::transform(unanswered.begin(), unanswered.end(), std::back_inserter(notes),
                       [](const Unanswered &u) { return "unanswered " + std::to_string(u.index); });
    }

    MessageNote observe(Scripted &s) {
        message_header header{};
        header.version = 1;
        header.op = s.op;
        std::memset(header.client_context, s.context, sizeof header.client_context);
        s.bytes.assign(reinterpret_cast<const char *>(&header), sizeof header);
        FramedMessage message;
        message.index = ++index_;
        message.connection = s.connection;
        message.direction = s.direction;
        message.time = s.time;
        message.header = header;
        message.bytes = s.bytes;
        MessageReading reading;
        reading.by_layout = true;
        reading.layout = layouts_.select(s.op, s.direction);
        if (s.problem) {
            reading.problems.push_back({"a problem", std::nullopt, std::nullopt});
        }
        MessageNote note = conversation_.observe(message, reading);
        const Conversation::Shown selected = conversation_.shown(message, reading, note);
        if (selected.request_first != nullptr) {
            shown_.push_back(std::to_string(selected.request_first->index));
        }
        if (selected.show) {
            shown_.push_back(std::to_string(message.index));
        }
        return note;
    }

    Conversation &conversation() { return conversation_; }
    const std::vector<std::string> &shown() const { return shown_; }

private:
    Layouts layouts_;
    Conversation conversation_;
    std::size_t index_ = 0;
    std::vector<std::string> shown_;
};

// Table rows are named by their name field.
template <typename Case>
std::string name_of(const testing::TestParamInfo<Case> &row) {
    return row.param.name;
}

struct PairingCase {
    const char *name;
    std::string layouts;
    std::vector<std::string> script;
    std::vector<std::string> notes;
};

class Pairing : public testing::TestWithParam<PairingCase> {};

TEST_P(Pairing, NamesEachRepliesRequestAndTheRequestsLeftUnanswered) {
    const PairingCase &c = GetParam();
    Script script(c.layouts);
    EXPECT_EQ(script.run(c.script), c.notes) << c.name;
}

const std::string kAnswers = "4 reply query_reply answers 4\n2 reply other_reply answers 2\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Pairing,
    testing::Values(
        PairingCase{
            "OneReply", "", {"1 > 4 a 10:00:00.000", "1 < 4 a 10:00:00.250"}, {"", "reply to 1 +0.25"}},
        // A long-running request is answered again and again.
        PairingCase{"ManyReplies",
                    "",
                    {"1 > 6 a 10:00:00", "1 < 6 a 10:00:01", "1 < 6 a 10:00:03"},
                    {"", "reply to 1 +1", "reply to 1#2 +3"}},
        PairingCase{"NoneIsUnanswered",
                    "",
                    {"1 > 4 a 10:00:00", "1 > 5 b 10:00:01"},
                    {"", "", "unanswered 1", "unanswered 2"}},
        PairingCase{"ReplyForNoRequest",
                    "",
                    {"1 < 4 a 10:00:00"},
                    {" | no request with context 6161616161616161 on connection 1"}},
        // The daemon answers op 4 with op 2: a problem where the reply's layout says what it answers.
        PairingCase{"WrongOpWithAnswers",
                    kAnswers,
                    {"1 > 4 a 10:00:00", "1 < 2 a 10:00:01"},
                    {"", "reply to 1 +1 | reply op 2 does not answer a request of op 4 (message 1)"}},
        PairingCase{
            "WrongOpWithoutAnswers", "", {"1 > 4 a 10:00:00", "1 < 2 a 10:00:01"}, {"", "reply to 1 +1"}},
        // The context is the client's key on its own connection only.
        PairingCase{"TwoConnectionsOneContext",
                    "",
                    {"1 > 4 a 10:00:00", "2 > 5 a 10:00:01", "2 < 5 a 10:00:03", "1 < 4 a 10:00:04"},
                    {"", "", "reply to 2 +2", "reply to 1 +4"}},
        PairingCase{
            "ClosedWithRequestsPending",
            "",
            {"1 > 4 a 10:00:00", "1 > 5 b 10:00:00", "2 > 4 a 10:00:00", "close 1", "1 < 4 a 10:00:01"},
            {"", "", "", "unanswered 1", "unanswered 2",
             " | no request with context 6161616161616161 on connection 1", "unanswered 3"}},
        // No times: the pairing stands, and the latency is absent, never 0.
        PairingCase{"NoTimes", "", {"1 > 4 a -", "1 < 4 a -"}, {"", "reply to 1"}},
        // A time of day that runs backwards has passed midnight.
        PairingCase{"PastMidnight", "", {"1 > 4 a 23:59:59.5", "1 < 4 a 00:00:00.5"}, {"", "reply to 1 +1"}},
        // A context used again: the request before it is answered no more.
        PairingCase{"ContextUsedAgain",
                    "",
                    {"1 > 4 a 10:00:00", "1 > 5 a 10:00:01", "1 < 5 a 10:00:02"},
                    {"", "unanswered 1", "", "reply to 2 +1"}}),
    name_of<PairingCase>);

TEST(CaptureTimes, EachSourcesFormIsReadOnOneClock) {
    struct Case {
        std::string time;
        std::string shown;
        std::optional<int64_t> nanoseconds;
        bool dated;
    };
    // The tests run in UTC, so socat's local time is UTC too.
    const Case cases[] = {
        {"2027-01-02T14:26:05.123456Z", "2027-01-02T14:26:05.123456Z", int64_t{1798899965123456000}, true},
        {"2027/01/02 14:26:05.123456", "2027-01-02T14:26:05.123456Z", int64_t{1798899965123456000}, true},
        {"2027/01/02 14:26:05", "2027-01-02T14:26:05Z", int64_t{1798899965000000000}, true},
        {"1798899965.5", "2027-01-02T14:26:05.5Z", int64_t{1798899965500000000}, true},
        {"14:26:05", "14:26:05", int64_t{51965000000000}, false},
        {"14:26:05.000001", "14:26:05.000001", int64_t{51965000001000}, false},
        {"0.000123", "0.000123", std::nullopt, false},  // strace -r: relative to the line before
        {"soon", "soon", std::nullopt, false},
        {"", "", std::nullopt, false},
    };
    for (const Case &c : cases) {
        const CaptureTime read = read_capture_time(c.time);
        EXPECT_EQ(read.shown, c.shown) << c.time;
        EXPECT_EQ(read.nanoseconds, c.nanoseconds) << c.time;
        EXPECT_EQ(read.dated, c.dated) << c.time;
    }
}

TEST(Statistics, CountsAndNearestRankPercentilesAreExact) {
    Script script("");
    // Ten requests of op 4 answered after 1..10 ms, one of op 5 never; a reply for no request.
    std::vector<std::string> lines;
    for (int i = 1; i <= 10; ++i) {
        const char context = static_cast<char>('a' + i);
        lines.push_back("1 > 4 " + std::string(1, context) + " 10:00:00");
        lines.push_back("1 < 4 " + std::string(1, context) + " 10:00:00." +
                        (i == 10 ? "010" : "00" + std::to_string(i)));
    }
    lines.push_back("2 > 5 z 10:00:01");
    lines.push_back("2 < 7 y 10:00:02");
    for (const std::string &line : lines) {
        Scripted s = scripted(line);
        script.observe(s);
    }
    Statistics stats = script.conversation().statistics();
    EXPECT_TRUE(stats.times);
    EXPECT_EQ(stats.by_op.at({4, Direction::request}).messages, 10U);
    EXPECT_EQ(stats.by_op.at({4, Direction::request}).bytes, 280U);
    EXPECT_EQ(stats.by_op.at({7, Direction::reply}).problems, 1U);
    const RequestOpStats &four = stats.by_request_op.at(4);
    EXPECT_EQ(four.answered, 10U);
    EXPECT_EQ(four.unanswered, 0U);
    ASSERT_EQ(four.latencies.size(), 10U);
    // Nearest rank of 10: p50 is the 5th, p90 the 9th, p99 the 10th.
    EXPECT_NEAR(*nearest_rank(four.latencies, 50), 0.005, 1e-12);
    EXPECT_NEAR(*nearest_rank(four.latencies, 90), 0.009, 1e-12);
    EXPECT_NEAR(*nearest_rank(four.latencies, 99), 0.010, 1e-12);
    EXPECT_EQ(stats.by_request_op.at(5).unanswered, 1U);  // still waiting
    EXPECT_EQ(stats.by_connection.at(1).messages, 20U);
    EXPECT_EQ(stats.by_connection.at(2).first.time, "10:00:01");
    EXPECT_EQ(stats.by_connection.at(2).last.time, "10:00:02");
    EXPECT_FALSE(nearest_rank({}, 50));
    EXPECT_EQ(*nearest_rank({0.5}, 1), 0.5);
}

struct SelectionCase {
    const char *name;
    Selection selection;
    std::vector<std::string> shown;
};

class Selecting : public testing::TestWithParam<SelectionCase> {};

// Pairing sees every message whatever is shown: the reply to a hidden request is still paired.
TEST_P(Selecting, ShowsWhatIsAskedAndPairsEveryMessage) {
    const SelectionCase &c = GetParam();
    Script script(kAnswers, c.selection);
    const std::vector<std::string> notes = script.run({
        "1 > 4 a 10:00:00",    // 1
        "2 > 4 a 10:00:00",    // 2
        "1 < 4 a 10:00:01",    // 3
        "2 < 2 a 10:00:01",    // 4: does not answer op 4
        "1 > 6 b 10:00:02 !",  // 5: a problem of its own
        "1 < 6 b 10:00:03",    // 6
    });
    EXPECT_EQ(notes[2], "reply to 1 +1");
    EXPECT_EQ(script.shown(), c.shown) << c.name;
}

Selection selection_of(std::vector<uint32_t> ops, std::vector<std::size_t> connections,
                       std::optional<Context> context, bool problems) {
    Selection s;
    s.ops = std::move(ops);
    s.connections = std::move(connections);
    s.context = context;
    s.problems = problems;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Selecting,
    testing::Values(
        SelectionCase{"All", {}, {"1", "2", "3", "4", "5", "6"}},
        SelectionCase{"Op", selection_of({6}, {}, std::nullopt, false), {"5", "6"}},
        SelectionCase{"Connection", selection_of({}, {2}, std::nullopt, false), {"2", "4"}},
        SelectionCase{"Context", selection_of({}, {}, parse_context("6262626262626262"), false), {"5", "6"}},
        SelectionCase{"OpAndConnection", selection_of({4}, {1}, std::nullopt, false), {"1", "3"}},
        // A problem and its pair: the request before its bad reply, the reply after a bad request.
        SelectionCase{"Problems", selection_of({}, {}, std::nullopt, true), {"2", "4", "5", "6"}}),
    name_of<SelectionCase>);

TEST(SelectionArguments, ListsAndContextsAreReadOrRefused) {
    EXPECT_EQ(parse_number_list("5,6,70", 0xFFFFFFFF), (std::vector<uint64_t>{5, 6, 70}));
    for (const char *bad : {"", "5,", ",5", "5,,6", "-1", "4294967296", "x"}) {
        EXPECT_THROW(parse_number_list(bad, 0xFFFFFFFF), std::invalid_argument) << bad;
    }
    EXPECT_EQ(context_hex(parse_context("6374782D30303031")), "6374782d30303031");
    for (const char *bad : {"", "6374782d3030303", "6374782d303030310", "6374782d3030303g"}) {
        EXPECT_THROW(parse_context(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
