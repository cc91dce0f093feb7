// SPDX-License-Identifier: MIT
// Layouts through the tool, run as a user runs it: decode and split reading
// each message by the layout of its op and direction, the new kinds' text and
// JSON, errors in the file, and which file is read by default.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dnssd_ipc.hpp"
#include "tool_process.h"

namespace {

using namespace tool_process;

using Args = std::vector<std::string>;
using nlohmann::json;

// A body built with the library's own writer.
template <typename Build>
std::string body(Build build) {
    std::string out;
    dnssd_ipc::appender<std::string> writer(out);
    build(writer);
    return out;
}

// A whole message of |op| with context "ctx-0001".
std::string message(uint32_t op, const std::string &payload) {
    // Zeroed first, so that the fields not set below have known values; the expected text shows
    // ipc_flags=0 and reg_index=0.
    dnssd_ipc::message_header header{};
    header.version = 1;
    // datalen counts the payload alone, without the header's 28 bytes.
    header.datalen = static_cast<uint32_t>(payload.size());
    header.op = op;
    // The eight characters are copied without a terminating zero. In the output they show as hex,
    // 6374782d30303031.
    std::memcpy(header.client_context, "ctx-0001", 8);
    std::string out;
    dnssd_ipc::appender<std::string> writer(out);
    writer.put_header(header);
    return out + payload;
}

// The tests rely on what is absent as much as on what is here: op 7 has no layout, and op 8 has
// one for replies only, so a record needs --direction reply. Op 5 differs by direction, and op 6
// reads the same in both.
constexpr char kLayouts[] =
    "# layouts of the tests' messages\n"
    "5 request register flags=x32 name=str txt_length=u16 txt=txt\n"
    "5 reply   register_reply status=u32\n"
    "6 any     browse type=str\n"
    "8 reply   record rrtype=u16 rdlen=u16 rdata=rdata@rrtype\n";

std::string registration(const std::string &txt) {
    // The length field always agrees with the size of the block, so a fault in a test's TXT data
    // lies inside the block. Up to the block the body takes 14 bytes: flags 4, "printer" with its
    // zero byte 8, length 2. The block thus starts at offset 42 of the message.
    return message(5, body([&](auto &out) {
                       out.put_uint32(0x11);
                       out.put_string("printer");
                       out.put_uint16(static_cast<uint16_t>(txt.size()));
                       out.put_rdata(txt);
                   }));
}

std::string record(uint16_t type, const std::string &rdata) {
    // The length is the real size of the data here too: data cut short for its type still decodes
    // as a field and fails only when it is read as a record.
    return message(8, body([&](auto &out) {
                       out.put_uint16(type);
                       out.put_uint16(static_cast<uint16_t>(rdata.size()));
                       out.put_rdata(rdata);
                   }));
}

// Each test has a directory of its own, holding the layouts file; the
// variables that name the default file point into it, at nothing unless a
// test puts a file there.
class LayoutsTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "dnssd-ipc-layouts.XXXXXX").string();
        // mkdtemp writes the directory's name over the X's in place, so it needs the string's own
        // buffer. A failure here is fatal, and gtest then doesn't run the test's body.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        layouts_ = (dir_ / "layouts").string();
        write(layouts_, kLayouts);
        // The variables are set in this process for the tool it starts, so that layouts installed
        // on the machine can't change the results. All three are set before each test, which
        // undoes what an earlier test changed.
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("HOME", (dir_ / "home").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir_ / "data").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static void write(const std::filesystem::path &path, const std::string &text) {
        // The default files lie several directories deep, and none of those directories exist at
        // first.
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so the file is closed at the end of the statement, before the
        // tool reads it. Writing to the same path again replaces the old text.
        std::ofstream(path, std::ios::binary) << text;
    }

    // decode -j of one message by the test's layouts; the document.
    json decode_json(const std::string &bytes, const Args &more = {}) {
        Args arguments = {"decode", "-j", "--layouts", layouts_};
        arguments.insert(arguments.end(), more.begin(), more.end());
        // Kept so that a test can check the status and the messages after it has the document. The
        // next call replaces it, so they must be read before then.
        last_ = tool(arguments, bytes);
        // Output that isn't JSON makes parse throw, which gtest reports as a failure of the test.
        return json::parse(last_.out);
    }

    std::filesystem::path dir_;
    std::string layouts_;
    // The last run made through decode_json; a direct call of tool() leaves it alone.
    ProcessResult last_;
};

TEST_F(LayoutsTool, DecodeReadsTheBodyByItsLayoutWithNames) {
    const ProcessResult text = tool({"decode", "--layouts", layouts_}, registration(std::string("\x02"
                                                                                                "ab\x03"
                                                                                                "cde",
                                                                                                7)));
    EXPECT_EQ(text.status, 0) << text.err;
    // The header is field 1, so the layout's first field is number 2. The body is 4 + 8 + 2 + 7 =
    // 21 bytes, the header's datalen. Each TXT string has a line with its own offset: the second
    // starts at 42 + 1 + 2 = 45.
    EXPECT_EQ(
        text.out,
        "layout register\n"
        "1  0   header  version=1 datalen=21 ipc_flags=0 op=5 client_context=6374782d30303031 reg_index=0\n"
        "2  28  x32     flags=0x00000011\n"
        "3  32  str     name=\"printer\"\n"
        "4  40  u16     txt_length=7\n"
        "5  42  txt     txt=\"ab\"\n"
        "   45              \"cde\"\n");

    const json document =
        decode_json(registration(std::string("\x02"
                                             "ab\x00",
                                             4)));
    EXPECT_EQ(last_.status, 0) << last_.err;
    EXPECT_EQ(document["layout"], "register");
    const json &fields = document["fields"];
    // The header and the layout's four fields, so a field's index here is one more than its place
    // in the layout.
    ASSERT_EQ(fields.size(), 5U);
    EXPECT_EQ(fields[1]["name"], "flags");
    EXPECT_EQ(fields[2]["name"], "name");
    EXPECT_EQ(fields[2]["value"], "printer");
    EXPECT_EQ(fields[4]["kind"], "txt");
    EXPECT_EQ(fields[4]["value"], json({"ab", ""}));
    // The hex is of the whole block, length bytes included: 02, "ab", 00.
    EXPECT_EQ(fields[4]["hex"], "02616200");
    EXPECT_TRUE(document["error"].is_null());
}

TEST_F(LayoutsTool, TxtDataThatIsEmptyOrRunsPastItsEnd) {
    const ProcessResult empty = tool({"decode", "--layouts", layouts_}, registration(""));
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_NE(empty.out.find("txt     txt=(no strings)\n"), std::string::npos) << empty.out;
    // An empty block is an empty array, and null is left for data that could not be read, as
    // below.
    EXPECT_EQ(decode_json(registration(""))["fields"][4]["value"], json::array());

    // The second string's length byte says 5, and 2 bytes follow it: hex, and a problem.
    const json past =
        decode_json(registration(std::string("\x01"
                                             "a\x05"
                                             "bc",
                                             5)));
    // The document is still written in full; the problem shows in the status, in the field's own
    // error and on standard error.
    EXPECT_EQ(last_.status, 1);
    const json &txt = past["fields"][4];
    EXPECT_TRUE(txt["value"].is_null());
    EXPECT_EQ(txt["hex"], "0161056263");
    EXPECT_EQ(txt["error"], "TXT string 2 at byte 2 has length 5, but 2 bytes follow");
    // Two positions with different bases: offset 42 is where the field starts in the message, and
    // byte 2 is counted within the field.
    EXPECT_EQ(
        last_.err,
        "dnssd-ipc: field 5 (txt) at offset 42: TXT string 2 at byte 2 has length 5, but 2 bytes follow\n");
    const ProcessResult text = tool({"decode", "--layouts", layouts_}, registration(std::string("\x01"
                                                                                                "a\x05"
                                                                                                "bc",
                                                                                                5)));
    // The text output falls back to the block's hex, with no part of the strings that could be
    // read.
    EXPECT_NE(text.out.find("txt     txt=0161056263\n"), std::string::npos) << text.out;
}

struct RecordCase {
    uint16_t type;
    std::string rdata;
    const char *presentation;                           // null: not data of the type
    const char *error = "not record data of its type";  // the start of its "error", when null
};

TEST_F(LayoutsTool, RecordDataIsShownInPresentationFormatBesideItsHex) {
#ifndef DNSSD_IPC_TOOL_LDNS
    GTEST_SKIP() << "built without ldns";
#endif
    // Sizes are given because most of the data holds zero bytes. The type 33 case reads as
    // priority 0, weight 5, port 0x0277 = 631 and then the name. Type 65280 has no format of its
    // own and takes the generic one, a byte count and hex. The short cases are an address of 3
    // bytes and a name without its closing zero label.
    const RecordCase cases[] = {
        {1, std::string("\xc0\x00\x02\x07", 4), "192.0.2.7"},
        {28,
         std::string("\x20\x01\x0d\xb8"
                     "\0\0\0\0\0\0\0\0\0\0\0\x07",
                     16),
         "2001:db8::7"},
        {33, std::string("\0\0\0\x05\x02\x77\x07printer\x05local\0", 21), "0 5 631 printer.local."},
        {12, std::string("\x07printer\x05local\0", 15), "printer.local."},
        {16, std::string("\x09txtvers=1\x04note", 15), "\"txtvers=1\" \"note\""},
        {65280, std::string("\x01\xff", 2), "\\# 2 01ff"},
        {1, std::string("\xc0\x00\x02", 3), nullptr},
        {12, std::string("\x07printer", 8), nullptr},
        // Data that ldns prints with bytes left out: the hex alone is right.
        {64, std::string("\x00\x01\x00\x00\x01\x00\x03\x02h2\xff\x07", 12), nullptr,
         "ldns shows the data as \"1 . alpn=h2\", which reads back as other bytes"},
        {16,
         std::string("\x03"
                     "a\tb",
                     4),
         "\"a\\009b\""},
    };
    for (const RecordCase &c : cases) {
        // The record layout is for replies only, and without the option decode takes the message
        // as a request.
        const json document = decode_json(record(c.type, c.rdata), {"--direction", "reply"});
        // Fatal, because the index and names below hold for this layout alone.
        ASSERT_EQ(document["layout"], "record");
        const json &rdata = document["fields"][3];
        EXPECT_EQ(rdata["name"], "rdata");
        EXPECT_EQ(rdata["kind"], "rdata@rrtype");
        // Two digits for each byte: the hex is complete whether or not the data could be
        // presented.
        EXPECT_EQ(rdata["hex"].get<std::string>().size(), 2 * c.rdata.size());
        if (c.presentation != nullptr) {
            EXPECT_EQ(rdata["presentation"], c.presentation) << "type " << c.type;
            EXPECT_EQ(last_.status, 0) << last_.err;
        } else {
            // For type 64, the text "1 . alpn=h2" covers the first ten bytes and not the closing
            // ff 07. It is held back and the field gets an error, since a reader would take it for
            // the whole data.
            EXPECT_TRUE(rdata["presentation"].is_null()) << "type " << c.type;
            EXPECT_EQ(rdata["error"].get<std::string>().substr(0, std::strlen(c.error)), c.error) << rdata;
            EXPECT_EQ(last_.status, 1);
        }
    }
    const ProcessResult text = tool({"decode", "--layouts", layouts_, "--direction", "reply"},
                                    record(33, std::string("\0\0\0\x05\x02\x77\x07printer\x05local\0", 21)));
    EXPECT_NE(text.out.find("rdata@rrtype  rdata=0 5 631 printer.local.\n"), std::string::npos) << text.out;
}

TEST_F(LayoutsTool, SplitTakesEachMessagesLayoutAndGoesOnAfterAMismatch) {
    // 28 bytes of header and 16 of body, 44 in all; the offsets below build on this.
    const std::string good =
        registration(std::string("\x01"
                                 "a",
                                 2));
    // op 7 has no layout; the third message's body ends inside its layout.
    const std::string stream = good + message(7, "xyz") + message(5, std::string("\0\0\0\1", 4)) + good +
                               message(6, std::string("_ipp._tcp\0", 10));
    const ProcessResult requests = tool({"split", "--layouts", layouts_}, stream);
    // One message that doesn't fit its layout sets the status, though the messages after it are
    // still read.
    EXPECT_EQ(requests.status, 1);
    std::vector<std::string> lines;
    // Collects the heading line of each message. The step past each hit is needed, or find would
    // return the same place again.
    for (std::size_t at = 0; (at = requests.out.find("message ", at)) != std::string::npos; ++at) {
        lines.push_back(requests.out.substr(at, requests.out.find('\n', at) - at));
    }
    // The messages are 44, 31, 32, 44 and 38 bytes long, so they start at 0, 44, 75, 107 and 151.
    // Message 4 begins in the right place because a message's end comes from its header, not from
    // how far its layout got.
    EXPECT_EQ(lines, (std::vector<std::string>{"message 1  offset 0  layout register", "message 2  offset 44",
                                               "message 3  offset 75  layout register",
                                               "message 4  offset 107  layout register",
                                               "message 5  offset 151  layout browse"}));
    EXPECT_NE(requests.out.find("2  28  body    78797a"), std::string::npos) << requests.out;
    // The offset is within message 3, not the stream: 28 for the header and 4 for the flags. The
    // header counts as field 1 here too, which makes the string field 3.
    EXPECT_EQ(requests.err,
              "dnssd-ipc: message 3: field 3 (str) at offset 32: input ended before the string's terminating "
              "zero byte (0 bytes left)\n");

    // As replies: op 5's reply layout, and op 6's any line again.
    const ProcessResult replies =
        tool({"split", "-j", "--layouts", layouts_, "--direction", "reply"},
             message(5, std::string("\0\0\0\0", 4)) + message(6, std::string("a\0", 2)));
    EXPECT_EQ(replies.status, 0) << replies.err;
    const json items = json::parse(replies.out);
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0]["layout"], "register_reply");
    // Unlike decode's document, split's list of fields leaves the header out, so the layout's
    // first field is at index 0.
    EXPECT_EQ(items[0]["fields"][0]["name"], "status");
    EXPECT_EQ(items[1]["layout"], "browse");
    // A message with no layout keeps its body as hex, beside a null layout.
    const json none = json::parse(tool({"split", "-j", "--layouts", layouts_}, message(7, "xyz")).out);
    EXPECT_TRUE(none[0]["layout"].is_null());
    EXPECT_EQ(none[0]["body"], "78797a");
}

TEST_F(LayoutsTool, AnErrorInTheFileEndsTheCommandWithItsPlace) {
    write(layouts_, "# fine\n5 request r a=u16 b=rdata@c\n");
    for (const Args &command :
         {Args{"split", "--layouts", layouts_}, Args{"decode", "--layouts", layouts_}}) {
        const ProcessResult result = tool(command, registration(""));
        // Status 2 is for a command that can't start its work, against 1 for a message that
        // doesn't fit. Nothing is written to standard output, although the message itself is
        // sound.
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "dnssd-ipc: " + layouts_ +
                      ":2:27: 'c' is not the name of an earlier field: rdata@FIELD takes the record "
                      "type from an earlier u16 or u32 field\n");
    }
    // A file named with --layouts must exist. The default places are only looked in, and finding
    // nothing there is no error, as the next test shows.
    const ProcessResult missing = tool({"split", "--layouts", (dir_ / "none").string()}, "");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "dnssd-ipc: " + (dir_ / "none").string() +
                               ": cannot read the layouts: No such file or directory\n");
}

TEST_F(LayoutsTool, TheConfigurationDirectoryGivesTheDefaultFile) {
    const std::string stream = message(6, std::string("a\0", 2));
    // The first line is enough to tell which file was read, since each file gives op 6 a different
    // name.
    const auto layout_line = [&](const Args &arguments) {
        const ProcessResult result = tool(arguments, stream);
        return result.out.substr(0, result.out.find('\n'));
    };
    // None of the default places holds a file yet, so the message is read without a layout.
    EXPECT_EQ(layout_line({"split"}), "message 1  offset 0");
    // The system's file, in a data directory, when the user has none.
    write(dir_ / "data/dnssd-ipc/layouts", "6 any from_system type=str\n");
    EXPECT_EQ(layout_line({"split"}), "message 1  offset 0  layout from_system");
    write(dir_ / "home/.config/dnssd-ipc/layouts", "6 any from_home type=str\n");
    // XDG_CONFIG_HOME names the directory, whether or not the file is there.
    EXPECT_EQ(layout_line({"split"}), "message 1  offset 0  layout from_system");
    // Only with the variable unset does .config in the home directory count; that file also wins
    // over the one in the data directory.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(layout_line({"split"}), "message 1  offset 0  layout from_home");
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // All three files are there from here on, and the one in XDG_CONFIG_HOME comes first.
    write(dir_ / "config/dnssd-ipc/layouts", "6 any from_xdg type=str\n");
    EXPECT_EQ(layout_line({"split"}), "message 1  offset 0  layout from_xdg");
    EXPECT_EQ(layout_line({"decode"}), "layout from_xdg");
    EXPECT_EQ(layout_line({"decode", "--direction", "reply"}), "layout from_xdg");
    // The option turns the default files off; the next line shows that a named file is read in
    // their place.
    EXPECT_EQ(layout_line({"split", "--no-layouts"}), "message 1  offset 0");
    EXPECT_EQ(layout_line({"split", "--layouts", layouts_}), "message 1  offset 0  layout browse");
    // KINDs and --fields are read as given.
    EXPECT_EQ(layout_line({"decode", "header", "str"}).substr(0, 12), "1  0   heade");
    EXPECT_EQ(layout_line({"split", "--fields", "str"}), "message 1  offset 0");
    // A relative XDG_CONFIG_HOME is not a place: the home directory's file is read.
    setenv("XDG_CONFIG_HOME", "config", 1);
    // The file written under the absolute config directory is still there, so its name, from_xdg,
    // would show if the relative value were taken as that directory.
    EXPECT_EQ(layout_line({"split"}), "message 1  offset 0  layout from_home");

    // Without layouts, split can still show a body as hex, but decode has to be told what to read,
    // so it stops with a usage error.
    const ProcessResult without = tool({"decode", "--no-layouts"}, stream);
    EXPECT_EQ(without.status, 2);
    EXPECT_EQ(without.err.substr(0, 52), "dnssd-ipc: KIND is required when no layouts read the");
    // A layout and a list of kinds are two answers to the same question, so giving both is refused
    // instead of one quietly winning.
    const ProcessResult both = tool({"decode", "--layouts", layouts_, "u32"}, stream);
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err.substr(0, 51), "dnssd-ipc: --layouts reads the message by its layou");
}

}  // namespace
