// SPDX-License-Identifier: MIT
// Reading what `socat -x` (with or without -v) prints about the data it
// relays: per chunk a line
//   > 2026/12/23 18:40:33.000782018  length=11 from=0 to=10
// ('>' from its first address to its second: a request; '<' back: a reply),
// then the chunk's bytes as hex: one line of " xx" groups with -x, lines of
// at most 16 groups followed by a character column with -x -v, which also
// ends each chunk with a "--" line. socat's own log lines may be mixed in
// and are skipped.
//
// Connections: socat with ,fork relays many, and numbers none. A chunk's
// from= says where it stands in its connection's stream, so a chunk at
// from=0 starts a new connection (or the first reply of a connection that
// has only requests so far), and a later chunk belongs to the connection
// whose stream in its direction has reached its from=. When more than one
// connection could take a chunk, a reply that starts with a header is
// given to the one whose requests include its client_context (a reply
// echoes its request's); otherwise the ambiguity is reported on the chunk,
// and the oldest of them takes it.
// A chunk whose from= continues no stream starts mid-stream (an excerpt):
// it is reported, and the framer looks for the first header that frames
// consistently (see Framer::resume).
//
// socat 1.7 writes its dump a byte at a time, so the dumps of connections
// served at the same moment run into one another inside lines. The first
// line that shows it is reported once, saying so; the malformed lines after
// it are not reported one by one.
//
// Faults are reported and reading goes on: a malformed line at the next
// chunk line, a chunk whose hex holds fewer bytes than its length= (a cut
// capture) with the bytes it lacks.
#ifndef DNSSD_IPC_TOOL_SOCAT_H
#define DNSSD_IPC_TOOL_SOCAT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framer.h"
#include "source.h"

namespace dnssd_ipc_tool {

// The longest line read: with -x alone a chunk's hex is one line of three
// characters a byte, and socat's chunks are its buffer size (8192 bytes by
// default, -b).
constexpr std::size_t kSocatMaxLine = std::size_t{4} << 20;
// The longest timestamp on a chunk line ("2026/12/23 18:40:33.000782018").
constexpr std::size_t kSocatMaxTime = 64;

class SocatSource : public LineSource {
public:
    SocatSource(Framer &framer, InputProblems problems)
        : LineSource(kSocatMaxLine), framer_(framer), problems_(std::move(problems)) {}

private:
    // Where a stream's next header starts, and the first bytes of it, for a
    // reply's client_context to tell its connection.
    struct Headers {
        bool known = true;  // false once the stream is read mid-way
        uint64_t fed = 0;   // the stream's bytes seen
        uint64_t at = 0;    // of the next header
        std::string bytes;  // its first bytes, up to its client_context's end
    };
    struct Connection {
        std::size_t number = 0;
        uint64_t next[2] = {0, 0};  // per direction: where its stream has got to
        bool seen[2] = {false, false};
        bool gap[2] = {false, false};  // a damaged chunk: the next is read mid-stream
        Headers headers[2];
        std::deque<std::string> contexts;  // of its latest requests
    };

    void line(std::size_t number, std::string_view text) override;
    void too_long(std::size_t number, std::string_view start) override;
    void end(std::size_t last_line) override;

    std::optional<TextError> chunk_line(std::size_t number, std::string_view text);
    std::optional<TextError> hex_line(std::size_t number, std::string_view text);
    void finish_chunk(bool at_end);
    std::vector<Connection *> candidates(Direction direction, uint64_t from, bool &mid_stream);
    void begin_chunk(Connection &connection, bool mid_stream);
    void choose();
    void pass_on(std::string_view bytes, uint64_t at);
    static void follow_headers(Connection &connection, Direction direction, uint64_t at,
                               std::string_view bytes);
    bool interleaved(std::size_t number, std::string_view text, std::size_t column);
    void fail(const TextError &error);

    Framer &framer_;
    InputProblems problems_;
    std::deque<Connection> connections_;  // stable: chunk_ points into it
    // The open chunk, if any.
    Connection *chunk_ = nullptr;
    Direction direction_ = Direction::request;
    std::string time_;
    uint64_t length_ = 0;
    uint64_t got_ = 0;
    std::size_t chunk_line_ = 0;
    bool skipping_ = false;  // after a fault, up to the next chunk line
    std::string bytes_;      // one hex line's
    // A chunk that more than one connection could take, until its first
    // bytes tell which: they are held meanwhile.
    std::vector<Connection *> undecided_;
    bool undecided_mid_stream_ = false;
    uint64_t from_ = 0;
    std::string held_;
    bool interleaved_ = false;  // reported: later malformed lines are not
};

}  // namespace dnssd_ipc_tool

#endif
