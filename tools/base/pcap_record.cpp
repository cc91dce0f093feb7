// SPDX-License-Identifier: MIT
#include "pcap_record.h"

#include <algorithm>
#include <limits>

namespace dnssd_ipc_tool {

namespace {

// Writes the low Bytes bytes of the value, most significant first: 0x1234 in two bytes is 0x12
// (shift 8), then 0x34 (shift 0). Higher bits are dropped silently, so callers limit the value
// beforehand.
template <std::size_t Bytes>
void put_big_endian(std::string &out, uint64_t value) {
    for (std::size_t i = Bytes; i > 0; --i) {
        out += static_cast<char>((value >> (8 * (i - 1))) & 0xffU);
    }
}

// The reverse of put_big_endian. It checks no bounds: the caller must know that Count bytes exist
// from the given index on. The cast to uint8_t keeps a byte of 0x80 or more from being
// sign-extended over the bytes already gathered.
template <std::size_t Count>
uint64_t get_big_endian(std::string_view bytes, std::size_t at) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < Count; ++i) {
        value = value << 8U | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

}  // namespace

std::string encode_pcap_record(const PcapRecord &record) {
    // The length has a 16-bit word in the pseudo-header, so the time is cut first, and that word
    // and the copied text both use the cut view.
    const std::string_view time = record.time.substr(0, std::numeric_limits<uint16_t>::max());
    std::string out;
    out.reserve(kPcapPseudoHeader + time.size() + record.payload.size());
    // The order of the appends is the layout: 4 single bytes, then words of 4, 8, 4, 2 and 2 bytes
    // make the 24 of kPcapPseudoHeader. decode_pcap_record reads by fixed offsets, so a change
    // here needs the same change there.
    out += static_cast<char>(kPcapRecordVersion);
    out += static_cast<char>(record.kind);
    out += static_cast<char>(record.direction ? static_cast<uint8_t>(*record.direction) : kPcapNoDirection);
    out += static_cast<char>(record.flags);
    // A connection of 5000000000 is written as 4294967295 rather than wrapping round to some other
    // connection's number.
    put_big_endian<4>(out, std::min<uint64_t>(record.connection, UINT32_MAX));
    put_big_endian<8>(out, record.offset);
    put_big_endian<4>(out, std::min<uint64_t>(record.line, UINT32_MAX));
    put_big_endian<2>(out, time.size());
    put_big_endian<2>(out, 0);
    out += time;
    out += record.payload;
    return out;
}

std::optional<PcapRecord> decode_pcap_record(std::string_view packet, std::string &why) {
    // Every fixed offset read below lies within these first 24 bytes, so this check has to come
    // first.
    if (packet.size() < kPcapPseudoHeader) {
        why = "it has " + std::to_string(packet.size()) + " bytes, fewer than the " +
              std::to_string(kPcapPseudoHeader) + " of the pseudo-header";
        return std::nullopt;
    }
    if (static_cast<uint8_t>(packet[0]) != kPcapRecordVersion) {
        why = "its record version is " + std::to_string(static_cast<uint8_t>(packet[0])) + ", not " +
              std::to_string(kPcapRecordVersion);
        return std::nullopt;
    }
    const auto kind = static_cast<uint8_t>(packet[1]);
    // A range test, which works because the kinds are numbered 1 to 6 without gaps. A kind added
    // after the last one must also move the upper bound.
    if (kind < static_cast<uint8_t>(PcapRecordKind::message) ||
        kind > static_cast<uint8_t>(PcapRecordKind::input_problem)) {
        why = "its record kind " + std::to_string(kind) + " is unknown";
        return std::nullopt;
    }
    const auto direction = static_cast<uint8_t>(packet[2]);
    if (direction > 1 && direction != kPcapNoDirection) {
        why = "its direction " + std::to_string(direction) + " is unknown";
        return std::nullopt;
    }
    const std::size_t time_length = get_big_endian<2>(packet, 20);
    // The subtraction cannot wrap, as the packet has at least 24 bytes by now. In a packet of 30
    // bytes a time of 6 fits and leaves an empty payload; a time of 7 is refused.
    if (time_length > packet.size() - kPcapPseudoHeader) {
        why = "its time of " + std::to_string(time_length) + " bytes runs past its end";
        return std::nullopt;
    }
    PcapRecord record;
    record.kind = static_cast<PcapRecordKind>(kind);
    if (direction != kPcapNoDirection) {
        record.direction = direction == 0 ? Direction::request : Direction::reply;
    }
    record.flags = static_cast<uint8_t>(packet[3]);
    record.connection = get_big_endian<4>(packet, 4);
    record.offset = get_big_endian<8>(packet, 8);
    record.line = get_big_endian<4>(packet, 16);
    record.time = packet.substr(kPcapPseudoHeader, time_length);
    record.payload = packet.substr(kPcapPseudoHeader + time_length);
    return record;
}

}  // namespace dnssd_ipc_tool
