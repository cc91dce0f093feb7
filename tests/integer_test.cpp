// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "dnssd_ipc.h"
#include "guarded_buffer.h"

namespace {

template <std::size_t N>
using Bytes = std::array<unsigned char, N>;

template <std::size_t N>
Bytes<N> bytes_at(const char *start) {
    Bytes<N> bytes{};
    std::memcpy(bytes.data(), start, N);
    return bytes;
}

struct Uint32Case {
    uint32_t value;
    Bytes<4> wire;
};

// Expected wire bytes are spelled out, so the table holds on either byte order.
constexpr Uint32Case kUint32Cases[] = {
    {0x11223344U, {0x11, 0x22, 0x33, 0x44}}, {0U, {0x00, 0x00, 0x00, 0x00}},
    {1U, {0x00, 0x00, 0x00, 0x01}},          {0xFFFFFFFFU, {0xFF, 0xFF, 0xFF, 0xFF}},
    {0x80000000U, {0x80, 0x00, 0x00, 0x00}}, {0x0080FF01U, {0x00, 0x80, 0xFF, 0x01}},
    {0x7F8081FEU, {0x7F, 0x80, 0x81, 0xFE}},
};

struct Uint16Case {
    uint16_t value;
    Bytes<2> wire;
};

constexpr Uint16Case kUint16Cases[] = {
    {258, {0x01, 0x02}},    {0, {0x00, 0x00}},      {1, {0x00, 0x01}},      {255, {0x00, 0xFF}},
    {0xFFFF, {0xFF, 0xFF}}, {0x8000, {0x80, 0x00}}, {0x80FF, {0x80, 0xFF}},
};

TEST(Uint32, WritesBigEndianAndReadsBack) {
    for (const auto &c : kUint32Cases) {
        SCOPED_TRACE(c.value);
        // An odd offset: nothing may rely on alignment.
        char buffer[8];
        std::memset(buffer, 0x5A, sizeof buffer);
        char *out = buffer + 1;
        put_uint32(c.value, &out);
        EXPECT_EQ(out, buffer + 5);
        EXPECT_EQ(bytes_at<4>(buffer + 1), c.wire);
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(buffer[5], 0x5A);

        const char *in = buffer + 1;
        EXPECT_EQ(get_uint32(&in, buffer + 5), c.value);
        EXPECT_EQ(in, buffer + 5);
    }
}

TEST(Uint16, WritesBigEndianAndReadsBack) {
    for (const auto &c : kUint16Cases) {
        SCOPED_TRACE(c.value);
        char buffer[4];
        std::memset(buffer, 0x5A, sizeof buffer);
        char *out = buffer + 1;
        put_uint16(c.value, &out);
        EXPECT_EQ(out, buffer + 3);
        EXPECT_EQ(bytes_at<2>(buffer + 1), c.wire);
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(buffer[3], 0x5A);

        const char *in = buffer + 1;
        EXPECT_EQ(get_uint16(&in, buffer + 3), c.value);
        EXPECT_EQ(in, buffer + 3);
    }
}

// One reader of a fixed width, so the bounds table covers both widths.
struct IntegerReader {
    const char *name;
    std::size_t width;
    uint32_t (*read)(const char **ptr, const char *end);
};

uint32_t read32(const char **ptr, const char *end) {
    return get_uint32(ptr, end);
}
uint32_t read16(const char **ptr, const char *end) {
    return get_uint16(ptr, end);
}

const IntegerReader kReaders[] = {{"get_uint32", 4, read32}, {"get_uint16", 2, read16}};

TEST(IntegerReaders, SucceedOnlyWithEnoughBytesBeforeTheEndBound) {
    // The input ends at a guard page, so a read of one byte too many faults.
    GuardedBuffer input(8, 0xFF);
    for (const auto &reader : kReaders) {
        for (std::size_t left = 0; left <= reader.width + 1; ++left) {
            SCOPED_TRACE(testing::Message() << reader.name << " with " << left << " bytes left");
            const char *start = input.end() - left;
            const char *cursor = start;
            const uint32_t value = reader.read(&cursor, input.end());
            if (left >= reader.width) {
                const uint32_t all_ones = reader.width == 4 ? 0xFFFFFFFFU : 0xFFFFU;
                EXPECT_EQ(value, all_ones);
                EXPECT_EQ(cursor, start + reader.width);
            } else {
                EXPECT_EQ(value, 0U);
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
        EXPECT_EQ(reader.read(&cursor, input + sizeof input), 0U);
        EXPECT_EQ(cursor, nullptr);

        // Plenty of bytes lie after the cursor, but the end bound is behind it.
        for (const std::size_t beyond : {1U, 8U}) {
            cursor = input + beyond;
            EXPECT_EQ(reader.read(&cursor, input), 0U);
            EXPECT_EQ(cursor, nullptr);
        }
    }
}

}  // namespace
