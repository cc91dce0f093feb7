// SPDX-License-Identifier: MIT
// A typical service-registration request, built and parsed whole by the
// module and by each comparator: the header, two 32-bit integers, three
// strings (name, type, domain), two 16-bit integers (port, TXT length) and
// the TXT block.
#ifndef DNSSD_IPC_BENCH_MESSAGE_H
#define DNSSD_IPC_BENCH_MESSAGE_H

#include "bench_support.h"
#include "called_peers.h"
#include "dnssd_ipc.h"
#include "peers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace message {

struct Fields {
    uint32_t version = 1;
    uint32_t ipc_flags = 0;
    uint32_t op = 5;
    uint8_t client_context[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
    uint32_t reg_index = 0;
    uint32_t flags = 0x00000200;
    uint32_t interface_index = 0xFFFFFFFF;
    // Each string at the start of a 16-byte block, as in a destination that
    // get_string filled or an allocated string. Left where the compiler puts
    // literals, a string's offset in its block changes with unrelated edits,
    // and put_string copies a string that ends within the second block from
    // its first from registers but hands a longer reach to stpcpy: the name,
    // 19 bytes, goes the long way from offsets 13 to 15.
    alignas(16) char name[32] = "Living Room Printer";
    alignas(16) char type[16] = "_http._tcp";
    alignas(16) char domain[16] = "local.";
    uint16_t port = 80;
    alignas(16) char txt[48] = "\x09txtvers=1\x0bpath=/print\x11note=Second floor";
    uint16_t txt_length = 40;
};

constexpr std::size_t kCapacity = 512;
// Room for 255 characters and the zero byte; the parsers pass it as the bound on each string copy.
constexpr uint32_t kStringRoom = 256;

struct Parsed {
    message_header header;
    uint32_t flags;
    uint32_t interface_index;
    char name[kStringRoom];
    char type[kStringRoom];
    char domain[kStringRoom];
    uint16_t port;
    uint16_t txt_length;
    // Points into the parsed input rather than to a copy, so it is valid only while that input
    // lives.
    const char *txt;
};

// Folds every parsed field, so a result the parser skipped shows.
inline uint64_t checksum(const Parsed &parsed, const char *input) {
    uint64_t sum = 0;
    // The multiplication makes the order of the fields count. With xor alone, a port of 40 and a
    // TXT length of 80 would fold to the same value as 80 and 40. Overflow simply wraps, as the
    // type is unsigned.
    const auto mix = [&sum](uint64_t value) { sum = (sum ^ value) * 0x100000001B3U; };
    mix(parsed.header.version);
    mix(parsed.header.datalen);
    mix(parsed.header.ipc_flags);
    mix(parsed.header.op);
    for (const uint8_t byte : parsed.header.client_context) {
        mix(byte);
    }
    mix(parsed.header.reg_index);
    mix(parsed.flags);
    mix(parsed.interface_index);
    // Each array is read up to its zero byte, so all three must be terminated before this is
    // called.
    for (const char *text : {parsed.name, parsed.type, parsed.domain}) {
        for (const char *c = text; *c != '\0'; ++c) {
            mix(static_cast<unsigned char>(*c));
        }
    }
    mix(parsed.port);
    mix(parsed.txt_length);
    // An offset, not an address, so the same message gives the same sum wherever it is stored; the
    // reference and the timed copy lie in different buffers.
    mix(parsed.txt == nullptr ? 0 : static_cast<uint64_t>(parsed.txt - input));
    return sum;
}

// The module's functions, and the called baseline's (called_peers.h), under
// one set of names, so that one builder and one parser serve both.
struct ModuleCodecs {
    static void put_uint32(uint32_t value, char **ptr) { ::put_uint32(value, ptr); }
    static void put_uint16(uint16_t value, char **ptr) { ::put_uint16(value, ptr); }
    static void put_string(const char *str, char **ptr) { ::put_string(str, ptr); }
    static void put_rdata(uint32_t rdlen, const void *rdata, char **ptr) { ::put_rdata(rdlen, rdata, ptr); }
    static uint32_t get_uint32(const char **ptr, const char *end) { return ::get_uint32(ptr, end); }
    static uint16_t get_uint16(const char **ptr, const char *end) { return ::get_uint16(ptr, end); }
    static int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen) {
        return ::get_string(ptr, end, buffer, buflen);
    }
    static const char *get_rdata(const char **ptr, const char *end, uint32_t rdlen) {
        return ::get_rdata(ptr, end, rdlen);
    }
    static void convert_header(message_header *header) { ConvertHeaderBytes(header); }
};

struct CalledCodecs {
    static void put_uint32(uint32_t value, char **ptr) { called::put_uint32(value, ptr); }
    static void put_uint16(uint16_t value, char **ptr) { called::put_uint16(value, ptr); }
    static void put_string(const char *str, char **ptr) { called::put_string(str, ptr); }
    static void put_rdata(uint32_t rdlen, const void *rdata, char **ptr) {
        called::put_rdata(rdlen, rdata, ptr);
    }
    static uint32_t get_uint32(const char **ptr, const char *end) { return called::get_uint32(ptr, end); }
    static uint16_t get_uint16(const char **ptr, const char *end) { return called::get_uint16(ptr, end); }
    static int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen) {
        return called::get_string(ptr, end, buffer, buflen);
    }
    static const char *get_rdata(const char **ptr, const char *end, uint32_t rdlen) {
        return called::get_rdata(ptr, end, rdlen);
    }
    static void convert_header(message_header *header) { called::convert_header(header); }
};

// Each builder returns the message's size.
template <typename Codecs>
std::size_t build_with(const Fields &f, char *out) {
    char *p = out + sizeof(message_header);
    Codecs::put_uint32(f.flags, &p);
    Codecs::put_uint32(f.interface_index, &p);
    Codecs::put_string(f.name, &p);
    Codecs::put_string(f.type, &p);
    Codecs::put_string(f.domain, &p);
    Codecs::put_uint16(f.port, &p);
    Codecs::put_uint16(f.txt_length, &p);
    Codecs::put_rdata(f.txt_length, f.txt, &p);
    // The header is filled in place, in host order, then converted there.
    auto *header = reinterpret_cast<message_header *>(out);
    header->version = f.version;
    header->datalen = static_cast<uint32_t>(p - out) - uint32_t{sizeof(message_header)};
    header->ipc_flags = f.ipc_flags;
    header->op = f.op;
    std::memcpy(header->client_context, f.client_context, sizeof header->client_context);
    header->reg_index = f.reg_index;
    Codecs::convert_header(header);
    return static_cast<std::size_t>(p - out);
}

inline std::size_t build_module(const Fields &f, char *out) {
    return build_with<ModuleCodecs>(f, out);
}

inline std::size_t build_called(const Fields &f, char *out) {
    return build_with<CalledCodecs>(f, out);
}

// The hand-written builder; |pass| is called with the cursor's address where
// the module's builder calls a writer (and with the header where it
// converts it), for the interface peer below, and is nothing for the
// baseline.
template <typename Pass>
std::size_t build_hand(const Fields &f, char *out, Pass pass) {
    char *p = out + sizeof(message_header);
    baseline::store_be32(p, f.flags);
    p += 4;
    pass(&p);
    baseline::store_be32(p, f.interface_index);
    p += 4;
    pass(&p);
    baseline::write_string(f.name, p);
    pass(&p);
    baseline::write_string(f.type, p);
    pass(&p);
    baseline::write_string(f.domain, p);
    pass(&p);
    baseline::store_be16(p, f.port);
    p += 2;
    pass(&p);
    baseline::store_be16(p, f.txt_length);
    p += 2;
    pass(&p);
    std::memcpy(p, f.txt, f.txt_length);
    p += f.txt_length;
    pass(&p);
    const auto datalen = static_cast<uint32_t>(p - out) - uint32_t{sizeof(message_header)};
    baseline::store_be32(out, f.version);
    baseline::store_be32(out + 4, datalen);
    baseline::store_be32(out + 8, f.ipc_flags);
    baseline::store_be32(out + 12, f.op);
    std::memcpy(out + 16, f.client_context, sizeof f.client_context);
    baseline::store_be32(out + 24, f.reg_index);
    pass(out);
    return static_cast<std::size_t>(p - out);
}

inline std::size_t build_baseline(const Fields &f, char *out) {
    return build_hand(f, out, [](const void *) {});
}

// The hand-written builder with nothing added but the calls of the module's
// interface: a call to a function that does nothing, given the cursor's
// address, where the module calls a writer, so that the cursor goes through
// memory from one to the next. The floor of any library of this interface
// doing the baseline's work.
inline std::size_t build_interface(const Fields &f, char *out) {
    return build_hand(f, out, [](const void *cursor) { called::pass(cursor); });
}

inline std::size_t build_ldns(const Fields &f, char *out) {
    // The capacity is taken on trust from kCapacity, so out must really have that many bytes.
    ldns_buffer buffer = ldns_peer::over(out, kCapacity);
    ldns_buffer_set_position(&buffer, sizeof(message_header));
    ldns_buffer_write_u32(&buffer, f.flags);
    ldns_buffer_write_u32(&buffer, f.interface_index);
    ldns_peer::write_string(&buffer, f.name);
    ldns_peer::write_string(&buffer, f.type);
    ldns_peer::write_string(&buffer, f.domain);
    ldns_buffer_write_u16(&buffer, f.port);
    ldns_buffer_write_u16(&buffer, f.txt_length);
    ldns_buffer_write(&buffer, f.txt, f.txt_length);
    // The position now marks the end of the payload. The header writes below go to absolute
    // offsets and do not move it.
    const std::size_t size = ldns_buffer_position(&buffer);
    ldns_buffer_write_u32_at(&buffer, 0, f.version);
    ldns_buffer_write_u32_at(&buffer, 4, static_cast<uint32_t>(size - sizeof(message_header)));
    ldns_buffer_write_u32_at(&buffer, 8, f.ipc_flags);
    ldns_buffer_write_u32_at(&buffer, 12, f.op);
    ldns_buffer_write_at(&buffer, 16, f.client_context, sizeof f.client_context);
    ldns_buffer_write_u32_at(&buffer, 24, f.reg_index);
    return size;
}

// Each parser returns whether the whole message was read.
template <typename Codecs>
bool parse_with(const char *in, const char *end, Parsed &out) {
    const char *p = in;
    const char *header = Codecs::get_rdata(&p, end, sizeof out.header);
    if (header != nullptr) {
        std::memcpy(&out.header, header, sizeof out.header);
        Codecs::convert_header(&out.header);
    }
    out.flags = Codecs::get_uint32(&p, end);
    out.interface_index = Codecs::get_uint32(&p, end);
    Codecs::get_string(&p, end, out.name, sizeof out.name);
    Codecs::get_string(&p, end, out.type, sizeof out.type);
    Codecs::get_string(&p, end, out.domain, sizeof out.domain);
    out.port = Codecs::get_uint16(&p, end);
    out.txt_length = Codecs::get_uint16(&p, end);
    out.txt = Codecs::get_rdata(&p, end, out.txt_length);
    return p != nullptr;
}

inline bool parse_module(const char *in, const char *end, Parsed &out) {
    return parse_with<ModuleCodecs>(in, end, out);
}

inline bool parse_called(const char *in, const char *end, Parsed &out) {
    return parse_with<CalledCodecs>(in, end, out);
}

inline bool parse_baseline(const char *in, const char *end, Parsed &out) {
    const char *p = in;
    // One check covers the whole header, which is why the loads at fixed offsets below need none
    // of their own.
    if (baseline::remaining(p, end) < sizeof out.header) {
        return false;
    }
    out.header.version = baseline::load_be32(p);
    out.header.datalen = baseline::load_be32(p + 4);
    out.header.ipc_flags = baseline::load_be32(p + 8);
    out.header.op = baseline::load_be32(p + 12);
    std::memcpy(out.header.client_context, p + 16, sizeof out.header.client_context);
    out.header.reg_index = baseline::load_be32(p + 24);
    p += sizeof out.header;
    // The reads follow wire order, and the first failure stops the chain, leaving the later fields
    // of out as they were.
    if (!baseline::read_u32(p, end, out.flags) || !baseline::read_u32(p, end, out.interface_index) ||
        !baseline::read_string(p, end, out.name, sizeof out.name) ||
        !baseline::read_string(p, end, out.type, sizeof out.type) ||
        !baseline::read_string(p, end, out.domain, sizeof out.domain) ||
        !baseline::read_u16(p, end, out.port) || !baseline::read_u16(p, end, out.txt_length)) {
        return false;
    }
    out.txt = baseline::read_block(p, end, out.txt_length);
    // Null means the announced TXT length exceeds what is left. A length of zero still yields a
    // pointer, so an empty block counts as read.
    return out.txt != nullptr;
}

// ldns's parser; |pass| is called with the buffer, which holds the
// position, where the module's parser calls a reader, for the interface
// peer below, and is nothing for ldns itself.
template <typename Pass>
bool parse_ldns_with(const char *in, const char *end, Parsed &out, Pass pass) {
    ldns_buffer buffer = ldns_peer::over(in, static_cast<std::size_t>(end - in));
    if (ldns_buffer_available(&buffer, sizeof out.header) == 0) {
        return false;
    }
    pass(&buffer);
    out.header.version = ldns_buffer_read_u32(&buffer);
    out.header.datalen = ldns_buffer_read_u32(&buffer);
    out.header.ipc_flags = ldns_buffer_read_u32(&buffer);
    out.header.op = ldns_buffer_read_u32(&buffer);
    ldns_buffer_read(&buffer, out.header.client_context, sizeof out.header.client_context);
    out.header.reg_index = ldns_buffer_read_u32(&buffer);
    pass(&out.header);
    const auto passed = [&pass, &buffer](bool read) {
        pass(&buffer);
        return read;
    };
    if (!passed(ldns_peer::read_u32(&buffer, out.flags)) ||
        !passed(ldns_peer::read_u32(&buffer, out.interface_index)) ||
        !passed(ldns_peer::read_string(&buffer, out.name, sizeof out.name)) ||
        !passed(ldns_peer::read_string(&buffer, out.type, sizeof out.type)) ||
        !passed(ldns_peer::read_string(&buffer, out.domain, sizeof out.domain)) ||
        !passed(ldns_peer::read_u16(&buffer, out.port)) ||
        !passed(ldns_peer::read_u16(&buffer, out.txt_length))) {
        return false;
    }
    out.txt = reinterpret_cast<const char *>(ldns_peer::read_block(&buffer, out.txt_length));
    pass(&buffer);
    return out.txt != nullptr;
}

inline bool parse_ldns(const char *in, const char *end, Parsed &out) {
    return parse_ldns_with(in, end, out, [](const void *) {});
}

// ldns's parser with nothing added but the calls of the module's interface
// (see build_interface).
inline bool parse_interface(const char *in, const char *end, Parsed &out) {
    return parse_ldns_with(in, end, out, [](const void *position) { called::pass(position); });
}

// Times |build| writing the reference message |r| (its fields, wire bytes
// and size), and checks the bytes it wrote.
template <typename Reference, typename Build>
void time_builds(benchmark::State &state, const Reference &r, Build build) {
    // Static, so the library's repeated calls of one benchmark write to the same place. Each Build
    // type has its own instantiation and thus its own area.
    static bench::ClearOfStack area;
    static_assert(message::kCapacity <= bench::ClearOfStack::kRoom);
    char *const out = area.room();
    uint64_t total = 0;
    for (auto _ : state) {
        // Adding up the sizes gives every iteration a visible result: at 118 bytes a message, 1000
        // iterations must end at 118000.
        total += build(*bench::opaque(&r.fields), bench::opaque(out));
        bench::escape(out);
    }
    bench::check_total(state, total, r.size);
    if (std::memcmp(out, r.wire, r.size) != 0) {
        state.SkipWithError("wrong message built");
    }
}

// Times |parse| reading the reference message |r|, and checks the fields
// against its parsed_checksum.
template <typename Reference, typename Parse>
void time_parses(benchmark::State &state, const Reference &r, Parse parse) {
    // The message and the fields parsed from it, away from the stack.
    static bench::ClearOfStack area;
    constexpr std::size_t kLine = bench::ClearOfStack::kLine;
    // Rounds the message's room up to whole lines, so the parsed fields start on a line of their
    // own. With a kLine of 64, (512 + 63) / 64 * 64 stays 512.
    constexpr std::size_t kWireRoom = (message::kCapacity + kLine - 1) / kLine * kLine;
    static_assert(kWireRoom + sizeof(message::Parsed) <= bench::ClearOfStack::kRoom);
    char *const wire = area.room();
    std::memcpy(wire, r.wire, r.size);
    // The empty parentheses zero the fields at each call, so nothing parsed in an earlier call can
    // pass for this one's result, and the strings are terminated even if parsing fails.
    message::Parsed *const parsed_at = new (wire + kWireRoom) message::Parsed();
    message::Parsed &parsed = *parsed_at;
    uint64_t total = 0;
    for (auto _ : state) {
        const char *in = bench::opaque(wire);
        // Counts successes, so the total must equal the number of iterations.
        total += parse(in, in + bench::opaque(r.size), *bench::opaque(&parsed)) ? 1U : 0U;
        bench::escape(&parsed);
    }
    bench::check_total(state, total, 1);
    if (message::checksum(parsed, wire) != r.parsed_checksum) {
        state.SkipWithError("wrong fields parsed");
    }
}

}  // namespace message

#endif
