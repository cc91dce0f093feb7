// SPDX-License-Identifier: MIT
// The C++ layer in a program built with -fno-exceptions -fno-rtti, as C++17
// and as C++20: every class, each of its calls, and a builder run over all
// four writers must compile there and give the same message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dnssd_ipc.hpp"

namespace {

// Runs one field sequence through the counting, fixed-range and appending writers and requires the
// same bytes from those that store. The counter goes first because its position sizes the vector
// that the writer fills. Failures are picked up by testing each object as a boolean after its run,
// and the fixed copy is finally parsed back.
template <typename Writer>
void put_message(Writer &out) {
    dnssd_ipc::message_header header{};
    header.version = 1;
    // Has to equal the size of the body put below: 4 + 2 + 8 + 1 + 1 = 16.
    header.datalen = 16;
    out.put_header(header);
    out.put_uint32(0x01020304U);
    out.put_uint16(631);
    out.put_string(std::string_view("printer"));
    out.put_string(nullptr);
    out.put_rdata(std::array<std::byte, 1>{std::byte{9}});
}

bool reads_back(dnssd_ipc::byte_view wire) {
    dnssd_ipc::reader in(wire);
    const dnssd_ipc::message_header header = in.get_header();
    const uint32_t word = in.get_uint32();
    const uint16_t port = in.get_uint16();
    const std::string_view name = in.get_string_view();
    char host[4];
    const std::string_view copied = in.get_string(host);
    const dnssd_ipc::byte_view block = in.get_rdata(1);
    // A failed reader stays failed, so testing in once covers all six reads, and testing it first
    // means block.data()[0] is reached only when the block is there.
    return in && in.remaining() == 0 && header.datalen == 16 && word == 0x01020304U && port == 631 &&
           name == "printer" && copied.empty() && block.size() == 1 && block.data()[0] == 9;
}

}  // namespace

int main() {
    dnssd_ipc::size_counter count;
    put_message(count);
    std::vector<unsigned char> fixed(count.position());
    dnssd_ipc::writer out(fixed);
    put_message(out);
    std::string text;
    dnssd_ipc::appender<std::string> append_text(text);
    put_message(append_text);
    std::vector<std::byte> bytes;
    dnssd_ipc::appender<std::vector<std::byte>> append_bytes(bytes);
    put_message(append_bytes);
    // 28 header bytes and 16 of body give 44. Sizes are compared before each memcmp so that it
    // stays inside both buffers.
    if (!count || count.position() != 44 || !out || out.remaining() != 0 || !append_text || !append_bytes ||
        text.size() != fixed.size() || std::memcmp(text.data(), fixed.data(), fixed.size()) != 0 ||
        bytes.size() != fixed.size() || std::memcmp(bytes.data(), fixed.data(), fixed.size()) != 0 ||
        !reads_back(fixed)) {
        std::fprintf(stderr, "cxx_layer_no_exceptions: the message did not come out whole\n");
        return 1;
    }
    return 0;
}
