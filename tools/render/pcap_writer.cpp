// SPDX-License-Identifier: MIT
#include "pcap_writer.h"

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

namespace {

// Reads |count| decimal digits at |at|; false when they are not all digits.
bool digits(std::string_view text, std::size_t at, std::size_t count, int64_t &value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// ".fraction" at |at| to the end (or before |suffix|), as nanoseconds.
bool fraction(std::string_view text, std::size_t at, uint32_t &nanoseconds) {
    nanoseconds = 0;
    if (at == text.size()) {
        return true;
    }
    if (text[at] != '.' || at + 1 == text.size()) {
        return false;
    }
    uint32_t scale = 100000000;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        nanoseconds += static_cast<uint32_t>(text[i] - '0') * scale;
        scale /= 10;
    }
    return true;
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// "YYYY?MM?DD?HH:MM:SS" at the start of |text|, |date| and |between| the separators.
bool date_time(std::string_view text, char date, char between, int64_t (&parts)[6]) {
    static constexpr std::size_t kAt[6] = {0, 5, 8, 11, 14, 17};
    static constexpr std::size_t kWidth[6] = {4, 2, 2, 2, 2, 2};
    if (text.size() < 19 || text[4] != date || text[7] != date || text[10] != between || text[13] != ':' ||
        text[16] != ':') {
        return false;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        if (!digits(text, kAt[i], kWidth[i], parts[i])) {
            return false;
        }
    }
    return parts[1] >= 1 && parts[1] <= 12 && parts[2] >= 1 && parts[2] <= 31 && parts[3] <= 23 &&
           parts[4] <= 59 && parts[5] <= 60;
}

}  // namespace

std::optional<PacketTime> packet_time(std::string_view time) {
    PacketTime out;
    int64_t parts[6] = {};
    if (date_time(time, '-', 'T', parts) && time.back() == 'Z') {
        // The relay's: UTC.
        if (!fraction(time.substr(0, time.size() - 1), 19, out.nanoseconds)) {
            return std::nullopt;
        }
        out.seconds = days_from_civil(parts[0], parts[1], parts[2]) * 86400 + parts[3] * 3600 +
                      parts[4] * 60 + parts[5];
        return out;
    }
    if (date_time(time, '/', ' ', parts)) {
        // socat's: the local time of the machine that captured, taken as this one's.
        if (!fraction(time, 19, out.nanoseconds)) {
            return std::nullopt;
        }
        std::tm local{};
        local.tm_year = static_cast<int>(parts[0] - 1900);
        local.tm_mon = static_cast<int>(parts[1] - 1);
        local.tm_mday = static_cast<int>(parts[2]);
        local.tm_hour = static_cast<int>(parts[3]);
        local.tm_min = static_cast<int>(parts[4]);
        local.tm_sec = static_cast<int>(parts[5]);
        local.tm_isdst = -1;
        const std::time_t seconds = std::mktime(&local);
        if (seconds == static_cast<std::time_t>(-1)) {
            return std::nullopt;
        }
        out.seconds = static_cast<int64_t>(seconds);
        return out;
    }
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
    if (time.size() >= 8 && time[2] == ':' && time[5] == ':' && digits(time, 0, 2, hour) &&
        digits(time, 3, 2, minute) && digits(time, 6, 2, second) && hour <= 23 && minute <= 59 &&
        second <= 60) {
        // strace -t and -tt: a time of day.
        if (!fraction(time, 8, out.nanoseconds)) {
            return std::nullopt;
        }
        out.seconds = hour * 3600 + minute * 60 + second;
        return out;
    }
    // strace -ttt: seconds since the epoch.
    const std::size_t point = time.find('.');
    const std::size_t whole = point == std::string_view::npos ? time.size() : point;
    if (whole == 0 || whole > 12 || !digits(time, 0, whole, out.seconds) ||
        !fraction(time, whole, out.nanoseconds)) {
        return std::nullopt;
    }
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
