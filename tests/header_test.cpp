// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "dnssd_ipc.h"
#include "guarded_buffer.h"

namespace {

using Record = std::array<unsigned char, 28>;

// Byte offsets of the 32-bit words in the 28-byte record. The jump from 12 to 24 leaves out op's
// successor, the eight client_context bytes at 16 to 23, which the conversion must not reorder.
constexpr std::size_t kWordOffsets[] = {0, 4, 8, 12, 24};

bool host_is_little_endian() {
    // The lowest-addressed byte of the value 1 is 1 on a little-endian host and 0 on a big-endian
    // one.
    const uint32_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// What the conversion must make of |record|: each word's bytes reversed on a
// little-endian host, left as they are on a big-endian one.
Record converted(Record record) {
    // For example, the word at offset 4 of counting_record() holds 04 05 06 07 and becomes 07 06
    // 05 04 here. The offsets must not overlap, or a byte would be swapped twice.
    if (host_is_little_endian()) {
        for (const std::size_t offset : kWordOffsets) {
            std::swap(record[offset], record[offset + 3]);
            std::swap(record[offset + 1], record[offset + 2]);
        }
    }
    return record;
}

// Each byte equals its own offset, so no two bytes are alike and any byte that is moved or left
// behind shows up in a comparison.
Record counting_record() {
    Record record{};
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<unsigned char>(i);
    }
    return record;
}

TEST(ConvertHeaderBytes, PutsHostWordsInNetworkOrder) {
    message_header header{};
    header.version = 0x01020304U;
    header.datalen = 0xA0B0C0D0U;
    header.ipc_flags = 0x00000001U;
    header.op = 0x80000000U;
    // Given as bytes, not as a number, so the expected wire record holds them in this same order
    // on either kind of host.
    std::memcpy(header.client_context, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    header.reg_index = 0xFFFF0000U;
    ConvertHeaderBytes(&header);

    const Record wire = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00,
                         0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xFF, 0xFF, 0x00, 0x00};
    Record actual{};
    // The copy is sized by the struct while the target is a 28-byte Record, so message_header must
    // not grow beyond 28 bytes.
    std::memcpy(actual.data(), &header, sizeof header);
    EXPECT_EQ(actual, wire);

    // The integer readers see the same values in the converted record.
    const char *cursor = reinterpret_cast<const char *>(&header);
    const char *end = cursor + sizeof header;
    EXPECT_EQ(get_uint32(&cursor, end), 0x01020304U);
    EXPECT_EQ(get_uint32(&cursor, end), 0xA0B0C0D0U);
}

TEST(ConvertHeaderBytes, ConvertsTheFiveWordsAtAnyAddressAndNothingElse) {
    // Bytes before and after the record must stay as they are.
    for (std::size_t misalignment = 0; misalignment < 4; ++misalignment) {
        SCOPED_TRACE(misalignment);
        // Room for the largest shift: the record starts at 4 + 3 = 7 and ends at 35, which still
        // leaves five filler bytes behind it.
        std::array<unsigned char, 40> area{};
        area.fill(0xEE);
        const Record original = counting_record();
        std::memcpy(area.data() + 4 + misalignment, original.data(), original.size());

        ConvertHeaderBytes(reinterpret_cast<message_header *>(area.data() + 4 + misalignment));
        Record after{};
        std::memcpy(after.data(), area.data() + 4 + misalignment, after.size());
        EXPECT_EQ(after, converted(original));
        for (std::size_t i = 0; i < area.size(); ++i) {
            if (i < 4 + misalignment || i >= 4 + misalignment + original.size()) {
                EXPECT_EQ(area[i], 0xEE) << "byte " << i;
            }
        }

        // A second conversion must restore the original, since reversing a word's bytes twice
        // cancels out and a big-endian host changes nothing either time.
        ConvertHeaderBytes(reinterpret_cast<message_header *>(area.data() + 4 + misalignment));
        std::memcpy(after.data(), area.data() + 4 + misalignment, after.size());
        EXPECT_EQ(after, original);
    }
}

TEST(ConvertHeaderBytes, ContextBytesNeitherChangeNorAffectTheWords) {
    for (const int fill : {0x00, 0x5A, 0xFF}) {
        SCOPED_TRACE(fill);
        Record record = counting_record();
        std::memset(record.data() + 16, fill, 8);
        Record expected = converted(counting_record());
        // The context is overwritten after converted() has run, so the expectation holds the raw
        // fill whatever happens to the words around it.
        std::memset(expected.data() + 16, fill, 8);

        message_header header;
        std::memcpy(&header, record.data(), sizeof header);
        ConvertHeaderBytes(&header);
        Record after{};
        std::memcpy(after.data(), &header, sizeof header);
        EXPECT_EQ(after, expected);
    }
}

TEST(ConvertHeaderBytes, StaysInsideTheRecord) {
    // The record's last byte lies directly before the guard page, so touching even one byte after
    // it faults. Accesses before the record are not caught here; the filler bytes in the
    // misalignment test cover those.
    GuardedBuffer area(sizeof(message_header));
    const Record original = counting_record();
    std::memcpy(area.data(), original.data(), original.size());
    ConvertHeaderBytes(reinterpret_cast<message_header *>(area.data()));
    Record after{};
    std::memcpy(after.data(), area.data(), after.size());
    EXPECT_EQ(after, converted(original));
}

}  // namespace
