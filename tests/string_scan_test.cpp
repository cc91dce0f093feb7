// SPDX-License-Identifier: MIT
// get_string copies a string a block at a time, with its tail, the last
// partial block and a failure each taking their own path. These tests hold
// it to a one-byte-at-a-time model over every string length around the block
// and group sizes, with the input's end bound and the destination's last
// byte both against a guard page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dnssd_ipc.h"
#include "guarded_buffer.h"
#include "string_model.h"

namespace {

constexpr char kUntouched = '\x7E';

// How much of the input a read may see and how big its destination is.
struct Limits {
    std::size_t available;  // bytes before the end bound
    uint32_t buflen;
};

struct Outcome {
    int result;
    std::size_t consumed;  // bytes the cursor moved on, when it succeeded
    std::vector<char> destination;
};

Outcome model_get_string(const char *input, Limits limits) {
    Outcome outcome{-1, 0,
                    std::vector<char>(string_model::room(limits.available, limits.buflen), kUntouched)};
    outcome.consumed = string_model::get_string(input, limits.available, limits.buflen, outcome.destination);
    outcome.result = outcome.consumed != 0 ? 0 : -1;
    return outcome;
}

TEST(GetStringScan, MatchesTheByteAtATimeCopyAtEveryLength) {
    GuardedBuffer input(512);
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::vector<char> wire = string_model::terminated_pattern(length, 79);
        const std::size_t availables[] = {0, 1, length, length + 1, length + 2, length + 17, length + 79};
        for (const std::size_t available : availables) {
            if (available > wire.size()) {
                continue;
            }
            const char *start = input.place(wire.data(), available);
            const auto near = static_cast<uint32_t>(length);
            const uint32_t buflens[] = {1, 2, 16, 64, near, near + 1, near + 2, 0x100000};
            for (const uint32_t buflen : buflens) {
                if (buflen == 0) {
                    continue;
                }
                SCOPED_TRACE(testing::Message()
                             << "length " << length << ", available " << available << ", buflen " << buflen);
                const Outcome expected = model_get_string(start, {available, buflen});
                GuardedBuffer destination(string_model::room(available, buflen),
                                          static_cast<unsigned char>(kUntouched));
                const char *cursor = start;
                EXPECT_EQ(get_string(&cursor, start + available, destination.data(), buflen),
                          expected.result);
                EXPECT_EQ(cursor, expected.result == 0 ? start + expected.consumed : nullptr);
                EXPECT_EQ(std::vector<char>(destination.data(), destination.end()), expected.destination);
            }
        }
    }
}

// The destination may be the caller's cursor variable itself: the cursor's
// final value is what the read stores last, whatever the copy wrote into it.
TEST(GetStringScan, DestinationMayBeTheCursorVariable) {
    std::vector<char> wire(sizeof(const char *) + 8, 'c');
    wire[sizeof(const char *) - 1] = '\0';  // fills the cursor's bytes exactly
    const char *cursor = wire.data();
    EXPECT_EQ(
        get_string(&cursor, wire.data() + wire.size(), reinterpret_cast<char *>(&cursor), sizeof cursor), 0);
    EXPECT_EQ(cursor, wire.data() + sizeof cursor);

    wire[sizeof(const char *) - 1] = 'c';  // now one byte too long
    cursor = wire.data();
    EXPECT_EQ(
        get_string(&cursor, wire.data() + wire.size(), reinterpret_cast<char *>(&cursor), sizeof cursor), -1);
    EXPECT_EQ(cursor, nullptr);
}

}  // namespace
