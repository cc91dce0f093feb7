// SPDX-License-Identifier: MIT
// The string engine's block kinds one by one, so the portable word-at-a-time
// one is held to the byte-at-a-time model on hosts whose get_string uses
// SSE2. Every window ends at a guard page, and so does the destination,
// sized to what the engine may write.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The engine sits on the codecs' header, which needs one of the two modes.
#define DNSSD_IPC_INLINE
#include "dnssd_ipc.h"
#include "dnssd_ipc_string_engine.h"
#include "guarded_buffer.h"
#include "string_model.h"

namespace {

template <typename Blocks>
void expect_matches_model() {
    GuardedBuffer input(512);
    for (std::size_t length = 0; length <= 200; ++length) {
        std::vector<char> wire(length + 40);
        for (std::size_t i = 0; i < wire.size(); ++i) {
            wire[i] = static_cast<char>((i * 53 + 0x91) % 255 + 1);
        }
        wire[length] = '\0';
        for (const std::size_t window : {length, length + 1, length + 2, length + 39}) {
            SCOPED_TRACE(testing::Message()
                         << Blocks::kSize << "-byte blocks, length " << length << ", window " << window);
            const char *start = input.place(wire.data(), window);
            // The engine's contract is the model's with the destination as
            // large as the window: a found terminator gives its size, none
            // gives 0 with the whole window copied.
            std::vector<char> expected(window + 1, '\x7E');
            const std::size_t size =
                string_model::get_string(start, window, static_cast<uint32_t>(window + 1), expected);
            expected.resize(size != 0 ? size : window);
            GuardedBuffer destination(expected.size());
            EXPECT_EQ(string_engine::copy_with<Blocks>(destination.data(), start, window), size);
            EXPECT_EQ(std::vector<char>(destination.data(), destination.end()), expected);
        }
    }
}

TEST(StringEngine, WordBlocksMatchTheByteAtATimeCopy) {
    expect_matches_model<string_engine::WordBlocks>();
}

TEST(StringEngine, NativeBlocksMatchTheByteAtATimeCopy) {
    expect_matches_model<string_engine::NativeBlocks>();
}

}  // namespace
