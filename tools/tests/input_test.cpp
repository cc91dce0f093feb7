// SPDX-License-Identifier: MIT
// The hex text decoder on its own: text fed in pieces of any size reads as
// the whole text does, and the sink's bounds hold.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "input.h"

namespace {

using dnssd_ipc_tool::ByteSink;
using dnssd_ipc_tool::decode_hex_text;
using dnssd_ipc_tool::HexTextDecoder;
using dnssd_ipc_tool::TextError;

// What a text decodes to: its bytes, or the message of its first fault.
struct Outcome {
    std::string bytes;
    std::string error;
    bool operator==(const Outcome &other) const { return bytes == other.bytes && error == other.error; }
};

Outcome whole(const std::string &text) {
    Outcome outcome;
    if (const std::optional<TextError> error = decode_hex_text(text, outcome.bytes)) {
        outcome.error = error->message();
    }
    return outcome;
}

Outcome in_pieces(const std::string &text, std::size_t piece) {
    Outcome outcome;
    ByteSink sink(outcome.bytes, {UINT64_MAX, UINT64_MAX});
    HexTextDecoder decoder(sink);
    bool going = true;
    for (std::size_t at = 0; going && at < text.size(); at += piece) {
        going = decoder.feed(std::string_view(text).substr(at, piece));
    }
    if (going) {
        decoder.finish();
    }
    if (decoder.error()) {
        outcome.error = decoder.error()->message();
    }
    return outcome;
}

// Dump lines, joined.
std::string lines(std::initializer_list<const char *> each) {
    std::string text;
    for (const char *line : each) {
        text += line;
        text += '\n';
    }
    return text;
}

const std::string kTexts[] = {
    "0005 6162\n00\n",
    "  00 05\t61\r\n62 00",
    std::string(100, '0') + "\n" + std::string(30, 'f'),
    lines({"00000000: 0005 6162 6300 0000 0000 0000 0000 0000  ..abc...........",
           "00000010: 0102 03                                  ..."}),
    lines({"00000000  00 05 61 62 63 00 00 00  00 00 00 00 00 00 00 00  |..abc...........|", "*",
           "00000030  01 02 03                                          |...|", "00000033"}),
    lines({"0000000 00 05 61 62 63 00 00 00 00 00 00 00 00 00 00 00", "*", "0000040 01 02 03", "0000043"}),
    "000000 00 05 61  >..a<\n000003\n",
    "\n\n00000000: 0005 6z62\n",
    "0000000 00 05\n0000003 01\n",
    "00000000  00 05  |..|\n*\n",
    "0005 61x2",
    "000 5 0",
    // Plain hex, though its first line has an offset's width.
    "00000000  \n0102\n",
    "000000 \n0102\n",
    // A run of digits longer than any offset is plain hex, wherever the
    // first piece ends.
    std::string(70, '0') + ": 0102\n",
    // Any white space is blank in a dump as in plain hex.
    lines({"00000000: 0001  ..\f", "\v\r", "*\r\r", "00000004: 02  ."}),
    // xxd -e, its short last group set to the right; xxd -s; od -A d.
    lines({"00000000: 64636261 68676665 6c6b6a69 706f6e6d  abcdefghijklmnop",
           "00000010: 74737271       75                    qrstu"}),
    lines({"00000003: 6465 6667 6869 6a                        defghij"}),
    lines({"0000000 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70", "0000016 71 72 73", "0000019"}),
    // A line of groups alone, with blanks after it.
    "00000000: 4142 43   \n00000003: 44\n",
    // A column that is not the bytes', and one that is too short.
    "00000000: 6162 6364  abce\n",
    "00000000: 6162 6364  abc\n",
};

TEST(HexTextDecoder, PiecesOfAnySizeReadAsTheWholeText) {
    for (const std::string &text : kTexts) {
        const Outcome expected = whole(text);
        for (const std::size_t piece : {1U, 2U, 3U, 7U, 64U, 65U}) {
            EXPECT_TRUE(in_pieces(text, piece) == expected)
                << "text:\n"
                << text << "\npieces of " << piece << ": error '" << in_pieces(text, piece).error
                << "', expected '" << expected.error << "'";
        }
    }
    // The fixtures decode as meant, so that the comparison above is of something.
    EXPECT_EQ(whole(kTexts[4]).bytes.size(), 0x33U);
    EXPECT_EQ(whole(kTexts[5]).bytes.size(), 35U);
    EXPECT_EQ(whole(kTexts[7]).error, "line 3, column 17: expected hex digits in pairs, found 'z'");
    EXPECT_EQ(whole(kTexts[12]).bytes, std::string("\0\0\0\0\1\2", 6));
    EXPECT_EQ(whole(kTexts[13]).bytes, std::string("\0\0\0\1\2", 5));
    EXPECT_EQ(whole(kTexts[14]).error, "line 1, column 71: expected a hex digit, found ':'");
    EXPECT_EQ(whole(kTexts[15]).bytes, std::string("\0\1\0\1\2", 5));
    EXPECT_EQ(whole(kTexts[16]).bytes, "abcdefghijklmnopqrstu");
    EXPECT_EQ(whole(kTexts[17]).bytes, "defghij");
    EXPECT_EQ(whole(kTexts[18]).bytes, "abcdefghijklmnopqrs");
    EXPECT_EQ(whole(kTexts[19]).bytes, "ABCD");
    EXPECT_NE(whole(kTexts[20]).error, "");
    EXPECT_NE(whole(kTexts[21]).error, "");
    EXPECT_EQ(whole(kTexts[11]).error,
              "line 1, column 7: '0' is half a byte: the number of hex digits is odd");
}

// A second line of each dump's standard layout, read by the fixed-column
// path when it fits and by the general parser when it does not: a fault in
// it is told as the general parser tells it, and whatever it accepts (other
// spacing, upper case) reads to the same bytes.
TEST(HexTextDecoder, StandardLinesReadAsTheGeneralParserReadsThem) {
    const std::string xxd = "00000000: 6162 6364 6566 6768 696a 6b6c 6d6e 6f70  abcdefghijklmnop\n";
    const std::string hexdump =
        "00000000  61 62 63 64 65 66 67 68  69 6a 6b 6c 6d 6e 6f 70  |abcdefghijklmnop|\n";
    const std::string od = "000000 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  >abcdefghijklmnop<\n";
    const std::string od_octal = "0000000 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70\n";
    const std::string both = "abcdefghijklmnopqrstuvwxyz012345";
    struct Case {
        std::string text;
        std::string error;  // empty: reads to |both|
    };
    const Case cases[] = {
        {xxd + "00000010: 7172 7374 7576 7778 797a 3031 3233 3435  qrstuvwxyz012345\n", ""},
        {xxd + "00000010: 7172 7374 7576 7778 797A 3031 3233 3435  qrstuvwxyz012345\n", ""},
        {xxd + "00000011: 7172 7374 7576 7778 797a 3031 3233 3435  qrstuvwxyz012345\n",
         "line 2, column 1: expected offset 00000010 (the lines before hold 16 bytes), found 00000011"},
        {xxd + "00000010: 7172 7374 7576 7778 797a 3031 3233 3435  qrstuvwxyz01234X\n",
         "line 2, column 52: the character column \"qrstuvwxyz01234X\" does not show the 16 bytes the hex "
         "before it spells"},
        {xxd + "00000010: 7172 7374 7576 7778 797a 3031 3233 34g5  qrstuvwxyz012345\n",
         "line 2, column 48: expected a space after a group of hex digits, found 'g'"},
        {hexdump + "00000010  71 72 73 74 75 76 77 78  79 7a 30 31 32 33 34 35  |qrstuvwxyz012345|\n", ""},
        {hexdump + "00000010  71 72 73 74 75 76 77 78 79 7a 30 31 32 33 34 35   |qrstuvwxyz012345|\n", ""},
        {hexdump + "00000010  71 72 73 74 75 76 77 78  79 7a 30 31 32 33 34 35  |qrstuvwxyz01234X|\n",
         "line 2, column 61: the character column \"|qrstuvwxyz01234...\" does not show the 16 bytes before "
         "it"},
        {od + "000010 71 72 73 74 75 76 77 78 79 7a 30 31 32 33 34 35  >qrstuvwxyz012345<\n000020\n", ""},
        {od + "000010 71 72 73 74 75 76 77 78 79 7a 30 31 32 33 34 35  >qrstuvwxyz01234X<\n",
         "line 2, column 57: the character column \">qrstuvwxyz01234...\" does not show the 16 bytes before "
         "it"},
        {od + "000020 71 72 73 74 75 76 77 78 79 7a 30 31 32 33 34 35  >qrstuvwxyz012345<\n",
         "line 2, column 1: expected offset 000010 (the lines before hold 16 bytes), found 000020"},
        // Offsets wider than the layout's: od -A x past 16 MiB, xxd past 4 GiB.
        {"fffff0 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  >abcdefghijklmnop<\n"
         "1000000 71 72 73 74 75 76 77 78 79 7a 30 31 32 33 34 35  >qrstuvwxyz012345<\n",
         ""},
        {"fffffff0: 6162 6364 6566 6768 696a 6b6c 6d6e 6f70  abcdefghijklmnop\n"
         "100000000: 7172 7374 7576 7778 797a 3031 3233 3435  qrstuvwxyz012345\n",
         ""},
        // od's offsets in octal, and in decimal (-A d), told apart by the second.
        {od_octal + "0000020 71 72 73 74 75 76 77 78 79 7a 30 31 32 33 34 35\n0000040\n", ""},
        {od_octal + "0000016 71 72 73 74 75 76 77 78 79 7a 30 31 32 33 34 35\n0000032\n", ""},
    };
    for (const Case &each : cases) {
        const Outcome outcome = whole(each.text);
        EXPECT_EQ(outcome.error, each.error) << each.text;
        if (each.error.empty()) {
            EXPECT_EQ(outcome.bytes, both) << each.text;
        }
    }
}

TEST(ByteSink, StoresTheFirstKeepBytesAndStopsPastTheLimit) {
    std::string stored;
    ByteSink sink(stored, {3, 5});
    HexTextDecoder decoder(sink);
    EXPECT_TRUE(decoder.feed("0102 0304 05"));
    EXPECT_TRUE(decoder.finish());
    EXPECT_EQ(stored, "\x01\x02\x03");
    EXPECT_EQ(sink.count(), 5U);
    EXPECT_FALSE(sink.overflowed());

    // One byte more overflows, and the decoder takes no more text.
    EXPECT_FALSE(decoder.feed("06"));
    EXPECT_TRUE(sink.overflowed());
    EXPECT_FALSE(decoder.error());
    EXPECT_FALSE(decoder.feed("07"));
    EXPECT_EQ(sink.count(), 6U);
}

TEST(ByteSink, RepeatsPastWhatIsKeptAreCountedNotStored) {
    // Almost 2^64 copies of a line: made one by one they would never end.
    std::string stored;
    ByteSink sink(stored, {3, UINT64_MAX});
    HexTextDecoder decoder(sink);
    EXPECT_TRUE(decoder.feed("00000000: 41  A\n*\nfffffffffffffff0: 42  B\n"));
    EXPECT_TRUE(decoder.finish());
    EXPECT_EQ(stored, "AAA");
    EXPECT_EQ(sink.count(), 0xfffffffffffffff1U);

    // The limit ends the count as soon as the repeat passes it.
    std::string kept;
    ByteSink bounded(kept, {2, 1000});
    HexTextDecoder limited(bounded);
    EXPECT_FALSE(limited.feed("00000000  41 42  |AB|\n*\n7ffffffffffffffe  43  |C|\n"));
    EXPECT_TRUE(bounded.overflowed());
    EXPECT_FALSE(limited.error());
    EXPECT_EQ(kept, "AB");
}

}  // namespace
