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
