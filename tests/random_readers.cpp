// SPDX-License-Identifier: MIT
// Seeded random calls of the four readers, each checked against a plain
// byte-at-a-time model of its contract: the result, the cursor afterwards and
// every destination byte must agree. A fuzzer does this on x86-64; this runs
// wherever the tests run, 32-bit and big-endian hosts among them, where a
// pointer that wraps or a word read in the wrong order shows.
//
//   random_readers [--seed N] [--calls N] [--need-high]
//
// --need-high makes a 64-bit host that cannot place inputs at 2^32 (under
// AddressSanitizer that address is in its shadow gap) a failure, not a note.
//
// Each sequence places a random payload (long runs of non-zero bytes, so that
// strings span many blocks) and makes a few calls on one cursor. Before each
// call the payload is copied so that it ends at a guard page, at the end bound
// or at the cursor if that lies beyond the bound, so any read at or past the
// bound faults; a string's destination ends at a guard page of its own, cut
// to the most the read may store. End bounds fall anywhere from before the
// cursor to the end of the payload, or are null; cursors are made null;
// lengths and destination sizes are small, exact, or near 2^31 and 2^32. On
// 64-bit hosts half the payloads end at the address 2^32, where an address
// cut to 32 bits anywhere in a bounds check turns the end bound into 0.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dnssd_ipc.h"
#include "guarded_buffer.h"
#include "string_model.h"

namespace {

constexpr std::size_t kMaxPayload = 700;
constexpr std::size_t kCanary = 16;  // bytes before a destination that must stay unwritten
constexpr char kUnwritten = '\xA5';

// splitmix64: the same sequence on every host for a given seed.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15U);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
        return z ^ (z >> 31);
    }
    // A number in [0, bound), 0 < bound <= 2^32: the top 32 bits scaled by a
    // multiplication, since a 64-bit division is a slow library call on 32-bit hosts.
    std::size_t below(std::size_t bound) {
        return static_cast<std::size_t>(((next() >> 32) * static_cast<uint64_t>(bound)) >> 32);
    }
    bool one_in(unsigned n) { return below(n) == 0; }

private:
    uint64_t state_;
};

// A read cursor as an offset into the payload; empty once null.
using Cursor = std::optional<std::size_t>;

// Where the end bound of a call lies: an offset into the payload, or null.
struct End {
    bool null = false;
    std::size_t offset = 0;
};

// The readers as their contract states them, one byte at a time.
namespace model {

// Bytes before the end bound; none for a null cursor or one at or beyond the bound.
std::size_t available(const Cursor &cursor, const End &end) {
    return cursor && !end.null && *cursor < end.offset ? end.offset - *cursor : 0;
}

// Whether |count| bytes from the cursor all lie below the end bound; fails the cursor if not.
bool take(Cursor &cursor, const End &end, uint32_t count) {
    if (!cursor || end.null || *cursor > end.offset || end.offset - *cursor < count) {
        cursor.reset();
        return false;
    }
    return true;
}

uint32_t get_integer(const std::vector<char> &payload, Cursor &cursor, const End &end, unsigned width) {
    if (!take(cursor, end, width)) {
        return 0;
    }
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = value << 8 | static_cast<unsigned char>(payload[*cursor + i]);
    }
    *cursor += width;
    return value;
}

Cursor get_rdata(Cursor &cursor, const End &end, uint32_t length) {
    if (!take(cursor, end, length)) {
        return std::nullopt;
    }
    const Cursor block = cursor;
    *cursor += length;
    return block;
}

int get_string(const std::vector<char> &payload, Cursor &cursor, const End &end, uint32_t buflen,
               std::vector<char> &destination) {
    const char *input = cursor ? payload.data() + *cursor : nullptr;
    const std::size_t consumed = string_model::get_string(input, available(cursor, end), buflen, destination);
    if (consumed == 0) {
        cursor.reset();
        return -1;
    }
    *cursor += consumed;
    return 0;
}

}  // namespace model

enum Reader : unsigned { kUint16, kUint32, kString, kRdata, kReaders };
const char *const kReaderNames[kReaders] = {"get_uint16", "get_uint32", "get_string", "get_rdata"};

class Tester {
public:
    explicit Tester(uint64_t seed)
        : random_(seed), low_input_(kMaxPayload + 1), output_(kMaxPayload + 1 + kCanary) {
        if constexpr (sizeof(std::uintptr_t) > 4) {
            try {
                high_input_ =
                    std::make_unique<GuardedBuffer>(kMaxPayload + 1, GuardAt{std::uintptr_t{1} << 32});
                where_ = "half the inputs ending at the address 2^32";
            } catch (const std::runtime_error &) {
                where_ = "no pages below the address 2^32 to be had, so no inputs end there";
            }
        } else {
            where_ = "a 32-bit host, so no inputs end at the address 2^32";
        }
    }

    // Whether half the inputs end at the address 2^32.
    bool high() const { return high_input_ != nullptr; }

    // Runs sequences until |calls| calls are made; false at the first disagreement.
    bool run(uint64_t calls) {
        while (calls_ < calls) {
            new_payload();
            Cursor cursor = random_.below(payload_.size() + 1);
            for (std::size_t step = random_.below(8) + 1; step > 0 && calls_ < calls; --step) {
                if (random_.one_in(16)) {
                    cursor.reset();
                } else if (random_.one_in(8)) {
                    cursor = random_.below(payload_.size() + 1);
                }
                if (!call(cursor)) {
                    return false;
                }
            }
        }
        return true;
    }

    uint64_t calls() const { return calls_; }
    const char *where() const { return where_; }

private:
    // Mostly non-zero bytes, with a zero byte now and then, and all zeros or
    // none at times.
    void new_payload() {
        input_ = high_input_ && random_.one_in(2) ? high_input_.get() : &low_input_;
        payload_.resize(random_.below(kMaxPayload + 1));
        const unsigned zero_odds = random_.one_in(8) ? 1U : 1U + static_cast<unsigned>(random_.below(300));
        std::generate(payload_.begin(), payload_.end(), [this, zero_odds] {
            return random_.one_in(zero_odds) ? '\0' : static_cast<char>(1 + random_.below(255));
        });
    }

    End pick_end(const Cursor &cursor) {
        End end;
        if (random_.one_in(32)) {
            end.null = true;
            return end;
        }
        const std::size_t from = cursor.value_or(0);
        switch (random_.below(4)) {
            case 0:  // the whole payload
                end.offset = payload_.size();
                break;
            case 1:  // before the cursor
                end.offset = random_.below(from + 1);
                break;
            default:  // anywhere from the cursor on
                end.offset = from + random_.below(payload_.size() - std::min(from, payload_.size()) + 1);
                break;
        }
        return end;
    }

    // A length or destination size: small, just around what is available, or near 2^31 or 2^32.
    uint32_t pick_count(std::size_t available) {
        const auto near = static_cast<uint32_t>(random_.below(9));
        switch (random_.below(6)) {
            case 0:
                return static_cast<uint32_t>(random_.below(kMaxPayload + 2));
            case 1:
                return static_cast<uint32_t>(available) + near - 4U;  // may wrap to near 2^32
            case 2:
                return UINT32_MAX - near;
            case 3:
                return 0x80000000U + near - 4U;
            default:
                return static_cast<uint32_t>(random_.below(24));
        }
    }

    bool call(Cursor &cursor) {
        ++calls_;
        const End end = pick_end(cursor);
        const auto reader = static_cast<Reader>(random_.below(kReaders));
        const uint32_t count = pick_count(model::available(cursor, end));

        // The payload as this call sees it: it ends at the guard page, at the
        // end bound or at the cursor, whichever is later.
        const std::size_t placed = std::max(end.null ? 0 : end.offset, cursor.value_or(0));
        const char *base = placed == 0 ? input_->end() : input_->place(payload_.data(), placed);
        const char *position = cursor ? base + *cursor : nullptr;
        const char *bound = end.null ? nullptr : base + end.offset;
        const Cursor before = cursor;

        bool agree = true;
        switch (reader) {
            case kUint16: {
                const uint16_t got = get_uint16(&position, bound);
                agree = got == model::get_integer(payload_, cursor, end, 2);
                break;
            }
            case kUint32: {
                const uint32_t got = get_uint32(&position, bound);
                agree = got == model::get_integer(payload_, cursor, end, 4);
                break;
            }
            case kRdata: {
                const char *got = get_rdata(&position, bound, count);
                const Cursor expected = model::get_rdata(cursor, end, count);
                agree = expected ? got == base + *expected : got == nullptr;
                break;
            }
            default: {  // kString
                const std::size_t room = string_model::room(model::available(before, end), count);
                char *destination = output_.end() - room;
                std::memset(destination - kCanary, kUnwritten, room + kCanary);
                std::vector<char> expected(room + kCanary, kUnwritten);
                const int got = get_string(&position, bound, destination, count);
                std::vector<char> expected_bytes(room, kUnwritten);
                agree = got == model::get_string(payload_, cursor, end, count, expected_bytes);
                std::copy(expected_bytes.begin(), expected_bytes.end(), expected.begin() + kCanary);
                agree = agree && std::memcmp(destination - kCanary, expected.data(), room + kCanary) == 0;
                break;
            }
        }
        const Cursor after =
            position == nullptr ? Cursor() : Cursor(static_cast<std::size_t>(position - base));
        if (agree && after == cursor) {
            return true;
        }
        std::fprintf(stderr,
                     "random_readers: call %" PRIu64
                     ": %s with the cursor at %s, the end bound at %s of %zu "
                     "bytes, count %" PRIu32 ": the library and the model disagree\n",
                     calls_, kReaderNames[reader], describe(before).c_str(),
                     end.null ? "null" : std::to_string(end.offset).c_str(), payload_.size(), count);
        return false;
    }

    static std::string describe(const Cursor &cursor) { return cursor ? std::to_string(*cursor) : "null"; }

    Random random_;
    GuardedBuffer low_input_;
    std::unique_ptr<GuardedBuffer> high_input_;
    GuardedBuffer *input_ = &low_input_;
    const char *where_ = "";
    GuardedBuffer output_;
    std::vector<char> payload_;
    uint64_t calls_ = 0;
};

bool parse_number(const char *text, uint64_t &value) {
    char *stop = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &stop, 0);
    if (errno != 0 || stop == text || *stop != '\0' || text[0] == '-') {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

int main(int argc, char **argv) try {
    uint64_t seed = 1;
    uint64_t calls = 100000;
    bool need_high = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--need-high") {
            need_high = true;
            --i;
            continue;
        }
        uint64_t *target = option == "--seed" ? &seed : option == "--calls" ? &calls : nullptr;
        if (target == nullptr || i + 1 == argc || !parse_number(argv[i + 1], *target)) {
            std::fprintf(stderr, "usage: random_readers [--seed N] [--calls N] [--need-high]\n");
            return 2;
        }
    }
    Tester tester(seed);
    if (need_high && sizeof(std::uintptr_t) > 4 && !tester.high()) {
        std::fprintf(stderr, "random_readers: %s, and --need-high asks for them\n", tester.where());
        return 1;
    }
    if (!tester.run(calls)) {
        std::fprintf(stderr, "random_readers: failed with --seed %" PRIu64 "\n", seed);
        return 1;
    }
    std::printf("random_readers: seed %" PRIu64 ", %" PRIu64 " calls (%s), all agree with the model\n", seed,
                tester.calls(), tester.where());
    return std::fflush(stdout) == 0 ? 0 : 1;
} catch (const std::exception &error) {
    std::fprintf(stderr, "random_readers: %s\n", error.what());
    return 1;
}
