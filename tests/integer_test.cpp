// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "dnssd_ipc.h"
#include "guarded_buffer.h"

namespace {

// One codec of a fixed width, so each table covers both widths.
struct IntegerCodec {
    const char *name;
    std::size_t width;
    // The value is 32 bits wide for both codecs so that they share one signature; the 16-bit
    // wrappers narrow or widen it.
    void (*write)(uint32_t value, char **ptr);
    uint32_t (*read)(const char **ptr, const char *end);
};

void write32(uint32_t value, char **ptr) {
    put_uint32(value, ptr);
}
uint32_t read32(const char **ptr, const char *end) {
    return get_uint32(ptr, end);
}
void write16(uint32_t value, char **ptr) {
    // The cast keeps only the low 16 bits, so a table entry for this codec must not exceed 0xFFFF,
    // or the value read back would differ from the one written.
    put_uint16(static_cast<uint16_t>(value), ptr);
}
uint32_t read16(const char **ptr, const char *end) {
    return get_uint16(ptr, end);
}

const IntegerCodec kUint32{"uint32", 4, write32, read32};
const IntegerCodec kUint16{"uint16", 2, write16, read16};
const IntegerCodec kReaders[] = {kUint32, kUint16};

struct RoundTripCase {
    // A reference, so the codec has to outlive the table; kUint32 and kUint16 do, being constants
    // at namespace scope.
    const IntegerCodec &codec;
    uint32_t value;
    // A 16-bit case lists two bytes; the other two are zero-initialized and never compared.
    std::array<unsigned char, 4> wire;  // the first |codec.width| bytes count
};

// Expected wire bytes are spelled out, so the table holds on either byte order.
const RoundTripCase kRoundTripCases[] = {
    {kUint32, 0x11223344U, {0x11, 0x22, 0x33, 0x44}},
    {kUint32, 0U, {0x00, 0x00, 0x00, 0x00}},
    {kUint32, 1U, {0x00, 0x00, 0x00, 0x01}},
    {kUint32, 0xFFFFFFFFU, {0xFF, 0xFF, 0xFF, 0xFF}},
    {kUint32, 0x80000000U, {0x80, 0x00, 0x00, 0x00}},
    {kUint32, 0x0080FF01U, {0x00, 0x80, 0xFF, 0x01}},
    {kUint32, 0x7F8081FEU, {0x7F, 0x80, 0x81, 0xFE}},
    {kUint16, 258, {0x01, 0x02}},
    {kUint16, 0, {0x00, 0x00}},
    {kUint16, 1, {0x00, 0x01}},
    {kUint16, 255, {0x00, 0xFF}},
    {kUint16, 0xFFFF, {0xFF, 0xFF}},
    {kUint16, 0x8000, {0x80, 0x00}},
    {kUint16, 0x80FF, {0x80, 0xFF}},
};

TEST(Integers, WriteBigEndianAndReadBack) {
    for (const auto &c : kRoundTripCases) {
        SCOPED_TRACE(testing::Message() << c.codec.name << " " << c.value);
        const std::size_t width = c.codec.width;
        // An odd offset: nothing may rely on alignment.
        char buffer[8];
        // The filler shows stray writes: a 4-byte value takes up buffer[1] to buffer[4], so
        // buffer[0] and buffer[5] must still hold 0x5A afterwards.
        std::memset(buffer, 0x5A, sizeof buffer);
        char *out = buffer + 1;
        c.codec.write(c.value, &out);
        EXPECT_EQ(out, buffer + 1 + width);
        EXPECT_EQ(std::memcmp(buffer + 1, c.wire.data(), width), 0);
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(buffer[1 + width], 0x5A);

        const char *in = buffer + 1;
        // The end bound lies right after the value, so this also checks that a read which uses up
        // the input exactly is accepted.
        EXPECT_EQ(c.codec.read(&in, buffer + 1 + width), c.value);
        EXPECT_EQ(in, buffer + 1 + width);
    }
}

TEST(IntegerReaders, SucceedOnlyWithEnoughBytesBeforeTheEndBound) {
    // The input ends at a guard page, so a read of one byte too many faults.
    GuardedBuffer input(8, 0xFF);
    for (const auto &reader : kReaders) {
        // Runs from an empty input to one byte more than needed. For the 4-byte reader, 0 to 3
        // bytes left must fail, while 4 and 5 must succeed. The largest count, 5, fits in the
        // 8-byte buffer.
        for (std::size_t left = 0; left <= reader.width + 1; ++left) {
            SCOPED_TRACE(testing::Message() << reader.name << " with " << left << " bytes left");
            const char *start = input.end() - left;
            const char *cursor = start;
            const uint32_t value = reader.read(&cursor, input.end());
            if (left >= reader.width) {
                // The 0xFF fill makes a successful read all ones, which cannot be mistaken for the
                // 0 that a failed read returns.
                const uint32_t all_ones = reader.width == 4 ? 0xFFFFFFFFU : 0xFFFFU;
                EXPECT_EQ(value, all_ones);
                EXPECT_EQ(cursor, start + reader.width);
            } else {
                EXPECT_EQ(value, 0U);
                // The null cursor is what marks the failure, because 0 is also a valid value to
                // read.
                EXPECT_EQ(cursor, nullptr);
            }
        }
    }
}

TEST(IntegerReaders, FailOnNullCursorAndCursorBeyondTheEndBound) {
    const char input[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (const auto &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        const char *cursor = nullptr;
        // The end bound is a valid one here, so the null cursor alone must cause the failure, and
        // it must stay null.
        EXPECT_EQ(reader.read(&cursor, input + sizeof input), 0U);
        EXPECT_EQ(cursor, nullptr);

        // Plenty of bytes lie after the cursor, but the end bound is behind it.
        for (const std::size_t beyond : {1U, 8U}) {
            // The distance from cursor to bound is now -1 or -8, which would look like a huge
            // count if taken as unsigned. The bytes at the cursor are readable and non-zero, so a
            // reader that wrongly went ahead would return something other than 0; from offset 8
            // the 32-bit one would give 0x090A0B0C.
            cursor = input + beyond;
            EXPECT_EQ(reader.read(&cursor, input), 0U);
            EXPECT_EQ(cursor, nullptr);
        }
    }
}

}  // namespace
