// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dnssd_ipc.h"
#include "guarded_buffer.h"

namespace {

constexpr char kUntouched = '\x7E';

TEST(PutString, WritesTheBytesAndOneZeroByte) {
    struct Case {
        const char *str;
        std::string wire;
    };
    const Case cases[] = {
        {nullptr, std::string("\0", 1)},
        {"", std::string("\0", 1)},
        {"hello", std::string("hello\0", 6)},
        {"\x80\xFF high bytes", std::string("\x80\xFF high bytes\0", 14)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.str == nullptr ? "(null)" : c.str);
        char buffer[32];
        std::memset(buffer, kUntouched, sizeof buffer);
        char *out = buffer;
        EXPECT_EQ(put_string(c.str, &out), 0);
        EXPECT_EQ(out, buffer + c.wire.size());
        EXPECT_EQ(std::string(buffer, c.wire.size()), c.wire);
        EXPECT_EQ(buffer[c.wire.size()], kUntouched);
    }
}

// put_string scans its source in aligned blocks that may reach past the zero
// byte. Every length from empty to well past the two-block short path is
// written from a source whose zero byte sits on either side of a page
// boundary: the last byte before a guard page, or the first byte of the page
// after the boundary. The destination ends at a guard page too, one byte
// past the zero byte, and a marker before it must stay.
TEST(PutString, StaysInsideItsStringAtPageEdgesAtEveryLength) {
    constexpr std::size_t page = 4096;  // the smallest page; larger ones start at its multiples too
    GuardedBuffer source(2 * page);
    for (std::size_t length = 0; length <= 100; ++length) {
        std::string str(length, '\0');
        for (std::size_t i = 0; i < length; ++i) {
            str[i] = static_cast<char>((i * 37 + 0x81) % 255 + 1);
        }
        for (const std::size_t zero_from_end : {std::size_t{1}, page}) {
            SCOPED_TRACE(::testing::Message() << "length " << length << ", zero byte " << zero_from_end
                                              << " bytes before the guard page");
            char *in = source.end() - zero_from_end - length;
            std::memcpy(in, str.c_str(), length + 1);
            GuardedBuffer destination(length + 2, static_cast<unsigned char>(kUntouched));
            char *out = destination.data() + 1;
            EXPECT_EQ(put_string(in, &out), 0);
            EXPECT_EQ(out, destination.end());
            EXPECT_EQ(std::string(destination.data() + 1), str);
            EXPECT_EQ(destination.data()[0], kUntouched);
        }
    }
}

struct GetStringCase {
    std::size_t available;  // bytes of "abc\0xyz" before the end bound
    uint32_t buflen;
    int result;
    const char *stored;  // the destination's string afterwards; null: nothing stored
};

// The cursor starts at "abc\0xyz"; each row moves the end bound or resizes
// the destination around the string's four bytes.
const GetStringCase kGetStringCases[] = {
    {7, 4, 0, "abc"},    {7, 5, 0, "abc"},
    {4, 4, 0, "abc"},    {7, 0xFFFFFFFFU, 0, "abc"},  // a huge size is fine: only the string is written
    {7, 3, -1, "ab"},                                 // destination full before the terminator
    {7, 2, -1, "a"},     {7, 1, -1, ""},
    {7, 0, -1, nullptr},  // no room even for a terminator: nothing stored
    {2, 8, -1, "ab"},     // end bound before the terminator
    {3, 8, -1, "abc"},   {3, 4, -1, "abc"},
    {3, 3, -1, "ab"},  // destination full and end bound reached at once
    {0, 8, -1, ""},    // cursor at the end bound
    {0, 0, -1, nullptr},
};

TEST(GetString, CopiesTruncatesAndTerminatesAsSized) {
    static const char input[] = "abc\0xyz";
    for (const auto &c : kGetStringCases) {
        SCOPED_TRACE(testing::Message() << "available " << c.available << ", buflen " << c.buflen);
        char destination[16];
        std::memset(destination, kUntouched, sizeof destination);
        const char *cursor = input;
        EXPECT_EQ(get_string(&cursor, input + c.available, destination, c.buflen), c.result);
        EXPECT_EQ(cursor, c.result == 0 ? input + 4 : nullptr);

        // Only the string and its one zero byte are stored; the rest keeps its bytes.
        const std::size_t written = c.stored == nullptr ? 0 : std::strlen(c.stored) + 1;
        if (c.stored != nullptr) {
            EXPECT_EQ(std::string(destination, written), std::string(c.stored, written));
        }
        for (std::size_t i = written; i < sizeof destination; ++i) {
            EXPECT_EQ(destination[i], kUntouched) << "byte " << i;
        }
    }
}

TEST(GetString, ReadsEmptyStringsInARow) {
    static const char input[] = {'\0', '\0', 'x', '\0'};
    const char *cursor = input;
    char destination[1];
    EXPECT_EQ(get_string(&cursor, input + sizeof input, destination, sizeof destination), 0);
    EXPECT_EQ(get_string(&cursor, input + sizeof input, destination, sizeof destination), 0);
    EXPECT_EQ(cursor, input + 2);
    EXPECT_EQ(destination[0], '\0');
    // A destination of one byte holds only the empty string.
    EXPECT_EQ(get_string(&cursor, input + sizeof input, destination, sizeof destination), -1);
    EXPECT_EQ(destination[0], '\0');
    EXPECT_EQ(cursor, nullptr);
}

TEST(GetString, FailsOnNullCursorAndCursorBeyondTheEndBound) {
    static const char input[] = "abc";
    char destination[8];
    for (const char *start : {static_cast<const char *>(nullptr), input + 1, input + 3}) {
        SCOPED_TRACE(start == nullptr ? "null cursor" : "beyond the end bound");
        std::memset(destination, kUntouched, sizeof destination);
        const char *cursor = start;
        EXPECT_EQ(get_string(&cursor, input, destination, sizeof destination), -1);
        EXPECT_EQ(cursor, nullptr);
        EXPECT_EQ(destination[0], '\0');
        EXPECT_EQ(destination[1], kUntouched);
    }
    const char *cursor = nullptr;
    destination[0] = kUntouched;
    EXPECT_EQ(get_string(&cursor, input, destination, 0), -1);
    EXPECT_EQ(destination[0], kUntouched);
}

// Input and destination both end at a guard page: any byte read at the end
// bound, or written past the destination, faults.
TEST(GetString, StaysInsideTheEndBoundAndTheDestination) {
    GuardedBuffer input(64);
    {
        SCOPED_TRACE("unterminated input, destination sized far past it");
        const char *start = input.place("abcd", 4);
        GuardedBuffer destination(5);
        const char *cursor = start;
        EXPECT_EQ(get_string(&cursor, input.end(), destination.data(), 0xFFFFFFFFU), -1);
        EXPECT_STREQ(destination.data(), "abcd");
        EXPECT_EQ(cursor, nullptr);
    }
    {
        SCOPED_TRACE("string and terminator exactly fill both");
        const char *start = input.place("abc", 4);
        GuardedBuffer destination(4);
        const char *cursor = start;
        EXPECT_EQ(get_string(&cursor, input.end(), destination.data(), 4), 0);
        EXPECT_STREQ(destination.data(), "abc");
        EXPECT_EQ(cursor, input.end());
    }
    {
        SCOPED_TRACE("string one byte longer than the destination");
        const char *start = input.place("abcd", 5);
        GuardedBuffer destination(4);
        const char *cursor = start;
        EXPECT_EQ(get_string(&cursor, input.end(), destination.data(), 4), -1);
        EXPECT_STREQ(destination.data(), "abc");
        EXPECT_EQ(cursor, nullptr);
    }
}

TEST(GetString, ReadsLongStringsWhole) {
    const std::string text(5000, 'q');
    std::vector<char> wire(text.begin(), text.end());
    wire.push_back('\0');
    std::vector<char> destination(text.size() + 1);
    const char *cursor = wire.data();
    EXPECT_EQ(get_string(&cursor, wire.data() + wire.size(), destination.data(),
                         static_cast<uint32_t>(destination.size())),
              0);
    EXPECT_EQ(std::string(destination.data()), text);
    EXPECT_EQ(cursor, wire.data() + wire.size());
}

TEST(PutRdata, CopiesExactlyTheBlock) {
    // Length 0 touches neither pointer, so both may be null.
    char *out = nullptr;
    put_rdata(0, nullptr, &out);
    EXPECT_EQ(out, nullptr);

    // A block too long for a 16-bit length is still written whole.
    std::vector<char> block(65536);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 7 + 1);
    }
    std::vector<char> buffer(block.size() + 1, kUntouched);
    out = buffer.data();
    put_rdata(static_cast<uint32_t>(block.size()), block.data(), &out);
    EXPECT_EQ(out, buffer.data() + block.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin()));
    EXPECT_EQ(buffer.back(), kUntouched);
}

TEST(GetRdata, LocatesBlocksInPlaceWithinTheEndBound) {
    struct Case {
        std::size_t available;
        uint32_t rdlen;
        bool found;
    };
    const Case cases[] = {
        {0, 0, true},  // a block of 0 bytes at the end bound
        {5, 0, true},
        {5, 5, true},
        {5, 6, false},
        {65536, 65536, true},  // longer than any 16-bit length
        {65535, 65536, false},
        {5, 0x80000000U, false},
        {5, 0xFFFFFFFBU, false},  // 5 + this wraps a 32-bit sum to 0
        {5, 0xFFFFFFFFU, false},
    };
    GuardedBuffer input(65536);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rdlen << " bytes asked, " << c.available << " left");
        const char *start = input.end() - c.available;
        const char *cursor = start;
        const char *block = get_rdata(&cursor, input.end(), c.rdlen);
        if (c.found) {
            EXPECT_EQ(block, start);  // not copied: a pointer into the input
            EXPECT_EQ(cursor, start + c.rdlen);
        } else {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(cursor, nullptr);
        }
    }
}

TEST(GetRdata, FailsOnNullCursorAndCursorBeyondTheEndBoundEvenForZeroBytes) {
    static const char input[8] = {};
    const char *cursor = nullptr;
    EXPECT_EQ(get_rdata(&cursor, input + sizeof input, 0), nullptr);
    EXPECT_EQ(cursor, nullptr);
    cursor = input + 1;
    EXPECT_EQ(get_rdata(&cursor, input, 0), nullptr);
    EXPECT_EQ(cursor, nullptr);
}

// Once a read fails, every reader fails at once on that cursor, however many
// bytes lay beyond the old position.
TEST(Readers, FailureSticksAcrossEveryReader) {
    static const char input[64] = "abc";
    const char *end = input + sizeof input;
    char destination[8];
    const std::vector<std::pair<const char *, std::function<bool(const char **)>>> readers = {
        {"get_uint32", [&](const char **c) { return get_uint32(c, end) == 0; }},
        {"get_uint16", [&](const char **c) { return get_uint16(c, end) == 0; }},
        {"get_string",
         [&](const char **c) {
             destination[0] = kUntouched;
             return get_string(c, end, destination, sizeof destination) == -1 && destination[0] == '\0';
         }},
        {"get_rdata", [&](const char **c) { return get_rdata(c, end, 0) == nullptr; }},
    };
    const char *cursor = input;
    EXPECT_EQ(get_uint32(&cursor, input + 3), 0U);
    ASSERT_EQ(cursor, nullptr);
    for (int round = 0; round < 2; ++round) {
        for (const auto &reader : readers) {
            SCOPED_TRACE(reader.first);
            EXPECT_TRUE(reader.second(&cursor));
            EXPECT_EQ(cursor, nullptr);
        }
    }
}

}  // namespace
