// SPDX-License-Identifier: MIT
// A service-registration request through the C++ layer: one builder both
// sizes and writes the body, and the parser reads the whole message back.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "dnssd_ipc.hpp"

struct Registration {
    std::string_view name;
    std::string_view type;
    uint16_t port;
    std::string_view txt;
};

// Runs over a size_counter to learn the body's size, then over a writer.
template <typename Writer>
void put_body(Writer &out, const Registration &service) {
    out.put_uint32(0);  // flags
    out.put_uint32(0);  // interface index: any
    out.put_string(service.name);
    out.put_string(service.type);
    out.put_string(nullptr);  // host: absent, the daemon picks its own
    out.put_uint16(service.port);
    out.put_uint16(static_cast<uint16_t>(service.txt.size()));
    out.put_rdata(service.txt);
}

std::vector<unsigned char> build_request(const Registration &service) {
    dnssd_ipc::size_counter body;
    put_body(body, service);
    dnssd_ipc::message_header header{};
    header.version = 1;
    header.op = 5;  // this example's number for a registration
    header.datalen = static_cast<uint32_t>(body.position());

    std::vector<unsigned char> message(sizeof header + body.position());
    dnssd_ipc::writer out(message);
    out.put_header(header);  // host order in, network order on the wire
    put_body(out, service);
    if (!out) {
        message.clear();  // a field that did not fit stored nothing
    }
    return message;
}

// Reads every field, then tests the readers once.
bool parse_request(dnssd_ipc::byte_view message) {
    dnssd_ipc::reader in(message);
    const dnssd_ipc::message_header header = in.get_header();
    // The body the header announces, and not a byte more.
    dnssd_ipc::reader body(in.get_rdata(header.datalen));
    const uint32_t flags = body.get_uint32();
    const uint32_t interface_index = body.get_uint32();
    const std::string_view name = body.get_string_view();  // in place, no copy
    char type[64];
    const std::string_view type_copy = body.get_string(type);  // copied, as get_string does
    const std::string_view host = body.get_string_view();
    const uint16_t port = body.get_uint16();
    const dnssd_ipc::byte_view txt = body.get_rdata(body.get_uint16());
    if (!in || !body || in.remaining() != 0 || body.remaining() != 0) {
        std::fprintf(stderr, "malformed request: body stops at byte %lu of %lu\n",
                     static_cast<unsigned long>(body.position()),
                     static_cast<unsigned long>(body.position() + body.remaining()));
        return false;
    }
    std::printf("op %u, flags %u, interface %u: \"%.*s\" %.*s on port %u, host \"%.*s\", %lu TXT bytes\n",
                static_cast<unsigned>(header.op), static_cast<unsigned>(flags),
                static_cast<unsigned>(interface_index), static_cast<int>(name.size()), name.data(),
                static_cast<int>(type_copy.size()), type_copy.data(), static_cast<unsigned>(port),
                static_cast<int>(host.size()), host.data(), static_cast<unsigned long>(txt.size()));
    return true;
}

int main() {
    const Registration printer{"Living Room Printer", "_ipp._tcp", 631, "\x09txtvers=1"};
    const std::vector<unsigned char> message = build_request(printer);
    return !message.empty() && parse_request(message) ? 0 : 1;
}
