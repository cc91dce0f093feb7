// SPDX-License-Identifier: MIT
// The framer and the renderer on their own, as the relay uses them: chunks
// cut anywhere give the same messages, a stream resumed mid-way finds its
// next header, and the JSON event lines are one object each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framer.h"
#include "render.h"

namespace {

using namespace dnssd_ipc_tool;

// Builds one framed message as wire bytes: seven 32-bit words, 28 bytes in all, holding version 1,
// the body's length, a zero, the op and three more zeros, then the body. So message(1, "abc") is
// 31 bytes long, and the offsets expected in the tests below follow from such sums.
std::string message(uint32_t op, const std::string &body) {
    std::string out;
    for (const uint32_t word : {1U, static_cast<uint32_t>(body.size()), 0U, op, 0U, 0U, 0U}) {
        // The most significant byte goes first, whatever the host's byte order; the cast keeps the
        // low eight bits of each shifted word.
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>(word >> shift);
        }
    }
    return out + body;
}

// Each message as "connection direction offset op bytes", each problem as its text.
class Recorder : public FramerSink {
public:
    // The event is built as a string of its own, so it can be compared after the chunk that
    // carried the message is gone.
    void message(const FramedMessage &m) override {
        events.push_back(std::to_string(m.connection) + " " + std::string(direction_name(m.direction)) + " " +
                         std::to_string(m.offset) + " " + std::to_string(m.header.op) + " " +
                         std::string(m.bytes));
    }
    void problem(const StreamProblem &p) override { events.push_back("problem: " + p.text); }
    std::vector<std::string> events;
};

// The defaults suit tests of a single request stream; a chunk's time stays unset unless the test
// fills it in, as the JSON one does.
Chunk chunk_of(std::string_view bytes, std::size_t connection = 1, Direction direction = Direction::request) {
    Chunk chunk;
    chunk.connection = connection;
    chunk.direction = direction;
    chunk.bytes = bytes;
    return chunk;
}

TEST(Framer, ChunksCutAnywhereGiveTheSameMessages) {
    // The messages are 31, 28 and 68 bytes long, 127 together; the middle one has no body, so its
    // end is also the end of its header.
    const std::string stream = message(1, "abc") + message(2, "") + message(3, std::string(40, 'x'));
    Recorder whole;
    Framer whole_framer({}, whole);
    whole_framer.feed(chunk_of(stream));
    whole_framer.end_all(0);
    // Checked first, so that the comparisons below cannot pass on two equally empty recordings.
    ASSERT_EQ(whole.events.size(), 3U);
    // The two cuts fall inside headers, inside bodies and on message boundaries. Where they
    // coincide, or lie at 0 or 127, a piece is empty, and an empty chunk must change nothing.
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); second += 7) {
            Recorder pieces;
            Framer framer({}, pieces);
            framer.feed(chunk_of(std::string_view(stream).substr(0, first)));
            framer.feed(chunk_of(std::string_view(stream).substr(first, second - first)));
            framer.feed(chunk_of(std::string_view(stream).substr(second)));
            framer.end_all(0);
            EXPECT_EQ(pieces.events, whole.events) << first << " " << second;
        }
    }
}

TEST(Framer, StreamsOfConnectionsAndDirectionsAreFramedApart) {
    const std::string a = message(1, "request");
    const std::string b = message(2, "reply");
    Recorder recorder;
    Framer framer({}, recorder);
    // Request a (35 bytes) is cut inside its header, reply b (33 bytes) two bytes into its body.
    // The three bytes fed next share connection 2 with b but not its direction, so they must not
    // mix with it.
    framer.feed(chunk_of(std::string_view(a).substr(0, 10), 1, Direction::request));
    framer.feed(chunk_of(std::string_view(b).substr(0, 30), 2, Direction::reply));
    framer.feed(chunk_of(std::string_view(a).substr(0, 3), 2, Direction::request));
    framer.feed(chunk_of(std::string_view(a).substr(10), 1, Direction::request));
    framer.feed(chunk_of(std::string_view(b).substr(30), 2, Direction::reply));
    // Ending this stream turns its leftover 3 bytes into a problem: 28 - 3 = 25 are lacking "at
    // least", since the body's length has not arrived yet.
    framer.end(2, Direction::request, 0);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                   "1 request 0 1 " + a, "2 reply 0 2 " + b,
                                   "problem: the message at offset 0 is incomplete: it has 3 bytes of its "
                                   "28-byte header and lacks at least 25"}));
}

// Without chunk starts, a header counts when the message after it is
// followed by another plausible header (or the stream's end).
TEST(Framer, AResumedStreamStartsAtItsFirstConsistentHeader) {
    const std::string tail = message(7, "abcd") + message(8, "");
    const std::string garbage = "\xff\xff\xff\xff\xff\xff\xff\xff\x01\x02";
    Recorder recorder;
    Framer framer({64}, recorder);
    framer.resume(1, Direction::reply, 100);
    const std::string bytes = garbage + tail;
    // One byte at a time, so the search for a header has to go on across chunks and still report
    // the skipped bytes once.
    for (const char c : bytes) {
        framer.feed(chunk_of(std::string_view(&c, 1), 1, Direction::reply));
    }
    framer.end_all(0);
    ASSERT_EQ(recorder.events.size(), 3U);
    // The stream resumes at 100 and the garbage is 10 bytes, which gives 110; the first message
    // takes 28 + 4 bytes, so the second starts at 142.
    EXPECT_EQ(recorder.events[0],
              "problem: the bytes before offset 100 are missing (an excerpt, or a damaged capture): 10 bytes "
              "skipped, read from offset 110, the first where a header frames consistently");
    EXPECT_EQ(recorder.events[1], "1 reply 110 7 " + message(7, "abcd"));
    EXPECT_EQ(recorder.events[2], "1 reply 142 8 " + message(8, ""));
}

// The relay's output: one JSON object a line, each with its event.
TEST(Renderer, JsonLinesAreOneObjectPerEvent) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::vector<std::string> reported;
    // The body is the start of an unfinished UTF-8 sequence, which a JSON string could not hold as
    // it is; "e282" is expected below. After this 30-byte message come 20 of the next header's 28
    // bytes.
    const std::string bytes = message(5, "\xe2\x82") + message(6, "x").substr(0, 20);
    {
        Output out(file);
        RenderOptions options;
        options.format = OutputFormat::json_lines;
        const MessageReader reader = MessageReader::by_header({}, nullptr);
        Renderer renderer(out, options, reader, [&](const std::string &line) { reported.push_back(line); });
        Framer framer({}, renderer);
        renderer.open(1, "2026-12-25T07:00:00.000001Z");
        Chunk chunk = chunk_of(bytes, 1, Direction::reply);
        chunk.time = "2026-12-25T07:00:00.000002Z";
        framer.feed(chunk);
        // Ending the stream before the connection closes puts the problem's line ahead of the
        // close line.
        framer.end(1, Direction::reply, 0);
        renderer.close(1, "2026-12-25T07:00:01.000000Z", 0, bytes.size());
        renderer.finish();
        ASSERT_EQ(out.finish(), 0);
    }
    std::rewind(file);
    std::string text;
    // An int keeps EOF apart from a byte of 0xff.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    std::fclose(file);
    std::vector<nlohmann::json> lines;
    // Each pass moves past one newline, so a last line without its newline fails here.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << text;
        lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 4U) << text;
    EXPECT_EQ(lines[0], (nlohmann::json{
                            {"event", "open"}, {"connection", 1}, {"time", "2026-12-25T07:00:00.000001Z"}}));
    EXPECT_EQ(lines[1].at("event"), "message");
    EXPECT_EQ(lines[1].at("direction"), "reply");
    EXPECT_EQ(lines[1].at("time"), "2026-12-25T07:00:00.000002Z");
    EXPECT_EQ(lines[1].at("header").at("op"), 5);
    EXPECT_EQ(lines[1].at("body"), "e282");
    EXPECT_EQ(lines[2].at("event"), "problem");
    // The cut message starts right after the first one: 28 + 2 = 30.
    EXPECT_EQ(lines[2].at("offset"), 30);
    EXPECT_EQ(lines[3].at("event"), "close");
    EXPECT_EQ(lines[3].at("reply_bytes"), bytes.size());
    EXPECT_EQ(reported.size(), 1U);
}

}  // namespace
