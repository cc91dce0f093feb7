// SPDX-License-Identifier: MIT
#include "framer.h"

#include <algorithm>
#include <cstring>

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

constexpr std::size_t kHeader = sizeof(message_header);

message_header read_header(const char *bytes) {
    message_header header;
    std::memcpy(&header, bytes, sizeof header);
    ConvertHeaderBytes(&header);
    return header;
}

std::string at_offset(uint64_t offset) {
    return "the message at offset " + std::to_string(offset);
}

}  // namespace

void Framer::feed(const Chunk &chunk) {
    const Key key{chunk.connection, chunk.direction};
    Stream &stream = streams_[key];
    stream.time.assign(chunk.time.data(), chunk.time.size());
    stream.line = chunk.line;
    take(key, stream, chunk.bytes);
}

void Framer::take(const Key &key, Stream &stream, std::string_view bytes) {
    while (!bytes.empty()) {
        if (stream.skip != 0) {
            const auto passed = static_cast<std::size_t>(std::min<uint64_t>(stream.skip, bytes.size()));
            stream.skip -= passed;
            stream.offset += passed;
            bytes.remove_prefix(passed);
            continue;
        }
        if (stream.resuming) {
            stream.pending.append(bytes.data(), bytes.size());
            resynchronise(key, stream, false);
            return;
        }
        // A message wholly inside the chunk is handed on where it lies.
        if (stream.pending.empty() && bytes.size() >= kHeader) {
            const message_header header = read_header(bytes.data());
            if (!header_starts(key, stream, header)) {
                bytes.remove_prefix(kHeader);
                continue;
            }
            const uint64_t size = kHeader + uint64_t{header.datalen};
            if (bytes.size() >= size) {
                deliver(key, stream, header, bytes.substr(0, static_cast<std::size_t>(size)));
                bytes.remove_prefix(static_cast<std::size_t>(size));
            } else {
                stream.pending.assign(bytes.data(), bytes.size());
                bytes = {};
            }
            continue;
        }
        // Otherwise it is gathered: the header, then the rest of the body.
        if (stream.pending.size() < kHeader) {
            const std::size_t part = std::min(kHeader - stream.pending.size(), bytes.size());
            stream.pending.append(bytes.data(), part);
            bytes.remove_prefix(part);
            if (stream.pending.size() < kHeader) {
                continue;
            }
            if (!header_starts(key, stream, read_header(stream.pending.data()))) {
                stream.pending.clear();
                continue;
            }
        }
        const message_header header = read_header(stream.pending.data());
        const uint64_t size = kHeader + uint64_t{header.datalen};
        const auto part =
            static_cast<std::size_t>(std::min<uint64_t>(size - stream.pending.size(), bytes.size()));
        stream.pending.append(bytes.data(), part);
        bytes.remove_prefix(part);
        if (stream.pending.size() == size) {
            deliver(key, stream, header, stream.pending);
            stream.pending.clear();
        }
    }
}

bool Framer::header_starts(const Key &key, Stream &stream, const message_header &header) {
    if (header.datalen <= options_.max_body) {
        close_skip_run(key, stream);
        return true;
    }
    if (stream.in_skip_run) {
        ++stream.skipped_more;
        stream.skipped_bytes += kHeader + uint64_t{header.datalen};
    } else {
        report(key, stream, stream.offset, header,
               at_offset(stream.offset) + " has datalen " + std::to_string(header.datalen) +
                   ", over the limit of " + std::to_string(options_.max_body) +
                   " (--max-body): its body is skipped");
        stream.in_skip_run = true;
    }
    stream.offset += kHeader;
    stream.skip = header.datalen;
    return false;
}

void Framer::close_skip_run(const Key &key, Stream &stream) {
    if (stream.skipped_more != 0) {
        report(key, stream, stream.offset, std::nullopt,
               std::to_string(stream.skipped_more) +
                   (stream.skipped_more == 1 ? " more message" : " more messages") +
                   " after it also had a datalen over the limit: " + byte_count(stream.skipped_bytes) +
                   " skipped, up to offset " + std::to_string(stream.offset));
    }
    stream.in_skip_run = false;
    stream.skipped_more = 0;
    stream.skipped_bytes = 0;
}

void Framer::deliver(const Key &key, Stream &stream, const message_header &header, std::string_view bytes) {
    FramedMessage message;
    message.index = ++messages_;
    message.connection = key.first;
    message.direction = key.second;
    message.time = stream.time;
    message.line = stream.line;
    message.offset = stream.offset;
    message.header = header;
    message.bytes = bytes;
    stream.offset += bytes.size();
    sink_.message(message);
}

void Framer::report(const Key &key, const Stream &stream, uint64_t offset,
                    std::optional<message_header> header, std::string text) {
    ++problems_;
    StreamProblem problem;
    problem.connection = key.first;
    problem.direction = key.second;
    problem.offset = offset;
    problem.header = header;
    problem.line = stream.line;
    problem.text = std::move(text);
    sink_.problem(problem);
}

// Whether a header at |candidate| of the held bytes frames consistently:
// yes, no, or not yet known (more bytes must come first).
std::optional<bool> Framer::consistent_at(const Stream &stream, std::size_t candidate, bool at_end) const {
    const std::string &data = stream.pending;
    const message_header header = read_header(data.data() + candidate);
    if (header.datalen > options_.max_body) {
        return false;
    }
    const uint64_t message_end = candidate + kHeader + uint64_t{header.datalen};
    const uint64_t held = data.size();
    if (at_end && message_end == held) {
        return true;
    }
    if (stream.marks_starts) {
        if (message_end <= held && is_start(stream, stream.offset + message_end)) {
            return true;
        }
        return message_end < held || at_end ? std::optional<bool>(false) : std::nullopt;
    }
    if (message_end + kHeader <= held) {
        return read_header(data.data() + message_end).datalen <= options_.max_body;
    }
    return at_end ? std::optional<bool>(false) : std::nullopt;
}

bool Framer::is_start(const Stream &stream, uint64_t offset) {
    return std::find(stream.starts.begin(), stream.starts.end(), offset) != stream.starts.end();
}

// The candidate after |at|: the next chunk start, or the next byte.
std::size_t Framer::next_candidate(const Stream &stream, std::size_t at) {
    if (!stream.marks_starts) {
        return at + 1;
    }
    const auto later = std::find_if(stream.starts.begin(), stream.starts.end(),
                                    [&](uint64_t start) { return start > stream.offset + at; });
    return later != stream.starts.end() ? static_cast<std::size_t>(*later - stream.offset)
                                        : stream.pending.size();
}

void Framer::resynchronise(const Key &key, Stream &stream, bool at_end) {
    const std::string &data = stream.pending;
    std::size_t candidate = 0;
    if (stream.marks_starts && !is_start(stream, stream.offset)) {
        candidate = next_candidate(stream, 0);
    }
    bool found = false;
    for (;;) {
        if (data.size() - std::min(candidate, data.size()) < kHeader) {
            if (at_end) {
                candidate = data.size();
            }
            break;  // at the end, or waiting for more bytes
        }
        const std::optional<bool> consistent = consistent_at(stream, candidate, at_end);
        if (!consistent) {
            break;
        }
        if (*consistent) {
            found = true;
            break;
        }
        candidate = next_candidate(stream, candidate);
    }
    // Bytes before the candidate are dropped either way.
    const std::size_t dropped = std::min(candidate, data.size());
    stream.pending.erase(0, dropped);
    stream.offset += dropped;
    stream.starts.erase(std::remove_if(stream.starts.begin(), stream.starts.end(),
                                       [&](uint64_t start) { return start < stream.offset; }),
                        stream.starts.end());
    if (!found && !at_end) {
        return;
    }
    const uint64_t skipped = stream.offset - stream.resumed_at;
    stream.resuming = false;
    stream.starts.clear();
    if (!found) {
        report(key, stream, stream.resumed_at, std::nullopt,
               "the bytes before offset " + std::to_string(stream.resumed_at) +
                   " are missing (an excerpt, or a damaged capture), and no header in the " +
                   byte_count(skipped) + " after them frames consistently");
        return;
    }
    report(key, stream, stream.offset, std::nullopt,
           "the bytes before offset " + std::to_string(stream.resumed_at) +
               " are missing (an excerpt, or a damaged capture): " + byte_count(skipped) +
               " skipped, read from offset " + std::to_string(stream.offset) +
               ", the first where a header frames consistently");
    std::string held;
    held.swap(stream.pending);
    take(key, stream, held);
}

void Framer::resume(std::size_t connection, Direction direction, uint64_t offset) {
    const Key key{connection, direction};
    Stream &stream = streams_[key];
    close_skip_run(key, stream);
    const uint64_t held_to = stream.offset + stream.pending.size() + stream.skip;
    if (!stream.pending.empty() || stream.skip != 0) {
        report(key, stream, stream.offset, std::nullopt,
               at_offset(stream.offset) + " is cut: the stream goes on at offset " + std::to_string(offset) +
                   ", " + byte_count(offset - std::min(offset, held_to)) + " later");
    }
    stream.pending.clear();
    stream.skip = 0;
    stream.offset = offset;
    stream.resuming = true;
    stream.resumed_at = offset;
    stream.starts.clear();
}

void Framer::chunk_start(std::size_t connection, Direction direction) {
    Stream &stream = streams_[Key{connection, direction}];
    stream.marks_starts = true;
    if (stream.resuming) {
        stream.starts.push_back(stream.offset + stream.pending.size());
    }
}

void Framer::end(std::size_t connection, Direction direction, std::size_t line) {
    const Key key{connection, direction};
    const auto found = streams_.find(key);
    if (found == streams_.end()) {
        return;
    }
    Stream &stream = found->second;
    if (line != 0) {
        stream.line = line;
    }
    if (stream.resuming) {
        resynchronise(key, stream, true);
    }
    close_skip_run(key, stream);
    if (stream.skip != 0) {
        report(key, stream, stream.offset, std::nullopt,
               "the stream ends inside a skipped body, which lacks " + byte_count(stream.skip));
    } else if (!stream.pending.empty()) {
        const std::size_t have = stream.pending.size();
        if (have < kHeader) {
            report(key, stream, stream.offset, std::nullopt,
                   at_offset(stream.offset) + " is incomplete: it has " + byte_count(have) +
                       " of its 28-byte header and lacks at least " + std::to_string(kHeader - have));
        } else {
            const message_header header = read_header(stream.pending.data());
            const uint64_t size = kHeader + uint64_t{header.datalen};
            report(key, stream, stream.offset, header,
                   at_offset(stream.offset) + " is incomplete: it has " + std::to_string(have) + " of its " +
                       byte_count(size) + " (28 + datalen " + std::to_string(header.datalen) +
                       ") and lacks " + std::to_string(size - have));
        }
    }
    sink_.ended(connection, direction);
    streams_.erase(found);
}

bool Framer::skip_to(std::size_t connection, Direction direction, uint64_t offset) {
    const Key key{connection, direction};
    const auto found = streams_.find(key);
    if (found != streams_.end()) {
        Stream &stream = found->second;
        const uint64_t position = stream.offset + stream.pending.size() + stream.skip;
        if (offset < position) {
            return false;
        }
        if (stream.pending.empty() && stream.skip == 0 && !stream.resuming) {
            close_skip_run(key, stream);
            stream.offset = offset;
            return true;
        }
        end(connection, direction, 0);
    }
    streams_[key].offset = offset;
    return true;
}

void Framer::end_all(std::size_t line) {
    while (!streams_.empty()) {
        const Key key = streams_.begin()->first;
        end(key.first, key.second, line);
    }
}

}  // namespace dnssd_ipc_tool
