// SPDX-License-Identifier: MIT
#include "pcap_writer.h"

#include "conversation.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace dnssd_ipc_tool {

std::optional<PacketTime> packet_time(std::string_view time) {
    // Times are read as the conversation reads them: one reading of each form.
    const CaptureTime read = read_capture_time(time);
    if (!read.nanoseconds) {
        return std::nullopt;
    }
    constexpr int64_t kBillion = 1000000000;
    PacketTime out;
    out.seconds = *read.nanoseconds / kBillion;
    int64_t rest = *read.nanoseconds % kBillion;
    if (rest < 0) {
        rest += kBillion;
        --out.seconds;
    }
    out.nanoseconds = static_cast<uint32_t>(rest);
    return out;
}

struct PcapWriter::Handles {
    pcap_t *pcap = nullptr;
    pcap_dumper_t *dumper = nullptr;
};

PcapWriter::PcapWriter(const std::string &path, bool flush)
    : handles_(std::make_unique<Handles>()), path_(path), flush_(flush) {
    // The traffic may hold secrets: the file is the user's alone, and a link
    // planted at the path is not followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw PcapError("--pcap: cannot create " + path + ": " + std::strerror(errno));
    }
    std::FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int saved = errno;
        ::close(fd);
        throw PcapError("--pcap: cannot write " + path + ": " + std::strerror(saved));
    }
    handles_->pcap = pcap_open_dead_with_tstamp_precision(
        static_cast<int>(kPcapLinkType), static_cast<int>(kPcapSnapLength), PCAP_TSTAMP_PRECISION_NANO);
    if (handles_->pcap != nullptr) {
        handles_->dumper = pcap_dump_fopen(handles_->pcap, file);
    }
    if (handles_->dumper == nullptr) {
        const std::string why = handles_->pcap != nullptr ? pcap_geterr(handles_->pcap) : "out of memory";
        std::fclose(file);
        if (handles_->pcap != nullptr) {
            pcap_close(handles_->pcap);
        }
        throw PcapError("--pcap: cannot write " + path + ": " + why);
    }
    if (flush_ && pcap_dump_flush(handles_->dumper) != 0) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    }
}

PcapWriter::~PcapWriter() {
    finish();
}

bool PcapWriter::write(const PcapRecord &record, std::string_view fallback) {
    if (!error_.empty() || handles_->dumper == nullptr) {
        return false;
    }
    std::optional<PacketTime> time = packet_time(record.time);
    if (!time && !fallback.empty()) {
        time = packet_time(fallback);
    }
    if (!time) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
        time = PacketTime{nanoseconds / 1000000000, static_cast<uint32_t>(nanoseconds % 1000000000)};
    }
    const std::string packet = encode_pcap_record(record);
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(time->seconds);
    // A nanosecond file's dumper takes nanoseconds in tv_usec.
    header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(time->nanoseconds);
    header.len = static_cast<bpf_u_int32>(std::min<std::size_t>(packet.size(), UINT32_MAX));
    header.caplen = static_cast<bpf_u_int32>(std::min(packet.size(), kPcapSnapLength));
    pcap_dump(reinterpret_cast<u_char *>(handles_->dumper), &header,
              reinterpret_cast<const u_char *>(packet.data()));
    if ((flush_ && pcap_dump_flush(handles_->dumper) != 0) ||
        std::ferror(pcap_dump_file(handles_->dumper)) != 0) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string PcapWriter::finish() {
    if (handles_->dumper != nullptr) {
        std::FILE *file = pcap_dump_file(handles_->dumper);
        if (error_.empty() && (std::fflush(file) != 0 || std::ferror(file) != 0)) {
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        }
        pcap_dump_close(handles_->dumper);  // closes the file
        handles_->dumper = nullptr;
    }
    if (handles_->pcap != nullptr) {
        pcap_close(handles_->pcap);
        handles_->pcap = nullptr;
    }
    return error_;
}

void PcapTee::message(const FramedMessage &message) {
    if (!message.time.empty()) {
        last_time_.assign(message.time.data(), message.time.size());
    }
    PcapRecord record;
    record.kind = PcapRecordKind::message;
    record.direction = message.direction;
    record.connection = message.connection;
    record.offset = message.offset;
    record.line = message.line;
    record.time = message.time;
    record.payload = message.bytes;
    writer_.write(record, last_time_);
    if (!quiet_) {
        next_.message(message);
    }
}

void PcapTee::problem(const StreamProblem &problem) {
    write_problem(problem);
    if (!quiet_) {
        next_.problem(problem);
    }
}

void PcapTee::write_problem(const StreamProblem &problem) {
    std::string payload;
    PcapRecord record;
    record.kind = PcapRecordKind::problem;
    record.direction = problem.direction;
    if (problem.connection == 0) {
        record.direction.reset();  // the relay's listener
    }
    record.connection = problem.connection;
    record.offset = problem.offset;
    record.line = problem.line;
    if (problem.header) {
        message_header header = *problem.header;
        ConvertHeaderBytes(&header);
        payload.assign(reinterpret_cast<const char *>(&header), sizeof header);
        record.flags = kPcapFlagHeader;
    }
    payload += problem.text;
    record.payload = payload;
    writer_.write(record, last_time_);
}

void PcapTee::ended(std::size_t connection, Direction direction) {
    PcapRecord record;
    record.kind = PcapRecordKind::end;
    record.direction = direction;
    record.connection = connection;
    writer_.write(record, last_time_);
    next_.ended(connection, direction);
}

void PcapTee::open(std::size_t connection, std::string_view time) {
    last_time_.assign(time.data(), time.size());
    PcapRecord record;
    record.kind = PcapRecordKind::open;
    record.connection = connection;
    record.time = time;
    writer_.write(record);
}

void PcapTee::close(std::size_t connection, std::string_view time, uint64_t request_bytes,
                    uint64_t reply_bytes) {
    last_time_.assign(time.data(), time.size());
    std::string payload;
    for (const uint64_t count : {request_bytes, reply_bytes}) {
        for (int shift = 56; shift >= 0; shift -= 8) {
            payload += static_cast<char>((count >> static_cast<unsigned>(shift)) & 0xffU);
        }
    }
    PcapRecord record;
    record.kind = PcapRecordKind::close;
    record.connection = connection;
    record.time = time;
    record.payload = payload;
    writer_.write(record);
}

void PcapTee::input_problem(const std::string &message, const std::optional<TextError> &place) {
    PcapRecord record;
    record.kind = PcapRecordKind::input_problem;
    if (place) {
        record.line = place->line;
        record.offset = place->column;
    }
    record.payload = message;
    writer_.write(record, last_time_);
}

}  // namespace dnssd_ipc_tool
