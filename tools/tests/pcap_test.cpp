// SPDX-License-Identifier: MIT
// The pcap reader on files written by hand, in both byte orders and
// precisions, whole and a byte at a time: messages at their recorded
// offsets, recorded problems passed on, and what is not this tool's file
// (another link type, pcapng, a cut packet, an offset that goes back, a cut
// file) reported with every message before it kept. And the capture times
// the writer stamps packets with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "framer.h"
#include "pcap.h"
#include "pcap_record.h"
#ifdef DNSSD_IPC_TOOL_PCAP
#include "pcap_writer.h"
#endif

namespace {

using namespace dnssd_ipc_tool;

// Builds the 28-byte header as seven big-endian words: 1, the body's length, 0, the op and three
// zeros. The order stays big-endian whatever the byte order of the pcap file around it. message(5,
// "ab") is 30 bytes, which is why records that follow it in these tests sit at offset 30.
std::string message(uint32_t op, const std::string &body) {
    std::string out;
    for (const uint32_t word : {1U, static_cast<uint32_t>(body.size()), 0U, op, 0U, 0U, 0U}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>(word >> shift);
        }
    }
    return out + body;
}

// Appends four bytes: lowest first when |little| (shifts 0, 8, 16, 24), highest first otherwise
// (24, 16, 8, 0).
void put_word(std::string &out, uint32_t value, bool little) {
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 24 - 8 * i;
        out += static_cast<char>((value >> shift) & 0xffU);
    }
}

// A pcap file of |packets|, each a packet's bytes and the length it claims.
std::string pcap_file(const std::vector<std::pair<std::string, uint32_t>> &packets, bool little, bool nano,
                      uint32_t link_type = kPcapLinkType) {
    std::string out;
    // The magic number is written in the file's own order, so its bytes tell a reader both the
    // byte order and whether fractions count micro- or nanoseconds.
    put_word(out, nano ? 0xa1b23c4dU : 0xa1b2c3d4U, little);
    // The version is two 16-bit fields, so one 32-bit word needs its halves swapped for
    // little-endian: 0x00040002 comes out as 02 00 04 00, which reads as 2 and then 4.
    put_word(out, little ? 0x00040002U : 0x00020004U, little);  // version 2.4, its two halves in order
    put_word(out, 0, little);
    put_word(out, 0, little);
    put_word(out, 262144, little);
    put_word(out, link_type, little);
    uint32_t second = 1700000000;
    for (const auto &packet : packets) {
        // Packet times rise by a second each, but no expected event shows them: the time a test
        // sees is the one stored inside the record.
        put_word(out, second++, little);
        put_word(out, 0, little);
        // The length present comes first, then the length claimed. A claim larger than what is
        // present marks a packet cut when it was captured.
        put_word(out, static_cast<uint32_t>(packet.first.size()), little);
        put_word(out, packet.second, little);
        out += packet.first;
    }
    return out;
}

std::pair<std::string, uint32_t> record(PcapRecordKind kind, std::size_t connection, Direction direction,
                                        uint64_t offset, const std::string &payload,
                                        const std::string &time = "") {
    PcapRecord r;
    r.kind = kind;
    r.direction = direction;
    r.connection = connection;
    r.offset = offset;
    r.time = time;
    r.payload = payload;
    const std::string bytes = encode_pcap_record(r);
    // The claim equals the real size here. A test makes a cut packet by shortening the bytes
    // afterwards and leaving the claim as it was.
    return {bytes, static_cast<uint32_t>(bytes.size())};
}

// Each message as "connection direction offset op time", each problem as its text.
class Recorder : public FramerSink {
public:
    void message(const FramedMessage &m) override {
        // The time comes last, so a message recorded without one gives a string ending in a space,
        // as in "1 request 100 op 6 ".
        events.push_back(std::to_string(m.connection) + " " + std::string(direction_name(m.direction)) + " " +
                         std::to_string(m.offset) + " op " + std::to_string(m.header.op) + " " +
                         std::string(m.time));
    }
    // Problems join the same list as messages, so comparing the list also checks the order in
    // which they were reported.
    void problem(const StreamProblem &p) override { events.push_back("problem: " + p.text); }
    std::vector<std::string> events;
};

// The events of |file| read whole (|piece| 0) or in pieces of |piece| bytes.
std::vector<std::string> read_pcap(const std::string &file, std::size_t piece) {
    Recorder recorder;
    Framer framer({}, recorder);
    // Errors of the reader itself get the prefix "input: ", which keeps them apart from problems
    // that were recorded in the capture.
    PcapSource source(framer, recorder, [&](const std::string &text, const std::optional<TextError> &) {
        recorder.events.push_back("input: " + text);
    });
    // With |piece| 0 the step is the whole file, so there is one feed. Otherwise substr shortens
    // the last piece to what is left.
    for (std::size_t at = 0; at < file.size(); at += piece == 0 ? file.size() : piece) {
        source.feed(std::string_view(file).substr(at, piece == 0 ? file.size() : piece));
    }
    // Only the end of the input tells a cut file from one still arriving, so the cases with a cut
    // header or a cut last packet depend on this call.
    source.finish();
    return recorder.events;
}

// Six records give four events, as the open and end records add none. Offsets count per direction:
// the reply starts at 0 although the request stream has already reached 30.
TEST(PcapSource, MessagesAtTheirOffsetsInEitherByteOrderWholeOrByteByByte) {
    const std::vector<std::pair<std::string, uint32_t>> packets = {
        record(PcapRecordKind::open, 1, Direction::request, 0, ""),
        record(PcapRecordKind::message, 1, Direction::request, 0, message(5, "ab"), "12:00:00.5"),
        record(PcapRecordKind::message, 1, Direction::reply, 0, message(5, ""), "12:00:01"),
        // A gap the capture reported: the next message is where it says.
        record(PcapRecordKind::problem, 1, Direction::request, 30, "the stream had a gap"),
        record(PcapRecordKind::message, 1, Direction::request, 100, message(6, "c")),
        record(PcapRecordKind::end, 1, Direction::request, 0, ""),
    };
    const std::vector<std::string> expected = {"1 request 0 op 5 12:00:00.5", "1 reply 0 op 5 12:00:01",
                                               "problem: the stream had a gap", "1 request 100 op 6 "};
    // Four kinds of file, each read in three ways. Pieces of 7 bytes end in the middle of words,
    // as the 24-byte file header is not a multiple of 7.
    for (const bool little : {false, true}) {
        for (const bool nano : {false, true}) {
            const std::string file = pcap_file(packets, little, nano);
            for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
                EXPECT_EQ(read_pcap(file, piece), expected) << little << nano << piece;
            }
        }
    }
}

TEST(PcapSource, WhatIsNotThisToolsFileIsReportedAndWhatCameBeforeKept) {
    const auto first = record(PcapRecordKind::message, 1, Direction::request, 0, message(5, "ab"));
    const auto later = record(PcapRecordKind::message, 1, Direction::request, 30, message(6, ""));
    std::pair<std::string, uint32_t> cut =
        record(PcapRecordKind::message, 1, Direction::request, 30, message(7, "x"));
    // The record is 53 bytes, 24 of its own and a 29-byte message. Dropping one leaves 52 present
    // while the claim stays 53.
    cut.first.resize(cut.first.size() - 1);
    const std::string whole = pcap_file({first, later}, true, false);
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> events;
    };
    // The numbers in the texts follow from the records. |later| is 24 + 28 = 52 bytes, so a file
    // short by 3 holds 49 of them. After the cut packet, |later| is still accepted at offset 30
    // because the cut one did not advance the stream; the repeated |first| is refused because its
    // stream has already reached 30.
    const std::vector<Case> cases = {
        {"another link type",
         pcap_file({first}, true, false, 1),
         {"input: malformed pcap capture: its link type is 1, not 147 (LINKTYPE_USER0), which dnssd-ipc "
          "writes"}},
        {"pcapng",
         std::string("\x0a\x0d\x0d\x0a", 4) + std::string(40, '\0'),
         {"input: malformed pcap capture: it is a pcapng file; this reads pcap files (editcap -F pcap "
          "converts one)"}},
        {"a packet cut by the snapshot length",
         pcap_file({first, cut, later}, false, false),
         {"1 request 0 op 5 ",
          "input: malformed pcap capture: packet 2 (connection 1 request, offset 30) was cut to 52 of its 53 "
          "bytes, "
          "and is not read",
          "1 request 30 op 6 "}},
        {"an offset that goes back",
         pcap_file({first, first}, false, false),
         {"1 request 0 op 5 ",
          "input: malformed pcap capture: packet 2 (connection 1 request, offset 0): the offset is before "
          "the end "
          "of what came before it in its stream"}},
        {"a file cut inside a packet",
         whole.substr(0, whole.size() - 3),
         {"1 request 0 op 5 ",
          "input: malformed pcap capture: the capture ends inside packet 2: it has 49 of its 52 "
          "bytes"}},
        {"a file cut inside its header",
         whole.substr(0, 10),
         {"input: malformed pcap capture: the input ends inside the pcap file header, after 10 of its 24 "
          "bytes"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(read_pcap(c.file, 0), c.events) << c.name;
        // The same events are expected one byte at a time, so an error's text and counts must not
        // depend on how the input was split.
        EXPECT_EQ(read_pcap(c.file, 1), c.events) << c.name << ", byte by byte";
    }
}

#ifdef DNSSD_IPC_TOOL_PCAP
TEST(PacketTime, EachCapturesSpellingOfTime) {
    // Spellings without a zone are read as local time, so the zone is fixed before any is parsed;
    // otherwise the expected seconds would depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        std::string time;
        std::optional<std::pair<int64_t, uint32_t>> expected;
    };
    // A fraction is scaled to nanoseconds by its digits: .000123 is 123000 and .25 is 250000000. A
    // bare time of day counts from midnight, so 12:00:01 is 12 * 3600 + 1 = 43201. An impossible
    // month or a fraction without digits gives no time at all.
    const std::vector<Case> cases = {
        {"2024-05-01T12:00:00.000123Z", {{1714564800, 123000}}},  // the relay's
        {"2024/05/01 12:00:00.000000782", {{1714564800, 782}}},   // socat's, local time
        {"1714564800.5", {{1714564800, 500000000}}},              // strace -ttt
        {"12:00:01.25", {{43201, 250000000}}},                    // strace -tt: a time of day
        {"12:00:01", {{43201, 0}}},                               // strace -t
        {"", std::nullopt},
        {"-", std::nullopt},
        {"2024-13-01T12:00:00Z", std::nullopt},
        {"12:00:01.x", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<PacketTime> got = packet_time(c.time);
        // Fatal, because the lines below read |expected| whenever |got| holds a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.time;
        if (got) {
            EXPECT_EQ(got->seconds, c.expected->first) << c.time;
            EXPECT_EQ(got->nanoseconds, c.expected->second) << c.time;
        }
    }
}
#endif

}  // namespace
