// SPDX-License-Identifier: MIT
// One field codec at a time, beside the inlined baseline, the byte-at-a-time
// string copy and ldns. Fixed-width codecs run over 64 fields per iteration
// so that the loop itself does not dominate.
#include "bench_support.h"
#include "called_peers.h"
#include "dnssd_ipc.h"
#include "engine_1_0.h"
#include "peers.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Compares codecs field by field: each registration function wraps the peers of one operation in
// lambdas of a common shape and adds them to the shared list, so nothing is timed until a stored
// body runs. A body hands its lambda to the timed loop for that kind of field, which hides the
// pointers from the optimiser, runs the peer and adds up or keeps what it produced. After the loop
// the result is compared with values computed here, and a mismatch fails the benchmark. Buffers
// are function statics reused from run to run, so bodies that share them must not run at the same
// time.
constexpr std::size_t kFields = 64;

// Wire bytes and the sum of the values they encode.
struct Wire {
    // Borrowed, not owned: it points into the static run of integers(), so copies of a Wire
    // captured by registered bodies stay valid.
    const unsigned char *bytes;
    std::size_t size;
    uint64_t sum;
};

// Reference values and their wire bytes, written without any code under test.
struct IntegerRun {
    // Host-order values, with the big-endian encoding of the same sequence at both widths below;
    // the 16-bit run is the low half of each value.
    uint32_t values[kFields];
    unsigned char wire32[kFields * 4];
    unsigned char wire16[kFields * 2];
    // 64 bits wide so that the sum cannot wrap: 64 values below 2^32 add up to less than 2^38.
    uint64_t sum32 = 0;
    uint64_t sum16 = 0;

    // Steps a linear congruential sequence modulo 2^32, so every run sees the same varied values.
    // The bytes are cut out with shifts, which gives the same wire order on any host and owes
    // nothing to the codecs being checked.
    IntegerRun() {
        uint32_t x = 0x9E3779B9U;
        for (std::size_t i = 0; i < kFields; ++i) {
            x = x * 1664525U + 1013904223U;
            values[i] = x;
            for (std::size_t b = 0; b < 4; ++b) {
                // Most significant byte first: the shifts are 24, 16, 8 and 0, so 0x01020304
                // becomes 01 02 03 04.
                wire32[i * 4 + b] = static_cast<unsigned char>(x >> (24 - 8 * b));
            }
            wire16[i * 2] = static_cast<unsigned char>(x >> 8);
            wire16[i * 2 + 1] = static_cast<unsigned char>(x);
            sum32 += x;
            // Truncated exactly as wire16 is: a value of 0x01020304 counts here as 0x0304.
            sum16 += static_cast<uint16_t>(x);
        }
    }

    Wire wide() const { return {wire32, sizeof wire32, sum32}; }
    Wire narrow() const { return {wire16, sizeof wire16, sum16}; }
};

// Built on the first call, during registration, and kept to the end of the program because each
// Wire points into it.
const IntegerRun &integers() {
    static const IntegerRun run;
    return run;
}

// Times read_all over one whole run of kFields integers. It takes the start and end of the input
// and returns the sum of the decoded values, or 0 when a read failed, which the final check then
// rejects.
template <typename ReadAll>
void integer_reads(benchmark::State &state, Wire wire, ReadAll read_all) {
    static bench::ClearOfStack area;
    // The wider run is the larger one: 256 bytes, against a room of 4096 - 2 * 512 - 64 = 3008.
    static_assert(sizeof IntegerRun::wire32 <= bench::ClearOfStack::kRoom);
    char *const input = area.room();
    std::memcpy(input, wire.bytes, wire.size);
    uint64_t total = 0;
    for (auto _ : state) {
        // The pointer and size are hidden anew in each iteration; otherwise the compiler could
        // compute the sum once and reuse it.
        const char *in = bench::opaque(input);
        total += read_all(in, in + bench::opaque(wire.size));
        // The memory clobber matters here: the input counts as changed, so the next iteration must
        // load it again.
        bench::escape(in);
    }
    // Both sides wrap modulo 2^64 in the same way, so the comparison holds for any number of
    // iterations.
    bench::check_total(state, total, wire.sum);
}

// Times write_all over kFields values. Each iteration writes the same bytes to the same place, so
// one comparison after the loop is enough and costs no timed work.
template <typename WriteAll>
void integer_writes(benchmark::State &state, Wire expected, WriteAll write_all) {
    // The values and the bytes written, away from the stack.
    static bench::ClearOfStack area;
    constexpr std::size_t kValues = sizeof IntegerRun::values;
    // Sized for the 32-bit width: 256 bytes of values and 256 of output, 512 in all.
    static_assert(kValues + kFields * 4 <= bench::ClearOfStack::kRoom);
    char *const room = area.room();
    // room() starts on a 64-byte boundary, which also gives the alignment that uint32_t needs.
    auto *const values = reinterpret_cast<uint32_t *>(room);
    std::memcpy(values, integers().values, kValues);
    char *const out = room + kValues;
    for (auto _ : state) {
        write_all(bench::opaque(values), bench::opaque(out));
        // Forces the stores to happen in each iteration; without it only the last ones would have
        // to survive.
        bench::escape(out);
    }
    if (std::memcmp(out, expected.bytes, expected.size) != 0) {
        state.SkipWithError("wrong bytes written");
    }
}

// What differs between the two integer widths; everything else is shared.
struct Wide {
    using Value = uint32_t;
    // The peers of one operation must share this name, since the scripts group results by it.
    static constexpr const char *kReader = "get_uint32";
    static constexpr const char *kWriter = "put_uint32";
    static Wire wire(const IntegerRun &run) { return run.wide(); }
    static Value get(const char **p, const char *end) { return get_uint32(p, end); }
    static void put(Value value, char **p) { put_uint32(value, p); }
    // Takes the cursor by reference and reports failure by its result, unlike the module's reader,
    // which takes the cursor's address and sets it to null.
    static bool baseline_read(const char *&p, const char *end, Value &value) {
        return baseline::read_u32(p, end, value);
    }
    static void baseline_store(char *p, Value value) { baseline::store_be32(p, value); }
    static bool ldns_read(ldns_buffer *buffer, Value &value) { return ldns_peer::read_u32(buffer, value); }
    static void ldns_write(ldns_buffer *buffer, Value value) { ldns_buffer_write_u32(buffer, value); }
};

struct Narrow {
    using Value = uint16_t;
    static constexpr const char *kReader = "get_uint16";
    static constexpr const char *kWriter = "put_uint16";
    static Wire wire(const IntegerRun &run) { return run.narrow(); }
    static Value get(const char **p, const char *end) { return get_uint16(p, end); }
    static void put(Value value, char **p) { put_uint16(value, p); }
    static bool baseline_read(const char *&p, const char *end, Value &value) {
        return baseline::read_u16(p, end, value);
    }
    static void baseline_store(char *p, Value value) { baseline::store_be16(p, value); }
    static bool ldns_read(ldns_buffer *buffer, Value &value) { return ldns_peer::read_u16(buffer, value); }
    static void ldns_write(ldns_buffer *buffer, Value value) { ldns_buffer_write_u16(buffer, value); }
};

// Registers three readers of one width. The bodies capture the Wire by value because they run
// after this function has returned.
template <typename Width>
void register_integer_reads() {
    using Value = typename Width::Value;
    const Wire wire = Width::wire(integers());
    bench::add(Width::kReader, "module", [wire](benchmark::State &state) {
        integer_reads(state, wire, [](const char *p, const char *end) {
            uint64_t sum = 0;
            for (std::size_t i = 0; i < kFields; ++i) {
                // No test per field: a failed read leaves the cursor null, so one look after the
                // last field is enough.
                sum += Width::get(&p, end);
            }
            return p == nullptr ? 0 : sum;
        });
    });
    bench::add(Width::kReader, "baseline", [wire](benchmark::State &state) {
        integer_reads(state, wire, [](const char *p, const char *end) {
            uint64_t sum = 0;
            for (std::size_t i = 0; i < kFields; ++i) {
                Value value;
                if (!Width::baseline_read(p, end, value)) {
                    // Spelled as uint64_t because both return statements of the lambda must deduce
                    // the same type.
                    return uint64_t{0};
                }
                sum += value;
            }
            return sum;
        });
    });
    bench::add(Width::kReader, "ldns", [wire](benchmark::State &state) {
        integer_reads(state, wire, [](const char *p, const char *end) {
            // The buffer is set up inside the timed code, once per run, so its cost is spread over
            // 64 fields.
            ldns_buffer buffer = ldns_peer::over(p, static_cast<std::size_t>(end - p));
            uint64_t sum = 0;
            for (std::size_t i = 0; i < kFields; ++i) {
                Value value;
                if (!Width::ldns_read(&buffer, value)) {
                    return uint64_t{0};
                }
                sum += value;
            }
            return sum;
        });
    });
}

// Registers three writers of one width, all fed the same 32-bit values, so that the loop and its
// input do not depend on the width.
template <typename Width>
void register_integer_writes() {
    using Value = typename Width::Value;
    const Wire wire = Width::wire(integers());
    bench::add(Width::kWriter, "module", [wire](benchmark::State &state) {
        integer_writes(state, wire, [](const uint32_t *values, char *p) {
            for (std::size_t i = 0; i < kFields; ++i) {
                // For the narrow width the cast keeps the low 16 bits, the half that wire16
                // encodes.
                Width::put(static_cast<Value>(values[i]), &p);
            }
        });
    });
    bench::add(Width::kWriter, "baseline", [wire](benchmark::State &state) {
        integer_writes(state, wire, [](const uint32_t *values, char *p) {
            for (std::size_t i = 0; i < kFields; ++i) {
                Width::baseline_store(p, static_cast<Value>(values[i]));
                // The baseline's store does not move the cursor, so the loop does: 4 or 2 bytes a
                // field.
                p += sizeof(Value);
            }
        });
    });
    bench::add(Width::kWriter, "ldns", [wire](benchmark::State &state) {
        integer_writes(state, wire, [](const uint32_t *values, char *p) {
            // Exactly the room that the run fills: 256 bytes for the wide width, 128 for the
            // narrow.
            ldns_buffer buffer = ldns_peer::over(p, kFields * sizeof(Value));
            for (std::size_t i = 0; i < kFields; ++i) {
                Width::ldns_write(&buffer, static_cast<Value>(values[i]));
            }
        });
    });
}

// Strings of |length| bytes plus the terminator, read into a destination
// with room to spare, so the copy is the whole cost.
constexpr uint32_t kDestination = 1024;
constexpr long kStringLengths[] = {8, 64, 255, 1009, 4096};
// The longest string that uses the small buffers; with its terminator it takes 1010 of the
// destination's 1024 bytes. Longer ones switch to the separate area, and both size choices below
// must use this same limit.
constexpr long kRoomyLength = 1009;
constexpr uint32_t kLongDestination = 8192;

uint32_t destination_size(long length) {
    return length <= kRoomyLength ? kDestination : kLongDestination;
}

// Input and destination in one room away from the stack: the input first,
// the destination kInputRoom bytes on, past the longest input.
struct StringBuffers {
    char *input;
    char *destination;
};

// Fills the input afresh on each call and returns pointers into static storage that all string
// benchmarks share, so a later call with another length overwrites the earlier string.
StringBuffers string_buffers(long length) {
    static bench::ClearOfStack area;
    // A multiple of 64, so the destination starts on a cache line as the input does. With the 1024
    // bytes of destination it comes to 2944, within the room's 3008.
    constexpr std::size_t kInputRoom = 1920;
    static_assert(kInputRoom > kRoomyLength && kInputRoom + kDestination <= bench::ClearOfStack::kRoom);
    // A string longer than a page cannot keep clear of the stack's page
    // offsets; it gets a place of its own, input and destination apart.
    static std::vector<char> long_area(std::size_t{2} * kLongDestination);
    char *const room = length <= kRoomyLength ? area.room() : long_area.data();
    const StringBuffers buffers{room, room + (length <= kRoomyLength ? kInputRoom : kLongDestination)};
    // No letter is zero, so the only terminator is the one stored below, and neighbouring bytes
    // differ, so a copy shifted by one place shows up.
    for (long i = 0; i < length; ++i) {
        buffers.input[i] = static_cast<char>('a' + i % 26);
    }
    buffers.input[length] = '\0';
    return buffers;
}

// Times a reader with get_string's interface: it returns 0 and leaves the cursor just past the
// terminator, or returns another value on failure.
template <typename Read>
void string_reads(benchmark::State &state, long length, Read read) {
    const StringBuffers buffers = string_buffers(length);
    const auto size = static_cast<std::size_t>(length) + 1;
    const uint32_t buflen = destination_size(length);
    uint64_t total = 0;
    for (auto _ : state) {
        const char *p = bench::opaque(buffers.input);
        // The end bound falls right after the terminator, so the reader has no spare input to run
        // into: for length 8 it may read 9 bytes.
        const int status = read(&p, p + bench::opaque(size), bench::opaque(buffers.destination), buflen);
        bench::escape(buffers.destination);
        // A success adds the bytes consumed, 9 for length 8. A failure adds 0 without using the
        // cursor, which may be null by then.
        total += status == 0 ? static_cast<uint64_t>(p - buffers.input) : 0;
    }
    bench::check_total(state, total, size);
    if (std::memcmp(buffers.destination, buffers.input, size) != 0) {
        state.SkipWithError("wrong string copied");
    }
}

// Times a writer that returns the position after the terminator, so the distance from the start
// must be the length plus one.
template <typename Write>
void string_writes(benchmark::State &state, long length, Write write) {
    const StringBuffers buffers = string_buffers(length);
    const auto size = static_cast<std::size_t>(length) + 1;
    uint64_t total = 0;
    for (auto _ : state) {
        char *start = bench::opaque(buffers.destination);
        total += static_cast<uint64_t>(write(bench::opaque(buffers.input), start) - start);
        bench::escape(buffers.destination);
    }
    bench::check_total(state, total, size);
    if (std::memcmp(buffers.destination, buffers.input, size) != 0) {
        state.SkipWithError("wrong string written");
    }
}

// Adds all string readers, then all writers, for each length. The length is captured by value, as
// the loop variable is gone when the bodies run.
void register_strings() {
    for (const long length : kStringLengths) {
        bench::add(
            "get_string", "module",
            [length](benchmark::State &state) {
                // The arguments are copied, but the first is the cursor's address, so the reader
                // still moves the cursor of the timed loop. Calling through a lambda also names
                // the callee at compile time, with no function pointer in between.
                string_reads(state, length, [](auto... args) { return get_string(args...); });
            },
            length);
        bench::add(
            "get_string", "baseline",
            [length](benchmark::State &state) {
                string_reads(state, length,
                             [](const char **ptr, const char *end, char *buffer, uint32_t buflen) {
                                 // Only the result is translated here; the read moves the cursor
                                 // itself, through the reference to *ptr.
                                 return baseline::read_string(*ptr, end, buffer, buflen) ? 0 : -1;
                             });
            },
            length);
        bench::add(
            "get_string", "release_1_0",
            [length](benchmark::State &state) {
                string_reads(state, length, [](auto... args) { return release_1_0::get_string(args...); });
            },
            length);
        bench::add(
            "get_string", "byte_loop",
            [length](benchmark::State &state) {
                string_reads(state, length,
                             [](auto... args) { return byte_loop::get_string_local(args...); });
            },
            length);
        bench::add(
            "get_string", "byte_loop_cursor",
            [length](benchmark::State &state) {
                string_reads(state, length,
                             [](auto... args) { return byte_loop::get_string_through_cursor(args...); });
            },
            length);
        bench::add(
            "get_string", "ldns",
            [length](benchmark::State &state) {
                string_reads(
                    state, length, [](const char **ptr, const char *end, char *buffer, uint32_t buflen) {
                        // ldns keeps its position inside its own buffer, so the distance is added
                        // to the caller's cursor afterwards, and only when the read succeeded.
                        ldns_buffer input = ldns_peer::over(*ptr, static_cast<std::size_t>(end - *ptr));
                        if (!ldns_peer::read_string(&input, buffer, buflen)) {
                            return -1;
                        }
                        *ptr += ldns_buffer_position(&input);
                        return 0;
                    });
            },
            length);

        bench::add(
            "put_string", "module",
            [length](benchmark::State &state) {
                string_writes(state, length, [](const char *str, char *p) {
                    put_string(str, &p);
                    return p;
                });
            },
            length);
        bench::add(
            "put_string", "baseline",
            [length](benchmark::State &state) {
                string_writes(state, length, [](const char *str, char *p) {
                    baseline::write_string(str, p);
                    return p;
                });
            },
            length);
        bench::add(
            "put_string", "ldns",
            [length](benchmark::State &state) {
                string_writes(state, length, [length](const char *str, char *p) {
                    ldns_buffer buffer = ldns_peer::over(p, destination_size(length));
                    ldns_peer::write_string(&buffer, str);
                    // The writer returns nothing to count with, so the end is worked out from the
                    // buffer's position.
                    return p + ldns_buffer_position(&buffer);
                });
            },
            length);
    }
}

// Locating a block costs the same whatever its length: nothing is copied.
constexpr long kBlockLengths[] = {0, 64, 65536, 1048576};

// Times a locator that returns the block's start and moves the cursor past it. The contents are
// not compared, because the address and the distance moved are the whole result.
template <typename Locate>
void block_reads(benchmark::State &state, long length, Locate locate) {
    // 64 bytes longer than the largest block, so that even this one ends short of the end bound.
    static const std::vector<char> input(1048576 + 64, 'r');
    const auto rdlen = static_cast<uint32_t>(length);
    uint64_t total = 0;
    for (auto _ : state) {
        const char *p = bench::opaque(input.data());
        const char *block = locate(&p, p + bench::opaque(input.size()), bench::opaque(rdlen));
        bench::escape(block);
        // The right block adds its length, 64 for a 64-byte block; any other address adds nothing.
        total += block == input.data() ? static_cast<uint64_t>(p - block) : 0;
    }
    bench::check_total(state, total, rdlen);
}

void register_blocks() {
    for (const long length : kBlockLengths) {
        bench::add(
            "get_rdata", "module",
            [length](benchmark::State &state) {
                block_reads(state, length, [](auto... args) { return get_rdata(args...); });
            },
            length);
        bench::add(
            "get_rdata", "baseline",
            [length](benchmark::State &state) {
                block_reads(state, length, [](const char **ptr, const char *end, uint32_t rdlen) {
                    return baseline::read_block(*ptr, end, rdlen);
                });
            },
            length);
        bench::add(
            "get_rdata", "ldns",
            [length](benchmark::State &state) {
                block_reads(state, length, [](const char **ptr, const char *end, uint32_t rdlen) {
                    // As for strings, the position is carried back from the ldns buffer to the
                    // cursor, from which block_reads takes the distance.
                    ldns_buffer input = ldns_peer::over(*ptr, static_cast<std::size_t>(end - *ptr));
                    const auto *block = reinterpret_cast<const char *>(ldns_peer::read_block(&input, rdlen));
                    *ptr += ldns_buffer_position(&input);
                    return block;
                });
            },
            length);
    }
}

// Fills a header's five words in host order with one 4-byte store each, as a
// builder does, then converts it in place: the conversion loads the words
// straight after the stores that wrote them, so a conversion that loaded
// wider than the stores would wait for them to reach the cache.
template <typename Convert>
void header_conversions(benchmark::State &state, Convert convert) {
    // Its constructor sets it up; cppcheck misses that when only room() is used.
    // cppcheck-suppress unassignedVariable
    static bench::ClearOfStack area;
    auto *const header = reinterpret_cast<message_header *>(area.room());
    // The second word has four different bytes, so a conversion that puts any of them in the wrong
    // place is visible in the check below.
    const uint32_t words[5] = {1, 0x01020304U, 0x00010000U, 5, 0x7F000001U};
    uint64_t total = 0;
    for (auto _ : state) {
        message_header *const h = bench::opaque(header);
        // All five words are stored again each time because the conversion works in place: on a
        // little-endian host a second one would swap the first one's result back.
        h->version = bench::opaque(words[0]);
        h->datalen = bench::opaque(words[1]);
        h->ipc_flags = bench::opaque(words[2]);
        h->op = bench::opaque(words[3]);
        h->reg_index = bench::opaque(words[4]);
        convert(h);
        bench::escape(h);
        // Read after the conversion, so it adds the wire form: on a little-endian host an op of 5
        // counts as 0x05000000.
        total += h->op;
    }
    const uint32_t wire_op =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_bswap32(words[3]) : words[3];
    bench::check_total(state, total, wire_op);
    // The big-endian bytes of words[1], which sit at offset 4, right after the 4-byte version.
    const unsigned char datalen[4] = {0x01, 0x02, 0x03, 0x04};
    if (std::memcmp(reinterpret_cast<const char *>(header) + 4, datalen, 4) != 0) {
        state.SkipWithError("wrong header bytes");
    }
}

void register_header() {
    bench::add("ConvertHeaderBytes", "module", [](benchmark::State &state) {
        header_conversions(state, [](message_header *h) { ConvertHeaderBytes(h); });
    });
    bench::add("ConvertHeaderBytes", "baseline", [](benchmark::State &state) {
        header_conversions(state, [](message_header *h) { baseline::convert_header(h); });
    });
    // The baseline's conversion again, behind a function that is never inlined, so the difference
    // from the baseline row is the price of the call.
    bench::add("ConvertHeaderBytes", "called", [](benchmark::State &state) {
        header_conversions(state, [](message_header *h) { called::convert_header(h); });
    });
}

}  // namespace

// Must run before main() hands the list to the library. The templates come first only by
// arrangement; each call appends its own entries and needs none of the others.
void bench::register_fields() {
    register_integer_reads<Wide>();
    register_integer_reads<Narrow>();
    register_integer_writes<Wide>();
    register_integer_writes<Narrow>();
    register_strings();
    register_blocks();
    register_header();
}
