// SPDX-License-Identifier: MIT
// Round trip through the writers and the readers: the fuzz input is a list of
// fields, written into a buffer of exactly the size they need, which must come
// out exactly full, then read back and compared field by field.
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
#include <utility>
#include <vector>

#include "dnssd_ipc.h"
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
    return 0;
}
