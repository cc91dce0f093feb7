// SPDX-License-Identifier: MIT
// A conversation written to a pcap file as it goes, one packet an event
// (dnssd-ipc-pcap(5)), with libpcap: what Wireshark and tshark read with the
// dissector that `dnssd-ipc dissector` writes.
#ifndef DNSSD_IPC_TOOL_PCAP_WRITER_H
#define DNSSD_IPC_TOOL_PCAP_WRITER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framer.h"
#include "notation.h"
#include "pcap_record.h"

namespace dnssd_ipc_tool {

// A packet's capture time, from a time as a source spelled it: the relay's
// ISO 8601 UTC, socat's local "YYYY/MM/DD HH:MM:SS.fraction", strace -ttt's
// seconds since the epoch, or strace -t/-tt's time of day (taken on
// 1 January 1970, UTC). None for any other.
struct PacketTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};
std::optional<PacketTime> packet_time(std::string_view time);

class PcapWriter {
public:
    // Creates |path| (mode 0600, a link there not followed) and writes the
    // file header; throws PcapError when it cannot. With |flush|, each
    // packet reaches the file before write() returns.
    PcapWriter(const std::string &path, bool flush);
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    // One packet, timed by the record's time, else by |fallback| (a time
    // as a source spelled it), else now. False once a write has failed.
    bool write(const PcapRecord &record, std::string_view fallback = {});
    // Flushes and closes the file; the empty string, or why it is not whole.
    std::string finish();
    // The empty string, or the first write error.
    const std::string &error() const { return error_; }

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
    std::string path_;
    bool flush_;
    std::string error_;
};

class PcapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a framer reports, passed on to |next| and written to |writer|; the
// sources' and relays' own events are written through its other calls.
class PcapTee : public FramerSink {
public:
    // With |quiet|, |next| is told of nothing but stream ends.
    PcapTee(FramerSink &next, PcapWriter &writer, bool quiet = false)
        : next_(next), writer_(writer), quiet_(quiet) {}

    void message(const FramedMessage &message) override;
    void problem(const StreamProblem &problem) override;
    void ended(std::size_t connection, Direction direction) override;

    void open(std::size_t connection, std::string_view time);
    void close(std::size_t connection, std::string_view time, uint64_t request_bytes, uint64_t reply_bytes);
    void input_problem(const std::string &message, const std::optional<TextError> &place);
    // Writes |problem| without passing it on (one the caller shows itself).
    void write_problem(const StreamProblem &problem);

private:
    FramerSink &next_;
    PcapWriter &writer_;
    bool quiet_;
    std::string last_time_;  // the latest time seen: the packets of problems and ends are timed by it
};

}  // namespace dnssd_ipc_tool

#endif
