// SPDX-License-Identifier: MIT
// The codecs from many threads at once, each with its own cursors and buffers
// over one shared input. Every thread must get exactly what a lone caller
// gets; under ThreadSanitizer (the tsan preset) the run also shows that no
// call touches memory that a call on another thread uses.
//
// ThreadSanitizer sees a race only between calls that really overlap, so the
// threads leave a barrier together and each goes on until every thread has
// done its first kRounds rounds: every one of those rounds runs while all the
// other threads are still calling the codecs. CTest runs this test alone, on
// at least two processors (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "dnssd_ipc.h"

namespace {

constexpr unsigned kThreads = 8;
constexpr unsigned kRounds = 2000;

// A header in network order, then a name, a port, a 32-bit flag word, a
// 4-byte rdata block and an empty string: 28 + 8 + 2 + 4 + 4 + 1 bytes.
const unsigned char kSharedInput[] = {
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
    0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x07, 'p',  'r',  'i',  'n',
    't',  'e',  'r',  0x00, 0x02, 0x77, 0x80, 0x00, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x00,
};
constexpr std::size_t kBodyOffset = sizeof(message_header);
constexpr std::size_t kRdataOffset = kBodyOffset + 8 + 2 + 4;

// Parses the shared input as the daemon would; true when every field is as
// encoded above and reading on past the end, or with the last byte cut off,
// fails.
bool parse_shared_input() {
    const char *const input = reinterpret_cast<const char *>(kSharedInput);
    const char *const end = input + sizeof kSharedInput;

    message_header header;
    std::memcpy(&header, input, sizeof header);
    ConvertHeaderBytes(&header);
    static const uint8_t kContext[8] = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x2A};
    bool ok = header.version == 1 && header.datalen == 19 && header.ipc_flags == 0 && header.op == 5 &&
              header.reg_index == 7 && std::memcmp(header.client_context, kContext, 8) == 0;

    const char *in = input + kBodyOffset;
    char name[16];
    char empty[4];
    ok = ok && get_string(&in, end, name, sizeof name) == 0 && std::string(name) == "printer";
    ok = ok && get_uint16(&in, end) == 631 && get_uint32(&in, end) == 0x80000100U;
    ok = ok && get_rdata(&in, end, 4) == input + kRdataOffset;
    ok = ok && get_string(&in, end, empty, sizeof empty) == 0 && empty[0] == '\0' && in == end;
    ok = ok && get_uint16(&in, end) == 0 && in == nullptr;

    const char *cut = input + kBodyOffset;
    get_string(&cut, end - 1, name, sizeof name);
    get_uint16(&cut, end - 1);
    get_uint32(&cut, end - 1);
    ok = ok && get_rdata(&cut, end - 1, 4) != nullptr;
    ok = ok && get_string(&cut, end - 1, empty, sizeof empty) == -1 && cut == nullptr;
    return ok;
}

// Builds a message of this thread's own values in this thread's own buffer,
// then reads it back; true when every field comes back as written.
bool round_trip_own_message(unsigned thread, unsigned round) {
    const auto value = static_cast<uint32_t>(thread * 0x01000193U + round);
    const std::string name = "thread-" + std::to_string(thread) + "-" + std::to_string(round);
    const std::vector<char> block(thread + round % 7, static_cast<char>(thread));

    message_header header{};
    header.version = 1;
    header.op = value;
    header.reg_index = thread;
    char message[128];
    ConvertHeaderBytes(&header);
    std::memcpy(message, &header, sizeof header);
    char *out = message + sizeof header;
    put_string(name.c_str(), &out);
    put_uint32(value, &out);
    put_uint16(static_cast<uint16_t>(value), &out);
    put_rdata(static_cast<uint32_t>(block.size()), block.data(), &out);

    message_header back;
    std::memcpy(&back, message, sizeof back);
    ConvertHeaderBytes(&back);
    const char *in = message + sizeof header;
    char name_back[32];
    bool ok = back.version == 1 && back.op == value && back.reg_index == thread;
    ok = ok && get_string(&in, out, name_back, sizeof name_back) == 0 && name == name_back;
    ok = ok && get_uint32(&in, out) == value && get_uint16(&in, out) == static_cast<uint16_t>(value);
    const char *block_back = get_rdata(&in, out, static_cast<uint32_t>(block.size()));
    return ok && block_back != nullptr && in == out &&
           (block.empty() || std::memcmp(block_back, block.data(), block.size()) == 0);
}

TEST(Threads, EachCallerGetsItsOwnResults) {
    ASSERT_TRUE(parse_shared_input());
    ASSERT_TRUE(round_trip_own_message(0, 0));

    if (std::thread::hardware_concurrency() < 2) {
        std::cout << "note: one processor: the threads interleave but never run at the same time\n";
    }
    std::atomic<unsigned> arrived{0};      // threads at the barrier
    std::atomic<unsigned> done_enough{0};  // threads past their first kRounds rounds
    std::vector<unsigned> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (unsigned thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([thread, &arrived, &done_enough, &failures] {
            arrived.fetch_add(1);
            while (arrived.load() < kThreads) {
                std::this_thread::yield();
            }
            unsigned failed = 0;
            for (unsigned round = 0; round < kRounds || done_enough.load() < kThreads; ++round) {
                failed += parse_shared_input() ? 0U : 1U;
                failed += round_trip_own_message(thread, round) ? 0U : 1U;
                if (round + 1 == kRounds) {
                    done_enough.fetch_add(1);
                }
            }
            failures[thread] = failed;
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (unsigned thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(failures[thread], 0U) << "thread " << thread;
    }
}

}  // namespace
