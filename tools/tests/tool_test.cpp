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

#include "tool_process.h"

namespace {

using namespace tool_process;

using Bytes = std::vector<unsigned char>;
using Args = std::vector<std::string>;

// The range constructor keeps embedded zeros, which a copy through a C string would lose: {0, 5}
// becomes two characters. The result has the type that ProcessResult holds, so wire bytes and
// program output compare directly.
std::string as_string(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One row of decode's text output, cut at spaces. The first three members hold single words; value
// is the rest of the row and may hold spaces itself, as a quoted string or a header's list of
// name=value pairs does.
struct Line {
    std::string index, offset, kind, value;
};

// Splits decode's text output into its four columns.
std::vector<Line> lines_of(const std::string &text) {
    // Rows are taken to be one per field. A continuation row of a wrapped field has no index, so
    // its offset would land in index and its data in offset; callers must pass output whose fields
    // fit on one row. printed_values handles the wrapped form.
    std::vector<Line> lines;
    std::size_t at = 0;
    // Takes the word at or after from and moves from to the space behind it, so successive calls
    // walk the row from left to right. In "1  0  u16  5" from goes 0, 1, 4, 9. Past the last word
    // it returns an empty string and leaves from at the row's end.
    const auto column = [&](const std::string &row, std::size_t &from) {
        const std::size_t start = row.find_first_not_of(' ', from);
        const std::size_t stop = start == std::string::npos ? row.size() : row.find(' ', start);
        from = stop == std::string::npos ? row.size() : stop;
        return start == std::string::npos ? std::string() : row.substr(start, from - start);
    };
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        // When no newline is left, npos - at is still at least the length of the rest, and substr
        // cuts it to what is there.
        const std::string row = text.substr(at, newline - at);
        at = newline == std::string::npos ? text.size() : newline + 1;
        Line line;
        std::size_t from = 0;
        line.index = column(row, from);
        line.offset = column(row, from);
        line.kind = column(row, from);
        // The value is not taken with column, which would stop at the first space: "Living Room"
        // has to stay whole, with both of its quotes.
        const std::size_t value = row.find_first_not_of(' ', from);
        line.value = value == std::string::npos ? std::string() : row.substr(value);
        lines.push_back(line);
    }
    return lines;
}

// Cuts at newlines and drops them. A newline at the very end starts no extra line, but an empty
// line in the middle is kept: "a\n\nb\n" gives "a", "" and "b". The usage tests count on this when
// they expect exactly three lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        // min turns npos into the text's size. Without it, a last line with no newline would make
        // newline + 1 wrap to zero and the loop would start over without end.
        const std::size_t newline = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, newline - at));
        at = newline + 1;
    }
    return lines;
}

// Names a table row in test output by its command line.
std::string joined(const Args &arguments) {
    // Bytes outside 0x20 to 0x7e are shown as \x and two hex digits, so a row whose argument holds
    // a newline or 0xff still prints as one readable line.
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
    // kinds and values run in parallel and must have the same length, since the test indexes both
    // by the output line. kinds need not repeat the names in fields: null is encoded by that name
    // but read back as str, and a u32 can be read back as i32 or x32.
    Args fields;
    Bytes wire;  // what encode must write, spelled out so the table holds on either byte order
    Args kinds;
    Args values;  // the value column decode prints for each kind
};

// The numbers are in network order on the wire: u16:258 is 1 * 256 + 2, so 01 02. Sizes sit on
// their limits where they can: an empty string fits str:1 and "ab" fits str:3, as the zero byte
// counts. Read as i32, 0xfffeffff is 4294901759 - 4294967296 = -65537.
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
    // The same integers shown signed, and in hex.
    {{"u32:0xfffeffff", "u16:0xffff", "u32:0xfffeffff", "u16:10"},
     {0xff, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0x00, 0x0a},
     {"i32", "i16", "x32", "x16"},
     {"-65537", "-1", "0xfffeffff", "0x000a"}},
    {{"header:1,0,3,0xfffffffe,00010203040506ff,5"},
     {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff, 0xfe, 0, 1, 2, 3, 4, 5, 6, 0xff, 0, 0, 0, 5},
     {"header"},
     {"version=1 datalen=0 ipc_flags=3 op=4294967294 client_context=00010203040506ff reg_index=5"}},
};

// GoogleTest finds this overload through the parameter's namespace, so it has to stay in the same
// namespace as the struct. Without it a failing row would be shown as a dump of the object's
// bytes.
void PrintTo(const RoundTripCase &c, std::ostream *out) {
    *out << joined(c.fields);
}

// The fixture carries no state; it exists so that TEST_P can fetch its table row with GetParam.
// The plain TEST(RoundTrip, ...) cases further down share the name but not this class, and the
// instantiated rows run under the prefix EveryKind/RoundTrip.
class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Runs the tool four times on a row: encode to bytes, encode to hex, decode the bytes, decode the
// hex. Each decode reads what the matching encode printed, not the table's wire bytes, so the pair
// is tested as a user would pipe them.
TEST_P(RoundTrip, EncodeWritesTheWireBytesAndDecodeReadsThemBack) {
    const RoundTripCase &c = GetParam();
    Args encode = {"encode"};
    encode.insert(encode.end(), c.fields.begin(), c.fields.end());
    const ProcessResult raw = tool(encode);
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, as_string(c.wire));

    // Position 1 is just behind the subcommand, so the option comes before the fields. The same
    // vector is reused, which keeps the two encode runs identical apart from --hex.
    encode.insert(encode.begin() + 1, "--hex");
    const ProcessResult hex = tool(encode);
    ASSERT_EQ(hex.status, 0) << hex.err;
    EXPECT_EQ(hex.out, hex_of(as_string(c.wire)) + "\n");

    // With --exact, bytes that the kinds leave unread are an error, so a kinds list that stops
    // short of the message fails here.
    Args decode = {"decode", "--exact"};
    decode.insert(decode.end(), c.kinds.begin(), c.kinds.end());
    const ProcessResult decoded = tool(decode, raw.out);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    const std::vector<Line> lines = lines_of(decoded.out);
    // This has to be an ASSERT: the loop below indexes kinds and values by the output's line
    // number, and a surplus line would read past their ends.
    ASSERT_EQ(lines.size(), c.kinds.size()) << decoded.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].index, std::to_string(i + 1));
        EXPECT_EQ(lines[i].kind, c.kinds[i]);
        EXPECT_EQ(lines[i].value, c.values[i]) << "field " << i + 1;
    }

    decode.insert(decode.begin() + 1, "--hex");
    const ProcessResult from_hex = tool(decode, hex.out);
    ASSERT_EQ(from_hex.status, 0) << from_hex.err;
    // Compared with the first decode rather than the table, so offsets and column padding, which
    // the loop above does not check, must agree as well.
    EXPECT_EQ(from_hex.out, decoded.out);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RoundTrip, testing::ValuesIn(kRoundTrips));

// --- the committed sample ---------------------------------------------------

const Args kSampleKinds = {"header", "u32", "u32", "str", "str", "str", "str", "u16", "u16", "rdata"};

// The offsets add up from the sizes: the header takes 28 bytes, two u32 take it to 36, "Living
// Room Printer" with its zero byte takes 20, to 56, and so on to 78. The bare rdata has the length
// 38 from the u16 before it and ends at 116, which is 28 plus the datalen of 88.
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

// The reverse of the test above: the same fields given as arguments must produce the committed
// file. datalen is spelled out as 88 here, so encode's own calculation (auto) plays no part.
TEST(Sample, IsWhatEncodeWritesForItsFields) {
    const std::string txt_rdata =
        "rdata:09747874766572733d310d6e6f74653d55707374616972730d70646c3d696d6167652f757266";
    const ProcessResult encoded = tool({"encode", "--hex", "header:1,88,0,5,6374782d30303031,0", "u32:0",
                                        "u32:0", "str:Living Room Printer", "str:_ipp._tcp", "str:local.",
                                        "null", "u16:631", "u16:38", txt_rdata});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // read_file gives an empty string when the file cannot be read; that leaves a lone newline
    // below and fails the comparison instead of passing it.
    std::string sample = read_file(DNSSD_IPC_SAMPLE);
    // The file may be laid out with spaces and line breaks, while encode --hex prints one unbroken
    // line. Dropping the white space and adding one newline makes the two comparable.
    sample.erase(std::remove_if(sample.begin(), sample.end(), [](char c) { return std::isspace(c) != 0; }),
                 sample.end());
    EXPECT_EQ(sample + "\n", encoded.out);
}

// --- failures: exit status 1 and one line on standard error ------------------

struct FailureCase {
    // out and err are compared whole, so a change in the wording or column padding of a message
    // has to be made here too. status is a member because one row, a byte left over without
    // --exact, is a note with status 0 and not a failure.
    Args arguments;
    std::string input;
    int status;
    std::string out;  // the fields read before the failure
    std::string err;
};

// Inputs that hold a zero byte are built with an explicit length, because a plain literal would
// end at the first zero: "\0\5\0\0" would become an empty string. A literal such as "\xff" "ab" is
// split because a and b are hex digits that the escape would take in. Columns in the hex messages
// count from 1 and include spaces, so in "00 0g" the g is at column 5.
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
     "dnssd-ipc: field 1 (str:3) at offset 0: string of 3 bytes does not fit a destination of 3 bytes (with "
     "its zero byte it needs 4)\n"},
    {{"decode", "str"},
     std::string(1024, 's') + '\0',
     1,
     "",
     "dnssd-ipc: field 1 (str) at offset 0: string of 1024 bytes does not fit a destination of 1024 bytes "
     "(with its zero byte it needs 1025)\n"},
    // Only the bytes a destination can reach are held: past them the string's end is not known.
    {{"decode", "str:4"},
     std::string(100000, 's') + '\0',
     1,
     "",
     "dnssd-ipc: field 1 (str:4) at offset 0: no zero byte in the first 4 bytes: the string does not fit a "
     "destination of 4 bytes\n"},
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

// Rows are named by the command line alone; the input is left out, as one of them is 100001 bytes
// long.
void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << joined(c.arguments);
}

class Failure : public testing::TestWithParam<FailureCase> {};

// Checks that fields before the failure are still printed on standard output while the reason goes
// to standard error. For u16 then u32 on four bytes, the u16 line appears and the message names
// field 2 at offset 2.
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
    // reason and usage are matched loosely, unlike FailureCase: reason may stand anywhere in the
    // first line, and usage only has to begin the second. The full wording of the usage line can
    // thus grow without touching the table.
    Args arguments;
    std::string reason;  // part of the first line
    std::string usage;   // the usage line that follows
};

// The ranges are tried one step past their ends: 4294967296 for u32, 65536 and 0x10000 for u16,
// and \400, which is octal for 256, for a byte. A doubled backslash in this source reaches the
// tool as a single one. Positions in the expected reasons count from 1 within the value, so the c
// of rdata:abc is at 3.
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
    // An unset variable in --input "$FILE" must not read standard input instead.
    {{"decode", "--input", "", "u16"}, "--input: the file name is empty", "Usage: dnssd-ipc decode"},
    {{"decode", "-i", "", "u16"}, "--input: the file name is empty", "Usage: dnssd-ipc decode"},
    {{"decode", "-w", "x", "u16"}, "--width", "Usage: dnssd-ipc decode"},
    {{"decode", "--max-input", "-1", "u16"}, "--max-input", "Usage: dnssd-ipc decode"},
    // str: takes exactly the escapes decode prints.
    {{"encode", "str:a\\000b"}, "'\\000' at position 2 is a zero byte", "Usage: dnssd-ipc encode"},
    {{"encode", "str:\\q"}, "'\\q' at position 1 is not an escape", "Usage: dnssd-ipc encode"},
    {{"encode", "str:\\01"}, "is not an escape", "Usage: dnssd-ipc encode"},
    {{"encode", "str:\\400"}, "is more than a byte", "Usage: dnssd-ipc encode"},
    {{"encode", "str:ab\\"}, "ends the text", "Usage: dnssd-ipc encode"},
    {{"encode", "header:1,automatic,0,0,0000000000000000,0"},
     "'automatic' is not a decimal",
     "Usage: dnssd-ipc encode"},
};

void PrintTo(const UsageCase &c, std::ostream *out) {
    *out << joined(c.arguments);
}

class Usage : public testing::TestWithParam<UsageCase> {};

// Status 2 sets a wrong command line apart from status 1, a failure while reading or writing.
// Standard output must stay empty so that a script that captures it does not take the usage text
// for data.
TEST_P(Usage, IsReportedWithTheUsageAndStatus2) {
    const UsageCase &c = GetParam();
    // Standard input holds a valid field: a usage error must be found before it is read.
    const ProcessResult result = tool(c.arguments, std::string("\0\0\0\0", 4));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // Three lines: what is wrong, the usage, and where the help is.
    const std::vector<std::string> lines = split_lines(result.err);
    // An ASSERT, since lines[0] to lines[2] are read below and would not exist if the tool printed
    // less.
    ASSERT_EQ(lines.size(), 3U) << result.err;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(lines[0].rfind("dnssd-ipc: ", 0), 0U) << result.err;
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << result.err;
    EXPECT_EQ(lines[1].rfind(c.usage, 0), 0U) << result.err;
    EXPECT_EQ(lines[2].rfind("Try 'dnssd-ipc ", 0), 0U) << result.err;
    EXPECT_NE(lines[2].find("--help'"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Usage, testing::ValuesIn(kUsageErrors));

// Help that was asked for is a result, not an error: it goes to standard output with status 0,
// where the rows of the table above get their usage on standard error with status 2. The version
// is matched up to "1." so that later minor numbers pass.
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
    // The last argument turns exceptions off, so text that is not JSON gives a discarded value and
    // a failure that shows the text. The check is an EXPECT because GoogleTest's ASSERT macros
    // return without a value and cannot be used in a function that returns one.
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
    // fields is indexed up to 9 below, and a const JSON array does not check its index, so a short
    // array has to stop the test here.
    ASSERT_EQ(fields.size(), kSampleKinds.size());
    EXPECT_EQ(fields[0].at("kind"), "header");
    // Objects compare by key and value without regard to order. KeysComeInWireOrder checks the
    // order on the printed text instead.
    EXPECT_EQ(fields[0].at("value"), (nlohmann::json{{"version", 1},
                                                     {"datalen", 88},
                                                     {"ipc_flags", 0},
                                                     {"op", 5},
                                                     {"client_context", "6374782d30303031"},
                                                     {"reg_index", 0}}));
    // Positions here start at 0 but index starts at 1, as in the text output: fields[3] is the
    // fourth field, at offset 28 + 4 + 4 = 36.
    EXPECT_EQ(fields[3].at("index"), 4);
    EXPECT_EQ(fields[3].at("offset"), 36);
    EXPECT_EQ(fields[3].at("value"), "Living Room Printer");
    EXPECT_EQ(fields[6].at("value"), "");
    EXPECT_EQ(fields[7].at("value"), 631);
    EXPECT_EQ(fields[9].at("offset"), 78);
    EXPECT_EQ(fields[9].at("value"),
              "09747874766572733d310d6e6f74653d55707374616972730d70646c3d696d6167652f757266");
}

// The u16 takes two of the four bytes and holds 5; the u32 then needs four and finds two. The
// document still carries the field that was read, and the error is given twice: as a line on
// standard error and, without the "dnssd-ipc: " prefix, as message.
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

// Five bytes less the two of the u16 leave three. bytes_left reports them in both runs; --exact
// changes only the status and the error member, whose offset is 2, where the unread bytes begin.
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

// JSON text has to be valid UTF-8, which ff and fe are not, so the exact bytes are checked in the
// hex member: fffe0122, with the quote as 22 and without the terminating zero. parse_json fails
// the test if the raw bytes slip into the document.
TEST(Json, StaysValidForStringsThatAreNotUtf8) {
    const ProcessResult result = tool({"decode", "--json", "str"}, std::string("\xff\xfe\x01\"\0", 5));
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json document = parse_json(result);
    EXPECT_EQ(document.at("fields")[0].at("hex"), "fffe0122");
}

// "0x00" is refused at its second character, as hex input takes no 0x prefix. Since the message
// never came to exist, bytes_left is null and not 0, which would claim that it had been read to
// its end.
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
    // 6U << 20 is 6291456, or 00 60 00 00 as the four length bytes that follow. The u32 then gives
    // the bare rdata its length, so the message is four bytes longer than this.
    const uint32_t length = 6U << 20;
    std::string message = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                           static_cast<char>(length >> 8), static_cast<char>(length)};
    for (uint32_t i = 0; i < length; ++i) {
        // The product passes 32 bits long before the loop ends; unsigned arithmetic wraps, so the
        // bytes are the same on each run. The pattern varies, so a chunk that is lost, doubled or
        // moved is likely to show.
        message += static_cast<char>((i * 7919U) >> 5);
    }
    const std::string expected =
        "1  0  u32    " + std::to_string(length) + "\n2  4  rdata  " + hex_of(message.substr(4)) + "\n";

    // Width 0 puts the field on a single line, so the output is over 12 million characters.
    // run_process has to feed and drain at the same time for this to finish: either pipe would
    // otherwise fill up and block both programs.
    const ProcessResult raw = tool({"decode", "--exact", "-w", "0", "u32", "rdata"}, message);
    ASSERT_EQ(raw.status, 0) << raw.err;
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, which on a failure would print both texts of
    // several megabytes.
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
    // One byte is cut from the end, so 6291455 of the 6291456 are left after the four of the
    // length. The status alone would not show that the count is exact.
    EXPECT_EQ(truncated.status, 1);
    EXPECT_EQ(truncated.err, "dnssd-ipc: field 2 (rdata) at offset 4: needed 6291456 bytes, 6291455 left\n");
}

// --- hex dumps ----------------------------------------------------------------

std::string bytes_of_hex(const std::string &hex) {
    // Collects the hex digits first and then reads them in pairs, so white space may fall
    // anywhere, even inside a byte. It fits plain hex only: in a dump the offsets, and the letters
    // a to f of a character column, would be taken for data. A digit left without a partner is
    // dropped.
    std::string bytes;
    std::string digits;
    std::copy_if(hex.begin(), hex.end(), std::back_inserter(digits),
                 [](char c) { return std::isxdigit(c) != 0; });
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Reads the file anew on each call and yields an empty string when it cannot be read. The tests
// use these bytes as the input that the real dump programs turn into text.
std::string sample_bytes() {
    return bytes_of_hex(read_file(DNSSD_IPC_SAMPLE));
}

// A program of the base packages (scripts/setup.sh base), by its full path.
std::string system_program(const std::string &name) {
    for (const char *directory : {"/usr/bin/", "/bin/"}) {
        std::string path = directory + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    // ADD_FAILURE marks the test as failed but does not end it, so a path still has to be
    // returned. /bin/false can be run and exits with a nonzero status, so the callers' own checks
    // fail as well and nothing passes by accident.
    ADD_FAILURE() << name << " is missing: run bash scripts/setup.sh base";
    return "/bin/false";
}

// What the real dump program |command| prints for |bytes|.
std::string dump_of(const Args &command, const std::string &bytes) {
    // The first word is looked up as a program and the rest are its arguments; the bytes go in on
    // standard input, so no temporary file is needed. A status other than 0 fails the test but the
    // output is still returned, as a function with a result cannot use ASSERT.
    const ProcessResult result =
        run_process(system_program(command[0]), Args(command.begin() + 1, command.end()), bytes);
    EXPECT_EQ(result.status, 0) << joined(command) << ": " << result.err;
    return result.out;
}

// Forms that the tool must read like plain hex. Plain xxd is the one that prints repeated lines in
// full; the squeezing test relies on that and treats an xxd entry with a second word as one that
// squeezes.
const std::vector<Args> kDumpers = {
    {"xxd"}, {"hexdump", "-C"}, {"hd"}, {"od", "-t", "x1"}, {"od", "-A", "x", "-t", "x1z"}, {"xxd", "-a"},
};

// The expected text comes from the tool itself, reading the committed plain hex, so this test
// checks that the forms agree and leaves the values to the Sample tests. -e makes a stray byte,
// such as one taken from a character column, an error.
TEST(HexDump, EveryDumpOfTheSampleReadsAsItsPlainHex) {
    Args plain = {"decode", "-x", "-e", "-i", DNSSD_IPC_SAMPLE};
    plain.insert(plain.end(), kSampleKinds.begin(), kSampleKinds.end());
    const ProcessResult expected = tool(plain);
    ASSERT_EQ(expected.status, 0) << expected.err;
    Args decode = {"decode", "-x", "-e"};
    decode.insert(decode.end(), kSampleKinds.begin(), kSampleKinds.end());
    for (const Args &dumper : kDumpers) {
        const ProcessResult result = tool(decode, dump_of(dumper, sample_bytes()));
        EXPECT_EQ(result.status, 0) << joined(dumper) << ": " << result.err;
        EXPECT_EQ(result.out, expected.out) << joined(dumper);
        EXPECT_EQ(result.err, "") << joined(dumper);
    }
}

TEST(HexDump, RepeatedLinesSqueezedToAStarAreExpanded) {
    // Runs of equal lines, which hexdump, od and xxd -a print once and mark with '*'.
    std::string message = std::string(16, 'a') + std::string(80, '\0') + "tail" + std::string(35, 'b');
    // The length is 16 + 80 + 4 + 35 = 135. At 16 bytes a line the 80 zeros fill five equal lines,
    // of which a squeezing dump prints one and then a star. The line with "tail" and the short
    // last line of seven b's come after it, so a wrong repeat count shifts the offsets that
    // follow.
    const Args decode = {"decode", "-x", "-e", "-w", "0", "rdata:135"};
    const std::string expected = "1  0  rdata:135  " + hex_of(message) + "\n";
    for (const Args &dumper : kDumpers) {
        const std::string text = dump_of(dumper, message);
        // Makes sure the input really has a star in it. If a dumper stopped squeezing, the check
        // below would still pass while testing nothing about repeats.
        if (dumper[0] != "xxd" || dumper.size() > 1) {
            EXPECT_NE(text.find("\n*\n"), std::string::npos) << joined(dumper) << " squeezed nothing:\n"
                                                             << text;
        }
        const ProcessResult result = tool(decode, text);
        EXPECT_EQ(result.status, 0) << joined(dumper) << ": " << result.err;
        EXPECT_EQ(result.out, expected) << joined(dumper);
    }
}

// name is only for messages, and text is what goes to standard input. error holds the whole rest
// of the line, so line, column and wording are all compared.
struct DumpErrorCase {
    std::string name;
    std::string text;
    std::string error;  // after "dnssd-ipc: malformed hex input: "
};

// A function and not a constant table, because some of the texts are made by running the real dump
// programs, whose failures have to be reported inside a running test.
std::vector<DumpErrorCase> dump_errors() {
    const std::string sample = sample_bytes();
    std::string shifted = dump_of({"xxd"}, sample);
    // Nine characters, the eight digits and the colon, are replaced by nine others, so the columns
    // of the line stay where they were and only the offset is wrong. The second line must exist,
    // which the sample's 116 bytes ensure.
    shifted.replace(shifted.find("00000010:"), 9, "00000011:");
    return {
        {"an xxd line whose offset does not follow on", shifted,
         "line 2, column 1: expected offset 00000010 (the lines before hold 16 bytes), found 00000011"},
        {"od -t x2: words, not bytes", dump_of({"od", "-t", "x2"}, sample),
         "line 1, column 9: expected two hex digits (one byte of od -t x1) or the character column, found "
         "\"0000\": 16-bit words in the host's byte order (od -x, od -t x2, hexdump without -C) are not "
         "read"},
        {"hexdump without -C: words in host order", dump_of({"hexdump"}, sample),
         "line 1, column 9: expected two hex digits (one byte of od -t x1) or the character column, found "
         "\"0000\": 16-bit words in the host's byte order (od -x, od -t x2, hexdump without -C) are not "
         "read"},
        {"od -t x1 with an offset that is neither octal nor decimal", "0000000 00 01\n0000009 02\n",
         "line 2, column 1: expected offset 0000002 (the lines before hold 2 bytes), found 0000009"},
        {"an xxd group broken by a letter", "00000000: 00zz  ..\n",
         "line 1, column 13: expected a space after a group of hex digits, found 'z'"},
        {"an xxd group of an odd number of digits", "00000000: 000 ..\n",
         "line 1, column 14: expected hex digits in pairs, found ' '"},
        {"xxd without the colon on a later line", "00000000: 0001  ..\n00000002 02\n",
         "line 2, column 9: expected ':' after an xxd line's offset, found ' '"},
        {"a '*' with no line before it", "0000000\n*\n0000020\n",
         "line 2, column 1: '*' repeats the line before it, and there is none with bytes"},
        {"a '*' at the end, with no offset to end it", "00000000  00 01  |..|\n*\n",
         "line 2, column 1: expected an offset line after '*' to say where the repeat ends, found the end of "
         "the "
         "text"},
        {"a '*' ended inside a repeat", "00000000  00 01  |..|\n*\n00000005\n",
         "line 3, column 1: expected an offset 00000002 plus a multiple of 2 to end the repeat on line 2, "
         "found "
         "00000005"},
        // The dumps print '*' only after a full line: after a short one it
        // could stand for 2^63 bytes.
        {"a '*' after a lone line of one byte, with no column to show its width",
         "00000000: 41\n*\n7fffffffffffffff: 41\n",
         "line 2, column 1: '*' after line 1, which holds 1 byte and is not shown to be a full line: xxd "
         "prints '*' only after a full line"},
        {"a '*' after xxd's short last line, its column moved right",
         "00000000: 4141 4141 4141 4141 4141 4141 4141 4141  AAAAAAAAAAAAAAAA\n"
         "00000010: 41                                       A\n*\n00000030: 41  A\n",
         "line 3, column 1: '*' after line 2, which holds 1 byte and is not a full line: xxd prints '*' only "
         "after a full line"},
        {"a '*' after an od line shorter than the first", "0000000 41 41\n0000002 41\n*\n0000005 41\n",
         "line 3, column 1: '*' after line 2, which holds 1 byte and is not a full line of 2: od -t x1 "
         "prints "
         "'*' only after a full line"},
        {"a dump line's bytes, then text that is no byte", "0000000 00 01 zz\n",
         "line 1, column 15: expected two hex digits (one byte of od -t x1) or the character column, found "
         "\"zz\""},
        {"plain text", "hello\n", "line 1, column 1: expected a hex digit, found 'h'"},
        {"plain hex with a stray letter on line 3", "0001\n0203\n04x5\n",
         "line 3, column 3: expected a hex digit, found 'x'"},
    };
}

// Runs each text through decode and then through split, and requires the same line on standard
// error from both. Comparing split with decode's output keeps the expected wording in one place.
TEST(HexDump, AMalformedDumpIsAnErrorAtItsLineAndColumn) {
    // split gives the same error; bounded in time, as a '*' it took would not end.
    Args split_command = {"60"};
    const Args split_args = tool_command({"split", "-x"});
    // The command becomes "60", then the words that run the tool, then split -x. timeout passes on
    // the status of the program it runs but exits with 124 when the time is up, so a split that
    // hangs fails the check for status 1.
    split_command.insert(split_command.end(), split_args.begin(), split_args.end());
    const std::string timeout = system_program("timeout");
    for (const DumpErrorCase &c : dump_errors()) {
        const ProcessResult result = tool({"decode", "-x", "u16"}, c.text);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(result.err, "dnssd-ipc: malformed hex input: " + c.error + "\n") << c.name;
        const ProcessResult split = run_process(timeout, split_command, c.text);
        EXPECT_EQ(split.status, 1) << c.name;
        EXPECT_EQ(split.err, result.err) << c.name;
    }
}

// Bytes with text and binary in them, so that a character column tells a
// byte order from its reverse on most lines.
std::string mixed_bytes() {
    // The literal holds 35 bytes with zeros among them, hence the array and sizeof; the - 1 leaves
    // out the zero the compiler adds. With the 40 that follow the total is 75, which no width used
    // below divides evenly, so the last line of a dump is a short one.
    const char start[] = "\0\0\0\1\0\0\0 Hello, world! a message\0\7\xff\x10";
    std::string bytes(start, sizeof start - 1);
    for (int i = 0; i < 40; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// The options in dumper and the count in skipped have to agree, because the expected bytes are cut
// with skipped: for -s 0x21 it is 0x21. Forms that refuse have skipped 0.
struct DumpForm {
    Args dumper;
    std::size_t skipped;  // bytes the dumper leaves out at the start (-s, -j)
    std::string refusal;  // empty when the dump is read; else a part of the error
};

TEST(HexDump, EachFormPeoplePasteIsReadExactlyOrRefusedByName) {
    const std::string bytes = mixed_bytes();
    const DumpForm forms[] = {
        {{"xxd", "-g", "1"}, 0, ""},
        {{"xxd", "-g", "3"}, 0, ""},
        {{"xxd", "-g", "4"}, 0, ""},
        {{"xxd", "-g", "0"}, 0, ""},
        {{"xxd", "-c", "7"}, 0, ""},
        {{"xxd", "-c", "32"}, 0, ""},
        {{"xxd", "-u"}, 0, ""},
        {{"xxd", "-s", "3"}, 3, ""},
        {{"xxd", "-s", "0x21", "-g", "1"}, 0x21, ""},
        {{"xxd", "-e"}, 0, ""},
        {{"xxd", "-e", "-g", "2"}, 0, ""},
        {{"xxd", "-e", "-g", "8"}, 0, ""},
        {{"xxd", "-e", "-c", "12"}, 0, ""},
        {{"xxd", "-b"}, 0, "xxd -b's binary digits are not read"},
        {{"xxd", "-b", "-c", "3"}, 0, "xxd -b's binary digits are not read"},
        {{"hexdump"}, 0, "hexdump without -C"},
        {{"od", "-x"}, 0, "od -x"},
        {{"od", "-b"}, 0, "od -b"},
        {{"od", "-t", "x4"}, 0, "od -t x4"},
        {{"od", "-A", "d", "-t", "x1"}, 0, ""},
        {{"od", "-A", "d", "-t", "x1z"}, 0, ""},
        {{"od", "-A", "d", "-j", "9", "-t", "x1"}, 9, ""},
        {{"od", "-j", "9", "-t", "x1z"}, 9, ""},
        {{"od", "-A", "x", "-j", "17", "-t", "x1z"}, 17, ""},
        {{"od", "-t", "x1", "-j", "36"}, 36, ""},
        {{"od", "-A", "d", "-t", "x1", "-j", "36"}, 36, ""},
    };
    for (const DumpForm &form : forms) {
        // The message starts at the first byte the dump shows, even though the dump's own offsets
        // start at skipped. With -j 36 that leaves 75 - 36 = 39 bytes, which is also the length
        // asked of rdata.
        const std::string shown = bytes.substr(form.skipped);
        const Args decode = {"decode", "-x", "-e", "-w", "0", "rdata:" + std::to_string(shown.size())};
        const ProcessResult result = tool(decode, dump_of(form.dumper, bytes));
        if (form.refusal.empty()) {
            EXPECT_EQ(result.status, 0) << joined(form.dumper) << ": " << result.err;
            EXPECT_EQ(result.out, "1  0  rdata:" + std::to_string(shown.size()) + "  " + hex_of(shown) + "\n")
                << joined(form.dumper);
        } else {
            EXPECT_EQ(result.status, 1) << joined(form.dumper);
            // Only a part of the message is matched, the name of the form, since the exact wording
            // and position are covered by dump_errors.
            EXPECT_NE(result.err.find(form.refusal), std::string::npos)
                << joined(form.dumper) << ": " << result.err;
        }
    }
}

TEST(HexDump, TheCharacterColumnDecidesWhatTheHexMeans) {
    // xxd -e's little-endian words, with a short last group set to the right.
    const ProcessResult words =
        tool({"decode", "-x", "-e", "u16", "u16"}, dump_of({"xxd", "-e"}, std::string("\2\167\0\1", 4)));
    EXPECT_EQ(words.status, 0) << words.err;
    EXPECT_EQ(words.out, "1  0  u16  631\n2  2  u16  1\n");
    // The fifth byte is alone in its group, which xxd -e pads on the left. This checks that the
    // padding is not taken for a missing byte or for the start of the column.
    const ProcessResult odd =
        tool({"decode", "-x", "-e", "rdata:5"}, dump_of({"xxd", "-e"}, std::string("\2\167\0\1\5", 5)));
    EXPECT_EQ(odd.out, "1  0  rdata:5  0277000105\n") << odd.err;
    // od's offsets after a '*' that fit as octal and as decimal, until a
    // later one fits octal alone.
    const std::string after_zeros = std::string(256, '\0') + std::string(20, 'x');
    // The line after the star has offset 0000400: 256 in octal, but 400 is a multiple of 16 as
    // well, so decimal fits too. The next one, 0000420, is 272 in octal, 16 further on, whereas
    // decimal would need 416. That settles it as octal.
    const ProcessResult octal =
        tool({"decode", "-x", "-e", "-w", "0", "rdata:276"}, dump_of({"od", "-t", "x1"}, after_zeros));
    EXPECT_EQ(octal.out, "1  0  rdata:276  " + hex_of(after_zeros) + "\n") << octal.err;

    // A local counterpart of DumpErrorCase for texts that are refused because of their character
    // column or because their offsets can be read in two ways.
    struct Case {
        const char *name;
        std::string text;
        std::string error;  // after "dnssd-ipc: malformed hex input: "
    };
    const Case cases[] = {
        {"a column that shows other bytes", "00000000: 6162 6364  abce\n",
         "line 1, column 22: the character column \"abce\" does not show the 4 bytes the hex before it "
         "spells"},
        {"a column one character short", "00000000: 6162 6364  abc\n",
         "line 1, column 22: expected a character column of one character for each of the 4 bytes before it "
         "(was the line cut, or its last spaces dropped?), found \"abc\""},
        {"xxd -e's groups with nothing to tell their order", dump_of({"xxd", "-e"}, "\1\2\3\4\5\6\7\10"),
         "line 1, column 1: groups of 4 bytes could be xxd -e's (little-endian) or xxd -g's (in order), and "
         "the "
         "character column fits both: dump with plain xxd or xxd -g 1"},
        {"hexdump -C's column against other bytes", "00000000  61 62  |ac|\n",
         "line 1, column 18: the character column \"|ac|\" does not show the 2 bytes before it"},
        {"od's column against other bytes", "000000 61 62  >a.<\n",
         "line 1, column 15: the character column \">a.<\" does not show the 2 bytes before it"},
        {"an xxd -s dump whose offsets do not follow on", "00000003: 6162  ab\n00000006: 63  c\n",
         "line 2, column 1: expected offset 00000005 (the lines from offset 00000003 hold 2 bytes), found "
         "00000006"},
        {"od offsets that fit as octal and as decimal, and nothing after to tell",
         "0000000 61  >a<\n*\n0000020 62  >b<\n",
         "line 3, column 1: od's offset fits both as octal and as decimal (-A d), and no later offset tells "
         "which: dump with od -A x"},
        {"od -A d offsets that fitted as octal too",
         dump_of({"od", "-A", "d", "-t", "x1"}, std::string(400, '\0') + std::string(20, 'x')),
         "line 4, column 1: od's offsets are decimal (-A d), but the one on line 3 fitted as octal too and "
         "was "
         "read so: dump with od -A x"},
    };
    // decode is asked for a single u16, which these texts could often supply from their first
    // bytes. The error is still expected, so the dump has to be checked beyond the bytes the
    // fields use.
    for (const Case &c : cases) {
        const ProcessResult result = tool({"decode", "-x", "u16"}, c.text);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err, "dnssd-ipc: malformed hex input: " + c.error + "\n") << c.name;
    }
}

TEST(HexDump, AStarPastTheBytesKeptIsCountedNotMade) {
    // 2^32 - 1 repeats of a one-byte line: made one at a time they took the
    // tool seconds of CPU; counted, they take none, and a CPU limit of one
    // second (prlimit, util-linux) holds.
    const std::string prlimit = system_program("prlimit");
    // The limit goes in front of the tool's own words, so prlimit applies it to the tool. A
    // process that goes over its CPU limit is ended by a signal, which run_process reports as -1
    // and the status check catches.
    Args command = {"--cpu=1"};
    const Args decode = tool_command({"decode", "-x", "u16"});
    command.insert(command.end(), decode.begin(), decode.end());
    // The last offset is 0x100000000, or 4294967296, and one more byte follows it, so the message
    // has 4294967297. The u16 takes two, 0x4141 = 16705, which leaves the 4294967295 in the note.
    const ProcessResult result = run_process(prlimit, command, "00000000: 41  A\n*\n100000000: 41  A\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "1  0  u16  16705\n");
    EXPECT_EQ(result.err, "dnssd-ipc: note: 4294967295 bytes left after the last field, at offset 2\n");

    // Past the largest message, the count says so at once.
    command.back() = "u16";
    const ProcessResult huge = run_process(prlimit, command, "00000000: 41  A\n*\n7fffffffffffffff: 41  A\n");
    EXPECT_EQ(huge.status, 1);
    EXPECT_NE(huge.err.find("larger than the limit"), std::string::npos) << huge.err;
}

// clang names its sanitizers through __has_feature, g++ through macros.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DNSSD_IPC_TEST_SANITIZED 1
#endif
#endif

TEST(HexDump, SplitPassesAStarOnPieceByPiece) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DNSSD_IPC_TEST_SANITIZED)
    // Sanitizers reserve far more address space than the limit allows, so the tool would fail to
    // start and the result would say nothing about split.
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#else
    // Without arguments tool_command gives just the words that run the tool. More than one means
    // that something else is started first, and the limit would then apply to that program too.
    if (tool_command().size() > 1) {
        GTEST_SKIP() << "the tool runs under an emulator, which needs more address space than the limit";
    }
    // 256 MiB of repeats under a 128 MiB address-space limit: split frames
    // them as they are made (the header's datalen is over --max-body, so its
    // body is skipped by count) instead of holding the expansion.
    const std::string prlimit = system_program("prlimit");
    Args command = {"--as=134217728"};
    const Args split = tool_command({"split", "-x"});
    command.insert(command.end(), split.begin(), split.end());
    // The stream is 0x10000000 + 1 = 268435457 bytes of 'A', so datalen reads as 0x41414141 =
    // 1094795585. After the 28 bytes of the header 268435429 are left for the body, and 1094795585
    // - 268435429 = 826360156 are lacking. The exact number shows that the skipped bytes were
    // counted right.
    const ProcessResult result = run_process(prlimit, command, "00000000: 41  A\n*\n10000000: 41  A\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err,
        "dnssd-ipc: the message at offset 0 has datalen 1094795585, over the limit of 1048576 (--max-body): "
        "its body is skipped\n"
        "dnssd-ipc: the stream ends inside a skipped body, which lacks 826360156 bytes\n");
#endif
}

// --- wrapping of long fields ------------------------------------------------------

TEST(Width, LongBlocksAndStringsGoOnOverLinesWithTheirOffsets) {
    std::string block;
    for (int i = 0; i < 40; ++i) {
        block += static_cast<char>(i);
    }
    // The zero byte is added as a string of length one, because a literal "\0" would append
    // nothing and leave the string field without its end.
    const std::string input = block + "abcdefghij" + std::string(1, '\0');
    const ProcessResult wrapped = tool({"decode", "-w", "16", "rdata:40", "str"}, input);
    ASSERT_EQ(wrapped.status, 0) << wrapped.err;
    // At 16 bytes a line the 40 bytes split into 16, 16 and 8, with offsets 0, 16 and 32. The ten
    // characters of the string fit on one line. Continuation lines leave the index and kind
    // columns blank, which is how printed_values knows them.
    EXPECT_EQ(wrapped.out, "1  0   rdata:40  " + hex_of(block.substr(0, 16)) + "\n" +  //
                               "   16            " + hex_of(block.substr(16, 16)) + "\n" +
                               "   32            " + hex_of(block.substr(32)) + "\n" +  //
                               "2  40  str       \"abcdefghij\"\n");

    const ProcessResult narrow = tool({"decode", "-w", "4", "rdata:40", "str"}, input);
    // A width of 4 cuts the string into "abcd", "efgh" and "ij", each in its own quotes and with
    // its offset, 40, 44 and 48. The width counts bytes of the field, so for rdata the same
    // setting gives eight hex digits a line.
    ASSERT_EQ(narrow.status, 0) << narrow.err;
    EXPECT_NE(narrow.out.find("2  40  str       \"abcd\"\n"
                              "   44            \"efgh\"\n"
                              "   48            \"ij\"\n"),
              std::string::npos)
        << narrow.out;

    const ProcessResult one_line = tool({"decode", "-w", "0", "rdata:40", "str"}, input);
    ASSERT_EQ(one_line.status, 0) << one_line.err;
    EXPECT_EQ(one_line.out, "1  0   rdata:40  " + hex_of(block) + "\n2  40  str       \"abcdefghij\"\n");
}

// --- round trip through the printed values --------------------------------------

// The value column of decode's text output, each field's pieces joined: a
// string wrapped over lines is one quoted piece a line.
std::vector<std::string> printed_values(const std::string &text) {
    // Undoes the wrapping so that each field has one value again, in the order of the kinds. It
    // expects decode's own text output: a line shorter than the value column would make substr
    // throw.
    std::vector<std::string> values;
    const std::vector<std::string> lines = split_lines(text);
    if (lines.empty()) {
        return values;
    }
    // The value column starts after three columns of "TEXT  ".
    std::size_t column = 0;
    // Each step goes to the next double space and then to the text behind it. In "1   0    header
    // version=1" column becomes 4, 9 and then 17. The columns are aligned over the whole output,
    // so the position found in the first line holds for the rest.
    for (int i = 0; i < 3; ++i) {
        column = lines[0].find("  ", column);
        column = lines[0].find_first_not_of(' ', column);
    }
    for (const std::string &line : lines) {
        const std::string value = line.substr(column);
        // A field's first line starts with its index, a continuation line with a space. Since the
        // output begins with a field, there is already a value to add to when the other branches
        // are reached.
        if (line[0] != ' ') {
            values.push_back(value);
        } else if (values.back().back() == '"') {
            // Drops the closing quote of what was gathered and the opening quote of the next
            // piece, so "ab" and "cd" become one "abcd" in a single pair of quotes. Hex pieces
            // have no quotes and are simply joined.
            values.back().pop_back();
            values.back() += value.substr(1);
        } else {
            values.back() += value;
        }
    }
    return values;
}

// The FIELD argument that encodes what decode printed for |kind| as |value|.
std::string field_for(const std::string &kind, const std::string &value) {
    // Cuts off a size such as the one in str:1024, which belongs to decode and would be read as a
    // value by encode. When there is no colon, find gives npos and the whole kind is kept.
    const std::string name = kind.substr(0, kind.find(':'));
    if (name == "str") {
        // Only the quotes are removed. The escapes stay as printed, because encode's str: reads
        // the same ones; undoing them here would keep the test from checking that.
        return "str:" + value.substr(1, value.size() - 2);
    }
    if (name == "rdata") {
        return "rdata:" + (value == "(empty)" ? std::string() : value);
    }
    if (name == "header") {
        std::string words;
        std::size_t at = 0;
        // Takes what stands between each '=' and the next space, so "version=1 datalen=88
        // ipc_flags=0 ..." becomes "1,88,0,...". It relies on decode printing the six values in
        // the order that encode's header: expects them.
        while ((at = value.find('=', at)) != std::string::npos) {
            const std::size_t stop = std::min(value.find(' ', at), value.size());
            words += (words.empty() ? "" : ",") + value.substr(at + 1, stop - at - 1);
            at = stop;
        }
        return "header:" + words;
    }
    return name + ":" + value;
}

// Encodes what |kinds| printed for |bytes|; the bytes that come out must be |bytes|.
void expect_reencodes(const std::string &bytes, const Args &kinds, const Args &options = {}) {
    // Decodes, turns the printed values back into arguments and encodes those. The kinds have to
    // be ones whose name encode also takes as a field, since field_for reuses it. A failed ASSERT
    // leaves this function but not the test that called it.
    Args decode = {"decode", "-e"};
    decode.insert(decode.end(), options.begin(), options.end());
    decode.insert(decode.end(), kinds.begin(), kinds.end());
    const ProcessResult decoded = tool(decode, bytes);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const std::vector<std::string> values = printed_values(decoded.out);
    ASSERT_EQ(values.size(), kinds.size()) << decoded.out;
    Args encode = {"encode"};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        encode.push_back(field_for(kinds[i], values[i]));
    }
    const ProcessResult encoded = tool(encode);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    // Compared as hex, so that a failure shows readable digits and not raw control bytes.
    EXPECT_EQ(hex_of(encoded.out), hex_of(bytes)) << joined(encode);
}

// The sample covers each branch of field_for, and its 38 bytes of rdata are wrapped at 32, so
// joining the pieces is tested as well.
TEST(RoundTrip, TheSampleReencodesFromItsPrintedValues) {
    expect_reencodes(sample_bytes(), kSampleKinds);
}

TEST(RoundTrip, EveryByteOfAStringReencodesFromItsEscape) {
    // Every byte value a string can hold, then each next to a digit, which an
    // octal escape must not swallow.
    std::string text;
    for (int byte = 1; byte < 256; ++byte) {
        text += static_cast<char>(byte);
    }
    for (int byte = 1; byte < 256; ++byte) {
        text += static_cast<char>(byte);
        text += '7';
    }
    // The text has 255 + 2 * 255 = 765 bytes, 766 with the zero, which fits the 1024 given here.
    // Adding the character '\0' appends a real zero byte, where a "\0" literal would append none.
    expect_reencodes(text + '\0', {"str:1024"});
}

// Shown as UTF-8 text, a string still reads back exactly: what is not valid
// UTF-8 (cut, overlong, a surrogate), and controls, stay escaped.
TEST(RoundTrip, AStringShownAsUtf8ReencodesExactly) {
    const std::string text =
        "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x82 \xc0\xaf \xed\xa0\x80 \xc2\x85 \x01\xff";
    expect_reencodes(text + '\0', {"str"}, {"--utf8"});
    // The first three groups are valid and are shown as they are. \xe2\x82 is cut short, \xc0\xaf
    // is overlong and \xed\xa0\x80 is a surrogate. \xc2\x85 is well formed but encodes a control
    // character, so it is escaped too.
    const ProcessResult shown = tool({"decode", "--utf8", "str"}, text + '\0');
    EXPECT_EQ(shown.out,
              "1  0  str  \"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \\342\\202 \\300\\257 \\355\\240\\200 "
              "\\302\\205 "
              "\\001\\377\"\n");
    // Not on a terminal, and without --utf8: escapes only.
    EXPECT_EQ(tool({"decode", "str"}, "Caf\xc3\xa9" + std::string(1, '\0')).out,
              "1  0  str  \"Caf\\303\\251\"\n");
}

TEST(Width, MaxBytesShowsTheStartOfLongBlocksAndStrings) {
    // The limit of 4 applies to each field by itself: six bytes of rdata show four and the note
    // that 2 are missing, while the string of three and the last rdata of three are shown whole.
    // Offsets still count the hidden bytes, so the string is at 6.
    const ProcessResult result = tool({"decode", "--max-bytes", "4", "-w", "2", "rdata:6", "str", "rdata:3"},
                                      "abcdefxyz" + std::string(1, '\0') + "123");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "1  0   rdata:6  6162\n"
              "   2            6364  ... 2 bytes more\n"
              "2  6   str      \"xy\"\n"
              "   8            \"z\"\n"
              "3  10  rdata:3  3132\n"
              "   12           33\n");
}

// --- the header's datalen -----------------------------------------------------

TEST(Datalen, AutoIsTheSizeOfTheFieldsUpToTheNextHeader) {
    // The first header counts 4 bytes for the u32 and 3 for "ab" with its zero, so its datalen is
    // 7. The second has just the one zero byte that null writes. Neither count includes the 28
    // bytes of a header.
    const ProcessResult encoded = tool({"encode", "-x", "header:1,auto,0,5,0000000000000000,0", "u32:7",
                                        "str:ab", "header:1,auto,0,6,0000000000000000,0", "null"});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out,
              "00000001"
              "00000007"
              "00000000"
              "00000005"
              "0000000000000000"
              "00000000"  //
              "00000007"
              "616200"  //
              "00000001"
              "00000001"
              "00000000"
              "00000006"
              "0000000000000000"
              "00000000"  //
              "00\n");
    // With -e a datalen that does not match would be an error, so this run confirms the computed
    // sizes by decode's own measure.
    const ProcessResult decoded =
        tool({"decode", "-x", "-e", "header", "u32", "str", "header", "str"}, encoded.out);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "");
}

TEST(Datalen, AMismatchIsANoteAndWithExactAnError) {
    // The header claims 9 bytes but only the 4 of the u32 follow. encode writes a number given
    // outright as it is, which is what lets the test make such a message.
    const std::string message = tool({"encode", "header:1,9,0,5,0000000000000000,0", "u32:7"}).out;
    const std::string line = "field 1 (header) at offset 0: datalen is 9, but 4 bytes follow it";
    const ProcessResult loose = tool({"decode", "header", "u32"}, message);
    EXPECT_EQ(loose.status, 0);
    EXPECT_EQ(loose.err, "dnssd-ipc: note: " + line + "\n");

    const ProcessResult exact = tool({"decode", "-e", "header", "u32"}, message);
    EXPECT_EQ(exact.status, 1);
    // Both fields are still printed although the status is 1: the mismatch is reported after the
    // reading and takes nothing from the output.
    EXPECT_EQ(lines_of(exact.out).size(), 2U) << exact.out;
    EXPECT_EQ(exact.err, "dnssd-ipc: " + line + "\n");

    const ProcessResult json = tool({"decode", "-j", "-e", "header", "u32"}, message);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(parse_json(json).at("error").at("message"), line);

    // A header whose body was not read whole is measured to the end of the input.
    const ProcessResult header_only = tool({"decode", "header"}, message + "xy");
    EXPECT_EQ(header_only.err,
              "dnssd-ipc: note: field 1 (header) at offset 0: datalen is 9, but 6 bytes follow it\n"
              "dnssd-ipc: note: 6 bytes left after the last field, at offset 28\n");
}

TEST(Json, KeysComeInWireOrder) {
    Args decode = {"decode", "-j", "-x", "-i", DNSSD_IPC_SAMPLE};
    decode.insert(decode.end(), kSampleKinds.begin(), kSampleKinds.end());
    const ProcessResult result = tool(decode);
    ASSERT_EQ(result.status, 0) << result.err;
    // Looks for each quoted key from where the one before it was found. The printed text is
    // searched because nlohmann::json sorts its keys, so a parsed document no longer knows the
    // order they came in.
    const auto in_order = [&](const Args &keys) {
        std::size_t at = 0;
        for (const std::string &key : keys) {
            const std::size_t found = result.out.find("\"" + key + "\"", at);
            if (found == std::string::npos) {
                return false;
            }
            at = found;
        }
        return true;
    };
    EXPECT_TRUE(in_order({"fields", "index", "offset", "kind", "value", "version", "datalen", "ipc_flags",
                          "op", "client_context", "reg_index", "error", "bytes_left"}))
        << result.out;
}

// --- where the input comes from ----------------------------------------------------

TEST(Input, DashIsStandardInputAndAFileIsReadByName) {
    const ProcessResult dash = tool({"decode", "-i", "-", "u16"}, std::string("\0\5", 2));
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, "1  0  u16  5\n");
    // A named file takes the place of standard input, so the text "ignored" has no effect; read as
    // hex it would be refused at its first letter. The header alone leaves the sample's other 88
    // bytes unread, which without --exact is no failure.
    const ProcessResult file = tool({"decode", "-x", "-i", DNSSD_IPC_SAMPLE, "header"}, "ignored");
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(lines_of(file.out).at(0).kind, "header");
}

TEST(Input, MoreThanTheLimitIsAnError) {
    // The limit is inclusive: four bytes pass with --max-input 4 and fail with 3. They fail even
    // though the u16 needs just two of them, so the size is judged before the fields.
    const std::string four("\0\1\2\3", 4);
    const ProcessResult within = tool({"decode", "--max-input", "4", "u16"}, four);
    EXPECT_EQ(within.status, 0) << within.err;
    const std::string over = "dnssd-ipc: the message is larger than the limit of 3 bytes (--max-input)\n";
    const ProcessResult raw = tool({"decode", "--max-input", "3", "u16"}, four);
    EXPECT_EQ(raw.status, 1);
    EXPECT_EQ(raw.out, "");
    EXPECT_EQ(raw.err, over);
    // The limit counts the message's bytes, not the characters of its hex.
    const ProcessResult hex = tool({"decode", "-x", "--max-input", "3", "u16"}, "00 01 02 03");
    EXPECT_EQ(hex.status, 1);
    EXPECT_EQ(hex.err, over);
    // Eleven characters of hex spell four bytes, so this would fail if the limit were applied to
    // the text.
    EXPECT_EQ(tool({"decode", "-x", "--max-input", "4", "u16"}, "00 01 02 03").status, 0);
    const ProcessResult json = tool({"decode", "-j", "--max-input", "3", "u16"}, four);
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(parse_json(json).at("fields").empty());
}

TEST(Input, AnEndlessInputStopsAtTheLargestMessage) {
    // The redirection replaces the child's standard input, and the empty input closes the unused
    // pipe at once. /dev/zero has no end, so the run finishes only because the tool stops by
    // itself. The limit is 28 bytes of header plus the largest 32-bit datalen: 4294967295 + 28 =
    // 4294967323.
    Redirect zeros;
    zeros.input_path = "/dev/zero";
    const ProcessResult result = tool({"decode", "u16"}, {}, zeros);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "dnssd-ipc: the message is larger than the limit of 4294967323 bytes, the largest a message "
              "can be\n");
}

// --- standard output that fails ---------------------------------------------------

TEST(Output, AWriteErrorIsReportedWithStatus1) {
    // Help, version, encode and decode are all covered, as each produces output of its own. The
    // last row reads the whole sample as one block, 28 + 88 = 116 bytes, so that -e has no
    // leftover to complain about and the write error stands alone.
    const std::pair<Args, std::string> cases[] = {
        {{"--help"}, ""},
        {{"--version"}, ""},
        {{"decode", "--help"}, ""},
        {{"encode", "u32:1"}, ""},
        {{"encode", "-x", "u32:1"}, ""},
        {{"decode", "u16"}, std::string("\0\1", 2)},
        {{"decode", "-j", "u16"}, std::string("\0\1", 2)},
        {{"decode", "-x", "-e", "-i", DNSSD_IPC_SAMPLE, "rdata:116"}, ""},
    };
    // Two ways for output to fail: /dev/full can be opened but refuses each write with "No space
    // left on device", and a closed descriptor gives "Bad file descriptor". Both must end in
    // status 1, so that a script does not take lost output for success.
    Redirect full;
    full.output_path = "/dev/full";
    Redirect closed;
    closed.close_output = true;
    for (const auto &[arguments, input] : cases) {
        const ProcessResult to_full = tool(arguments, input, full);
        EXPECT_EQ(to_full.status, 1) << joined(arguments);
        EXPECT_EQ(to_full.err, "dnssd-ipc: cannot write standard output: No space left on device\n")
            << joined(arguments);
        const ProcessResult to_closed = tool(arguments, input, closed);
        EXPECT_EQ(to_closed.status, 1) << joined(arguments);
        EXPECT_EQ(to_closed.err, "dnssd-ipc: cannot write standard output: Bad file descriptor\n")
            << joined(arguments);
    }
}

TEST(Output, AFieldsFailureIsReportedBesideTheWriteError) {
    Redirect full;
    full.output_path = "/dev/full";
    const std::string write_error = "dnssd-ipc: cannot write standard output: No space left on device\n";
    // The string takes three bytes, "ab" and its zero, so the u32 starts at offset 3 and finds
    // two. Both problems have to be named, the field's first; the write error must not hide why
    // the decoding stopped.
    const ProcessResult field = tool({"decode", "str", "u32"}, std::string("ab\0cd", 5), full);
    EXPECT_EQ(field.status, 1);
    EXPECT_EQ(field.err, "dnssd-ipc: field 2 (u32) at offset 3: needed 4 bytes, 2 left\n" + write_error);
    const ProcessResult hex = tool({"decode", "-j", "-x", "u16"}, "0g", full);
    EXPECT_EQ(hex.status, 1);
    EXPECT_EQ(hex.err, "dnssd-ipc: malformed hex input: line 1, column 2: expected a hex digit, found 'g'\n" +
                           write_error);
}

// --- a terminal on standard output --------------------------------------------------

// Runs the tool under script(1), whose pseudo-terminal is its standard output.
ProcessResult tool_on_terminal(const Args &arguments) {
    // script takes the command as one string for a shell, so each word is put in single quotes to
    // keep spaces and special characters. A word that holds a single quote itself would end the
    // quoting early, so arguments must not contain one.
    std::string command;
    const Args words = tool_command(arguments);
    for (const std::string &word : words) {
        command += (command.empty() ? "'" : " '") + word + "'";
    }
    // -e makes script return the status of the command instead of its own, -q drops its start and
    // end messages, and /dev/null takes the transcript. What the tool writes to the terminal comes
    // back in out, its error messages included.
    return run_process(system_program("script"), {"-q", "-e", "-c", command, "/dev/null"});
}

TEST(Terminal, EncodeRefusesToWriteBytesToOne) {
    const ProcessResult raw = tool_on_terminal({"encode", "u32:1"});
    EXPECT_EQ(raw.status, 2);
    EXPECT_NE(raw.out.find("not writing binary bytes to a terminal: add -x (--hex)"), std::string::npos)
        << raw.out;
    // The search string is built with its length; as a plain literal it would be empty and be
    // found at once. Not finding it shows that the refusal came before any of the four bytes were
    // written.
    EXPECT_EQ(raw.out.find(std::string("\0\0\0\1", 4)), std::string::npos);

    const ProcessResult hex = tool_on_terminal({"encode", "-x", "u32:1"});
    EXPECT_EQ(hex.status, 0);
    EXPECT_NE(hex.out.find("00000001"), std::string::npos) << hex.out;
}

}  // namespace
