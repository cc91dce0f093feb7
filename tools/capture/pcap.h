// SPDX-License-Identifier: MIT
// The tool's own pcap files (dnssd-ipc-pcap(5)) read back, as they arrive:
// each message packet is fed to the framer at the offset it records, and
// the problems and stream ends it recorded are passed on as they were, so a
// conversation saved by split --pcap or relay --pcap reads as it was first
// read.
//
// The file is read here, not through libpcap: the format is a 24-byte file
// header and a 16-byte header a record, this reader holds no more than one
// record, and it takes its input a piece at a time like every other source
// (a pipe, a growing file, a fuzzer's pieces).
#ifndef DNSSD_IPC_TOOL_PCAP_H
#define DNSSD_IPC_TOOL_PCAP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framer.h"
#include "pcap_record.h"
#include "source.h"

namespace dnssd_ipc_tool {

// The largest record read (a longer one ends the reading): the most this
// tool writes, with room for other writers' snapshot lengths.
constexpr uint32_t kPcapLargestRecord = uint32_t{1} << 24;

class PcapSource : public Source {
public:
    // Messages go to |framer|; the problems recorded go to |sink| (the
    // framer's sink) as they were recorded.
    PcapSource(Framer &framer, FramerSink &sink, InputProblems problems)
        : framer_(framer), sink_(sink), problems_(std::move(problems)) {}
    void feed(std::string_view piece) override;
    void finish() override;

private:
    void file_header();
    void packet(std::string_view bytes, uint32_t length);
    void fail(const std::string &text);
    uint32_t word(std::string_view bytes, std::size_t at) const;

    Framer &framer_;
    FramerSink &sink_;
    InputProblems problems_;
    std::string pending_;      // the file header, or the record being read
    bool started_ = false;     // the file header was read
    bool failed_ = false;      // nothing more is read
    bool little_ = false;      // the file header and record headers are little-endian
    std::size_t packets_ = 0;  // read so far
};

}  // namespace dnssd_ipc_tool

#endif
