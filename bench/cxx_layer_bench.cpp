// SPDX-License-Identifier: MIT
// The whole typical request of message.h, built and parsed through the C++
// layer (peer "cxx") beside the same message through the C calls it wraps
// (peer "c_calls": message.h's module builder and parser). The timed loops
// are those of message_bench.cpp. Each peer's code is one function, kept out
// of its loop and flattened: every peer pays the same call, and inside it
// every call the compiler can see into (under link-time optimisation, the C
// functions too) is inlined, so the rows differ only in the code under test.
//
// The C++ builder checks every field for room, as the layer always does; the
// C calls check nothing, which is safe only because these strings are known
// to fit. Peer "c_checked" is the C calls with the check a careful caller
// writes by hand for strings of any length: the sizes summed and compared
// with the room first, then each string copied with the length already
// measured.
#include "bench_support.h"
#include "dnssd_ipc.hpp"
#include "message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// How each peer's code under test is compiled.
#define DNSSD_IPC_BENCH_PEER [[gnu::noinline, gnu::flatten]]

DNSSD_IPC_BENCH_PEER std::size_t build_c_calls(const message::Fields &f, char *out) {
    return message::build_module(f, out);
}

DNSSD_IPC_BENCH_PEER bool parse_c_calls(const char *in, const char *end, message::Parsed &out) {
    return message::parse_module(in, end, out);
}

DNSSD_IPC_BENCH_PEER std::size_t build_cxx(const message::Fields &f, char *out) {
    // The body after the header's room; the header once the body's size is known.
    dnssd_ipc::writer body(out + sizeof(message_header), message::kCapacity - sizeof(message_header));
    body.put_uint32(f.flags);
    body.put_uint32(f.interface_index);
    body.put_string(f.name);
    body.put_string(f.type);
    body.put_string(f.domain);
    body.put_uint16(f.port);
    body.put_uint16(f.txt_length);
    body.put_rdata(dnssd_ipc::byte_view(f.txt, f.txt_length));
    message_header header;
    header.version = f.version;
    header.datalen = static_cast<uint32_t>(body.position());
    header.ipc_flags = f.ipc_flags;
    header.op = f.op;
    std::memcpy(header.client_context, f.client_context, sizeof header.client_context);
    header.reg_index = f.reg_index;
    dnssd_ipc::writer head(out, sizeof header);
    head.put_header(header);
    return body && head ? sizeof header + body.position() : 0;
}

DNSSD_IPC_BENCH_PEER std::size_t build_c_checked(const message::Fields &f, char *out) {
    const std::size_t name = std::strlen(f.name) + 1;
    const std::size_t type = std::strlen(f.type) + 1;
    const std::size_t domain = std::strlen(f.domain) + 1;
    const std::size_t body = 4 + 4 + name + type + domain + 2 + 2 + std::size_t{f.txt_length};
    if (name > UINT32_MAX || type > UINT32_MAX || domain > UINT32_MAX ||
        body > message::kCapacity - sizeof(message_header)) {
        return 0;
    }
    char *p = out + sizeof(message_header);
    put_uint32(f.flags, &p);
    put_uint32(f.interface_index, &p);
    put_rdata(static_cast<uint32_t>(name), f.name, &p);
    put_rdata(static_cast<uint32_t>(type), f.type, &p);
    put_rdata(static_cast<uint32_t>(domain), f.domain, &p);
    put_uint16(f.port, &p);
    put_uint16(f.txt_length, &p);
    put_rdata(f.txt_length, f.txt, &p);
    auto *header = reinterpret_cast<message_header *>(out);
    header->version = f.version;
    header->datalen = static_cast<uint32_t>(body);
    header->ipc_flags = f.ipc_flags;
    header->op = f.op;
    std::memcpy(header->client_context, f.client_context, sizeof header->client_context);
    header->reg_index = f.reg_index;
    ConvertHeaderBytes(header);
    return sizeof(message_header) + body;
}

DNSSD_IPC_BENCH_PEER bool parse_cxx(const char *in, const char *end, message::Parsed &out) {
    dnssd_ipc::reader message(in, static_cast<std::size_t>(end - in));
    out.header = message.get_header();
    out.flags = message.get_uint32();
    out.interface_index = message.get_uint32();
    message.get_string(out.name);
    message.get_string(out.type);
    message.get_string(out.domain);
    out.port = message.get_uint16();
    out.txt_length = message.get_uint16();
    out.txt = message.get_rdata(out.txt_length).data();
    return static_cast<bool>(message);
}

[[noreturn]] void refuse(const char *why) {
    std::fprintf(stderr, "C++ layer benchmarks: %s\n", why);
    std::exit(1);
}

struct Reference {
    alignas(64) char wire[message::kCapacity];
    std::size_t size = 0;
    uint64_t parsed_checksum = 0;
    message::Fields fields;
};

// The C calls' message and parse, which the C++ layer must match.
const Reference &reference() {
    static const Reference built = [] {
        Reference r;
        r.size = message::build_module(r.fields, r.wire);
        char other[message::kCapacity];
        if (build_cxx(r.fields, other) != r.size || std::memcmp(other, r.wire, r.size) != 0) {
            refuse("the C++ builder disagrees with the C calls");
        }
        if (build_c_checked(r.fields, other) != r.size || std::memcmp(other, r.wire, r.size) != 0) {
            refuse("the checked C builder disagrees with the C calls");
        }
        static message::Parsed parsed;
        const char *end = r.wire + r.size;
        if (!message::parse_module(r.wire, end, parsed)) {
            refuse("the C calls do not read the message");
        }
        r.parsed_checksum = message::checksum(parsed, r.wire);
        std::memset(&parsed, 0, sizeof parsed);
        if (!parse_cxx(r.wire, end, parsed) || message::checksum(parsed, r.wire) != r.parsed_checksum) {
            refuse("the C++ parser reads other fields than the C calls");
        }
        return r;
    }();
    return built;
}

}  // namespace

void bench::register_cxx_layer() {
    bench::add("build_message", "c_calls", [](benchmark::State &state) {
        message::time_builds(state, reference(), [](auto &&...args) { return build_c_calls(args...); });
    });
    bench::add("build_message", "c_checked", [](benchmark::State &state) {
        message::time_builds(state, reference(), [](auto &&...args) { return build_c_checked(args...); });
    });
    bench::add("build_message", "cxx", [](benchmark::State &state) {
        message::time_builds(state, reference(), [](auto &&...args) { return build_cxx(args...); });
    });
    bench::add("parse_message", "c_calls", [](benchmark::State &state) {
        message::time_parses(state, reference(), [](auto &&...args) { return parse_c_calls(args...); });
    });
    bench::add("parse_message", "cxx", [](benchmark::State &state) {
        message::time_parses(state, reference(), [](auto &&...args) { return parse_cxx(args...); });
    });
}
