// SPDX-License-Identifier: MIT
// The C++ layer: readers and writers over byte ranges. Built as C++17 and,
// with -fno-exceptions, as C++20 (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__cpp_lib_span)
#include <span>
#endif

#include <sys/mman.h>

#include "dnssd_ipc.hpp"
#include "guarded_buffer.h"

namespace {

using dnssd_ipc::byte_view;
using dnssd_ipc::reader;
using dnssd_ipc::size_counter;
using dnssd_ipc::writer;

constexpr char kUntouched = '\x7E';

// The bytes of a literal, zero bytes included, without its terminator.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// A service-registration request: what the builders below put, field by field.
struct Request {
    message_header header{};
    uint32_t flags = 0x200;
    uint32_t interface_index = 0xFFFFFFFFU;
    std::string_view name = "Living Room Printer";
    std::string_view type = "_ipp._tcp";
    const char *host = nullptr;  // absent
    uint16_t port = 631;
    std::vector<unsigned char> txt = {9, 't', 'x', 't', 'v', 'e', 'r', 's', '=', '1'};

    Request() {
        header.version = 1;
        header.op = 5;
        std::memcpy(header.client_context, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
        header.reg_index = 7;
    }
};

// One builder for every writer: the body is sized by running the same code
// over a size_counter, and the header takes that size.
template <typename Writer>
void put_body(Writer &out, const Request &request) {
    out.put_uint32(request.flags);
    out.put_uint32(request.interface_index);
    out.put_string(request.name);
    out.put_string(request.type);
    out.put_string(request.host);
    out.put_uint16(request.port);
    out.put_uint16(static_cast<uint16_t>(request.txt.size()));
    out.put_rdata(request.txt);
}

template <typename Writer>
void put_request(Writer &out, const Request &request) {
    size_counter body;
    put_body(body, request);
    message_header header = request.header;
    header.datalen = static_cast<uint32_t>(body.position());
    out.put_header(header);
    put_body(out, request);
}

// The same request through the C writers, with the sizes added up by hand.
std::string c_request(const Request &request) {
    const std::size_t body =
        4 + 4 + request.name.size() + 1 + request.type.size() + 1 + 1 + 2 + 2 + request.txt.size();
    std::string wire(sizeof(message_header) + body, '\0');
    message_header header = request.header;
    header.datalen = static_cast<uint32_t>(body);
    ConvertHeaderBytes(&header);
    char *out = wire.data();
    put_rdata(sizeof header, &header, &out);
    put_uint32(request.flags, &out);
    put_uint32(request.interface_index, &out);
    put_string(std::string(request.name).c_str(), &out);
    put_string(std::string(request.type).c_str(), &out);
    put_string(request.host, &out);
    put_uint16(request.port, &out);
    put_uint16(static_cast<uint16_t>(request.txt.size()), &out);
    put_rdata(static_cast<uint32_t>(request.txt.size()), request.txt.data(), &out);
    return wire;
}

bool same_header(const message_header &a, const message_header &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Parses the request from |input|, checking every field and that each view
// points into |input| itself.
void expect_request(byte_view input, const Request &request) {
    reader in(input);
    const message_header header = in.get_header();
    const uint32_t flags = in.get_uint32();
    const uint32_t interface_index = in.get_uint32();
    const std::string_view name = in.get_string_view();
    std::array<char, 16> type{};
    const std::string_view copied_type = in.get_string(type);
    const std::string_view host = in.get_string_view();
    const uint16_t port = in.get_uint16();
    const uint16_t txt_length = in.get_uint16();
    const byte_view txt = in.get_rdata(txt_length);
    ASSERT_TRUE(in);
    EXPECT_EQ(in.position(), input.size());
    EXPECT_EQ(in.remaining(), 0U);

    message_header expected = request.header;
    expected.datalen = static_cast<uint32_t>(input.size() - sizeof expected);
    EXPECT_TRUE(same_header(header, expected));
    EXPECT_EQ(flags, request.flags);
    EXPECT_EQ(interface_index, request.interface_index);
    EXPECT_EQ(name, request.name);
    EXPECT_EQ(name.data(), input.data() + sizeof header + 8);
    EXPECT_EQ(copied_type, request.type);
    EXPECT_EQ(copied_type.data(), type.data());
    EXPECT_TRUE(host.empty());
    EXPECT_EQ(host.data(), input.data() + sizeof header + 8 + name.size() + 1 + copied_type.size() + 1);
    EXPECT_EQ(port, request.port);
    ASSERT_EQ(txt.size(), request.txt.size());
    EXPECT_EQ(txt.data(), input.end() - txt.size());
    EXPECT_EQ(std::memcmp(txt.data(), request.txt.data(), txt.size()), 0);
}

TEST(CxxReader, ReadsAWholeMessageFromAnyByteRange) {
    const Request request;
    const std::string wire = c_request(request);
    ASSERT_EQ(wire.size(), 81U);

    const std::string_view view = wire;
    const std::vector<char> chars(wire.begin(), wire.end());
    std::vector<uint8_t> octets(wire.size());
    std::memcpy(octets.data(), wire.data(), wire.size());
    std::array<std::byte, 81> array{};
    std::memcpy(array.data(), wire.data(), wire.size());
    unsigned char c_array[81];
    std::memcpy(c_array, wire.data(), sizeof c_array);
    const auto *pointer = reinterpret_cast<const signed char *>(wire.data());

    const std::vector<std::pair<const char *, byte_view>> ranges = {
        {"std::string", wire},
        {"std::string_view", view},
        {"std::vector<char>", chars},
        {"std::vector<uint8_t>", octets},
        {"std::array<std::byte>", array},
        {"unsigned char[]", c_array},
        {"pointer and size", byte_view(pointer, wire.size())},
#if defined(__cpp_lib_span)
        {"std::span<const std::byte>", std::span<const std::byte>(array)},
#endif
    };
    for (const auto &range : ranges) {
        SCOPED_TRACE(range.first);
        expect_request(range.second, request);
    }
}

// One field of each kind, its wire bytes, and a read of it that says
// whether the value came out right.
struct FieldRead {
    const char *name;
    std::string wire;
    std::function<bool(reader &)> read;
};

std::vector<FieldRead> field_reads() {
    return {
        {"get_uint32", bytes("\x80\x00\xFF\x01"), [](reader &in) { return in.get_uint32() == 0x8000FF01U; }},
        {"get_uint16", bytes("\xFF\x00"), [](reader &in) { return in.get_uint16() == 0xFF00U; }},
        {"get_string_view", std::string("ab\0", 3), [](reader &in) { return in.get_string_view() == "ab"; }},
        {"get_string", std::string("ab\0", 3),
         [](reader &in) {
             char destination[3];
             return in.get_string(destination) == "ab";
         }},
        {"get_rdata", bytes("\x01\x02\x03"),
         [](reader &in) {
             const byte_view block = in.get_rdata(3);
             return std::string_view(block.data(), block.size()) == "\x01\x02\x03";
         }},
        {"get_header", std::string(28, '\x01'), [](reader &in) { return in.get_header().op == 0x01010101U; }},
    };
}

// Whether every reader fails at once on |in| and leaves it where it failed.
void expect_every_read_fails(reader &in, std::size_t position, std::size_t remaining) {
    char destination[8];
    std::memset(destination, kUntouched, sizeof destination);
    EXPECT_EQ(in.get_uint32(), 0U);
    EXPECT_EQ(in.get_uint16(), 0U);
    EXPECT_TRUE(in.get_string_view().empty());
    EXPECT_TRUE(in.get_string(destination).empty());
    EXPECT_EQ(destination[0], '\0');  // as get_string leaves it on a null cursor
    EXPECT_EQ(destination[1], kUntouched);
    EXPECT_EQ(in.get_rdata(0).data(), nullptr);
    EXPECT_TRUE(same_header(in.get_header(), message_header{}));
    EXPECT_FALSE(in);
    EXPECT_EQ(in.position(), position);
    EXPECT_EQ(in.remaining(), remaining);
}

// Each field ends at a guard page, after a 32-bit integer: with all its bytes
// it reads back and the reader stands at the end; one byte short, the read
// fails without touching the guard page, and so does every read after it.
TEST(CxxReader, ReadsUpToTheEndAndFailsForGoodOneByteShort) {
    for (const FieldRead &field : field_reads()) {
        SCOPED_TRACE(field.name);
        for (const bool whole : {true, false}) {
            const std::string wire =
                bytes("\0\0\0\x2A") + field.wire.substr(0, field.wire.size() - (whole ? 0 : 1));
            GuardedBuffer input(wire.size());
            reader in(input.place(wire.data(), wire.size()), wire.size());
            EXPECT_EQ(in.get_uint32(), 42U);
            if (whole) {
                EXPECT_TRUE(field.read(in));
                EXPECT_TRUE(in);
                EXPECT_EQ(in.remaining(), 0U);
                EXPECT_EQ(in.get_rdata(0).data(), input.end());  // an empty block at the end bound
                EXPECT_TRUE(in);
            } else {
                field.read(in);
                expect_every_read_fails(in, 4, wire.size() - 4);
            }
        }
    }
}

TEST(CxxReader, GetStringViewFindsTheStringInPlace) {
    static const char input[] = {'a', 'b', '\0', '\0', 'c', '\0', 'd'};
    reader in(input, sizeof input);
    const std::string_view first = in.get_string_view();
    EXPECT_EQ(first, "ab");
    EXPECT_EQ(first.data(), input);
    const std::string_view empty = in.get_string_view();
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.data(), input + 3);
    EXPECT_EQ(in.get_string_view().data(), input + 4);
    EXPECT_EQ(in.position(), 6U);
    // "d" runs to the end without a terminator.
    EXPECT_TRUE(in.get_string_view().empty());
    EXPECT_FALSE(in);
    EXPECT_EQ(in.position(), 6U);
    EXPECT_EQ(in.remaining(), 1U);
}

// The copying read follows get_string: the destination's size decides, and on
// failure it holds what fitted, zero-terminated.
TEST(CxxReader, GetStringCopiesIntoADestinationRange) {
    struct Case {
        std::size_t size;
        bool fits;
        const char *left;
    };
    const Case cases[] = {{6, true, "abcde"}, {5, false, "abcd"}, {1, false, ""}};
    GuardedBuffer input(6);
    const char *start = input.place("abcde", 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // The destination ends at a guard page too.
        GuardedBuffer destination(c.size);
        reader in(start, 6);
        const std::string_view copied =
            in.get_string(reinterpret_cast<unsigned char *>(destination.data()), c.size);
        EXPECT_EQ(static_cast<bool>(in), c.fits);
        EXPECT_STREQ(destination.data(), c.left);
        if (c.fits) {
            EXPECT_EQ(copied, "abcde");
            EXPECT_EQ(copied.data(), destination.data());
        } else {
            EXPECT_TRUE(copied.empty());
            EXPECT_EQ(in.position(), 0U);
        }
    }
    std::vector<std::byte> none;
    reader in(start, 6);
    EXPECT_TRUE(in.get_string(none).empty());
    EXPECT_FALSE(in);
}

TEST(CxxReader, EmptyInputIsAReaderAtItsEnd) {
    for (const byte_view empty :
         {byte_view(std::string_view()), byte_view(std::vector<char>()), byte_view("", 0)}) {
        reader in(empty);
        EXPECT_TRUE(in);
        EXPECT_EQ(in.remaining(), 0U);
        EXPECT_NE(in.get_rdata(0).data(), nullptr);
        EXPECT_TRUE(in);
        EXPECT_TRUE(in.get_string_view().empty());
        EXPECT_FALSE(in);
        EXPECT_EQ(in.position(), 0U);
    }
}

// Address space for ranges beyond 32 bits: reserved, never touched, so it
// costs no memory. Null where the host cannot reserve it.
class Reservation {
public:
    explicit Reservation(std::size_t size) : size_(size) {
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
        // cppcheck-suppress invalidFunctionArg
        void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
        data_ = mapping == MAP_FAILED ? nullptr : static_cast<char *>(mapping);
    }
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;
    ~Reservation() {
        if (data_ != nullptr) {
            munmap(data_, size_);
        }
    }
    char *data() const { return data_; }

private:
    std::size_t size_;
    char *data_;
};

// A count beyond 32 bits must fail, never wrap to a small one: a block of
// 2^32 + 1 bytes is not one of 1 byte.
TEST(CxxLayer, CountsBeyond32BitsFailWhole) {
    if constexpr (sizeof(std::size_t) <= 4) {
        GTEST_SKIP() << "needs a 64-bit size_t";
    } else {
        constexpr auto kBeyond = static_cast<std::size_t>(uint64_t{1} << 32) + 1;
        const Reservation input(kBeyond);
        const Reservation output(kBeyond);
        if (input.data() == nullptr || output.data() == nullptr) {
            GTEST_SKIP() << "cannot reserve 4 GiB of address space";
        }
        reader in(input.data(), kBeyond);
        EXPECT_EQ(in.get_rdata(kBeyond).data(), nullptr);
        EXPECT_FALSE(in);

        writer out(output.data(), kBeyond);
        out.put_rdata(byte_view(input.data(), kBeyond));
        EXPECT_FALSE(out);
        EXPECT_EQ(out.position(), 0U);

        size_counter count;
        count.put_rdata(byte_view(input.data(), kBeyond));
        EXPECT_FALSE(count);
    }
}

// One field of each kind for the writers, with its wire bytes.
struct FieldWrite {
    const char *name;
    std::function<void(writer &)> put;
    std::string wire;
};

std::vector<FieldWrite> field_writes() {
    static const std::array<std::byte, 3> block = {std::byte{1}, std::byte{0}, std::byte{0xFF}};
    static message_header header{};
    header.version = 0x01020304U;
    header.reg_index = 0xA0B0C0D0U;
    std::string header_wire(28, '\0');
    std::memcpy(header_wire.data(), "\x01\x02\x03\x04", 4);
    std::memcpy(header_wire.data() + 24, "\xA0\xB0\xC0\xD0", 4);
    return {
        {"put_uint32", [](writer &out) { out.put_uint32(0x8000FF01U); }, bytes("\x80\x00\xFF\x01")},
        {"put_uint16", [](writer &out) { out.put_uint16(0xFF00U); }, std::string("\xFF\0", 2)},
        // A view into a longer string: exactly its bytes, then one zero byte.
        {"put_string", [](writer &out) { out.put_string(std::string_view("printerXYZ", 7)); },
         std::string("printer\0", 8)},
        {"put_string(nullptr)", [](writer &out) { out.put_string(nullptr); }, std::string(1, '\0')},
        {"put_rdata", [](writer &out) { out.put_rdata(block); }, bytes("\x01\0\xFF")},
        {"put_header", [](writer &out) { out.put_header(header); }, header_wire},
    };
}

// Each field into a destination that ends at a guard page, after a 16-bit
// integer: with exactly its room the field lands and fills it; one byte
// short, it stores nothing, the writer fails and stays failed.
TEST(CxxWriter, FillsItsRangeExactlyAndStoresNothingThatDoesNotFit) {
    for (const FieldWrite &field : field_writes()) {
        SCOPED_TRACE(field.name);
        for (const bool fits : {true, false}) {
            const std::size_t room = 2 + field.wire.size() - (fits ? 0 : 1);
            GuardedBuffer output(room, static_cast<unsigned char>(kUntouched));
            writer out(output.data(), room);
            out.put_uint16(0x0102);
            field.put(out);
            EXPECT_EQ(static_cast<bool>(out), fits);
            if (fits) {
                EXPECT_EQ(std::string(output.data(), room), bytes("\x01\x02") + field.wire);
                EXPECT_EQ(out.remaining(), 0U);
                out.put_rdata(byte_view());  // nothing more fits, but nothing is nothing
                EXPECT_TRUE(out);
                continue;
            }
            EXPECT_EQ(std::string(output.data(), room),
                      bytes("\x01\x02") + std::string(room - 2, kUntouched));
            for (const FieldWrite &next : field_writes()) {
                next.put(out);
            }
            out.put_rdata(byte_view());
            EXPECT_FALSE(out);
            EXPECT_EQ(out.position(), 2U);
            EXPECT_EQ(out.remaining(), room - 2);
        }
    }
}

// A view whose last byte is the last one before a guard page: the writer
// reads exactly its bytes, never one more looking for a terminator.
TEST(CxxWriter, PutsAViewWithNoTerminatorAfterIt) {
    GuardedBuffer text(7);
    const std::string_view view(text.place("printer", 7), 7);
    std::array<char, 8> wire{};
    writer out(wire);
    out.put_string(view);
    EXPECT_TRUE(out);
    EXPECT_EQ(std::string(wire.data(), wire.size()), std::string("printer\0", 8));
}

TEST(CxxWriter, RefusesAStringThatHoldsAZeroByte) {
    for (const std::string_view text : {std::string_view("ab\0cd", 5), std::string_view("\0", 1)}) {
        std::array<char, 16> buffer{};
        buffer.fill(kUntouched);
        writer out(buffer);
        out.put_string(text);
        EXPECT_FALSE(out);
        EXPECT_EQ(out.position(), 0U);
        EXPECT_EQ(buffer[0], kUntouched);
        size_counter count;
        count.put_string(text);
        EXPECT_FALSE(count);
    }
}

TEST(CxxWriter, PutHeaderLeavesTheCallersRecordInHostOrder) {
    message_header header{};
    header.datalen = 0x11223344U;
    const message_header before = header;
    std::array<unsigned char, 28> wire{};
    writer out(wire);
    out.put_header(header);
    EXPECT_TRUE(same_header(header, before));
    EXPECT_EQ(wire[4], 0x11);
    EXPECT_EQ(wire[7], 0x44);
}

// The one builder sizes the request, writes it into a range of exactly that
// size, and appends it to growing containers; all agree with the C writers.
TEST(CxxWriters, OneBuilderSizesWritesAndAppends) {
    const Request request;
    const std::string expected = c_request(request);

    size_counter count;
    put_request(count, request);
    ASSERT_TRUE(count);
    ASSERT_EQ(count.position(), expected.size());

    GuardedBuffer exact(count.position());
    writer out(exact.data(), exact.size());
    put_request(out, request);
    EXPECT_TRUE(out);
    EXPECT_EQ(out.remaining(), 0U);
    EXPECT_EQ(std::string(exact.data(), exact.size()), expected);
    expect_request(byte_view(exact.data(), exact.size()), request);

    std::string text = "prefix";
    dnssd_ipc::appender<std::string> append_text(text);
    put_request(append_text, request);
    EXPECT_TRUE(append_text);
    EXPECT_EQ(append_text.position(), expected.size());
    EXPECT_EQ(text, "prefix" + expected);

    std::vector<std::byte> block;
    dnssd_ipc::appender<std::vector<std::byte>> append_block(block);
    put_request(append_block, request);
    ASSERT_EQ(block.size(), expected.size());
    EXPECT_EQ(std::memcmp(block.data(), expected.data(), block.size()), 0);

    // One byte too few for the same builder.
    GuardedBuffer short_by_one(count.position() - 1, static_cast<unsigned char>(kUntouched));
    writer cut(short_by_one.data(), short_by_one.size());
    put_request(cut, request);
    EXPECT_FALSE(cut);
    EXPECT_EQ(cut.position(), expected.size() - request.txt.size());
}

// A writer takes any writable byte range whole: containers, arrays and, in
// C++20, a span passed as a temporary.
bool write_and_compare(writer out, const void *bytes, const std::string &expected) {
    put_request(out, Request());
    return out && out.remaining() == 0 && std::memcmp(bytes, expected.data(), expected.size()) == 0;
}

TEST(CxxWriter, WritesIntoAnyWritableByteRange) {
    const std::string expected = c_request(Request());
    ASSERT_EQ(expected.size(), 81U);

    std::string text(81, '\0');
    std::vector<uint8_t> octets(81);
    std::array<std::byte, 81> array{};
    char c_array[81];
    const std::vector<std::pair<const char *, std::function<bool()>>> ranges = {
        {"std::string", [&] { return write_and_compare(writer(text), text.data(), expected); }},
        {"std::vector<uint8_t>", [&] { return write_and_compare(writer(octets), octets.data(), expected); }},
        {"std::array<std::byte>", [&] { return write_and_compare(writer(array), array.data(), expected); }},
        {"char[]", [&] { return write_and_compare(writer(c_array), c_array, expected); }},
#if defined(__cpp_lib_span)
        {"std::span<std::byte>",
         [&] { return write_and_compare(writer(std::span<std::byte>(array)), array.data(), expected); }},
#endif
    };
    for (const auto &range : ranges) {
        SCOPED_TRACE(range.first);
        EXPECT_TRUE(range.second());
    }
}

TEST(CxxWriters, AWrongFieldFailsEveryWriterAlike) {
    Request request;
    request.name = std::string_view("bad\0name", 8);
    size_counter count;
    put_request(count, request);
    EXPECT_FALSE(count);

    std::string text;
    dnssd_ipc::appender<std::string> append(text);
    put_request(append, request);
    EXPECT_FALSE(append);
    EXPECT_EQ(append.position(), sizeof(message_header) + 8);  // header, flags, interface; name refused
}

}  // namespace
