// SPDX-License-Identifier: MIT
// Record data in presentation format and TXT data as its strings: each
// common type, one the library does not know, and data that is not of its
// type, which must be a problem rather than a partial reading.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dns_presentation.h"
#include "notation.h"

namespace {

using dnssd_ipc_tool::DnsDataProblem;
using dnssd_ipc_tool::rdata_presentation;
using dnssd_ipc_tool::txt_strings;

std::string bytes(std::string_view hex) {
    std::string out;
    EXPECT_FALSE(dnssd_ipc_tool::append_hex_bytes(hex, out)) << hex;
    return out;
}

// The presentation, or "problem: REASON".
std::string shown(uint16_t type, const std::string &rdata) {
    auto result = rdata_presentation(type, rdata);
    if (const auto *problem = std::get_if<DnsDataProblem>(&result)) {
        return "problem: " + problem->reason;
    }
    return std::get<std::string>(result);
}

struct PresentationCase {
    uint16_t type;
    const char *hex;
    const char *expected;  // the presentation, or the start of "problem: ..."
};

TEST(RdataPresentation, ShowsEachTypeAndRejectsDataNotOfIt) {
#ifndef DNSSD_IPC_TOOL_LDNS
    GTEST_SKIP() << "built without ldns";
#endif
    const PresentationCase cases[] = {
        {1, "c0000207", "192.0.2.7"},
        {28, "20010db8000000000000000000000007", "2001:db8::7"},
        {33, "000000050277077072696e746572056c6f63616c00", "0 5 631 printer.local."},
        {12, "077072696e746572056c6f63616c00", "printer.local."},
        {12, "00", "."},
        {16, "09747874766572733d31046122625c", R"("txtvers=1" "a\"b\\")"},
        {16, "00", R"("")"},
        {65280, "0102ff", "\\# 3 0102ff"},
        {47,
         "04686f7374076578616d706c65000006400100000003041b000000000000000000000000000000000000000000000000000"
         "020",
         "host.example. A MX RRSIG NSEC TYPE1234"},
        {29, "0012161389ef6e4c70a72ddc00989680", "46 18 6.284 N 71 31 19.204 W 0m 1m 10000m 10m"},
        // A TAB in a string, escaped so that it is seen.
        {16, "03610962", R"("a\009b")"},
        {65280, "", "\\# 0"},
        // Not data of the type: short, long, empty, cut inside a name, a
        // compressed name (it would point outside the record), a TXT string
        // past the end, an SRV without its target.
        {1, "c00002", "problem: not record data of its type"},
        {1, "c000020701", "problem: not record data of its type: 1 bytes left over"},
        {1, "", "problem: not record data of its type: it ends after 0 fields"},
        {28, "20010db8", "problem: not record data of its type"},
        {12, "077072696e746572056c6f63616c", "problem: not record data of its type"},
        {12, "c000", "problem: not record data of its type"},
        {16, "09747874", "problem: not record data of its type"},
        {33, "0000000502", "problem: not record data of its type"},
        {33, "00000005", "problem: not record data of its type"},
        // Data that ldns holds whole but prints with bytes left out or
        // wrong: what it shows must read back as the same bytes.
        {47, "03666f6f00000620000000000003",
         "problem: ldns shows the data as \"foo. NS\", which reads back as other bytes"},
        {64, "00010000010003026832ff07",
         "problem: ldns shows the data as \"1 . alpn=h2\", which reads back as other bytes"},
        {65, "31360063", "problem: ldns shows the data as \"12598 .\", which reads back as other bytes"},
        {42, "00030801ff",
         "problem: ldns shows the data as \"Unknown address family: 3 data: 030801ff\", which does not read "
         "back as record data of its type"},
        {42, "00010805c000020101",
         "problem: ldns shows the data as \"1:192.0.2.1/8\", which reads back as other bytes"},
        {29, "00ffffff0000000000000000000000000000",
         "problem: ldns shows the data as \"596 31 23.648 S 596 31 23.648 W -100000m 1500000...\", which "
         "does "
         "not read back"},
        {29, "00121613ffffffff70a72ddc00989680",
         "problem: not record data of its type: its latitude is 596 degrees from 0, past the 90 it can be"},
    };
    for (const PresentationCase &c : cases) {
        const std::string result = shown(c.type, bytes(c.hex));
        EXPECT_EQ(result.substr(0, std::string_view(c.expected).size()), c.expected)
            << "type " << c.type << ", " << c.hex << ": " << result;
        if (std::string_view(c.expected).substr(0, 8) != "problem:") {
            EXPECT_EQ(result, c.expected);
        }
    }
}

TEST(RdataPresentation, RecordDataIsAtMost65535Bytes) {
    EXPECT_EQ(shown(65280, std::string(65536, 'x')).substr(0, 40),
              "problem: record data is at most 65535 by");
#ifdef DNSSD_IPC_TOOL_LDNS
    EXPECT_EQ(shown(65280, std::string(65535, 'x')).substr(0, 9), "\\# 65535 ");
    // A word too long for ldns to read as a record is read back field by field.
    const std::string key = bytes("0101030d") + std::string(60000, 'k');
    EXPECT_EQ(shown(48, key).substr(0, 13), "257 3 13 a2tr");
#endif
}

std::vector<std::string> strings_of(const std::string &rdata) {
    auto result = txt_strings(rdata);
    if (const auto *problem = std::get_if<DnsDataProblem>(&result)) {
        return {"problem: " + problem->reason};
    }
    const auto &views = std::get<std::vector<std::string_view>>(result);
    return {views.begin(), views.end()};
}

TEST(TxtStrings, SplitsAtEachLengthByte) {
    using Strings = std::vector<std::string>;
    EXPECT_EQ(strings_of(bytes("09747874766572733d310d6e6f74653d55707374616972730003616263")),
              (Strings{"txtvers=1", "note=Upstairs", "", "abc"}));
    EXPECT_EQ(strings_of(""), Strings{});
    EXPECT_EQ(strings_of(bytes("00")), Strings{""});
    EXPECT_EQ(strings_of(std::string(1, '\xff') + std::string(255, '\0')), Strings{std::string(255, '\0')});
}

TEST(TxtStrings, ALengthBytePastTheEndIsAProblem) {
    using Strings = std::vector<std::string>;
    EXPECT_EQ(strings_of(bytes("0361626304616263")),
              Strings{"problem: TXT string 2 at byte 4 has length 4, but 3 bytes follow"});
    EXPECT_EQ(strings_of(bytes("01")),
              Strings{"problem: TXT string 1 at byte 0 has length 1, but 0 bytes follow"});
}

}  // namespace
