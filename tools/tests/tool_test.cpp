// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Args = std::vector<std::string>;

// The program that runs the tool, then its arguments before the tool's own.
const char *const kToolCommand[] = DNSSD_IPC_TOOL_COMMAND;

ProcessResult tool(const Args &arguments, const std::string &input = {}) {
    Args command(std::next(std::begin(kToolCommand)), std::end(kToolCommand));
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_process(kToolCommand[0], command, input);
}

std::string as_string(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

struct Line {
    std::string index, offset, kind, value;
};

// Splits decode's text output into its four columns.
std::vector<Line> lines_of(const std::string &text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    const auto column = [&](const std::string &row, std::size_t &from) {
        const std::size_t start = row.find_first_not_of(' ', from);
        const std::size_t stop = start == std::string::npos ? row.size() : row.find(' ', start);
        from = stop == std::string::npos ? row.size() : stop;
        return start == std::string::npos ? std::string() : row.substr(start, from - start);
    };
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const std::string row = text.substr(at, newline - at);
        at = newline == std::string::npos ? text.size() : newline + 1;
        Line line;
        std::size_t from = 0;
        line.index = column(row, from);
        line.offset = column(row, from);
        line.kind = column(row, from);
        const std::size_t value = row.find_first_not_of(' ', from);
        line.value = value == std::string::npos ? std::string() : row.substr(value);
        lines.push_back(line);
    }
    return lines;
}

std::string read_file(const std::string &path) {
    std::string bytes;
    if (std::FILE *in = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t count = 0;
        while ((count = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
            bytes.append(chunk, count);
        }
        std::fclose(in);
    }
    return bytes;
}

// Names a table row in test output by its command line.
std::string joined(const Args &arguments) {
    std::string out;
    for (const std::string &argument : arguments) {
        out += out.empty() ? "" : " ";
        for (const char c : argument) {
            const auto byte = static_cast<unsigned char>(c);
            out += byte >= 0x20 && byte < 0x7f ? std::string(1, c) : "\\x" + hex_of(std::string(1, c));
        }
    }
    return out;
}

// --- encode | decode, for every kind of field ---------------------------------

struct RoundTripCase {
    Args fields;
    Bytes wire;  // what encode must write, spelled out so the table holds on either byte order
    Args kinds;
    Args values;  // the value column decode prints for each kind
};

const RoundTripCase kRoundTrips[] = {
    {{"u32:0x11223344", "u32:4294967295", "u32:0"},
     {0x11, 0x22, 0x33, 0x44, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0},
     {"u32", "u32", "u32"},
     {"287454020", "4294967295", "0"}},
    {{"u16:258", "u16:0XFFFF", "u16:0x80"},
     {0x01, 0x02, 0xff, 0xff, 0x00, 0x80},
     {"u16", "u16", "u16"},
     {"258", "65535", "128"}},
    {{"str:Living Room", "str:", "null", "str:ab"},
     {'L', 'i', 'v', 'i', 'n', 'g', ' ', 'R', 'o', 'o', 'm', 0, 0, 0, 'a', 'b', 0},
     {"str", "str:1", "str", "str:3"},
     {"\"Living Room\"", "\"\"", "\"\"", "\"ab\""}},
    // Bytes that are not printable come back as C escapes; octal ones cannot swallow a following digit.
    {{"str:q\"b\\\\s\n\t\x01"
      "7\xff"},
     {'q', '"', 'b', '\\', 's', '\n', '\t', 0x01, '7', 0xff, 0},
     {"str"},
     {R"("q\"b\\s\n\t\0017\377")"}},
    {{"rdata:0A0b", "rdata:"}, {0x0a, 0x0b}, {"rdata:2", "rdata:0"}, {"0a0b", "(empty)"}},
    // A bare rdata takes the nearest integer before it as its length.
    {{"u16:3", "rdata:010203", "u32:1", "u16:0", "rdata:ff"},
     {0, 3, 1, 2, 3, 0, 0, 0, 1, 0, 0, 0xff},
     {"u16", "rdata", "u32", "u16", "rdata", "rdata:1"},
     {"3", "010203", "1", "0", "(empty)", "ff"}},
    {{"header:1,0,3,0xfffffffe,00010203040506ff,5"},
     {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xfe, 0, 1, 2, 3, 4, 5, 6, 0xff, 0, 0, 0, 5},
     {"header"},
     {"version=1 datalen=0 ipc_flags=3 op=4294967294 client_context=00010203040506ff reg_index=5"}},
};

void PrintTo(const RoundTripCase &c, std::ostream *out) {
    *out << joined(c.fields);
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EncodeWritesTheWireBytesAndDecodeReadsThemBack) {
    const RoundTripCase &c = GetParam();
    Args encode = {"encode"};
    encode.insert(encode.end(), c.fields.begin(), c.fields.end());
    const ProcessResult raw = tool(encode);
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, as_string(c.wire));

    encode.insert(encode.begin() + 1, "--hex");
    const ProcessResult hex = tool(encode);
    ASSERT_EQ(hex.status, 0) << hex.err;
    EXPECT_EQ(hex.out, hex_of(as_string(c.wire)) + "\n");

    Args decode = {"decode", "--exact"};
    decode.insert(decode.end(), c.kinds.begin(), c.kinds.end());
    const ProcessResult decoded = tool(decode, raw.out);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    const std::vector<Line> lines = lines_of(decoded.out);
    ASSERT_EQ(lines.size(), c.kinds.size()) << decoded.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].index, std::to_string(i + 1));
        EXPECT_EQ(lines[i].kind, c.kinds[i]);
        EXPECT_EQ(lines[i].value, c.values[i]) << "field " << i + 1;
    }

    decode.insert(decode.begin() + 1, "--hex");
    const ProcessResult from_hex = tool(decode, hex.out);
    ASSERT_EQ(from_hex.status, 0) << from_hex.err;
    EXPECT_EQ(from_hex.out, decoded.out);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RoundTrip, testing::ValuesIn(kRoundTrips));

// --- the committed sample ---------------------------------------------------

const Args kSampleKinds = {"header", "u32", "u32", "str", "str", "str", "str", "u16", "u16", "rdata"};

TEST(Sample, DecodesToItsFieldsWithNothingLeftOver) {
    Args decode = {"decode", "--hex", "--exact", "--input", DNSSD_IPC_SAMPLE};
    decode.insert(decode.end(), kSampleKinds.begin(), kSampleKinds.end());
    const ProcessResult result = tool(decode);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // A block longer than a line goes on, 32 bytes a line, each line with its offset.
    EXPECT_EQ(result.out,
              "1   0    header  version=1 datalen=88 ipc_flags=0 op=5 client_context=6374782d30303031 "
              "reg_index=0\n"
              "2   28   u32     0\n"
              "3   32   u32     0\n"
              "4   36   str     \"Living Room Printer\"\n"
              "5   56   str     \"_ipp._tcp\"\n"
              "6   66   str     \"local.\"\n"
              "7   73   str     \"\"\n"
              "8   74   u16     631\n"
              "9   76   u16     38\n"
              "10  78   rdata   09747874766572733d310d6e6f74653d55707374616972730d70646c3d696d61\n"
              "    110          67652f757266\n");
}

TEST(Sample, IsWhatEncodeWritesForItsFields) {
    const std::string txt_rdata =
        "rdata:09747874766572733d310d6e6f74653d55707374616972730d70646c3d696d6167652f757266";
    const ProcessResult encoded = tool({"encode", "--hex", "header:1,88,0,5,6374782d30303031,0", "u32:0",
                                        "u32:0", "str:Living Room Printer", "str:_ipp._tcp", "str:local.",
                                        "null", "u16:631", "u16:38", txt_rdata});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    std::string sample = read_file(DNSSD_IPC_SAMPLE);
    sample.erase(std::remove_if(sample.begin(), sample.end(), [](char c) { return std::isspace(c) != 0; }),
                 sample.end());
    EXPECT_EQ(sample + "\n", encoded.out);
}

// --- failures: exit status 1 and one line on standard error ------------------

struct FailureCase {
    Args arguments;
    std::string input;
    int status;
    std::string out;  // the fields read before the failure
    std::string err;
};

const FailureCase kFailures[] = {
    {{"decode", "u32"}, "ab", 1, "", "dnssd-ipc: field 1 (u32) at offset 0: needed 4 bytes, 2 left\n"},
    {{"decode", "u16"}, "", 1, "", "dnssd-ipc: field 1 (u16) at offset 0: needed 2 bytes, 0 left\n"},
    {{"decode", "u16", "u32"},
     std::string("\0\5\0\0", 4),
     1,
     "1  0  u16  5\n",
     "dnssd-ipc: field 2 (u32) at offset 2: needed 4 bytes, 2 left\n"},
    {{"decode", "header"},
     std::string(27, 'h'),
     1,
     "",
     "dnssd-ipc: field 1 (header) at offset 0: needed 28 bytes, 27 left\n"},
    {{"decode", "str"},
     "abc",
     1,
     "",
     "dnssd-ipc: field 1 (str) at offset 0: input ended before the string's terminating zero byte (3 bytes "
     "left)\n"},
    {{"decode", "str", "str"},
     std::string("a\0", 2),
     1,
     "1  0  str  \"a\"\n",
     "dnssd-ipc: field 2 (str) at offset 2: input ended before the string's terminating zero byte (0 bytes "
     "left)\n"},
    {{"decode", "str:3"},
     std::string("abc\0", 4),
     1,
     "",
     "dnssd-ipc: field 1 (str:3) at offset 0: no zero byte in the first 3 bytes: the string does not fit a "
     "destination of 3 bytes\n"},
    {{"decode", "str"},
     std::string(1024, 's') + '\0',
     1,
     "",
     "dnssd-ipc: field 1 (str) at offset 0: no zero byte in the first 1024 bytes: the string does not fit a "
     "destination of 1024 bytes\n"},
    {{"decode", "str:0"},
     std::string("\0", 1),
     1,
     "",
     "dnssd-ipc: field 1 (str:0) at offset 0: a destination of 0 bytes has no room for the string's "
     "terminating "
     "zero byte\n"},
    {{"decode", "rdata:5"},
     "abcd",
     1,
     "",
     "dnssd-ipc: field 1 (rdata:5) at offset 0: needed 5 bytes, 4 left\n"},
    {{"decode", "u32", "rdata"},
     "\xff\xff\xff\xff"
     "ab",
     1,
     "1  0  u32  4294967295\n",
     "dnssd-ipc: field 2 (rdata) at offset 4: needed 4294967295 bytes, 2 left\n"},
    // The nearest integer, not the first, gives the length.
    {{"decode", "u16", "u16", "rdata"},
     std::string("\0\1\0\5abc", 7),
     1,
     "1  0  u16  1\n2  2  u16  5\n",
     "dnssd-ipc: field 3 (rdata) at offset 4: needed 5 bytes, 3 left\n"},
    {{"decode", "u16"},
     std::string("\0\1\2", 3),
     0,
     "1  0  u16  1\n",
     "dnssd-ipc: note: 1 byte left after the last field, at offset 2\n"},
    {{"decode", "--exact", "u16"},
     std::string("\0\1\2\3", 4),
     1,
     "1  0  u16  1\n",
     "dnssd-ipc: 2 bytes left after the last field, at offset 2\n"},
    {{"decode", "--hex", "u16"},
     "00 0g",
     1,
     "",
     "dnssd-ipc: malformed hex input: line 1, column 5: expected a hex digit, found 'g'\n"},
    {{"decode", "--hex", "u16"},
     "00\x01",
     1,
     "",
     "dnssd-ipc: malformed hex input: line 1, column 3: expected a hex digit, found '\\001'\n"},
    {{"decode", "--hex", "u16"},
     "00\n0 ",
     1,
     "",
     "dnssd-ipc: malformed hex input: line 2, column 1: '0' is half a byte: the number of hex digits is "
     "odd\n"},
    {{"decode", "--input", "/nonexistent/message", "u16"},
     "",
     1,
     "",
     "dnssd-ipc: cannot open /nonexistent/message: No such file or directory\n"},
};

void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << joined(c.arguments);
}

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, PrintsTheFieldsReadThenOneLineWhy) {
    const FailureCase &c = GetParam();
    const ProcessResult result = tool(c.arguments, c.input);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Decode, Failure, testing::ValuesIn(kFailures));

// --- usage errors: exit status 2, the reason and the usage -------------------

struct UsageCase {
    Args arguments;
    std::string reason;  // part of the first line
    std::string usage;   // the usage line that follows
};

const UsageCase kUsageErrors[] = {
    {{}, "subcommand", "Usage: dnssd-ipc [OPTIONS] SUBCOMMAND"},
    {{"inspect"}, "subcommand", "Usage: dnssd-ipc [OPTIONS] SUBCOMMAND"},
    {{"encode"}, "FIELD is required", "Usage: dnssd-ipc encode"},
    {{"encode", "--bogus", "u32:1"}, "--bogus", "Usage: dnssd-ipc encode"},
    {{"encode", "u32:-1"},
     "'u32:-1': '-1' is not a decimal or 0x-prefixed hex number",
     "Usage: dnssd-ipc encode"},
    {{"encode", "u32:0x"}, "'u32:0x': '0x' is not a decimal", "Usage: dnssd-ipc encode"},
    {{"encode", "u32:12a"}, "'u32:12a': '12a' is not a decimal", "Usage: dnssd-ipc encode"},
    {{"encode", "u32: 1"}, "' 1' is not a decimal", "Usage: dnssd-ipc encode"},
    {{"encode", "u32:4294967296"}, "4294967296 is out of range (0 to 4294967295)", "Usage: dnssd-ipc encode"},
    {{"encode", "u32:99999999999999999999999"}, "is out of range", "Usage: dnssd-ipc encode"},
    {{"encode", "u16:65536"}, "65536 is out of range (0 to 65535)", "Usage: dnssd-ipc encode"},
    {{"encode", "u16:0x10000"}, "0x10000 is out of range (0 to 65535)", "Usage: dnssd-ipc encode"},
    {{"encode", "u32"}, "'u32': missing the value after 'u32:'", "Usage: dnssd-ipc encode"},
    {{"encode", "u8:1"}, "'u8:1': unknown field", "Usage: dnssd-ipc encode"},
    {{"encode", "null:x"}, "null takes no value", "Usage: dnssd-ipc encode"},
    {{"encode", "rdata:abc"}, "'c' at position 3 is half a byte", "Usage: dnssd-ipc encode"},
    {{"encode", "rdata:0g"}, "'g' at position 2 is not a hex digit", "Usage: dnssd-ipc encode"},
    {{"encode", "header:1,2,3,4,0001020304050607"}, "a header is six values", "Usage: dnssd-ipc encode"},
    {{"encode", "header:1,2,3,4,00010203040506,5"},
     "the client context is 16 hex digits",
     "Usage: dnssd-ipc encode"},
    {{"encode", "header:1,2,3,-4,0001020304050607,5"}, "'-4' is not a decimal", "Usage: dnssd-ipc encode"},
    {{"decode"}, "KIND is required", "Usage: dnssd-ipc decode"},
    {{"decode", "--input"}, "--input", "Usage: dnssd-ipc decode"},
    {{"decode", "u8"}, "'u8': unknown kind", "Usage: dnssd-ipc decode"},
    {{"decode", "u32:4"}, "u32 takes no value", "Usage: dnssd-ipc decode"},
    {{"decode", "str:abc"}, "'abc' is not a decimal", "Usage: dnssd-ipc decode"},
    {{"decode", "str:4294967296"}, "is out of range", "Usage: dnssd-ipc decode"},
    {{"decode", "rdata:-1"}, "'-1' is not a decimal", "Usage: dnssd-ipc decode"},
    {{"decode", "header", "rdata"}, "rdata without a length", "Usage: dnssd-ipc decode"},
};

void PrintTo(const UsageCase &c, std::ostream *out) {
    *out << joined(c.arguments);
}

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsReportedWithTheUsageAndStatus2) {
    const UsageCase &c = GetParam();
    // Standard input holds a valid field: a usage error must be found before it is read.
    const ProcessResult result = tool(c.arguments, std::string("\0\0\0\0", 4));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    const std::string first_line = result.err.substr(0, result.err.find('\n'));
    EXPECT_EQ(first_line.rfind("dnssd-ipc: ", 0), 0U) << result.err;
    EXPECT_NE(first_line.find(c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.usage), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Usage, testing::ValuesIn(kUsageErrors));

TEST(Usage, HelpAndVersionGoToStandardOutputWithStatus0) {
    const std::pair<Args, std::string> cases[] = {
        {{"--help"}, "Usage: dnssd-ipc [OPTIONS] SUBCOMMAND"},
        {{"encode", "--help"}, "header:VERSION,DATALEN,FLAGS,OP,CONTEXT,REG_INDEX"},
        {{"decode", "--help"}, "rdata[:LEN]"},
        {{"--version"}, "dnssd-ipc 1."},
    };
    for (const auto &[arguments, expected] : cases) {
        const ProcessResult result = tool(arguments);
        EXPECT_EQ(result.status, 0) << arguments[0];
        EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
}

// --- JSON ---------------------------------------------------------------------

nlohmann::json parse_json(const ProcessResult &result) {
    nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not JSON: " << result.out;
    return document;
}

TEST(Json, HoldsEveryFieldAndNoError) {
    Args decode = {"decode", "--json", "--hex", "--input", DNSSD_IPC_SAMPLE};
    decode.insert(decode.end(), kSampleKinds.begin(), kSampleKinds.end());
    const ProcessResult result = tool(decode);
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json document = parse_json(result);
    EXPECT_TRUE(document.at("error").is_null());
    EXPECT_EQ(document.at("bytes_left"), 0);
    const nlohmann::json &fields = document.at("fields");
    ASSERT_EQ(fields.size(), kSampleKinds.size());
    EXPECT_EQ(fields[0].at("kind"), "header");
    EXPECT_EQ(fields[0].at("value"), (nlohmann::json{{"version", 1},
                                                     {"datalen", 88},
                                                     {"ipc_flags", 0},
                                                     {"op", 5},
                                                     {"client_context", "6374782d30303031"},
                                                     {"reg_index", 0}}));
    EXPECT_EQ(fields[3].at("index"), 4);
    EXPECT_EQ(fields[3].at("offset"), 36);
    EXPECT_EQ(fields[3].at("value"), "Living Room Printer");
    EXPECT_EQ(fields[6].at("value"), "");
    EXPECT_EQ(fields[7].at("value"), 631);
    EXPECT_EQ(fields[9].at("offset"), 78);
    EXPECT_EQ(fields[9].at("value"),
              "09747874766572733d310d6e6f74653d55707374616972730d70646c3d696d6167652f757266");
}

TEST(Json, CarriesTheFailureAndTheBytesLeft) {
    const ProcessResult result = tool({"decode", "--json", "u16", "u32"}, std::string("\0\5\0\0", 4));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "dnssd-ipc: field 2 (u32) at offset 2: needed 4 bytes, 2 left\n");
    const nlohmann::json document = parse_json(result);
    ASSERT_EQ(document.at("fields").size(), 1U);
    EXPECT_EQ(document.at("fields")[0].at("value"), 5);
    EXPECT_EQ(document.at("bytes_left"), 2);
    const nlohmann::json &error = document.at("error");
    EXPECT_EQ(error.at("index"), 2);
    EXPECT_EQ(error.at("kind"), "u32");
    EXPECT_EQ(error.at("offset"), 2);
    EXPECT_EQ(error.at("reason"), "needed 4 bytes, 2 left");
    EXPECT_EQ(error.at("message"), "field 2 (u32) at offset 2: needed 4 bytes, 2 left");
}

TEST(Json, LeftoverIsAnErrorOnlyWithExact) {
    const std::string input("\0\1\2\3\4", 5);
    const ProcessResult loose = tool({"decode", "--json", "u16"}, input);
    EXPECT_EQ(loose.status, 0);
    const nlohmann::json loose_document = parse_json(loose);
    EXPECT_EQ(loose_document.at("bytes_left"), 3);
    EXPECT_TRUE(loose_document.at("error").is_null());

    const ProcessResult exact = tool({"decode", "--json", "--exact", "u16"}, input);
    EXPECT_EQ(exact.status, 1);
    const nlohmann::json exact_document = parse_json(exact);
    EXPECT_EQ(exact_document.at("bytes_left"), 3);
    EXPECT_EQ(exact_document.at("error").at("offset"), 2);
}

TEST(Json, StaysValidForStringsThatAreNotUtf8) {
    const ProcessResult result = tool({"decode", "--json", "str"}, std::string("\xff\xfe\x01\"\0", 5));
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json document = parse_json(result);
    EXPECT_EQ(document.at("fields")[0].at("hex"), "fffe0122");
}

TEST(Json, MalformedHexLeavesNoFields) {
    const ProcessResult result = tool({"decode", "--json", "--hex", "u16"}, "0x00");
    EXPECT_EQ(result.status, 1);
    const nlohmann::json document = parse_json(result);
    EXPECT_TRUE(document.at("fields").empty());
    EXPECT_TRUE(document.at("bytes_left").is_null());
    EXPECT_EQ(document.at("error").at("message"),
              "malformed hex input: line 1, column 2: expected a hex digit, found 'x'");
}

// --- large input through a pipe -----------------------------------------------

TEST(LargeInput, SeveralMegabytesOfRdataPassWhole) {
    const uint32_t length = 6U << 20;
    std::string message = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                           static_cast<char>(length >> 8), static_cast<char>(length)};
    for (uint32_t i = 0; i < length; ++i) {
        message += static_cast<char>((i * 7919U) >> 5);
    }
    const std::string expected =
        "1  0  u32    " + std::to_string(length) + "\n2  4  rdata  " + hex_of(message.substr(4)) + "\n";

    const ProcessResult raw = tool({"decode", "--exact", "-w", "0", "u32", "rdata"}, message);
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(raw.out == expected) << "output of " << raw.out.size() << " bytes differs";

    // Hex text, broken into lines, of twice the size.
    std::string hex_text;
    const std::string digits = hex_of(message);
    for (std::size_t i = 0; i < digits.size(); i += 64) {
        hex_text += digits.substr(i, 64) + "\n";
    }
    const ProcessResult from_hex = tool({"decode", "--hex", "--exact", "-w", "0", "u32", "rdata"}, hex_text);
    ASSERT_EQ(from_hex.status, 0) << from_hex.err;
    EXPECT_TRUE(from_hex.out == expected) << "output of " << from_hex.out.size() << " bytes differs";

    // One byte short: the failure names the whole length.
    const ProcessResult truncated = tool({"decode", "u32", "rdata"}, message.substr(0, message.size() - 1));
    EXPECT_EQ(truncated.status, 1);
    EXPECT_EQ(truncated.err, "dnssd-ipc: field 2 (rdata) at offset 4: needed 6291456 bytes, 6291455 left\n");
}

}  // namespace
