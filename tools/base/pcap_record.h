// SPDX-License-Identifier: MIT
// The packets of the tool's pcap files (dnssd-ipc-pcap(5)): one packet an
// event of a conversation (a message, a problem, a stream's end, a
// connection opened or closed), on link type LINKTYPE_USER0. Each starts
// with a pseudo-header, every word big-endian:
//
//   0  u8   version (1)          1  u8   record kind
//   2  u8   direction: 0 request, 1 reply, 255 none
//   3  u8   flags: bit 0, a problem carries the 28-byte header it read
//   4  u32  connection (0: none)  8  u64  offset in its stream
//   16 u32  input line (0: none)  20 u16  length T of the time; 22 u16 zero
//   24      T bytes: the time as the source spelled it
//
// then what the record carries: a message's bytes; a problem's header (if
// flagged) and text; an input problem's text (offset: its column); a
// close's request and reply byte counts (two u64); nothing else.
#ifndef DNSSD_IPC_TOOL_PCAP_RECORD_H
#define DNSSD_IPC_TOOL_PCAP_RECORD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chunk.h"

namespace dnssd_ipc_tool {

// LINKTYPE_USER0: private to its users, so no other dissector claims it.
constexpr uint32_t kPcapLinkType = 147;
constexpr std::size_t kPcapPseudoHeader = 24;
constexpr uint8_t kPcapRecordVersion = 1;
constexpr uint8_t kPcapNoDirection = 255;
constexpr uint8_t kPcapFlagHeader = 1;
// The largest packet Wireshark reads on a user link type; a longer record is
// written cut to it, its true length in the packet header.
constexpr std::size_t kPcapSnapLength = 262144;

enum class PcapRecordKind : uint8_t {
    message = 1,
    problem = 2,
    end = 3,
    open = 4,
    close = 5,
    input_problem = 6
};

struct PcapRecord {
    PcapRecordKind kind = PcapRecordKind::message;
    std::optional<Direction> direction;
    uint8_t flags = 0;
    uint64_t connection = 0;
    uint64_t offset = 0;
    uint64_t line = 0;
    std::string_view time;
    std::string_view payload;  // after the pseudo-header and the time
};

// The packet of |record|: its pseudo-header, time and payload. Numbers too
// large for their words are saturated, a time longer than 65535 bytes cut.
std::string encode_pcap_record(const PcapRecord &record);

// The record of |packet|, whose views point into it; none (and |why|) when
// it is not one this tool writes.
std::optional<PcapRecord> decode_pcap_record(std::string_view packet, std::string &why);

}  // namespace dnssd_ipc_tool

#endif
