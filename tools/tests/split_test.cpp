// SPDX-License-Identifier: MIT
// `dnssd-ipc split`: whole messages out of a byte stream, a hex dump or a
// socat -x capture, run as a user runs the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tool_process.h"

namespace {

using namespace tool_process;

using Args = std::vector<std::string>;

// Appends |value| as four bytes, highest first, the byte order of the header's words. The cast
// keeps the low eight bits of each shifted value: 1048577 is 0x00100001 and comes out as 00 10 00
// 01.
void put32(std::string &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(value >> shift);
    }
}

// A message with version 1, |op|, context "ctx-000N" and |body|; |datalen|
// overrides the body's length when given.
std::string message(uint32_t op, const std::string &body, int64_t datalen = -1) {
    std::string out;
    put32(out, 1);
    // A negative |datalen| stands for not given, so 0 stays a length that a caller can claim. The
    // override changes this word and leaves the body alone: message(5, "", 1048577) is 28 bytes
    // long but announces 1048577 more.
    put32(out, datalen < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(datalen));
    put32(out, 0);
    put32(out, op);
    // Seven characters and one digit make eight bytes, and the modulo keeps it so for a larger op.
    // With the four words before it and the one after it the header has 16 + 8 + 4 = 28 bytes, on
    // which the expected offsets rest. Ops with the same last digit share a context: 5 and 15 both
    // get ctx-0005, which the fork cases build on.
    out += "ctx-000" + std::to_string(op % 10);
    put32(out, 0);
    return out + body;
}

// Hex as a person pastes it: upper case, in lines of 20 digits.
std::string pasted_hex(const std::string &bytes) {
    std::string hex = hex_of(bytes);
    std::string out;
    // Twenty digits are ten bytes, so line ends fall inside header words. The 112 bytes of kThree
    // give 224 digits: eleven full lines and one of four, where substr stops at the end by itself.
    for (std::size_t i = 0; i < hex.size(); i += 20) {
        for (const char c : hex.substr(i, 20)) {
            out += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        }
        out += '\n';
    }
    return out;
}

// The length is passed because the constructor from a plain C string stops at the first zero byte
// and would give an empty string. The escapes are octal, so \11 in kNine is 9. Globals in one
// source file are initialised in the order of definition, so these have to stay above kThree and
// the tables built from them.
const std::string kSeven = std::string("\0\0\0\7", 4);
const std::string kNine = std::string("\0\0\0\11", 4);
const std::string kTwenty = "0123456789abcdefghij";
// Three messages: a body of two words, an empty body, a body of 20 bytes.
const std::string kThree = message(5, kSeven + kNine) + message(6, "") + message(7, kTwenty);

// The offset on a message line counts from the start of the stream, the one on a row from the
// start of its message. With bodies of 8, 0 and 20 bytes the messages start at 0, 28 + 8 = 36 and
// 36 + 28 = 64, while each body row says 28. DatalenAtTheLimit cuts its expected rows out of this
// text, so a change here reaches that row as well.
const std::string kThreeText =
    "message 1  offset 0\n"
    "1  0   header  version=1 datalen=8 ipc_flags=0 op=5 client_context=6374782d30303035 reg_index=0\n"
    "2  28  body    0000000700000009  |........|\n"
    "message 2  offset 36\n"
    "1  0   header  version=1 datalen=0 ipc_flags=0 op=6 client_context=6374782d30303036 reg_index=0\n"
    "2  28  body    (empty)\n"
    "message 3  offset 64\n"
    "1  0   header  version=1 datalen=20 ipc_flags=0 op=7 client_context=6374782d30303037 reg_index=0\n"
    "2  28  body    303132333435363738396162636465666768696a  |0123456789abcdefghij|\n";

// The first message of kThree alone.
const std::string kEmptyBodyText =
    "message 1  offset 0\n"
    "1  0   header  version=1 datalen=0 ipc_flags=0 op=6 client_context=6374782d30303036 reg_index=0\n"
    "2  28  body    (empty)\n";

// Table rows are named by their name field.
template <typename Case>
std::string name_of(const testing::TestParamInfo<Case> &row) {
    // A template because SplitCase and CaptureErrorCase share it. GoogleTest makes the result part
    // of the test's name, so it must be unique within its table and hold just letters, digits and
    // underscores; a name with a space is refused when the tests are registered.
    return row.param.name;
}

// --- raw and hex streams -------------------------------------------------------

struct SplitCase {
    const char *name;
    Args arguments;  // after "split"
    std::string input;
    // 0 when the input was read without a problem, 1 when something was reported. A row with 1 can
    // still expect output, since messages around a fault are printed.
    int status;
    std::string out;
    std::string err;
};

// The numbers behind some rows: in TruncatedBody 33 of 28 + 8 = 36 bytes are there, so 3 are
// lacking. In OversizedBodiesAreSkipped three messages of 48 bytes precede the good one, hence
// offset 144, and the second and third make the 96 bytes of the summary. In FieldsOneNotMatching
// the bodies have 8, 4, 10 and 8 bytes, which puts the messages at 0, 36, 68 and 106; the third
// leaves 10 - 8 = 2 bytes over, at 28 + 8 = 36 within it.
const SplitCase kSplits[] = {
    {"SeveralMessages", {}, kThree, 0, kThreeText, ""},
    {"SeveralMessagesAsHex", {"--hex"}, pasted_hex(kThree), 0, kThreeText, ""},
    {"SeveralMessagesAsXxd",
     {"-x"},
     "00000000: 0000 0001 0000 0000 0000 0000 0000 0006  ................\n"
     "00000010: 6374 782d 3030 3036 0000 0000            ctx-0006....\n",
     0,
     kEmptyBodyText,
     ""},
    // A body wraps at -w bytes a line, each line with its offset.
    {"Wrapped",
     {"-w", "8"},
     message(7, kTwenty),
     0,
     "message 1  offset 0\n"
     "1  0   header  version=1 datalen=20 ipc_flags=0 op=7 client_context=6374782d30303037 reg_index=0\n"
     "2  28  body    3031323334353637  |01234567|\n"
     "   36          3839616263646566  |89abcdef|\n"
     "   44          6768696a          |ghij|\n",
     ""},
    {"EmptyStream", {}, "", 0, "", ""},
    {"EmptyHex", {"--hex"}, " \n", 0, "", ""},
    // The messages before an incomplete one are printed; the error says what it lacks.
    {"TruncatedBody",
     {},
     message(6, "") + message(5, kSeven + kNine).substr(0, 33),
     1,
     kEmptyBodyText,
     "dnssd-ipc: the message at offset 28 is incomplete: it has 33 of its 36 bytes (28 + datalen 8) and "
     "lacks 3\n"},
    {"TruncatedHeader",
     {"--hex"},
     hex_of(message(6, "") + message(6, "").substr(0, 27)),
     1,
     kEmptyBodyText,
     "dnssd-ipc: the message at offset 28 is incomplete: it has 27 bytes of its 28-byte header and lacks at "
     "least "
     "1\n"},
    // The limit is the largest datalen taken; one over stops the stream before
    // its body is looked for, by default at 1 MiB.
    {"DatalenAtTheLimit",
     {"--max-body", "20"},
     message(7, kTwenty),
     0,
     "message 1  offset 0" + kThreeText.substr(kThreeText.find("\n1  0   header  version=1 datalen=20")),
     ""},
    {"DatalenOverTheLimit",
     {"--max-body", "19"},
     message(7, kTwenty),
     1,
     "",
     "dnssd-ipc: the message at offset 0 has datalen 20, over the limit of 19 (--max-body): its body is "
     "skipped\n"},
    // An oversized body is skipped by its datalen, unheld, and framing goes
    // on; a run of them is reported once, then counted.
    {"OversizedBodiesAreSkipped",
     {"--max-body", "19"},
     message(7, kTwenty) + message(7, kTwenty) + message(7, kTwenty) + message(6, ""),
     1,
     "message 1  offset 144\n"
     "1  0   header  version=1 datalen=0 ipc_flags=0 op=6 client_context=6374782d30303036 reg_index=0\n"
     "2  28  body    (empty)\n",
     "dnssd-ipc: the message at offset 0 has datalen 20, over the limit of 19 (--max-body): its body is "
     "skipped\n"
     "dnssd-ipc: 2 more messages after it also had a datalen over the limit: 96 bytes skipped, up to offset "
     "144\n"},
    {"DatalenOverTheDefaultLimit",
     {},
     message(6, "") + message(5, "", 1048577),
     1,
     kEmptyBodyText,
     "dnssd-ipc: the message at offset 28 has datalen 1048577, over the limit of 1048576 (--max-body): its "
     "body is skipped\n"
     "dnssd-ipc: the stream ends inside a skipped body, which lacks 1048577 bytes\n"},
    {"DatalenAtTheDefaultLimit",
     {},
     message(5, "", 1048576),
     1,
     "",
     "dnssd-ipc: the message at offset 0 is incomplete: it has 28 of its 1048604 bytes (28 + datalen "
     "1048576) and "
     "lacks 1048576\n"},
    // Each message is read as decode reads `header KIND...`; a body that does
    // not match is reported and the next message is still read.
    {"FieldsOneNotMatching",
     {"--fields", "u32", "u32"},
     message(5, kSeven + kNine) + message(6, kSeven) + message(7, kSeven + kNine + "ab") +
         message(8, kNine + kSeven),
     1,
     "message 1  offset 0\n"
     "1  0   header  version=1 datalen=8 ipc_flags=0 op=5 client_context=6374782d30303035 reg_index=0\n"
     "2  28  u32     7\n"
     "3  32  u32     9\n"
     "message 2  offset 36\n"
     "1  0   header  version=1 datalen=4 ipc_flags=0 op=6 client_context=6374782d30303036 reg_index=0\n"
     "2  28  u32     7\n"
     "message 3  offset 68\n"
     "1  0   header  version=1 datalen=10 ipc_flags=0 op=7 client_context=6374782d30303037 reg_index=0\n"
     "2  28  u32     7\n"
     "3  32  u32     9\n"
     "message 4  offset 106\n"
     "1  0   header  version=1 datalen=8 ipc_flags=0 op=8 client_context=6374782d30303038 reg_index=0\n"
     "2  28  u32     9\n"
     "3  32  u32     7\n",
     "dnssd-ipc: message 2: field 3 (u32) at offset 32: needed 4 bytes, 0 left\n"
     "dnssd-ipc: message 3: 2 bytes left after the last field, at offset 36\n"},
    {"FieldsOfEveryKind",
     {"--hex", "--fields", "u16", "str", "rdata"},
     hex_of(message(5, std::string("\0\2ab\0\x0a\x0b", 7))),
     0,
     "message 1  offset 0\n"
     "1  0   header  version=1 datalen=7 ipc_flags=0 op=5 client_context=6374782d30303035 reg_index=0\n"
     "2  28  u16     2\n"
     "3  30  str     \"ab\"\n"
     "4  33  rdata   0a0b  |..|\n",
     ""},
    {"MalformedHex",
     {"--hex"},
     "00 0g",
     1,
     "",
     "dnssd-ipc: malformed hex input: line 1, column 5: expected a hex digit, found 'g'\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase. Without it a failing row would be shown as a dump of the struct's raw bytes.
void PrintTo(const SplitCase &c, std::ostream *out) {
    *out << c.name;
}

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, PrintsEachMessageThenWhyTheStreamStopped) {
    const SplitCase &c = GetParam();
    Args arguments = {"split"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = tool(arguments, c.input);
    // EXPECT and not ASSERT, so that a wrong status still shows the two texts, which can tell why.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Stream, Split, testing::ValuesIn(kSplits), name_of<SplitCase>);

nlohmann::json parse_json(const ProcessResult &result) {
    nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
    // The parse above is told not to throw, so bad text arrives here as a discarded value and can
    // be printed. This is an EXPECT because ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failure the caller's at() throws on the
    // discarded value and so ends the test.
    EXPECT_FALSE(document.is_discarded()) << "not JSON: " << result.out;
    return document;
}

TEST(SplitJson, IsOneArrayWithTheStoppingMessageLast) {
    // Two whole messages of 36 and 32 bytes, then 30 of the 32 bytes of a third. Its header is
    // complete, so it can be shown with its op at offset 36 + 32 = 68, though its body is 2 bytes
    // short.
    const std::string input =
        message(5, kSeven + kNine) + message(6, kSeven) + message(7, kSeven).substr(0, 30);
    const ProcessResult result = tool({"split", "--json", "--fields", "u32", "u32"}, input);
    EXPECT_EQ(result.status, 1);
    const nlohmann::json document = parse_json(result);
    ASSERT_TRUE(document.is_array());
    ASSERT_EQ(document.size(), 3U);
    EXPECT_EQ(document[0].at("index"), 1);
    EXPECT_EQ(document[0].at("offset"), 0);
    // Compared as a whole object, so a field added to the header's JSON fails here as much as a
    // missing one. Each inner pair of braces starts with a string, which makes nlohmann build an
    // object and not an array.
    EXPECT_EQ(document[0].at("header"), (nlohmann::json{{"version", 1},
                                                        {"datalen", 8},
                                                        {"ipc_flags", 0},
                                                        {"op", 5},
                                                        {"client_context", "6374782d30303035"},
                                                        {"reg_index", 0}}));
    EXPECT_EQ(document[0].at("fields")[1].at("value"), 9);
    // A message without a fault carries the key with null: at() would throw if it were left out.
    EXPECT_TRUE(document[0].at("error").is_null());
    // A plain stream has no direction, so the key is absent; the socat test expects it for a
    // capture.
    EXPECT_FALSE(document[0].contains("direction"));
    // The body's 4 bytes satisfy the first u32 and leave none for the second at 28 + 4 = 32. The
    // field already read is kept beside the error.
    EXPECT_EQ(document[1].at("fields").size(), 1U);
    EXPECT_EQ(document[1].at("error").at("message"), "field 3 (u32) at offset 32: needed 4 bytes, 0 left");
    EXPECT_EQ(document[1].at("error").at("kind"), "u32");
    EXPECT_EQ(document[2].at("offset"), 68);
    EXPECT_EQ(document[2].at("header").at("op"), 7);
    EXPECT_EQ(
        document[2].at("error").at("message"),
        "the message at offset 68 is incomplete: it has 30 of its 32 bytes (28 + datalen 4) and lacks 2");

    const ProcessResult plain = tool({"split", "--json"}, message(6, "ab"));
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(parse_json(plain)[0].at("body"), "6162");
    // An empty stream still prints an array, so a program that parses the output needs no special
    // case for it.
    EXPECT_EQ(tool({"split", "--json"}, "").out, "[]\n");
}

// decode and split print a field with the same JSON writer: the same object
// for the same bytes, whatever they hold (cut UTF-8 sequences, controls,
// quotes), and indexes from 1 within their list.
TEST(SplitJson, PrintsEachFieldAsDecodeDoes) {
    // In order: a valid two-byte sequence, a three-byte one cut to two, a four-byte one cut to
    // three, a mix of quote, backslash and control characters, an encoded surrogate, an overlong
    // form, and nothing. None holds a zero byte, since that would end the str early and shift the
    // i32 behind it.
    const std::string strings[] = {
        "Caf\xc3\xa9", "\xe2\x82", "\xf0\x9f\x98", "a\"b\\c\n\x01\x7f", "\xed\xa0\x80x", "\xc0\xaf", ""};
    for (const std::string &text : strings) {
        std::string body = text;
        // Appended as a char, because += with the literal "\0" would add nothing. The zero ends
        // the str, and the i32 after it shows that the next field starts where it should even when
        // the text holds cut sequences.
        body += '\0';
        body += kSeven;
        const ProcessResult decoded = tool({"decode", "--json", "str", "i32"}, body);
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const ProcessResult split = tool({"split", "--json", "--fields", "str", "i32"}, message(5, body));
        ASSERT_EQ(split.status, 0) << split.err;
        const nlohmann::json from_decode = parse_json(decoded).at("fields");
        nlohmann::json from_split = parse_json(split)[0].at("fields");
        // Offsets count from the message's first byte, the header's 28 bytes ahead of the body's.
        for (nlohmann::json &field : from_split) {
            // For the empty text decode puts the str at 0 and the i32 at 1, split at 28 and 29;
            // taking 28 off lets the two lists be compared whole.
            field["offset"] = field["offset"].get<int>() - 28;
        }
        EXPECT_EQ(from_split, from_decode) << hex_of(text);
        // The raw text too, past what a parser may normalise: one U+FFFD for a cut sequence.
        const std::size_t value = decoded.out.find("\"value\": \"");
        // The first value in the output is the str's. The slice runs from its key to the end of
        // that line and so holds the escapes just as they were printed.
        const std::string line = decoded.out.substr(value, decoded.out.find('\n', value) - value);
        EXPECT_NE(split.out.find(line), std::string::npos) << line;
    }
    // Agreement between the two commands would not show a mistake they share, so one value is
    // pinned: the two bytes left of a three-byte sequence become a single U+FFFD, EF BF BD in
    // UTF-8, and not one for each byte.
    const std::string cut = "\xe2\x82";
    const ProcessResult decoded = tool({"decode", "--json", "str"}, cut + std::string(1, '\0'));
    EXPECT_EQ(parse_json(decoded).at("fields")[0].at("value"), "\xef\xbf\xbd");
}

// Output that cannot be written fails the run, after the messages' own problems.
TEST(SplitOutput, AWriteErrorIsReportedAfterTheStreamsProblems) {
    // On Linux a write to /dev/full fails with ENOSPC, which gives the text "No space left on
    // device" without filling a disk.
    Redirect full;
    full.output_path = "/dev/full";
    // The three messages take 112 bytes and the four after them begin a header, so the stream has
    // a problem of its own, 28 - 4 = 24 bytes lacking, to be reported ahead of the write error.
    const std::string input = kThree + message(5, "").substr(0, 4);
    for (const Args &arguments : {Args{"split"}, Args{"split", "-j"}}) {
        const ProcessResult result = tool(arguments, input, full);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "dnssd-ipc: the message at offset 112 is incomplete: it has 4 bytes of its 28-byte header "
                  "and lacks "
                  "at least 24\n"
                  "dnssd-ipc: cannot write standard output: No space left on device\n");
    }
    // The same failure with a stream that has no fault: status 1 then comes from the write error
    // alone.
    const ProcessResult whole = tool({"split"}, kThree, full);
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err, "dnssd-ipc: cannot write standard output: No space left on device\n");
}

TEST(SplitUsage, MalformedCommandLinesExitWith2) {
    // With the empty input used below a good command line would exit with 0, as the EmptyStream
    // row shows, so a 2 can come from the arguments alone. It keeps misuse apart from the 1 that
    // stands for a problem in the input or output.
    const Args rows[] = {
        {"split", "--from", "socat", "-x"},
        {"split", "--from", "tcpdump"},
        {"split", "--max-body", "-1"},
        {"split", "-w", "x"},
        {"split", "--fields", "u64"},
        {"split", "--fields", "rdata"},  // no integer before it to give its length
        {"split", "-i", ""},
    };
    for (const Args &arguments : rows) {
        const ProcessResult result = tool(arguments, "");
        EXPECT_EQ(result.status, 2) << arguments.back();
        EXPECT_NE(result.err.find("Usage: dnssd-ipc split"), std::string::npos) << result.err;
        // The usage text goes to standard error, so that a program reading standard output does
        // not take it for messages.
        EXPECT_EQ(result.out, "");
    }
}

// --- socat -x captures -----------------------------------------------------------

// socat's chunk line and its hex, as -x prints them, and with -v as well.
std::string chunk(char direction, const std::string &time, std::size_t from, const std::string &bytes,
                  bool verbose) {
    // The to= offset is inclusive: 28 bytes from 0 end at 27. |bytes| must not be empty, as there
    // is then no last byte for it to name. |time| holds the seconds and their fraction, since the
    // date, hour and minute are fixed here.
    std::string out = std::string(1, direction) + " 2026/12/23 18:40:" + time +
                      "  length=" + std::to_string(bytes.size()) + " from=" + std::to_string(from) +
                      " to=" + std::to_string(from + bytes.size() - 1) + "\n";
    const std::string hex = hex_of(bytes);
    // With -x alone a chunk's hex is one line however long it is; with -v it is broken after 16
    // bytes.
    const std::size_t per_line = verbose ? 16 : bytes.size();
    for (std::size_t line = 0; line < bytes.size(); line += per_line) {
        std::string groups;
        std::string text;
        for (std::size_t i = line; i < std::min(bytes.size(), line + per_line); ++i) {
            // Byte i has its two digits at 2 * i. With the space a byte takes three columns, so a
            // full verbose line of 16 is 48 wide.
            groups += " " + hex.substr(2 * i, 2);
            // Bytes from 0x80 up turn into a dot whether char is signed or not: as negative values
            // they fail the first test, as positive ones the second.
            text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '.';
        }
        out += groups;
        if (verbose) {
            // Pads the hex to 50 columns, two past the widest line, so that the text of a short
            // last line stands under the others. The subtraction cannot go below zero while
            // |per_line| is 16 here.
            out += std::string(50 - groups.size(), ' ') + text;
        }
        out += '\n';
    }
    return out + (verbose ? "--\n" : "");
}

// The first |count| lines of |text|.
std::string first_lines(const std::string &text, std::size_t count) {
    // |end| stays just past the last newline found. |text| must have at least |count| lines: after
    // the last one find returns npos, which plus 1 is 0, and the search would start again at the
    // top.
    std::size_t end = 0;
    for (std::size_t line = 0; line < count; ++line) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(0, end);
}

class SocatCapture : public testing::TestWithParam<bool> {};

// A request split over two chunks, with the reply to an earlier request
// arriving between them, and two replies in one chunk.
TEST_P(SocatCapture, ReassemblesEachDirectionInTheOrderMessagesCompleted) {
    const bool verbose = GetParam();
    const std::string request = message(5, kTwenty);  // 48 bytes
    const std::string small = message(6, "");
    const std::string reply = message(6, kSeven);
    // The first chunk holds the 28 bytes of |small| and 30 of the 48 of |request|, its header and
    // two body bytes, so the second '>' chunk continues at from=58. The lines that socat logs
    // about itself stand at either end and must not be taken for chunks.
    const std::string capture =
        "2026/12/23 18:40:33 socat[9806] N starting data transfer loop with FDs [6,6] and [5,5]\n" +
        chunk('>', "33.000000001", 0, small + request.substr(0, 30), verbose) +
        chunk('<', "33.000000002", 0, reply + reply, verbose) +
        chunk('>', "33.000000003", 58, request.substr(30), verbose) +
        "2026/12/23 18:40:34.123456 myhost socat[9806] N socket 1 (fd 6) is at EOF\n";
    const ProcessResult result = tool({"split", "--from", "socat"}, capture);
    ASSERT_EQ(result.status, 0) << result.err;
    // The split request is last although it began before the replies, and it carries the time of
    // the chunk that finished it. Offsets count within one direction: 28 for this request, after
    // |small|, and 32 for the second reply.
    EXPECT_EQ(
        result.out,
        "message 1  connection 1 request  offset 0  2026/12/23 18:40:33.000000001\n"
        "1  0   header  version=1 datalen=0 ipc_flags=0 op=6 client_context=6374782d30303036 reg_index=0\n"
        "2  28  body    (empty)\n"
        "message 2  connection 1 reply  offset 0  2026/12/23 18:40:33.000000002\n"
        "1  0   header  version=1 datalen=4 ipc_flags=0 op=6 client_context=6374782d30303036 reg_index=0\n"
        "2  28  body    00000007  |....|\n"
        "message 3  connection 1 reply  offset 32  2026/12/23 18:40:33.000000002\n"
        "1  0   header  version=1 datalen=4 ipc_flags=0 op=6 client_context=6374782d30303036 reg_index=0\n"
        "2  28  body    00000007  |....|\n"
        "message 4  connection 1 request  offset 28  2026/12/23 18:40:33.000000003\n"
        "1  0   header  version=1 datalen=20 ipc_flags=0 op=5 client_context=6374782d30303035 reg_index=0\n"
        "2  28  body    303132333435363738396162636465666768696a  |0123456789abcdefghij|\n");

    const nlohmann::json document = parse_json(tool({"split", "--from", "socat", "--json"}, capture));
    ASSERT_EQ(document.size(), 4U);
    EXPECT_EQ(document[3].at("connection"), 1);
    EXPECT_EQ(document[3].at("direction"), "request");
    EXPECT_EQ(document[3].at("time"), "2026/12/23 18:40:33.000000003");
    EXPECT_EQ(document[3].at("body"), hex_of(kTwenty));
}

std::string dump_name(const testing::TestParamInfo<bool> &row) {
    return row.param ? "WithV" : "XOnly";
}

INSTANTIATE_TEST_SUITE_P(Dump, SocatCapture, testing::Values(false, true), dump_name);

struct CaptureErrorCase {
    const char *name;
    std::string capture;
    std::size_t messages;  // printed in spite of the fault
    std::string err;
};

const std::string kHello = message(6, "");

const CaptureErrorCase kCaptureErrors[] = {
    // A chunk's stated length must match its hex: the error names the chunk's line.
    {"HexShorterThanLength",
     chunk('>', "33.1", 0, kHello, true) +
         "< 2026/12/23 18:40:33.2  length=5 from=0 to=4\n 01 02 03 04\n--\n",
     1,
     "dnssd-ipc: malformed socat capture: line 5, column 1: the chunk says length=5 but its hex holds 4 "
     "bytes: "
     "it lacks 1 byte\n"
     "dnssd-ipc: connection 1 reply: the message at offset 0 is incomplete: it has 4 bytes of its 28-byte "
     "header and lacks at least 24\n"},
    // Reading goes on at the next chunk line, which continues the stream.
    {"HexLongerThanLength",
     "> 2026/12/23 18:40:33.1  length=2 from=0 to=1\n 01 02 03\n" + chunk('>', "33.2", 2, kHello, false), 1,
     "dnssd-ipc: malformed socat capture: line 2, column 7: the chunk of line 1 says length=2, but its hex "
     "holds more\n"
     "dnssd-ipc: connection 1 request: the bytes before offset 2 are missing (an excerpt, or a damaged "
     "capture): 0 bytes skipped, read from offset 2, the first where a header frames consistently\n"},
    // A chunk that continues no stream is of a connection seen from mid-way.
    {"BytesMissingBetweenChunks",
     chunk('>', "33.1", 0, kHello, false) + chunk('>', "33.2", 29, kHello, false), 2,
     "dnssd-ipc: connection 2 request: the bytes before offset 29 are missing (an excerpt, or a damaged "
     "capture): 0 bytes skipped, read from offset 29, the first where a header frames consistently\n"},
    {"TextWithoutHex", "> 2026/12/23 18:40:33.1  length=6 from=0 to=5\nhello\n", 0,
     "dnssd-ipc: malformed socat capture: line 2, column 1: expected the hex dump of the chunk of line 1; "
     "socat prints one with -x (a capture made with -v alone shows bytes as text and cannot be read back)\n"},
    // A malformed line loses its chunk, not what follows.
    {"BadHexDigit",
     "> 2026/12/23 18:40:33.1  length=2 from=0 to=1\n 01 0z\n" + chunk('>', "33.2", 2, kHello, false), 1,
     "dnssd-ipc: malformed socat capture: line 2, column 6: expected a hex byte (two hex digits)\n"
     "dnssd-ipc: connection 1 request: the bytes before offset 2 are missing (an excerpt, or a damaged "
     "capture): 0 bytes skipped, read from offset 2, the first where a header frames consistently\n"},
    // A timestamp is a date and a time, not a way to make every message's line long.
    {"LongTimestamp",
     "> " + std::string(100, '1') + "  length=28 from=0 to=27\n" + chunk('<', "33.2", 0, kHello, false), 1,
     "dnssd-ipc: malformed socat capture: line 1, column 3: the chunk's timestamp is longer than 64 "
     "characters; socat's is a date and a time\n"},
    // Each direction is its own stream, and stops on its own.
    {"TruncatedLastMessage",
     chunk('>', "33.1", 0, kHello, false) + chunk('<', "33.2", 0, kHello.substr(0, 20), false), 1,
     "dnssd-ipc: connection 1 reply: the message at offset 0 is incomplete: it has 20 bytes of its 28-byte "
     "header and lacks at least 8\n"},
    // A capture cut inside a chunk: the messages before the cut, then what it lacks.
    {"CutInsideAChunk", first_lines(chunk('>', "33.1", 0, kHello + kHello, true), 3), 1,
     "dnssd-ipc: cut socat capture: line 1, column 1: the chunk says length=56 but the capture ends after 32 "
     "bytes: it lacks 24 bytes\n"
     "dnssd-ipc: connection 1 request: the message at offset 28 is incomplete: it has 4 bytes of its 28-byte "
     "header and lacks at least 24\n"},
};

void PrintTo(const CaptureErrorCase &c, std::ostream *out) {
    *out << c.name;
}

class CaptureError : public testing::TestWithParam<CaptureErrorCase> {};

TEST_P(CaptureError, IsReportedWithWhereItIsAndReadingGoesOn) {
    const CaptureErrorCase &c = GetParam();
    const ProcessResult result = tool({"split", "--from", "socat"}, c.capture);
    // Each row reports a fault, so the status is fixed here and not held in the table.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    std::size_t messages = 0;
    // The first search takes the opening message line; the later ones ask for a newline in front,
    // so the word inside a line is not counted. |at| then stands on that newline, and at + 1 moves
    // past it. Empty output gives 0.
    for (std::size_t at = result.out.find("message "); at != std::string::npos;
         at = result.out.find("\nmessage ", at + 1)) {
        ++messages;
    }
    EXPECT_EQ(messages, c.messages) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Socat, CaptureError, testing::ValuesIn(kCaptureErrors), name_of<CaptureErrorCase>);

// socat ,fork numbers no connection: which one a chunk continues is read from
// its from=, and, for a reply that starts with a header, from the request
// its client_context names. Where neither settles it, the guess is reported.
struct ForkChunk {
    char direction;
    std::size_t from;
    std::string bytes;
};

struct ForkCase {
    const char *name;
    std::vector<ForkChunk> chunks;
    std::vector<std::string> messages;  // "CONNECTION DIRECTION OP", in order
    std::size_t ambiguous;              // the chunk reported, from 1; 0: none, and status 0
    // The middle of the expected report; the test adds the line number in front and the closing
    // words behind.
    std::string problem;
};

std::vector<ForkCase> fork_cases() {
    const std::string a = message(5, "");            // context ctx-0005
    const std::string b = message(6, "");            // context ctx-0006
    const std::string a_twin = message(15, "");      // context ctx-0005 too
    const std::string long_a = message(5, kTwenty);  // 48 bytes
    // In the first case the second '>' from=0 cannot continue a stream that has reached 28, so it
    // opens connection 2. In the third, requests of 48, 28 and 48 bytes leave connections 1 and 3
    // both at 48 and rule out connection 2. In the last, the context lies in bytes 16 to 23 of a
    // header, so a chunk of 20 bytes has half of it, which settles nothing; the rest at from=20
    // then completes the message in connection 1.
    return {
        {"replies in the other order, each to the request its client_context names",
         {{'>', 0, a}, {'>', 0, b}, {'<', 0, b}, {'<', 0, a}, {'<', 28, a}, {'<', 28, b}},
         {"1 request 5", "2 request 6", "2 reply 6", "1 reply 5", "1 reply 5", "2 reply 6"},
         0,
         ""},
        {"two connections whose requests reach the same offset",
         {{'>', 0, a}, {'>', 0, b}, {'>', 28, b}},
         {"1 request 5", "2 request 6", "1 request 6"},
         3,
         "connections 1 and 2 could each take this chunk (the requests of each have reached from=28)"},
        {"a third connection at the offset of the first",
         {{'>', 0, long_a}, {'>', 0, b}, {'>', 0, long_a}, {'>', 48, a}},
         {"1 request 5", "2 request 6", "3 request 5", "1 request 5"},
         4,
         "connections 1 and 3 could each take this chunk (the requests of each have reached from=48)"},
        {"a first reply whose client_context names a request of both",
         {{'>', 0, a}, {'>', 0, a_twin}, {'<', 0, a}},
         {"1 request 5", "2 request 15", "1 reply 5"},
         3,
         "connections 1 and 2 could each take this chunk (each has requests and no reply yet), and its "
         "client_context names a request of more than one of them"},
        {"a first reply too short to hold a client_context",
         {{'>', 0, a}, {'>', 0, b}, {'<', 0, b.substr(0, 20)}, {'<', 20, b.substr(20)}},
         {"1 request 5", "2 request 6", "1 reply 6"},
         3,
         "connections 1 and 2 could each take this chunk (each has requests and no reply yet)"},
    };
}

TEST(SocatFork, AChunkMoreThanOneConnectionCouldTakeIsReportedUnlessItsContextSettlesIt) {
    for (const ForkCase &c : fork_cases()) {
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (verbose ? ", -x -v" : ", -x"));
            std::string capture;
            std::size_t ambiguous_line = 0;
            for (std::size_t i = 0; i < c.chunks.size(); ++i) {
                if (i + 1 == c.ambiguous) {
                    ambiguous_line =
                        static_cast<std::size_t>(std::count(capture.begin(), capture.end(), '\n')) + 1;
                }
                const std::string time = "33." + std::to_string(i + 1);
                capture += chunk(c.chunks[i].direction, time, c.chunks[i].from, c.chunks[i].bytes, verbose);
            }
            const ProcessResult result = tool({"split", "--from", "socat", "--json"}, capture);
            EXPECT_EQ(result.status, c.ambiguous == 0 ? 0 : 1);
            // The guess is connection 1 in all the ambiguous cases here, so the closing words are
            // fixed; a case read as another connection's would need its number in the table.
            EXPECT_EQ(result.err, c.ambiguous == 0
                                      ? std::string()
                                      : "dnssd-ipc: ambiguous socat capture: line " +
                                            std::to_string(ambiguous_line) + ", column 1: " + c.problem +
                                            ": socat numbers no connection, and it is read as "
                                            "connection 1's, which may be wrong\n");
            const nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
            // Text that does not parse gives a discarded value, which is no array, so the test
            // stops before the loop.
            ASSERT_TRUE(document.is_array()) << result.out;
            std::vector<std::string> messages;
            for (const nlohmann::json &m : document) {
                if (!m.contains("header")) {
                    continue;  // a problem
                }
                messages.push_back(std::to_string(m.at("connection").get<int>()) + " " +
                                   m.at("direction").get<std::string>() + " " +
                                   std::to_string(m.at("header").at("op").get<int>()));
            }
            EXPECT_EQ(messages, c.messages);
        }
    }
}

// socat 1.7 writes its dump a byte at a time, so two connections served at
// the same moment run into one another inside lines (this one from a real
// capture of socat 1.7.4.4, cut down): said once, not as a malformed line
// after another.
TEST(SocatFork, ConnectionsWrittenIntoOneAnotherAreOneProblem) {
    // Two chunk lines before either's hex, then their bytes in one line.
    const ProcessResult both =
        tool({"split", "--from", "socat"},
             "> 2026/12/23 18:40:33.000000001  length=3029 from=0 to=3028\n"
             "> 2026/12/23 18:40:33.000000002  length=3029 from=0 to=3028\n"
             " 00 00 00 01 00 00 00 00 0b 00 b9 01 00 00 00 00 00 0b 00 b9 00 00 00 00 "
             "00 00 06 00   00. 00. 00. 06..  .......................\n"
             ". 00. 00. 00.\n");
    EXPECT_EQ(both.status, 1);
    // The second chunk line stands where the hex of the first is due, so the fault is at its first
    // column. Just the first line of the errors is compared, as problems about the messages
    // themselves may follow it.
    EXPECT_EQ(both.err.substr(0, both.err.find('\n') + 1),
              "dnssd-ipc: malformed socat capture: line 2, column 1: socat wrote connections served at once "
              "into one another; capture them with `dnssd-ipc relay` or strace\n")
        << both.err;
    // The search starts at the first newline and looks for words that reports about the dump
    // share, so a second one of that sort fails here.
    EXPECT_EQ(both.err.find("socat capture", both.err.find('\n')), std::string::npos) << both.err;

    const std::string capture =
        chunk('>', "33.1", 0, kHello, true) +
        "> 2026/12/23 18:40:33.000000002  length=3000 from=0 to=2999\n"
        " e0 ae 51 09 25 1d b0 71 a6 fa 84 a6 44 84 8f d4  ..Q.%> 2026/12/23 18:40:33.000000003  length=3000 "
        "from=0 to=2999\n"
        " 7c 35 f9 ab 40 ba 52 03 cd 20 30 7e d4 21 41 e4 88 f0 1c 98 c4 3e 09 0b 74 8d da 55   d5| fb5 6a. "
        "dc.@\n"
        ". a5U e8. 7d. 3aj 67. 47\n"
        ">> 22002266//1122//2233\n"
        " 0e 05 cf f4 f3 ff 85 15 bc 2d 89 c3 9d c9 fe e5 28 23 8f 11   5a. c4. 73} cb: 00g 57G\n";
    const ProcessResult result = tool({"split", "--from", "socat"}, capture);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "dnssd-ipc: malformed socat capture: line 6, column 56: socat wrote connections served at once "
              "into one another; capture them with `dnssd-ipc relay` or strace\n")
        << result.err;
    EXPECT_EQ(result.err.find("socat capture", result.err.find('\n')), std::string::npos) << result.err;
    // The message ahead of the damage is still printed.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "message 1  connection 1 request  offset 0  2026/12/23 18:40:33.1");
}

}  // namespace
