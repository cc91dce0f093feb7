// SPDX-License-Identifier: MIT
#include "dns_presentation.h"

#ifdef DNSSD_IPC_TOOL_LDNS
#include <ldns/ldns.h>

#include <memory>
#include <new>
#endif

namespace dnssd_ipc_tool {

#ifdef DNSSD_IPC_TOOL_LDNS
namespace {

struct RrFree {
    void operator()(ldns_rr *rr) const { ldns_rr_free(rr); }
};
struct BufferFree {
    void operator()(ldns_buffer *buffer) const { ldns_buffer_free(buffer); }
};
using RrPointer = std::unique_ptr<ldns_rr, RrFree>;
using BufferPointer = std::unique_ptr<ldns_buffer, BufferFree>;

std::string_view buffer_text(ldns_buffer *buffer) {
    return {static_cast<const char *>(static_cast<void *>(ldns_buffer_begin(buffer))),
            ldns_buffer_position(buffer)};
}

std::variant<std::string, DnsDataProblem> ldns_presentation(uint16_t type, std::string_view rdata) {
    // ldns reads record data as it sits in a message: its 16-bit length first.
    std::string wire;
    wire.reserve(2 + rdata.size());
    wire += static_cast<char>(rdata.size() >> 8);
    wire += static_cast<char>(rdata.size() & 0xFF);
    wire += rdata;
    const RrPointer rr(ldns_rr_new());
    const BufferPointer text(ldns_buffer_new(64 + 4 * rdata.size()));
    if (!rr || !text) {
        throw std::bad_alloc();
    }
    ldns_rr_set_type(rr.get(), static_cast<ldns_rr_type>(type));
    std::size_t position = 0;
    const auto *wire_bytes = static_cast<const uint8_t *>(static_cast<const void *>(wire.data()));
    const ldns_status status = ldns_wire2rdf(rr.get(), wire_bytes, wire.size(), &position);
    if (status != LDNS_STATUS_OK) {
        return DnsDataProblem{std::string("not record data of its type: ") + ldns_get_errorstr_by_id(status)};
    }
    const std::size_t count = ldns_rr_rd_count(rr.get());
    if (count < ldns_rr_descriptor_minimum(ldns_rr_descript(type))) {
        return DnsDataProblem{"not record data of its type: it ends after " + std::to_string(count) +
                              (count == 1 ? " field" : " fields")};
    }
    if (position != wire.size()) {
        return DnsDataProblem{"not record data of its type: " + std::to_string(wire.size() - position) +
                              " bytes left over"};
    }
    // Written back, the data must give the same bytes: a compressed name
    // would read as a name from outside the record.
    if (ldns_rr_rdata2buffer_wire(text.get(), rr.get()) != LDNS_STATUS_OK ||
        buffer_text(text.get()) != rdata) {
        return DnsDataProblem{"not record data of its type: it does not read back as the same bytes"};
    }
    if (count == 0) {
        return std::string("\\# 0");  // the generic form of no data, which ldns prints as nothing
    }
    ldns_buffer_clear(text.get());
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            ldns_buffer_printf(text.get(), " ");
        }
        const ldns_status printed = ldns_rdf2buffer_str(text.get(), ldns_rr_rdf(rr.get(), i));
        if (printed != LDNS_STATUS_OK) {
            return DnsDataProblem{std::string("not record data of its type: ") +
                                  ldns_get_errorstr_by_id(printed)};
        }
    }
    if (ldns_buffer_status(text.get()) != LDNS_STATUS_OK) {
        throw std::bad_alloc();
    }
    return std::string(buffer_text(text.get()));
}

}  // namespace
#endif

std::variant<std::string, DnsDataProblem> rdata_presentation(uint16_t type, std::string_view rdata) {
    constexpr std::size_t kLargestRdata = 0xFFFF;
    if (rdata.size() > kLargestRdata) {
        return DnsDataProblem{"record data is at most 65535 bytes, and this is " +
                              std::to_string(rdata.size())};
    }
#ifdef DNSSD_IPC_TOOL_LDNS
    return ldns_presentation(type, rdata);
#else
    static_cast<void>(type);
    return DnsDataProblem{"this build of dnssd-ipc has no DNS library to read record data with"};
#endif
}

std::variant<std::vector<std::string_view>, DnsDataProblem> txt_strings(std::string_view rdata) {
    std::vector<std::string_view> strings;
    for (std::size_t at = 0; at < rdata.size();) {
        const std::size_t length = static_cast<unsigned char>(rdata[at]);
        const std::size_t left = rdata.size() - at - 1;
        if (length > left) {
            return DnsDataProblem{"TXT string " + std::to_string(strings.size() + 1) + " at byte " +
                                  std::to_string(at) + " has length " + std::to_string(length) + ", but " +
                                  std::to_string(left) + (left == 1 ? " byte follows" : " bytes follow")};
        }
        strings.push_back(rdata.substr(at + 1, length));
        at += 1 + length;
    }
    return strings;
}

}  // namespace dnssd_ipc_tool
