// SPDX-License-Identifier: MIT
#include "split.h"

#include <algorithm>
#include <cstring>

namespace dnssd_ipc_tool {

namespace {

std::string bytes_text(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Appends the messages of |stream| to |out|, and a problem when it does not
// end cleanly after a whole message.
void split_stream(const Stream &stream, uint64_t max_body, Conversation &out) {
    const char *const begin = stream.bytes.data();
    const char *const end = begin + stream.bytes.size();
    const char *cursor = begin;
    // This iterator lives outside the loop because message ends only grow within a stream. The
    // chunk search therefore resumes where the last message left it and never restarts.
    auto chunk = stream.chunks.begin();
    while (cursor != end) {
        // Both values are taken before get_rdata moves the cursor, so problem texts count from the
        // start of the message that failed, not from its body.
        const auto offset = static_cast<std::size_t>(cursor - begin);
        const auto left = static_cast<std::size_t>(end - cursor);
        const auto problem = [&](const std::string &text,
                                 std::optional<message_header> header = std::nullopt) {
            out.problems.push_back(
                {&stream, offset, header, "the message at offset " + std::to_string(offset) + " " + text});
        };
        Message message;
        message.stream = &stream;
        message.offset = offset;
        const char *header = get_rdata(&cursor, end, sizeof message.header);
        if (header == nullptr) {
            problem("is incomplete: it has " + bytes_text(left) +
                    " of its 28-byte header and lacks at least " +
                    std::to_string(sizeof message.header - left));
            return;
        }
        // The header is copied out because the stream's bytes need not be aligned for a
        // message_header. It must be in host order before datalen is read.
        std::memcpy(&message.header, header, sizeof message.header);
        ConvertHeaderBytes(&message.header);
        const uint32_t datalen = message.header.datalen;
        // Testing the limit before reading the body makes a garbled length show up as such, not as
        // an incomplete message. A datalen equal to max_body passes.
        if (datalen > max_body) {
            problem("has datalen " + std::to_string(datalen) + ", over the limit of " +
                        std::to_string(max_body) + " (--max-body); the stream's last " + bytes_text(left) +
                        " are not split",
                    message.header);
            return;
        }
        if (get_rdata(&cursor, end, datalen) == nullptr) {
            // The sum is done in 64 bits because 28 plus a datalen near 4294967295 would wrap in
            // 32. With datalen 100 and 60 bytes left, size is 128 and 68 are lacking.
            const uint64_t size = uint64_t{sizeof message.header} + datalen;
            problem("is incomplete: it has " + std::to_string(left) + " of its " + bytes_text(size) +
                        " (28 + datalen " + std::to_string(datalen) + ") and lacks " +
                        std::to_string(size - left),
                    message.header);
            return;
        }
        message.bytes = std::string_view(header, sizeof message.header + std::size_t{datalen});
        // The chunk whose bytes end at or after the message's last byte.
        const auto last_byte_end = static_cast<std::size_t>(cursor - begin);
        // With chunks ending at 10 and 40, a message ending at 28 passes the first and stops at
        // the second. The iterator stays there, so a following message ending at 40 gets the same
        // chunk.
        while (chunk != stream.chunks.end() && chunk->end < last_byte_end) {
            ++chunk;
        }
        message.last = chunk != stream.chunks.end() ? &*chunk : nullptr;
        out.messages.push_back(message);
    }
}

}  // namespace

Conversation split_streams(const std::vector<Stream> &streams, uint64_t max_body) {
    Conversation conversation;
    for (const Stream &stream : streams) {
        split_stream(stream, max_body, conversation);
    }
    // Stability keeps messages of one chunk in stream order, since they compare equal. Messages
    // without a chunk count as sequence 0.
    std::stable_sort(conversation.messages.begin(), conversation.messages.end(),
                     [](const Message &a, const Message &b) {
                         const std::size_t a_arrival = a.last != nullptr ? a.last->sequence : 0;
                         const std::size_t b_arrival = b.last != nullptr ? b.last->sequence : 0;
                         return a_arrival < b_arrival;
                     });
    return conversation;
}

}  // namespace dnssd_ipc_tool
