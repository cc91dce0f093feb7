// SPDX-License-Identifier: MIT
// The size counter against the bounded writer on messages near 2^32 bytes:
// both fail at the same field, at the same position, on every host.
//
// A writer over more than 2^32 bytes needs that much address space, not that
// much memory: on 64-bit Linux the range is one small memfd mapped over and
// over, so a block of 4 GiB is copied through a few pages. Elsewhere (32-bit
// hosts, which have no such range, and Windows) the counter is checked
// against the rule alone, and the test says that the writer was left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dnssd_ipc.hpp"

#if defined(__linux__) && UINTPTR_MAX > UINT32_MAX
#define DNSSD_IPC_TEST_WIDE_RANGE 1
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define DNSSD_IPC_TEST_NO_WIDE_COPY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DNSSD_IPC_TEST_NO_WIDE_COPY 1
#endif
#endif

namespace {

constexpr uint64_t kMost = UINT32_MAX;  // the most bytes a writer uses

enum class Kind { u32, u16, block, text };

struct Field {
    Kind kind;
    uint64_t size = 0;  // of a block, or of a string without its zero byte
};

uint64_t bytes_of(const Field &field) {
    switch (field.kind) {
        case Kind::u32:
            return 4;
        case Kind::u16:
            return 2;
        case Kind::block:
            return field.size;
        case Kind::text:
            return field.size + 1;
    }
    return 0;
}

struct Outcome {
    bool ok = true;
    uint64_t position = 0;
    bool operator==(const Outcome &other) const { return ok == other.ok && position == other.position; }
};

std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
    return out << (outcome.ok ? "good at " : "failed at ") << outcome.position;
}

// The rule: the first field that takes the message past kMost bytes fails,
// storing nothing, and so does every field after it.
Outcome expected(const std::vector<Field> &fields) {
    Outcome outcome;
    for (const Field &field : fields) {
        if (outcome.ok && bytes_of(field) > kMost - outcome.position) {
            outcome.ok = false;
        } else if (outcome.ok) {
            outcome.position += bytes_of(field);
        }
    }
    return outcome;
}

// Whether |fields| can be put from a source of |available| bytes on this
// host: every size fits in a size_t, and every string (whose zero byte
// put_string looks for) lies within the source.
bool can_put(const std::vector<Field> &fields, uint64_t available) {
    return std::all_of(fields.begin(), fields.end(), [available](const Field &field) {
        return field.size + 1 <= SIZE_MAX && (field.kind != Kind::text || field.size <= available);
    });
}

// Puts |fields|, each block and string taken from |source| (no zero byte in it).
template <typename Writer>
Outcome put(Writer &out, const std::vector<Field> &fields, const char *source) {
    for (const Field &field : fields) {
        const auto size = static_cast<std::size_t>(field.size);
        switch (field.kind) {
            case Kind::u32:
                out.put_uint32(0x01020304U);
                break;
            case Kind::u16:
                out.put_uint16(0x0506U);
                break;
            case Kind::block:
                out.put_rdata(dnssd_ipc::byte_view(source, size));
                break;
            case Kind::text:
                out.put_string(std::string_view(source, size));
                break;
        }
    }
    return {static_cast<bool>(out), out.position()};
}

struct Case {
    std::vector<Field> prefix;  // written once, then taken on by each of the tails
    std::vector<std::vector<Field>> tails;
};

std::vector<Case> cases() {
    return {
        {{},
         {
             // (Fields that fit, near 2^32, follow the prefix below: each
             // 4 GiB copied costs a minute under qemu.)
             {{Kind::u32}, {Kind::block, kMost}},
             {{Kind::u32}, {Kind::block, kMost - 3}},
             {{Kind::u16}, {Kind::text, kMost - 2}, {Kind::u16}},
             {{Kind::u16}, {Kind::block, kMost + 1}},
             {{Kind::u16}, {Kind::block, kMost + 9}, {Kind::block, 0}},
         }},
        {{{Kind::block, kMost - 4}},
         {
             {},
             {{Kind::u32}},
             {{Kind::u32}, {Kind::block, 0}},
             {{Kind::u32}, {Kind::u16}},
             {{Kind::u16}, {Kind::u16}},
             {{Kind::u16}, {Kind::u16}, {Kind::u16}, {Kind::u32}},
             {{Kind::text, 2}},
             {{Kind::text, 3}},
             {{Kind::text, 4}},
             {{Kind::block, 5}},
         }},
    };
}

#ifdef DNSSD_IPC_TEST_WIDE_RANGE
// |size| bytes of address space over one small tile of memory, repeated.
class WideRange {
public:
    static constexpr std::size_t kTile = std::size_t{1} << 20;

    explicit WideRange(std::size_t size) : size_((size + kTile - 1) / kTile * kTile) {
        void *reserved = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        const int tile = memfd_create("dnssd_ipc_wide_range", 0);
        if (reserved == MAP_FAILED || tile < 0 || ftruncate(tile, kTile) != 0) {
            if (tile >= 0) {
                close(tile);
            }
            if (reserved != MAP_FAILED) {
                munmap(reserved, size_);
            }
            return;
        }
        data_ = static_cast<char *>(reserved);
        bool mapped = true;
        for (std::size_t at = 0; mapped && at < size_; at += kTile) {
            mapped = mmap(data_ + at, kTile, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
                          tile, 0) != MAP_FAILED;
        }
        if (mapped) {
            std::fill(data_, data_ + kTile, 'a');  // the tile: no zero byte anywhere in the range
        }
        close(tile);
        if (!mapped) {
            munmap(data_, size_);
            data_ = nullptr;
        }
    }
    ~WideRange() {
        if (data_ != nullptr) {
            munmap(data_, size_);
        }
    }
    WideRange(const WideRange &) = delete;
    WideRange &operator=(const WideRange &) = delete;

    char *data() const { return data_; }

private:
    std::size_t size_;
    char *data_ = nullptr;
};
#endif

TEST(SizeCounter, FailsExactlyWhereAWriterOverAnyRangeFails) {
    const std::string source(64, 'a');  // enough for every field the counter alone is given
    for (const Case &c : cases()) {
        for (const std::vector<Field> &tail : c.tails) {
            std::vector<Field> fields = c.prefix;
            fields.insert(fields.end(), tail.begin(), tail.end());
            if (!can_put(fields, source.size())) {
                continue;  // the next test puts these over a range of their size
            }
            dnssd_ipc::size_counter count;
            // The counter reads no byte of a block: any pointer serves.
            EXPECT_EQ(put(count, fields, source.data()), expected(fields))
                << "case with " << fields.size() << " fields";
        }
    }
}

TEST(SizeCounter, AgreesWithAWriterOverMoreThan4GiB) {
#if !defined(DNSSD_IPC_TEST_WIDE_RANGE)
    GTEST_SKIP()
        << "no range of more than 2^32 bytes on this host: the counter is checked against the rule only";
#elif defined(DNSSD_IPC_TEST_NO_WIDE_COPY)
    GTEST_SKIP() << "ThreadSanitizer would shadow every byte of a 4 GiB copy";
#else
    constexpr std::size_t kRange = (std::size_t{1} << 32) + 8;
    const WideRange destination(kRange);
    const WideRange source(kRange + 16);
    ASSERT_NE(destination.data(), nullptr) << "cannot map a range of 2^32 + 8 bytes";
    ASSERT_NE(source.data(), nullptr);
    for (const Case &c : cases()) {
        dnssd_ipc::writer start(destination.data(), kRange);
        put(start, c.prefix, source.data());
        dnssd_ipc::size_counter counted;
        put(counted, c.prefix, source.data());
        for (const std::vector<Field> &tail : c.tails) {
            std::vector<Field> fields = c.prefix;
            fields.insert(fields.end(), tail.begin(), tail.end());
            dnssd_ipc::writer out = start;
            dnssd_ipc::size_counter count = counted;
            const Outcome written = put(out, tail, source.data());
            EXPECT_EQ(written, expected(fields)) << "writer, case with " << fields.size() << " fields";
            EXPECT_EQ(put(count, tail, source.data()), written) << "case with " << fields.size() << " fields";
        }
    }
#endif
}

}  // namespace
