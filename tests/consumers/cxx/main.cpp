// SPDX-License-Identifier: MIT
// A C++11 program using an installed dnssd_ipc: builds a registration request,
// parses it back, and exits non-zero unless every field survives the trip.
#include <dnssd_ipc.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Allocates a vector of exactly the message's size, puts the body with the C writers, then copies
// a converted header in front. The header variable is reloaded from the vector and converted back,
// and its datalen bounds the readers. They share one cursor and must follow the order of the puts.
int main() {
    const std::string name = "Living Room Printer";
    const std::string type = "_ipp._tcp";
    const std::vector<char> txt = {'\x09', 't', 'x', 't', 'v', 'e', 'r', 's', '=', '1'};

    // The writers are given no end bound, so this sum must match the puts below: 28 + 4 + 20 + 10
    // + 1 + 2 + 2 + 10 = 77 bytes.
    std::vector<char> message(sizeof(message_header) + 4 + name.size() + 1 + type.size() + 1 + 1 + 2 + 2 +
                              txt.size());
    char *out = message.data() + sizeof(message_header);
    put_uint32(0, &out);
    put_string(name.c_str(), &out);
    put_string(type.c_str(), &out);
    put_string(nullptr, &out);
    put_uint16(631, &out);
    // The length goes ahead of the block because the reader has to pass a byte count to get_rdata.
    put_uint16(static_cast<uint16_t>(txt.size()), &out);
    put_rdata(static_cast<uint32_t>(txt.size()), txt.data(), &out);

    message_header header{};
    header.version = 1;
    header.datalen = static_cast<uint32_t>(message.size() - sizeof header);
    header.op = 5;
    ConvertHeaderBytes(&header);
    std::memcpy(message.data(), &header, sizeof header);

    std::memcpy(&header, message.data(), sizeof header);
    ConvertHeaderBytes(&header);
    const char *in = message.data() + sizeof header;
    const char *const end = in + header.datalen;
    constexpr uint32_t field_size = 64;
    std::array<char, field_size> parsed_name{};
    std::array<char, field_size> parsed_type{};
    std::array<char, field_size> parsed_host{};
    const uint32_t flags = get_uint32(&in, end);
    get_string(&in, end, parsed_name.data(), field_size);
    get_string(&in, end, parsed_type.data(), field_size);
    get_string(&in, end, parsed_host.data(), field_size);
    const uint16_t port = get_uint16(&in, end);
    const uint16_t txt_length = get_uint16(&in, end);
    const char *txt_block = get_rdata(&in, end, txt_length);
    // The order matters: in is null after a failed read, and txt_length is matched before memcmp,
    // so the comparison runs only over a block of the full size.
    if (in != end || header.op != 5 || flags != 0 || name != parsed_name.data() ||
        type != parsed_type.data() || parsed_host[0] != '\0' || port != 631 || txt_length != txt.size() ||
        std::memcmp(txt_block, txt.data(), txt.size()) != 0) {
        std::fprintf(stderr, "c++ consumer: the message did not parse back\n");
        return 1;
    }
    std::printf("c++ consumer: %zu-byte message built and parsed back\n", message.size());
    return 0;
}
