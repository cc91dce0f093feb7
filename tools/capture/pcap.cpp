// SPDX-License-Identifier: MIT
#include "pcap.h"

#include <utility>

namespace dnssd_ipc_tool {

namespace {

constexpr std::size_t kFileHeader = 24;
constexpr std::size_t kRecordHeader = 16;
// Opens the problems this reader finds itself. The text of a recorded input problem is passed on
// without it.
constexpr char kPrefix[] = "malformed pcap capture: ";

// Names a record's place for a message, such as "connection 3 reply, offset 120". The direction is
// left out when the record has none.
std::string place_of(const PcapRecord &record) {
    std::string place = "connection " + std::to_string(record.connection);
    if (record.direction) {
        place += " " + std::string(direction_name(*record.direction));
    }
    return place + ", offset " + std::to_string(record.offset);
}

}  // namespace

// Reads four bytes in the file's byte order, taking them from last to first when the file is
// little-endian. The caller makes sure that four bytes are there.
uint32_t PcapSource::word(std::string_view bytes, std::size_t at) const {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<uint8_t>(bytes[little_ ? at + 3 - i : at + i]);
        value = value << 8U | byte;
    }
    return value;
}

// Ends the reading for good: later pieces are ignored and buffered bytes dropped. Views into
// pending_ are invalid afterwards, so callers return without touching them.
void PcapSource::fail(const std::string &text) {
    problems_(kPrefix + text, std::nullopt);
    failed_ = true;
    pending_.clear();
}

// Pieces may break anywhere, even inside a header. Bytes gather in pending_, whole packets are
// handled from there, and an unfinished rest waits for the next call.
void PcapSource::feed(std::string_view piece) {
    if (failed_) {
        return;
    }
    pending_.append(piece.data(), piece.size());
    std::string_view rest = pending_;
    if (!started_) {
        if (rest.size() < kFileHeader) {
            return;
        }
        file_header();
        if (failed_) {
            return;
        }
        rest.remove_prefix(kFileHeader);
    }
    while (rest.size() >= kRecordHeader) {
        // Word 8 of the record header is the number of bytes stored in the file, word 12 the
        // packet's length before any cut. The time stamp in the first 8 bytes is not used.
        const uint32_t captured = word(rest, 8);
        const uint32_t length = word(rest, 12);
        // Checked before waiting for the bytes, so that a corrupt length cannot make pending_ grow
        // towards 4 GiB. The packet is not counted yet, hence the + 1 in its name.
        if (captured > kPcapLargestRecord) {
            fail("packet " + std::to_string(packets_ + 1) + " has " + std::to_string(captured) +
                 " bytes, more than the " + std::to_string(kPcapLargestRecord) + " read of a packet");
            return;
        }
        if (rest.size() - kRecordHeader < captured) {
            break;
        }
        packet(rest.substr(kRecordHeader, captured), length);
        rest.remove_prefix(kRecordHeader + captured);
    }
    // Drops all that was consumed, the file header included, in one go. It has to wait until the
    // loop is over, because rest and the records' views point into pending_. From here on pending_
    // begins at a record header, which finish() relies on.
    pending_.erase(0, pending_.size() - rest.size());
}

void PcapSource::file_header() {
    started_ = true;
    const std::string_view header(pending_.data(), kFileHeader);
    // Read before the byte order is known. A little-endian file shows its magic number reversed,
    // and that is what sets little_ for every later word.
    const uint32_t magic = word(header, 0);
    if (magic == 0xd4c3b2a1U || magic == 0x4d3cb2a1U) {
        little_ = true;
    } else if (magic == 0x0a0d0d0aU) {
        fail("it is a pcapng file; this reads pcap files (editcap -F pcap converts one)");
        return;
    } else if (magic != 0xa1b2c3d4U && magic != 0xa1b23c4dU) {
        fail("it does not start as a pcap file does (magic number a1b2c3d4 or a1b23c4d)");
        return;
    }
    const uint32_t version = word(header, 4);
    // The major version is the first 16 bits of this word in the file. Version 2.4 reads as
    // 0x00020004 from a big-endian file and as 0x00040002 from a little-endian one, so the half to
    // take differs.
    const uint32_t major = little_ ? version & 0xffffU : version >> 16U;
    if (major != 2) {
        fail("its pcap version is " + std::to_string(major) + ", not 2");
        return;
    }
    // Only the low 28 bits are compared; the top four of this word are not part of the link type.
    const uint32_t link_type = word(header, 20) & 0x0fffffffU;
    if (link_type != kPcapLinkType) {
        fail("its link type is " + std::to_string(link_type) + ", not " + std::to_string(kPcapLinkType) +
             " (LINKTYPE_USER0), which dnssd-ipc writes");
    }
}

// Handles one whole packet. A fault in it is reported through problems_ and only this packet is
// passed over, unlike fail(), which stops the reading.
void PcapSource::packet(std::string_view bytes, uint32_t length) {
    const std::string name = "packet " + std::to_string(++packets_);
    std::string why;
    const std::optional<PcapRecord> found = decode_pcap_record(bytes, why);
    if (!found) {
        problems_(kPrefix + name + ": " + why, std::nullopt);
        return;
    }
    const PcapRecord &record = *found;
    // The record was stored shorter than it was. A partial message or text is not passed on as if
    // it were whole; a cut open or close is dropped without a report, as those kinds have no
    // effect below either.
    if (bytes.size() < length) {
        if (record.kind != PcapRecordKind::open && record.kind != PcapRecordKind::close) {
            problems_(kPrefix + name + " (" + place_of(record) + ") was cut to " +
                          std::to_string(bytes.size()) + " of its " + std::to_string(length) +
                          " bytes, and is not read",
                      std::nullopt);
        }
        return;
    }
    // Connection 0 stands for none, so a record belongs to a stream only with both a nonzero
    // connection and a direction.
    const bool has_stream = record.connection != 0 && record.direction.has_value();
    switch (record.kind) {
        case PcapRecordKind::message: {
            if (!has_stream) {
                problems_(kPrefix + name + ": a message without a connection and direction", std::nullopt);
                return;
            }
            // A chunk carries no offset, so the framer has to be moved to the record's place
            // before it is fed the bytes.
            if (!framer_.skip_to(record.connection, *record.direction, record.offset)) {
                problems_(kPrefix + name + " (" + place_of(record) +
                              "): the offset is before the end of what came before it in its stream",
                          std::nullopt);
                return;
            }
            Chunk chunk;
            chunk.connection = record.connection;
            chunk.direction = *record.direction;
            chunk.time = record.time;
            chunk.bytes = record.payload;
            chunk.line = record.line;
            framer_.feed(chunk);
            return;
        }
        case PcapRecordKind::problem: {
            StreamProblem problem;
            problem.connection = record.connection;
            problem.direction = record.direction.value_or(Direction::request);
            problem.offset = record.offset;
            problem.line = record.line;
            std::string_view text = record.payload;
            // A flagged payload too short for a header is kept whole as text. Otherwise the header
            // is copied out, since the view need not be aligned for it, and turned to host order
            // before the text after it is taken.
            if ((record.flags & kPcapFlagHeader) != 0 && text.size() >= sizeof(message_header)) {
                message_header header{};
                text.copy(reinterpret_cast<char *>(&header), sizeof header);
                ConvertHeaderBytes(&header);
                problem.header = header;
                text.remove_prefix(sizeof header);
            }
            problem.text = std::string(text);
            sink_.problem(problem);
            return;
        }
        case PcapRecordKind::end:
            if (has_stream) {
                framer_.end(record.connection, *record.direction, 0);
            }
            return;
        case PcapRecordKind::input_problem: {
            std::optional<TextError> place;
            if (record.line != 0) {
                // For this kind the offset field holds the column. The place's own problem text
                // stays empty, as the text goes in the first argument.
                place = TextError{record.line, record.offset, {}};
            }
            problems_(std::string(record.payload), place);
            return;
        }
        case PcapRecordKind::open:
        case PcapRecordKind::close:
            return;
    }
}

// Reports input that stops partway, then ends the streams in the framer. That last step runs after
// a failure too, so streams begun before it are still closed.
void PcapSource::finish() {
    if (!failed_) {
        if (!started_) {
            fail(pending_.empty() ? "the input is empty, without a pcap file header"
                                  : "the input ends inside the pcap file header, after " +
                                        std::to_string(pending_.size()) + " of its 24 bytes");
        } else if (!pending_.empty()) {
            // The leftover bytes start at the header of the packet after the last one counted.
            // With all 16 header bytes present, word 8 can be read to tell how many bytes were
            // due.
            const std::string name = "packet " + std::to_string(packets_ + 1);
            if (pending_.size() < kRecordHeader) {
                fail("the capture ends inside " + name + "'s 16-byte record header, after " +
                     std::to_string(pending_.size()) + " bytes");
            } else {
                fail("the capture ends inside " + name + ": it has " +
                     std::to_string(pending_.size() - kRecordHeader) + " of its " +
                     std::to_string(word(pending_, 8)) + " bytes");
            }
        }
    }
    framer_.end_all(0);
}

}  // namespace dnssd_ipc_tool
