// SPDX-License-Identifier: MIT
// Streams of chunks into whole messages (a 28-byte header in network order,
// then the datalen bytes of its body), per connection and direction, in
// memory bounded by the largest message accepted.
//
// Each message goes to the sink as soon as its last byte is fed. What cannot
// be framed goes to the sink as a problem, and framing goes on:
//   - a datalen over max_body: reported, and its body skipped by its datalen
//     without being held; the next header is read after it. Further such
//     headers in a row are only counted, and the count reported once the run
//     ends (at a message that frames, or at the end of the stream);
//   - a stream that ends inside a message: reported with the bytes it lacks;
//   - a stream that starts mid-way (resume()): the bytes before the first
//     header that frames consistently are skipped and reported.
#ifndef DNSSD_IPC_TOOL_FRAMER_H
#define DNSSD_IPC_TOOL_FRAMER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunk.h"
#include "dnssd_ipc.h"

namespace dnssd_ipc_tool {

// The default largest datalen framed; a larger one is taken as garbled.
constexpr uint64_t kDefaultMaxBody = uint64_t{1} << 20;

struct FramerOptions {
    uint64_t max_body = kDefaultMaxBody;
};

struct FramedMessage {
    std::size_t index = 0;  // from 1, over every message the framer framed, in order
    std::size_t connection = 1;
    Direction direction = Direction::request;
    std::string_view time;       // of the chunk that brought its last byte
    std::size_t line = 0;        // of that chunk
    uint64_t offset = 0;         // of its header in its stream
    message_header header = {};  // in host order
    std::string_view bytes;      // the whole message, header first; valid during the call
};

// Why part of a stream was not framed; the messages before it stand.
struct StreamProblem {
    std::size_t connection = 1;
    Direction direction = Direction::request;
    uint64_t offset = 0;                   // in its stream, of what could not be framed
    std::optional<message_header> header;  // in host order, when one was read
    std::size_t line = 0;                  // of the chunk concerned; 0 when none
    std::string text;                      // "the message at offset N is incomplete: ..."
};

// What the framer reports.
class FramerSink {
public:
    virtual ~FramerSink() = default;
    virtual void message(const FramedMessage &message) = 0;
    virtual void problem(const StreamProblem &problem) = 0;
    // A stream that had bytes has ended, after what its end reported.
    virtual void ended(std::size_t /*connection*/, Direction /*direction*/) {}
};

class Framer {
public:
    Framer(FramerOptions options, FramerSink &sink) : options_(options), sink_(sink) {}

    // Appends the chunk's bytes to its stream; calls the sink for each
    // message they complete and each problem they show, before returning.
    void feed(const Chunk &chunk);

    // The stream of |connection| and |direction| goes on at |offset| of the
    // real stream, with the bytes before it unseen (an excerpt, or a gap after
    // a damaged piece of capture). Whatever was pending is reported as lost,
    // and framing restarts at the first header that frames consistently: its
    // datalen within max_body, and the message after it ending where the
    // stream ends or where a chunk starts (see chunk_start()). Without chunk
    // starts every byte offset is a candidate, and the message after it must
    // be followed by another header with a datalen within max_body. This is a
    // guess: a body that holds what looks like a header can mislead it.
    void resume(std::size_t connection, Direction direction, uint64_t offset);

    // Marks that a chunk of that stream begins with the next byte fed, for a
    // resuming stream: writers usually send a message in one call, so a
    // header is only looked for where chunks start. Sources that cannot tell
    // need not call it.
    void chunk_start(std::size_t connection, Direction direction);

    // The stream of |connection| and |direction| goes on at |offset|, the
    // bytes before it already accounted for by the source (a capture of
    // framed messages that records its own gaps). What is pending is
    // reported as at the stream's end first. An offset before the stream's
    // position is ignored; returns whether it was taken.
    bool skip_to(std::size_t connection, Direction direction, uint64_t offset);

    // The end of that stream: a message left incomplete is reported.
    void end(std::size_t connection, Direction direction, std::size_t line);
    // The end of every stream, in order of connection and direction.
    void end_all(std::size_t line);

    std::size_t messages() const { return messages_; }
    std::size_t problems() const { return problems_; }

private:
    struct Stream {
        uint64_t offset = 0;           // in the stream, of pending's first byte
        std::string pending;           // the start of the message being framed
        uint64_t skip = 0;             // bytes of an oversized body still to pass over
        std::size_t skipped_more = 0;  // oversized headers after the one reported, in this run
        uint64_t skipped_bytes = 0;    // their bytes
        bool in_skip_run = false;      // the last header read was oversized
        bool resuming = false;         // looking for a header that frames consistently
        bool marks_starts = false;     // the source calls chunk_start()
        uint64_t resumed_at = 0;       // the offset resume() was given
        std::vector<uint64_t> starts;  // chunk starts at or after offset, while resuming
        std::string time;              // of the last chunk fed
        std::size_t line = 0;
    };
    using Key = std::pair<std::size_t, Direction>;
    void take(const Key &key, Stream &stream, std::string_view bytes);
    bool header_starts(const Key &key, Stream &stream, const message_header &header);
    void deliver(const Key &key, Stream &stream, const message_header &header, std::string_view bytes);
    void resynchronise(const Key &key, Stream &stream, bool at_end);
    std::optional<bool> consistent_at(const Stream &stream, std::size_t candidate, bool at_end) const;
    static bool is_start(const Stream &stream, uint64_t offset);
    static std::size_t next_candidate(const Stream &stream, std::size_t at);
    void report(const Key &key, const Stream &stream, uint64_t offset, std::optional<message_header> header,
                std::string text);
    void close_skip_run(const Key &key, Stream &stream);

    FramerOptions options_;
    FramerSink &sink_;
    std::map<Key, Stream> streams_;
    std::size_t messages_ = 0;
    std::size_t problems_ = 0;
};

}  // namespace dnssd_ipc_tool

#endif
