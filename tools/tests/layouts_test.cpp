// SPDX-License-Identifier: MIT
// The layouts file: what a good file holds, every error with its line and
// column, and which layout a message takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "layouts.h"

namespace {

using dnssd_ipc_tool::Direction;
using dnssd_ipc_tool::FieldType;
using dnssd_ipc_tool::FieldView;
using dnssd_ipc_tool::Layouts;
using dnssd_ipc_tool::LayoutsError;
using dnssd_ipc_tool::MessageLayout;
using dnssd_ipc_tool::parse_layouts;

// The error parse_layouts throws for |text|, or "" when it reads it.
std::string error_of(const std::string &text) {
    try {
        // The "f" stands for the file's name and opens each message, as in "f:1:15: ...". The
        // parsed result is dropped, since only the error matters here; an exception of another
        // type passes through and fails the test.
        parse_layouts(text, "f");
    } catch (const LayoutsError &error) {
        return error.what();
    }
    return "";
}

TEST(LayoutsGrammar, ReadsEveryKindWithCommentsAndBlankLines) {
    // The text mixes what a hand-written file may hold: a comment line, an empty line, a comment
    // after fields, a leading tab, two spaces between words, a line ended by CR LF and a last line
    // with no newline.
    const Layouts layouts = parse_layouts(
        "# the example's registration\n"
        "\n"
        "5 request register flags=x32 interface=u32 name=str type=str:64 port=u16 txtlen=u16 txt=txt # TXT\n"
        "\t0x6 any  browse.v-2_x\r\n"
        "7 reply record rrtype=u16 rdlen=u16 rdata=rdata@rrtype raw=rdata:3 strings=txt:0 rest=rdata",
        "f");
    ASSERT_EQ(layouts.layouts().size(), 3U);
    const MessageLayout &registration = layouts.layouts()[0];
    EXPECT_EQ(registration.op, 5U);
    EXPECT_EQ(registration.direction, Direction::request);
    EXPECT_EQ(registration.name, "register");
    EXPECT_EQ(registration.line, 3U);
    ASSERT_EQ(registration.fields.size(), 7U);
    EXPECT_EQ(registration.fields[0].decode.form, dnssd_ipc_tool::NumberForm::hex);
    EXPECT_EQ(registration.fields[2].decode.type, FieldType::string);
    // A str without a size gets a limit of 1024; str:64 on the next field sets its own, and its
    // kind keeps the text as written.
    EXPECT_EQ(registration.fields[2].decode.size, 1024U);
    EXPECT_EQ(registration.fields[3].decode.size, 64U);
    EXPECT_EQ(registration.fields[3].kind, "str:64");
    EXPECT_EQ(registration.fields[6].name, "txt");
    EXPECT_EQ(registration.fields[6].view, FieldView::txt);
    // A bare txt has no length of its own: it takes it from a u16 or u32 field before it, here
    // txtlen.
    EXPECT_TRUE(registration.fields[6].decode.length_from_field);

    const MessageLayout &browse = layouts.layouts()[1];
    EXPECT_EQ(browse.op, 6U);
    // The word any is held as no direction at all, not as a third enumerator.
    EXPECT_EQ(browse.direction, std::nullopt);
    // The name ends before the carriage return, so a file with CR LF line ends gives the same
    // names.
    EXPECT_EQ(browse.name, "browse.v-2_x");
    EXPECT_TRUE(browse.fields.empty());

    const MessageLayout &record = layouts.layouts()[2];
    ASSERT_EQ(record.fields.size(), 6U);
    EXPECT_EQ(record.fields[2].view, FieldView::presentation);
    // type_field is an index into the layout's fields, counted from 0: rdata@rrtype points at
    // rrtype, the first one.
    EXPECT_EQ(record.fields[2].type_field, 0U);
    EXPECT_TRUE(record.fields[2].decode.length_from_field);
    // A written length makes the field fixed, and without @FIELD there is no record type to read
    // the data by, so its view stays plain.
    EXPECT_EQ(record.fields[3].view, FieldView::plain);
    EXPECT_EQ(record.fields[3].decode.size, 3U);
    EXPECT_FALSE(record.fields[3].decode.length_from_field);
    EXPECT_EQ(record.fields[4].view, FieldView::txt);
    // Zero is a length like any other here: txt:0 is a fixed, empty field. Only length_from_field
    // tells it from a txt that takes its length from the message.
    EXPECT_EQ(record.fields[4].decode.size, 0U);
    EXPECT_FALSE(record.fields[4].decode.length_from_field);
    // There is one kind for each field and none for a header, which is why details_of can decode a
    // bare body with them.
    EXPECT_EQ(record.kinds().size(), 6U);
}

TEST(LayoutsGrammar, AcceptsTheWholeOpRangeAndAnEmptyFile) {
    // Both lines name the largest 32-bit op, once in decimal and once in hex. They don't clash,
    // because their directions differ.
    EXPECT_EQ(parse_layouts("4294967295 reply r\n0xffffffff request q", "f").layouts().size(), 2U);
    EXPECT_TRUE(parse_layouts("", "f").empty());
    EXPECT_TRUE(parse_layouts("# nothing\n\n  \t\n", "f").empty());
}

struct ErrorCase {
    const char *text;
    const char *expected;  // the start of the message
};

TEST(LayoutsGrammar, EachErrorNamesItsLineAndColumn) {
    // Columns count from 1 and point at the faulty part, not at the start of its field. In "5
    // request r n=u64" the field starts at column 13, and the error is at 15, where u64 begins.
    // Something missing at the end of a line is placed just after the text, as in "5" with column
    // 2.
    const ErrorCase cases[] = {
        {"5 request r n=u64",
         "f:1:15: unknown kind 'u64' (u32, u16, i32, i16, x32, x16, str[:SIZE], rdata[:LEN], txt[:LEN], "
         "rdata@FIELD)"},
        {"5 request r n=header", "f:1:15: the header is not a field of a body"},
        {"5 request r n=", "f:1:15: unknown kind ''"},
        {"5 requests r", "f:1:3: 'requests' is not a direction (request, reply or any)"},
        {"5 Request r", "f:1:3: 'Request' is not a direction"},
        {"5 any r t=u16 d=rdata@x", "f:1:23: 'x' is not the name of an earlier field"},
        {"5 any r d=rdata@t t=u16", "f:1:17: 't' is not the name of an earlier field"},
        {"5 any r n=str l=u16 d=rdata@n", "f:1:29: 'n' is not a u16 or u32 field"},
        {"5 any r l=u16 d=rdata@", "f:1:23: rdata@ needs the name of an earlier u16 or u32 field"},
        {"5 any r a=u32 b=u16 a=str", "f:1:21: field name 'a' is already that of field 1 of this layout"},
        {"4294967296 any r", "f:1:1: 4294967296 is out of range (0 to 4294967295)"},
        {"0x100000000 any r", "f:1:1: 0x100000000 is out of range"},
        {"-1 any r", "f:1:1: '-1' is not a decimal or 0x-prefixed hex number"},
        {"five any r", "f:1:1: 'five' is not a decimal"},
        {"5 any r\n\n# again\n  5  any  s", "f:4:3: op 5 any has a layout already, 'r' on line 1"},
        {"5 reply r\n5 reply s", "f:2:1: op 5 reply has a layout already, 'r' on line 1"},
        {"5", "f:1:2: missing the DIRECTION: a layout is OP DIRECTION NAME FIELD..."},
        {"  5 any   # name", "f:1:8: missing the NAME"},
        {"5 any 2r", "f:1:7: '2r' is not a layout name ([A-Za-z_][A-Za-z0-9_.-]*)"},
        {"5 any r/s", "f:1:8: 'r/s' is not a layout name"},
        {"5 any r n", "f:1:9: 'n' is not a field: a field is NAME=KIND"},
        {"5 any r =u32", "f:1:9: missing the field name"},
        {"5 any r n:x=u32", "f:1:10: 'n:x' is not a field name"},
        {"5 any r n=u32:4", "f:1:14: u32 takes no value"},
        {"5 any r n=str:big", "f:1:15: 'big' is not a decimal"},
        {"5 any r n=str:", "f:1:15: '' is not a decimal"},
        {"5 any r n=rdata:4294967296", "f:1:17: 4294967296 is out of range"},
        {"5 any r n=txt:0x", "f:1:15: '0x' is not a decimal"},
        {"5 any r n=rdata", "f:1:11: rdata without a length takes it from a u16 or u32 field before it"},
        {"5 any r s=str n=txt", "f:1:17: txt without a length takes it from a u16 or u32 field before it"},
    };
    for (const ErrorCase &c : cases) {
        const std::string error = error_of(c.text);
        // Only the start is compared, so a case may leave out the tail of a long message. A text
        // that parses gives "", which matches none of the expected starts.
        EXPECT_EQ(error.substr(0, std::string(c.expected).size()), c.expected) << c.text;
    }
}

TEST(LayoutsSelection, ADirectionWinsOverAnyOfTheSameOp) {
    const Layouts layouts = parse_layouts(
        "5 any register_any\n"
        "5 reply register_reply\n"
        "6 request browse_request\n"
        "0xffffffff any last\n",
        "f");
    // A null result means that no layout fits; it becomes a name here so that it can be compared
    // like the others.
    const auto name = [&](uint32_t op, Direction direction) -> std::string {
        const MessageLayout *layout = layouts.select(op, direction);
        return layout != nullptr ? layout->name : "(none)";
    };
    EXPECT_EQ(name(5, Direction::request), "register_any");
    EXPECT_EQ(name(5, Direction::reply), "register_reply");
    EXPECT_EQ(name(6, Direction::request), "browse_request");
    // Op 6 has a request line only. A reply doesn't fall back to the other direction's layout,
    // just to an any line, and there is none.
    EXPECT_EQ(name(6, Direction::reply), "(none)");
    EXPECT_EQ(name(7, Direction::request), "(none)");
    EXPECT_EQ(name(0xFFFFFFFF, Direction::reply), "last");
    // The order of the lines does not matter.
    const Layouts reversed = parse_layouts("5 reply register_reply\n5 any register_any\n", "f");
    // In the first file a lookup that kept the first match would give register_any for a reply;
    // with the lines swapped, one that kept the last match would. Passing both needs a real
    // preference for the direction.
    EXPECT_EQ(reversed.select(5, Direction::reply)->name, "register_reply");
    EXPECT_EQ(reversed.select(5, Direction::request)->name, "register_any");
}

TEST(LayoutsFile, NamesAFileThatCannotBeRead) {
    try {
        dnssd_ipc_tool::load_layouts("/nonexistent/layouts");
        // Reached only when load_layouts returns, which would otherwise pass unnoticed.
        FAIL() << "read a file that does not exist";
    } catch (const LayoutsError &error) {
        // A file that can't be opened has no line or column, so the message has the path alone and
        // then the system's reason.
        EXPECT_STREQ(error.what(),
                     "/nonexistent/layouts: cannot read the layouts: No such file or directory");
    }
}

TEST(LayoutsFile, TheDefaultsFollowTheXdgRules) {
    using dnssd_ipc_tool::default_layouts_paths;
    // These two stand in when the data directories' variable is unset or empty, and they come in
    // this order.
    const std::string system = "/usr/local/share/dnssd-ipc/layouts /usr/share/dnssd-ipc/layouts";
    // Each environment gives the configuration directory, the home directory and the data
    // directories, in that order. "/d1::rel:/d2/" splits into "/d1", "", "rel" and "/d2/"; the
    // middle two are dropped, and the last keeps its slash, hence "/d2//dnssd-ipc". With "rel"
    // alone no path is left: the system's defaults replace a missing value, not one whose entries
    // are all skipped.
    const struct {
        dnssd_ipc_tool::ConfigEnvironment environment;
        std::string paths;
    } cases[] = {
        {{"/x", "/h", nullptr}, "/x/dnssd-ipc/layouts " + system},
        {{nullptr, "/h", nullptr}, "/h/.config/dnssd-ipc/layouts " + system},
        {{"", "/h", ""}, "/h/.config/dnssd-ipc/layouts " + system},
        {{"relative", "/h", nullptr}, "/h/.config/dnssd-ipc/layouts " + system},
        {{nullptr, nullptr, nullptr}, system},
        {{nullptr, "", nullptr}, system},
        // The data directories in their order; empty and relative ones skipped.
        {{"/x", "/h", "/d1::rel:/d2/"}, "/x/dnssd-ipc/layouts /d1/dnssd-ipc/layouts /d2//dnssd-ipc/layouts"},
        {{nullptr, nullptr, "rel"}, ""},
    };
    for (const auto &test : cases) {
        std::string joined;
        for (const std::string &path : default_layouts_paths(test.environment)) {
            // The paths are joined in the order returned, so the comparison checks their
            // precedence as well as their presence.
            joined += (joined.empty() ? "" : " ") + path;
        }
        EXPECT_EQ(joined, test.paths);
    }
}

}  // namespace

namespace {

using dnssd_ipc_tool::FieldDetail;

// The details of |body| read with the first layout of |layouts|.
std::vector<FieldDetail> details_of(const Layouts &layouts, const std::string &body) {
    const MessageLayout &layout = layouts.layouts().front();
    const dnssd_ipc_tool::DecodeResult result =
        dnssd_ipc_tool::decode_fields(body, body.size(), layout.kinds());
    // An EXPECT, because ASSERT macros can't be used in a function that returns a value. The
    // reason is read only when the check fails, that is, when there is a failure to read it from.
    EXPECT_FALSE(result.failure) << result.failure->reason;
    return dnssd_ipc_tool::describe_fields(layout, result);
}

TEST(LayoutsFields, TxtBlocksShowTheirStringsOrAProblem) {
    const Layouts layouts = parse_layouts("1 any t n=u16 txt=txt", "f");
    // The first two bytes give n=6, and six bytes follow: 2 "ab", 1 "c" and a zero length. The
    // literal is split because \x02 would take the letters a and b as more hex digits, and the
    // size is given because the data holds zero bytes.
    const std::string body(
        "\0\x06\x02"
        "ab\x01"
        "c\x00",
        8);  // the strings point into it
    const std::vector<FieldDetail> good = details_of(layouts, body);
    ASSERT_EQ(good.size(), 2U);
    EXPECT_EQ(good[0].name, "n");
    EXPECT_EQ(good[1].name, "txt");
    EXPECT_EQ(good[1].strings, (std::vector<std::string_view>{"ab", "c", ""}));
    EXPECT_FALSE(good[1].problem);

    // A block of no bytes has no strings, unlike the zero length byte above, which makes one empty
    // string.
    EXPECT_TRUE(details_of(layouts, std::string("\0\0", 2))[1].strings.empty());

    const std::vector<FieldDetail> past = details_of(layouts, std::string("\0\x02\x02"
                                                                          "a",
                                                                          4));
    // Strings are numbered from 1 and bytes from 0, the latter within the block: its length byte
    // is at byte 0.
    EXPECT_EQ(past[1].problem, "TXT string 1 at byte 0 has length 2, but 1 byte follows");
}

TEST(LayoutsFields, RecordDataTakesItsTypeFromTheNamedField) {
#ifndef DNSSD_IPC_TOOL_LDNS
    // GTEST_SKIP returns from the test, so the checks below are compiled in either build but run
    // only with ldns.
    GTEST_SKIP() << "built without ldns";
#endif
    const Layouts layouts = parse_layouts("1 any r type=u32 rdlen=u16 rdata=rdata@type", "f");
    // Type 1 in four bytes, length 4 in two, then the address c0 00 02 07.
    const std::vector<FieldDetail> a = details_of(layouts, std::string("\0\0\0\x01\0\x04\xc0\0\x02\x07", 10));
    EXPECT_EQ(a[2].presentation, "192.0.2.7");
    EXPECT_FALSE(a[2].problem);
    // A u32 can hold more than a record type can: 00 01 00 01 is 65537. The fields still decode,
    // and only the record data gets a problem.
    const std::vector<FieldDetail> wide = details_of(layouts, std::string("\0\x01\0\x01\0\x01\x07", 7));
    EXPECT_EQ(wide[2].problem, "record type 65537 (field type) is over 65535");
}

}  // namespace
