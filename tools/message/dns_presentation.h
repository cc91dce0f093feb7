// SPDX-License-Identifier: MIT
// DNS record data as people read it: the presentation format of a zone file
// for the record's type, and the character-strings of a TXT record. The one
// place that knows which DNS library does the work.
#ifndef DNSSD_IPC_TOOL_DNS_PRESENTATION_H
#define DNSSD_IPC_TOOL_DNS_PRESENTATION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dnssd_ipc_tool {

// What is wrong with record data that does not read as its type.
struct DnsDataProblem {
    std::string reason;
};

// The record data of type |type| in presentation format: "192.0.2.7" for A,
// "0 5 631 printer.local." for SRV, and for a type the library does not know
// the generic "\# LEN HEX" form of RFC 3597. Data that does not hold exactly
// one record's data of the type (short, bytes left over, a compressed name)
// is a problem.
std::variant<std::string, DnsDataProblem> rdata_presentation(uint16_t type, std::string_view rdata);

// The character-strings of TXT record data, each a length byte and that
// many bytes, in order and pointing into |rdata|; empty data holds none. A
// length byte that runs past the data is a problem.
std::variant<std::vector<std::string_view>, DnsDataProblem> txt_strings(std::string_view rdata);

}  // namespace dnssd_ipc_tool

#endif
