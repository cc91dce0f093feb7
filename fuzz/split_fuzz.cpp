// SPDX-License-Identifier: MIT
// The dnssd-ipc tool's conversation splitter: what socat -x prints, and raw
// byte streams, cut into messages. A capture that does not parse must name a
// line and column inside the text; one that does must give each direction's
// chunks in order, covering its bytes. The messages of each stream must lie
// back to back from its first byte, each 28 bytes and datalen long with
// datalen within the limit and its header the host-order words of its first
// 28 bytes, up to the end of the stream or to where a problem
// names the message that stopped it; and they must come out in the order of
// the chunks that brought their last bytes.
//
// Input layout: byte 0, bit 0 the input kind (0: raw bytes, 1: a socat
// capture), the other bits the body limit (0 to 127 bytes); then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "socat.h"
#include "split.h"

using namespace dnssd_ipc_tool;

namespace {

void check_chunks(const Stream &stream) {
    std::size_t end = 0;
    for (const Chunk &chunk : stream.chunks) {
        fuzz::check(chunk.end >= end, "a chunk ends before the one ahead of it");
        end = chunk.end;
    }
    fuzz::check(stream.chunks.empty() ? stream.bytes.empty() : end == stream.bytes.size(),
                "the chunks do not cover the stream");
}

uint32_t big_endian_word(std::string_view bytes, std::size_t at) {
    uint32_t word = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        word = word << 8U | static_cast<uint8_t>(bytes[i]);
    }
    return word;
}

// The header in host order against the message's own first 28 bytes.
void check_header(const Message &message) {
    const message_header &header = message.header;
    fuzz::check(header.version == big_endian_word(message.bytes, 0) &&
                    header.datalen == big_endian_word(message.bytes, 4) &&
                    header.ipc_flags == big_endian_word(message.bytes, 8) &&
                    header.op == big_endian_word(message.bytes, 12) &&
                    header.reg_index == big_endian_word(message.bytes, 24),
                "a header word differs from the message's bytes");
    fuzz::check(std::memcmp(header.client_context, message.bytes.data() + 16, 8) == 0,
                "the client context differs from the message's bytes");
}

// The chunk a message is credited to brought its last byte, at |end|: the
// first chunk of its stream to end at or past it.
void check_last_chunk(const Stream &stream, const Message &message, std::size_t end) {
    fuzz::check((message.last == nullptr) == stream.chunks.empty(), "a message without its chunk");
    if (message.last == nullptr) {
        return;
    }
    std::size_t index = 0;
    while (index < stream.chunks.size() && &stream.chunks[index] != message.last) {
        ++index;
    }
    fuzz::check(index < stream.chunks.size(), "a message's chunk is not of its stream");
    fuzz::check(message.last->end >= end, "a message's last chunk ends before it");
    fuzz::check(index == 0 || stream.chunks[index - 1].end < end,
                "a message's last byte came in an earlier chunk");
}

void check_split(const std::vector<Stream> &streams, uint64_t max_body) {
    const Conversation conversation = split_streams(streams, max_body);
    std::size_t last_sequence = 0;
    for (const Message &message : conversation.messages) {
        const std::size_t sequence = message.last != nullptr ? message.last->sequence : 0;
        fuzz::check(sequence >= last_sequence, "messages out of their order of arrival");
        last_sequence = sequence;
    }
    for (const Stream &stream : streams) {
        std::size_t next = 0;
        for (const Message &message : conversation.messages) {
            if (message.stream != &stream) {
                continue;
            }
            fuzz::check(message.offset == next, "a message does not follow the one before it");
            fuzz::check(message.bytes.data() == stream.bytes.data() + message.offset,
                        "a message is not in place");
            fuzz::check(message.bytes.size() == 28 + uint64_t{message.header.datalen}, "a message's size");
            check_header(message);
            fuzz::check(message.header.datalen <= max_body, "a datalen over the limit");
            next = message.offset + message.bytes.size();
            check_last_chunk(stream, message, next);
        }
        std::size_t problems = 0;
        for (const StreamProblem &problem : conversation.problems) {
            if (problem.stream == &stream) {
                ++problems;
                fuzz::check(problem.offset == next && next < stream.bytes.size(), "a problem out of place");
            }
        }
        fuzz::check(problems == (next == stream.bytes.size() ? 0U : 1U),
                    "a stream's end is not accounted for");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const uint8_t mode = input.byte();
    const uint64_t max_body = mode >> 1U;
    const std::string_view text(reinterpret_cast<const char *>(input.data()), input.size());
    std::vector<Stream> streams;
    if ((mode & 1U) == 0) {
        streams.push_back(Stream{0, std::string(text), {}});
    } else {
        SocatCapture capture;
        if (const auto error = parse_socat_capture(text, capture)) {
            // The line it names, found afresh.
            std::string_view line = text;
            for (std::size_t number = 1; number < error->line; ++number) {
                const std::size_t newline = line.find('\n');
                fuzz::check(newline != std::string_view::npos, "an error past the capture's last line");
                line.remove_prefix(newline + 1);
            }
            line = line.substr(0, line.find('\n'));
            fuzz::check(error->line >= 1 && error->column >= 1 && error->column <= line.size() + 1,
                        "an error outside its line");
            return 0;
        }
        check_chunks(capture.to_right);
        check_chunks(capture.to_left);
        streams.push_back(std::move(capture.to_right));
        streams.push_back(std::move(capture.to_left));
    }
    check_split(streams, max_body);
    return 0;
}
