// SPDX-License-Identifier: MIT
// The string engine's block kinds one by one, so that each kind the host can
// run is held to the byte-at-a-time model, whichever one get_string picks:
// the portable word-at-a-time one, SSE2's, and AVX2's on a CPU that has it.
// Every window ends at a guard page, and so does the destination, sized to
// what the engine may write.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dnssd_ipc_string_engine.h"
#include "guarded_buffer.h"
#include "string_model.h"

namespace {

using Copy = std::size_t (*)(char *out, const char *in, std::size_t window);

// Lengths past two groups of the widest kind after its first block.
void expect_matches_model(Copy copy, std::size_t block) {
    GuardedBuffer input(640);
    for (std::size_t length = 0; length <= 600; ++length) {
        const std::vector<char> wire = string_model::terminated_pattern(length, 39);
        for (const std::size_t window : {length, length + 1, length + 2, length + 39}) {
            SCOPED_TRACE(testing::Message()
                         << block << "-byte blocks, length " << length << ", window " << window);
            const char *start = input.place(wire.data(), window);
            // The engine's contract is the model's with the destination as
            // large as the window: a found terminator gives its size, none
            // gives 0 with the whole window copied.
            std::vector<char> expected(window + 1, '\x7E');
            const std::size_t size =
                string_model::get_string(start, window, static_cast<uint32_t>(window + 1), expected);
            expected.resize(size != 0 ? size : window);
            GuardedBuffer destination(expected.size());
            ASSERT_EQ(copy(destination.data(), start, window), size);
            ASSERT_EQ(std::vector<char>(destination.data(), destination.end()), expected);
        }
    }
}

TEST(StringEngine, WordBlocksMatchTheByteAtATimeCopy) {
    expect_matches_model(string_engine::copy_with<string_engine::WordBlocks>,
                         string_engine::WordBlocks::kSize);
}

TEST(StringEngine, NativeBlocksMatchTheByteAtATimeCopy) {
    expect_matches_model(string_engine::copy_with<string_engine::NativeBlocks>,
                         string_engine::NativeBlocks::kSize);
}

#if defined(DNSSD_IPC_AVX2_BLOCKS_)
TEST(StringEngine, Avx2BlocksMatchTheByteAtATimeCopy) {
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "the CPU has no AVX2";
    }
    expect_matches_model(string_engine::copy_with_avx2, string_engine::Avx2Blocks::kSize);
}
#endif

// What get_string runs: the native first blocks, then the widest long kind
// the CPU has; from the start, and after a caller that copied the first two
// blocks when the window holds them and none of their bytes is zero.
std::size_t copy_string_from_start(char *out, const char *in, std::size_t window) {
    return string_engine::copy_string(out, in, window);
}

using CopyRest = std::size_t (*)(char *out, const char *in, std::size_t window, std::size_t done);

template <CopyRest kRest>
std::size_t copy_string_after_two_blocks(char *out, const char *in, std::size_t window) {
    constexpr std::size_t kTwoBlocks = 2 * string_engine::NativeBlocks::kSize;
    if (window < kTwoBlocks || std::memchr(in, 0, kTwoBlocks) != nullptr) {
        return string_engine::copy_string(out, in, window);
    }
    std::memcpy(out, in, kTwoBlocks);
    return kRest(out, in, window, kTwoBlocks);
}

TEST(StringEngine, GetStringsMixOfKindsMatchesTheByteAtATimeCopy) {
    expect_matches_model(copy_string_from_start, string_engine::NativeBlocks::kSize);
    expect_matches_model(copy_string_after_two_blocks<string_engine::copy_string>,
                         string_engine::NativeBlocks::kSize);
}

#if defined(DNSSD_IPC_AVX2_AT_RUN_TIME_)
// The same with the long part in 32-byte blocks, as get_string runs it on a
// CPU with AVX2 once avx2_pays().
TEST(StringEngine, GetStringsMixWithAvx2MatchesTheByteAtATimeCopy) {
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "the CPU has no AVX2";
    }
    expect_matches_model(copy_string_after_two_blocks<string_engine::copy_string_avx2>,
                         string_engine::Avx2Blocks::kSize);
}
#endif

}  // namespace
