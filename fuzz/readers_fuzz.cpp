// SPDX-License-Identifier: MIT
// Differential fuzzing of the four readers: every call is made on the library
// and on a plain model of the reader written here, over offsets and one byte
// at a time, and the results, cursors and destination bytes must agree.
//
// Input layout:
//   byte 0          number of calls, taken modulo 17
//   7 bytes a call  what it does (1 byte, a CallKind modulo kCallKinds: a
//                   reader, or moving the cursor), where the end bound lies
//                   (2 bytes, a signed distance from the cursor, kept within
//                   the payload), and a 4-byte count: the rdata length, the
//                   string destination's size, or the offset the cursor moves
//                   to (modulo the payload's size plus 1)
//   the rest        the payload that the readers parse
//
// Each call gets a fresh copy of the payload that ends at the end bound, or at
// the cursor when that lies beyond the bound, so AddressSanitizer faults any
// read at or past the bound. A string destination ends its own allocation too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "dnssd_ipc.h"
#include "harness.h"
#include "string_model.h"

namespace {

// A read cursor as an offset into the payload; empty once a read has failed.
using Cursor = std::optional<std::size_t>;

constexpr char kUnwritten = '\xA5';

// What a call does, from its first byte modulo kCallKinds.
enum CallKind : unsigned { kGetUint16, kGetUint32, kGetString, kGetRdata, kMoveCursor, kCallKinds };

// The readers as their contract states them.
namespace model {

// Whether |count| bytes from |cursor| all lie below |end|; fails the cursor if not.
// The sum is taken in 64 bits, where neither operand can make it wrap.
bool take(Cursor &cursor, std::size_t end, uint32_t count) {
    if (!cursor || static_cast<uint64_t>(*cursor) + count > end) {
        cursor.reset();
        return false;
    }
    return true;
}

uint32_t get_integer(const uint8_t *payload, Cursor &cursor, std::size_t end, unsigned width) {
    if (!take(cursor, end, width)) {
        return 0;
    }
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = value << 8 | payload[*cursor + i];
    }
    *cursor += width;
    return value;
}

// Bytes before the end bound; none for a failed cursor or one beyond it.
std::size_t available(const Cursor &cursor, std::size_t end) {
    return cursor && *cursor < end ? end - *cursor : 0;
}

int get_string(const uint8_t *payload, Cursor &cursor, std::size_t end, std::vector<char> &destination,
               uint32_t size) {
    const char *input = cursor ? reinterpret_cast<const char *>(payload + *cursor) : nullptr;
    const std::size_t consumed = string_model::get_string(input, available(cursor, end), size, destination);
    if (consumed == 0) {
        cursor.reset();
        return -1;
    }
    *cursor += consumed;
    return 0;
}

Cursor get_rdata(Cursor &cursor, std::size_t end, uint32_t length) {
    if (!take(cursor, end, length)) {
        return std::nullopt;
    }
    const Cursor block = cursor;
    *cursor += length;
    return block;
}

}  // namespace model

// The payload as one reader call sees it: a copy that ends where nothing more may be read.
class Window {
public:
    Window(const uint8_t *payload, const Cursor &cursor, std::size_t end)
        : block_(std::max(end, cursor.value_or(0))), end_(block_.data() + end) {
        if (block_.size() != 0) {
            std::memcpy(block_.data(), payload, block_.size());
        }
        pointer_ = cursor ? block_.data() + *cursor : nullptr;
    }

    // Hands the library a writable cursor, so it cannot be a const member.
    // cppcheck-suppress functionConst
    const char **cursor() { return &pointer_; }
    const char *end() const { return end_; }

    // The library's cursor as an offset, which it must be if it is not null.
    Cursor offset_of(const char *pointer) {
        if (pointer == nullptr) {
            return std::nullopt;
        }
        const auto here = reinterpret_cast<std::uintptr_t>(pointer);
        const auto first = reinterpret_cast<std::uintptr_t>(block_.data());
        fuzz::check(here >= first && here - first <= block_.size(), "pointer outside the input");
        return static_cast<std::size_t>(here - first);
    }
    Cursor offset() { return offset_of(pointer_); }

private:
    fuzz::Block block_;
    const char *end_;
    const char *pointer_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    constexpr std::size_t kCallBytes = 7;
    fuzz::Input input(data, size);
    const unsigned calls = input.byte() % 17U;
    std::size_t program_size = calls * kCallBytes;
    fuzz::Input program(input.take(&program_size), program_size);
    const uint8_t *payload = input.data();
    const std::size_t payload_size = input.size();

    Cursor cursor = 0;
    for (unsigned call = 0; call < calls; ++call) {
        const unsigned kind = program.byte() % kCallKinds;
        const auto distance = static_cast<int16_t>(program.number(2));
        const uint32_t count = program.number(4);
        if (kind == kMoveCursor) {
            cursor = count % (payload_size + 1);
            continue;
        }

        const auto base = static_cast<long long>(cursor.value_or(0));
        const auto end =
            static_cast<std::size_t>(std::clamp(base + distance, 0LL, static_cast<long long>(payload_size)));
        Window window(payload, cursor, end);
        switch (kind) {
            case kGetUint16: {
                const uint16_t got = get_uint16(window.cursor(), window.end());
                fuzz::check(got == model::get_integer(payload, cursor, end, 2), "get_uint16 value");
                break;
            }
            case kGetUint32: {
                const uint32_t got = get_uint32(window.cursor(), window.end());
                fuzz::check(got == model::get_integer(payload, cursor, end, 4), "get_uint32 value");
                break;
            }
            case kGetString: {
                // The destination is cut to the most that the read may store,
                // so that its allocation ends there and any write past it faults.
                const std::size_t room = string_model::room(model::available(cursor, end), count);
                fuzz::Block destination(room);
                std::memset(destination.data(), kUnwritten, room);
                std::vector<char> expected(room, kUnwritten);
                const int got = get_string(window.cursor(), window.end(), destination.data(), count);
                fuzz::check(got == model::get_string(payload, cursor, end, expected, count),
                            "get_string result");
                fuzz::check(room == 0 || std::memcmp(destination.data(), expected.data(), room) == 0,
                            "get_string destination bytes");
                break;
            }
            default: {  // kGetRdata
                const char *got = get_rdata(window.cursor(), window.end(), count);
                fuzz::check(window.offset_of(got) == model::get_rdata(cursor, end, count), "get_rdata block");
                break;
            }
        }
        fuzz::check(window.offset() == cursor, "cursor after the call");
    }
    return 0;
}
