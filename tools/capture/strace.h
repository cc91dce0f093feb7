// SPDX-License-Identifier: MIT
// Reading what `strace -f -xx -s N -yy` prints about a process's socket
// traffic, one line at a time. A line is
//
//   [PREFIX] [TIME] [IP] NAME(FD<DESCRIPTION>, ARGUMENTS) = RESULT [ERROR] [<DURATION>]
//
// PREFIX is the process id: "1234 " when -f writes to a file (-o), "[pid 1234] "
// when it writes to a terminal and traces more than one process, each with
// the command after it ("1234<comm> ") under -Y. TIME is any of -t, -tt,
// -ttt and -r ("06:36:25", "06:36:25.375092", "1798180653.150889",
// "0.000123"), IP -i's instruction pointer. A call that blocks while another
// process's line comes out is split into "NAME(... <unfinished ...>" and,
// later and with the same prefix, "<... NAME resumed>...) = RESULT".
//
// The calls read are those that move bytes: write, send, sendto, writev and
// sendmsg send; read, recv, recvfrom, readv and recvmsg receive. -yy names a
// Unix stream socket "UNIX-STREAM:[INODE->PEER]" (with ,"PATH" on the side
// that accepted); calls on any other descriptor (a file, a pipe, a datagram
// socket) are skipped. Every socket is one connection, whichever processes
// or threads use it, numbered from 1 in the order the sockets first show
// bytes (or lose them). When the trace holds both ends of a socket pair (the
// client and the daemon traced together), the calls of the end seen second
// are skipped: they carry the same bytes again.
//
// Only the bytes that a call's result says were moved count: all that a read
// shows (a read that shows more than its result is reported, and its first
// RESULT bytes count), the first RESULT bytes of a write's buffer, none for
// an error; a read of 0 bytes ends its direction. A call that finishes while
// another of its process's calls waits to be resumed is reported. Strings may use any of strace's
// escapes (-xx writes \xHH for every byte). A string strace cut short
// ("..."... because -s was smaller than the call) loses bytes when the cut
// falls inside them: it is reported, naming its line, and that direction of
// that connection is read no further. Other lines (other calls, signals,
// exits, strace's own messages, -k's stack frames) are skipped; text that is
// none of these is reported with its line number, and reading goes on.
#ifndef DNSSD_IPC_TOOL_STRACE_H
#define DNSSD_IPC_TOOL_STRACE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chunk.h"
#include "framer.h"
#include "source.h"

namespace dnssd_ipc_tool {

// The longest line read: -s 1048576 (as large as the default --max-body)
// shows a buffer in four characters a byte, with room for an iovec array.
constexpr std::size_t kStraceMaxLine = std::size_t{16} << 20;
// At most this many bytes of calls are held while they wait to be resumed.
constexpr std::size_t kStraceMaxPending = std::size_t{64} << 20;

// Which side of the conversation strace was attached to: its sending
// direction is the request for a client, the reply for a daemon.
enum class TracedSide : unsigned char { client, daemon };

// What the reader finds, in input order. Views are valid during the call.
class StraceSink {
public:
    virtual ~StraceSink() = default;
    virtual void chunk(const Chunk &chunk) = 0;
    // No more bytes will come in this direction of this connection.
    virtual void end(std::size_t connection, Direction direction, std::size_t line) = 0;
    virtual void problem(std::size_t line, std::string_view text) = 0;
};

class StraceScanner;  // a position in a line's text

class StraceReader {
public:
    StraceReader(TracedSide traced, StraceSink &sink) : traced_(traced), sink_(sink) {}

    // One line, without its newline; |number| counts from 1.
    void line(std::string_view text, std::size_t number);

    // A line too long to be held, of which |start| is the beginning: a
    // call on a socket loses its direction.
    void too_long(std::string_view start, std::size_t number);

    // The end of the input, after line |last|: calls left unfinished are
    // reported and every direction still open is ended.
    void finish(std::size_t last);

    // A line's parts: the process id and time that may open it, then what
    // it says.
    struct LineStart {
        std::string_view pid;  // empty without -f
        std::string_view time;
        std::string_view body;
    };

private:
    struct Stream {
        bool open = true;
    };
    struct Connection {
        std::size_t number = 0;  // given when it first shows something; 0 before
        uint64_t peer = 0;       // the inode of the other end, 0 when not shown
        bool skipped = false;    // the other end of a connection already read
        Stream streams[2];       // request, reply
    };
    struct Pending {
        std::string text;  // the call up to " <unfinished ...>"
        std::size_t line = 0;
    };

    void resume(const LineStart &start, std::size_t number);
    void call(const LineStart &start, std::size_t number);
    // The connection of the descriptor at |scanner|, read past its name;
    // nothing when it is not a Unix stream socket or is skipped.
    Connection *socket_of(StraceScanner &scanner, std::size_t number);
    void report_unnamed(std::size_t number, const std::string &text);
    // Holds the start of a call of process |pid| until it is resumed.
    void hold(std::string_view pid, Pending call);
    std::size_t number_of(Connection &connection);
    void end_stream(Connection &connection, Direction direction, std::size_t number);
    // Reports bytes lost at line |number|, and reads that direction no further.
    void lose(Connection &connection, Direction direction, std::size_t number, const std::string &text);
    void report(std::size_t number, const std::string &text) { sink_.problem(number, text); }

    TracedSide traced_;
    StraceSink &sink_;
    std::map<uint64_t, Connection> connections_;  // by the socket's inode
    std::size_t connection_count_ = 0;
    std::map<std::string, Pending, std::less<>> pending_;  // by process id
    std::size_t pending_bytes_ = 0;
    std::string resumed_;  // a call put back together
    std::string bytes_;    // the strings of the current call
    bool unnamed_reported_ = false;
};

// The reader as a source of the framer: its problems are reported as
// "strace output: line N: ...".
class StraceSource : public LineSource, private StraceSink {
public:
    StraceSource(TracedSide traced, Framer &framer, InputProblems problems)
        : LineSource(kStraceMaxLine),
          reader_(traced, *this),
          framer_(framer),
          problems_(std::move(problems)) {}

private:
    void line(std::size_t number, std::string_view text) override { reader_.line(text, number); }
    void too_long(std::size_t number, std::string_view start) override { reader_.too_long(start, number); }
    void end(std::size_t last_line) override { reader_.finish(last_line); }

    void chunk(const Chunk &chunk) override { framer_.feed(chunk); }
    void end(std::size_t connection, Direction direction, std::size_t line) override {
        framer_.end(connection, direction, line);
    }
    void problem(std::size_t line, std::string_view text) override;

    StraceReader reader_;
    Framer &framer_;
    InputProblems problems_;
};

}  // namespace dnssd_ipc_tool

#endif
