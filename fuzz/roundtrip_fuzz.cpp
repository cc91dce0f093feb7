// SPDX-License-Identifier: MIT
// Round trip through the writers and the readers: the fuzz input is a list of
// fields, written into a buffer of exactly the size they need, which must come
// out exactly full, then read back and compared field by field. The C++ layer
// does the same: its size_counter must agree with the sum, its writer must
// write the same bytes, its reader must read them back, and a writer one byte
// too small must fail without storing past its range.
//
// Each field starts with a tag byte, taken modulo 5:
//   0  16-bit integer, the next 2 bytes
//   1  32-bit integer, the next 4 bytes
//   2  string, the bytes up to the next zero byte (consumed) or the input's end
//   3  null string, no more bytes
//   4  rdata block, a 2-byte length, plus 65536 when the tag's top bit is set,
//      then as many of its bytes as the input still has; a counting pattern
//      makes up the rest
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dnssd_ipc.h"
#include "dnssd_ipc.hpp"
#include "harness.h"

namespace {

enum class Kind { kUint16, kUint32, kString, kNullString, kRdata };

struct Field {
    Kind kind = Kind::kUint16;
    uint32_t value = 0;       // the integer, or the rdata length
    std::string text;         // the string, without its zero byte
    std::vector<char> block;  // the rdata bytes

    // The bytes the field takes on the wire.
    std::size_t size() const {
        switch (kind) {
            case Kind::kUint16:
                return 2;
            case Kind::kUint32:
                return 4;
            case Kind::kString:
                return text.size() + 1;
            case Kind::kNullString:
                return 1;
            case Kind::kRdata:
                return block.size();
        }
        return 0;
    }
};

// Keeps the total small enough for fast runs while blocks still pass 65535 bytes.
constexpr std::size_t kMaxMessage = std::size_t{1} << 17;

// Bytes 0, 1, ... 255, 0, 1, ..., so that a block shifted or cut short shows.
// Doubling copies keep the loops short: the instrumented harness pays for
// every iteration, and blocks run past 64 KiB.
void fill_counting(char *bytes, std::size_t count) {
    std::size_t filled = 0;
    for (; filled < count && filled < 256; ++filled) {
        bytes[filled] = static_cast<char>(filled);
    }
    while (filled < count) {
        const std::size_t copy = std::min(filled, count - filled);
        std::memcpy(bytes + filled, bytes, copy);
        filled += copy;
    }
}

Field parse_field(fuzz::Input &input) {
    const uint8_t tag = input.byte();
    Field field;
    field.kind = static_cast<Kind>(tag % 5U);
    switch (field.kind) {
        case Kind::kUint16:
            field.value = input.number(2);
            break;
        case Kind::kUint32:
            field.value = input.number(4);
            break;
        case Kind::kString:
            for (uint8_t byte = input.byte(); byte != 0; byte = input.byte()) {
                field.text.push_back(static_cast<char>(byte));
            }
            break;
        case Kind::kNullString:
            break;
        case Kind::kRdata: {
            field.value = input.number(2) + ((tag & 0x80U) != 0 ? 0x10000U : 0U);
            field.block.resize(field.value);
            std::size_t given = field.value;
            const uint8_t *bytes = input.take(&given);
            if (given != 0) {
                std::memcpy(field.block.data(), bytes, given);
            }
            fill_counting(field.block.data() + given, field.block.size() - given);
            break;
        }
    }
    return field;
}

void write_field(const Field &field, char **out) {
    switch (field.kind) {
        case Kind::kUint16:
            put_uint16(static_cast<uint16_t>(field.value), out);
            break;
        case Kind::kUint32:
            put_uint32(field.value, out);
            break;
        case Kind::kString:
            fuzz::check(put_string(field.text.c_str(), out) == 0, "put_string result");
            break;
        case Kind::kNullString:
            fuzz::check(put_string(nullptr, out) == 0, "put_string result");
            break;
        case Kind::kRdata:
            // An empty block passes no data at all, as the writer allows.
            put_rdata(field.value, field.block.empty() ? nullptr : field.block.data(), out);
            break;
    }
}

void read_field(const Field &field, const char **in, const char *end) {
    switch (field.kind) {
        case Kind::kUint16:
            fuzz::check(get_uint16(in, end) == field.value, "get_uint16 value");
            break;
        case Kind::kUint32:
            fuzz::check(get_uint32(in, end) == field.value, "get_uint32 value");
            break;
        case Kind::kString:
        case Kind::kNullString: {
            // A destination of exactly the string's size, ending its allocation.
            fuzz::Block destination(field.size());
            fuzz::check(get_string(in, end, destination.data(), static_cast<uint32_t>(field.size())) == 0,
                        "get_string result");
            fuzz::check(std::memcmp(destination.data(), field.text.c_str(), field.size()) == 0,
                        "get_string bytes");
            break;
        }
        case Kind::kRdata: {
            const char *at = *in;
            const char *block = get_rdata(in, end, field.value);
            fuzz::check(block == at, "get_rdata position");
            fuzz::check(
                field.block.empty() || std::memcmp(block, field.block.data(), field.block.size()) == 0,
                "get_rdata bytes");
            break;
        }
    }
}

// The C++ layer's builder: one function for the sizing and the writing.
template <typename Writer>
void put_fields(const std::vector<Field> &fields, Writer &out) {
    for (const Field &field : fields) {
        switch (field.kind) {
            case Kind::kUint16:
                out.put_uint16(static_cast<uint16_t>(field.value));
                break;
            case Kind::kUint32:
                out.put_uint32(field.value);
                break;
            case Kind::kString:
                out.put_string(std::string_view(field.text));  // the view, not its c_str()
                break;
            case Kind::kNullString:
                out.put_string(nullptr);
                break;
            case Kind::kRdata:
                out.put_rdata(field.block);
                break;
        }
    }
}

// Reads |fields| back with the C++ reader; strings alternate between the
// view in place and the copy.
void read_fields(const std::vector<Field> &fields, dnssd_ipc::reader &in) {
    bool copy = false;
    for (const Field &field : fields) {
        const std::size_t at = in.position();
        switch (field.kind) {
            case Kind::kUint16:
                fuzz::check(in.get_uint16() == field.value, "reader get_uint16 value");
                break;
            case Kind::kUint32:
                fuzz::check(in.get_uint32() == field.value, "reader get_uint32 value");
                break;
            case Kind::kString:
            case Kind::kNullString: {
                std::string_view text;
                fuzz::Block destination(field.size());
                if (copy) {
                    text = in.get_string(destination.data(), destination.size());
                } else {
                    text = in.get_string_view();
                }
                copy = !copy;
                fuzz::check(text == field.text, "reader string bytes");
                break;
            }
            case Kind::kRdata: {
                const dnssd_ipc::byte_view block = in.get_rdata(field.value);
                fuzz::check(block.size() == field.block.size(), "reader get_rdata size");
                fuzz::check(block.empty() || std::memcmp(block.data(), field.block.data(), block.size()) == 0,
                            "reader get_rdata bytes");
                break;
            }
        }
        fuzz::check(static_cast<bool>(in), "reader read back failed");
        fuzz::check(in.position() == at + field.size(), "reader advance");
    }
}

void cxx_round_trip(const std::vector<Field> &fields, fuzz::Block &expected) {
    dnssd_ipc::size_counter count;
    put_fields(fields, count);
    fuzz::check(count && count.position() == expected.size(), "size_counter size");

    fuzz::Block message(expected.size());
    dnssd_ipc::writer out(message.data(), message.size());
    put_fields(fields, out);
    fuzz::check(out && out.remaining() == 0, "writer exactly full");
    fuzz::check(message.size() == 0 || std::memcmp(message.data(), expected.data(), message.size()) == 0,
                "writer bytes");

    dnssd_ipc::reader in(message.data(), message.size());
    read_fields(fields, in);
    fuzz::check(in.remaining() == 0, "reader read to its end");

    if (expected.size() == 0) {
        return;
    }
    // One byte short: AddressSanitizer faults a store past the block, and
    // what was stored is the message's start.
    fuzz::Block cut(expected.size() - 1);
    dnssd_ipc::writer short_out(cut.data(), cut.size());
    put_fields(fields, short_out);
    fuzz::check(!short_out, "too small a writer failed");
    fuzz::check(short_out.position() < expected.size() &&
                    std::memcmp(cut.data(), expected.data(), short_out.position()) == 0,
                "too small a writer's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    std::vector<Field> fields;
    std::size_t message_size = 0;
    while (!input.empty()) {
        Field field = parse_field(input);
        if (message_size + field.size() > kMaxMessage) {
            break;
        }
        message_size += field.size();
        fields.push_back(std::move(field));
    }

    fuzz::Block message(message_size);
    char *out = message.data();
    for (const Field &field : fields) {
        char *const before = out;
        write_field(field, &out);
        fuzz::check(out == before + field.size(), "writer advance");
    }
    fuzz::check(out == message.end(), "message exactly full");

    const char *in = message.data();
    for (const Field &field : fields) {
        read_field(field, &in, message.end());
        fuzz::check(in != nullptr, "read back failed");
    }
    fuzz::check(in == message.end(), "message read to its end");

    cxx_round_trip(fields, message);
    return 0;
}
