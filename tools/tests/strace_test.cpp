// SPDX-License-Identifier: MIT
// The strace reader on its own, line by line, on lines as strace 6.1 prints
// them (cut down to a few bytes each): which bytes of which calls count, in
// which connection and direction, and what is reported.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "notation.h"
#include "strace.h"

namespace {

using dnssd_ipc_tool::Chunk;
using dnssd_ipc_tool::Direction;
using dnssd_ipc_tool::StraceReader;
using dnssd_ipc_tool::StraceSink;
using dnssd_ipc_tool::TracedSide;

// Every event as one line of text:
//   "L3 c1 request 06:36:25.375092 616263"   a chunk (time "-" when none)
//   "L9 c1 reply end"                          the end of a direction
//   "L4 problem TEXT"
class Recorder : public StraceSink {
public:
    // The event is written out as text during the call, so nothing recorded depends on |chunk|
    // once it returns. A missing time becomes "-", which keeps the number of words in a line the
    // same.
    void chunk(const Chunk &chunk) override {
        events.push_back(at(chunk.line) + " c" + std::to_string(chunk.connection) + " " +
                         name(chunk.direction) + " " + (chunk.time.empty() ? "-" : std::string(chunk.time)) +
                         " " + dnssd_ipc_tool::to_hex(chunk.bytes.data(), chunk.bytes.size()));
    }
    // |line| is where the reader gave the direction up or, for one still open at the close, the
    // last line of the trace.
    void end(std::size_t connection, Direction direction, std::size_t line) override {
        events.push_back(at(line) + " c" + std::to_string(connection) + " " + name(direction) + " end");
    }
    void problem(std::size_t line, std::string_view text) override {
        events.push_back(at(line) + " problem " + std::string(text));
    }

    // Kept in the order of the calls, which the tests compare too: an end in the wrong place fails
    // like a wrong byte.
    std::vector<std::string> events;

private:
    static std::string at(std::size_t line) { return "L" + std::to_string(line); }
    static const char *name(Direction direction) {
        return direction == Direction::request ? "request" : "reply";
    }
};

// Drives the reader through a whole trace: it hands over the lines one after another, without
// newlines and numbered from 1, then calls finish(). That last call brings out the ends of
// directions still open, so leaving it out would lose those events and the report of a call that
// was not finished.
std::vector<std::string> read_trace(std::string_view text, TracedSide traced = TracedSide::client) {
    Recorder recorder;
    StraceReader reader(traced, recorder);
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        // Without a newline |newline| is npos and substr takes the rest, so a last line that has
        // none is still read.
        reader.line(text.substr(0, newline), ++number);
        // The last line has to be told apart here: npos + 1 is 0, which would remove nothing and
        // read the same line for ever.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    // |number| is now that of the last line, to which the closing events are assigned: a trace of
    // three lines ends with events at L3.
    reader.finish(number);
    return recorder.events;
}

// An expected event; one ending in "..." matches any event it begins.
bool matches(const std::string &expected, const std::string &event) {
    constexpr std::string_view kAny = "...";
    // The size is checked first because the subtraction is unsigned and would wrap for a text of
    // fewer than three characters.
    if (expected.size() >= kAny.size() &&
        expected.compare(expected.size() - kAny.size(), kAny.size(), kAny) == 0) {
        // Compares the part ahead of the dots with as many characters of the event; an event
        // shorter than that does not match. "..." alone leaves nothing to compare and fits any
        // event, though one must still be there, as the table test compares the counts.
        return event.compare(0, expected.size() - kAny.size(), expected, 0, expected.size() - kAny.size()) ==
               0;
    }
    return event == expected;
}

struct Case {
    const char *name;
    const char *trace;
    // In the order reported. A bare "..." holds the place of an event whose details the case
    // leaves open, such as the ends at the close of the trace.
    std::vector<std::string> events;
    TracedSide traced = TracedSide::client;
};

// The two ends of the examples' socket as strace -yy names them.
#define CLIENT_END "4<UNIX-STREAM:[17974->17973]>"
// The same pair of socket numbers as the client's end, the other way round, with the path of the
// daemon's socket. These are macros so that they join with the string literals around them. The
// backslashes are doubled because the trace itself holds the escapes, as strace -xx prints them,
// and not the bytes.
#define DAEMON_END "5<UNIX-STREAM:[17973->17974,\"\\x2f\\x74\\x6d\\x70\\x2f\\x64\\x2e\\x73\\x6f\\x63\\x6b\"]>"

// The result decides how many of the bytes shown count: in the first case a write of 5 with result
// 2 gives 0102. In the iovec case the writev buffers hold 3 + 3 + 5 = 11 bytes and the result is
// 7, so the event stops after one byte of the third. In the case on other escapes \1779 is the
// octal \177 and a '9', as an octal escape has at most three digits. A read with result 0 ends its
// direction on that line, and the byte read after it on the same socket gives no event.
const Case kCases[] = {
    {"one process, no prefix: only the bytes the result counts",
     "write(" CLIENT_END ", \"\\x00\\x01\\x02\", 3) = 3\n"
     "read(" CLIENT_END ", \"\\x0a\\x0b\", 4096) = 2\n"
     "write(" CLIENT_END ", \"\\x01\\x02\\x03\\x04\\x05\", 5) = 2\n",
     {"L1 c1 request - 000102", "L2 c1 reply - 0a0b", "L3 c1 request - 0102", "L3 c1 request end",
      "L3 c1 reply end"}},
    {"-o FILE -f: a process id (with -Y its command), and -tt",
     "11621 06:36:25.697826 write(" CLIENT_END ", \"\\x61\\x62\", 2) = 2\n"
     "3641  06:36:25.698816 read(" CLIENT_END ", \"\\x63\", 28) = 1\n"
     "901<\\x66\\x6f> 06:36:25.698900 read(" CLIENT_END ", \"\\x64\", 28) = 1\n",
     {"L1 c1 request 06:36:25.697826 6162", "L2 c1 reply 06:36:25.698816 63",
      "L3 c1 reply 06:36:25.698900 64", "L3 c1 request end", "L3 c1 reply end"}},
    {"-f to a terminal: [pid N], -ttt, -r, -T, -i and -k",
     "[pid 11841] 1798180653.150889 write(" CLIENT_END ", \"\\x61\", 1) = 1\n"
     "[pid  841] 06:36:25 write(" CLIENT_END ", \"\\x62\", 1) = 1\n"
     "     0.002648 write(" CLIENT_END ", \"\\x63\", 1) = 1 <0.000107>\n"
     "[pid  3220] [00007f67444c5a70] write(" CLIENT_END ", \"\\x64\", 1) = 1\n"
     " > /usr/lib/x86_64-linux-gnu/libc.so.6(__write+0x10) [0xf7a70]\n",
     {"L1 c1 request 1798180653.150889 61", "L2 c1 request 06:36:25 62", "L3 c1 request 0.002648 63",
      "L4 c1 request - 64", "...", "..."}},
    {"unfinished calls of two processes, resumed in another order",
     "11619 read(" DAEMON_END ",  <unfinished ...>\n"
     "11621 write(3<UNIX-STREAM:[600->601]>, \"\\x01\\x02\\x03\", 3 <unfinished ...>\n"
     "11620 +++ exited with 0 +++\n"
     "11619 <... read resumed>\"\\x01\\x02\\x03\", 65536) = 3\n"
     "11621 <... write resumed>) = 3\n",
     {"L4 c1 request - 010203", "L5 c2 reply - 010203", "...", "...", "...", "..."},
     TracedSide::daemon},
    {"errors and unknown results count nothing",
     "read(" CLIENT_END ", 0x7ffff9be1330, 4096) = -1 EAGAIN (Resource temporarily unavailable)\n"
     "recvmsg(" CLIENT_END ", {msg_namelen=0}, MSG_DONTWAIT) = -1 EAGAIN (Resource temporarily unavailable)\n"
     "sendto(" CLIENT_END ", \"\\x67\", 1, MSG_NOSIGNAL, NULL, 0) = -1 EPIPE (Broken pipe)\n"
     "read(" CLIENT_END ", 0x7ffff9be1330, 4096) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)\n"
     "write(" CLIENT_END ", \"\\x61\", 1) = 1\n",
     {"L5 c1 request - 61", "...", "..."}},
    {"a buffer cut by -s loses its direction, not the other",
     "write(" CLIENT_END ", \"\\x61\\x62\"..., 7) = 7\n"
     "read(" CLIENT_END ", \"\\x63\", 4096) = 1\n"
     "write(" CLIENT_END ", \"\\x64\", 1) = 1\n",
     {"L1 problem strace cut this write's buffer short of its 7 bytes: trace with a larger -s (such as -s "
      "65536); the requests of connection 1 are not read past this line",
      "L1 c1 request end", "L2 c1 reply - 63", "L3 c1 reply end"}},
    {"a cut past the bytes a write moved loses nothing",
     "write(" CLIENT_END ", \"\\x61\\x62\"..., 7) = 2\n",
     {"L1 c1 request - 6162", "...", "..."}},
    {"a read cut by -s",
     "1798180653.151303 read(" CLIENT_END ", \"\\x61\\x62\\x63\\x22\"..., 4096) = 7 <0.000086>\n",
     {"L1 problem strace cut this read's buffer short of its 7 bytes...", "L1 c1 reply end",
      "L1 c1 request end"}},
    {"descriptors other than Unix stream sockets are skipped",
     "write(3<\\x2f\\x74\\x6d\\x70\\x2f\\x63\\x2e\\x73\\x65\\x6e\\x74>, \"\\x00\", 1) = 1\n"
     "write(1<\\x2f\\x64\\x65\\x76\\x2f\\x6e\\x75\\x6c\\x6c<char 1:3>>, \"\\x6f\", 1) = 1\n"
     "read(6<\\x70\\x69\\x70\\x65\\x3a\\x5b\\x32\\x38\\x32\\x35\\x36\\x5d>, \"\\x70\", 4) = 1\n"
     "write(8<UNIX:[28257->28258]>, \"\\x64\", 1) = 1\n"
     "write(9<TCP:[127.0.0.1:40000->127.0.0.1:80]>, \"\\x64\", 1) = 1\n"
     "close(4<UNIX-STREAM:[28256->28257]>)    = 0\n"
     "accept(4<UNIX-STREAM:[17972,\"\\x2f\\x74\"]>, NULL, NULL) = 5<UNIX-STREAM:[17973->17974]>\n"
     "write(-1, \"\\x64\", 1) = -1 EBADF (Bad file descriptor)\n",
     {}},
    {"iovec forms: readv and recvmsg show what was read, writev and sendmsg their whole buffers",
     "writev(3<UNIX-STREAM:[28254->28255]>, [{iov_base=\"\\x6f\\x6e\\x65\", iov_len=3}, "
     "{iov_base=\"\\x74\\x77\\x6f\", "
     "iov_len=3}, {iov_base=\"\\x74\\x68\\x72\\x65\\x65\", iov_len=5}], 3) = 7\n"
     "readv(4<UNIX-STREAM:[28256->28257]>, [{iov_base=\"\\x6f\\x6e\", iov_len=2}, "
     "{iov_base=\"\\x65\\x74\\x77\\x6f\", "
     "iov_len=4}, {iov_base=\"\\x74\", iov_len=100}], 3) = 7\n"
     "sendmsg(3<UNIX-STREAM:[28254->28255]>, {msg_name=NULL, msg_namelen=0, "
     "msg_iov=[{iov_base=\"\\x6f\\x6e\\x65\", "
     "iov_len=3}, {iov_base=\"\\x74\\x77\\x6f\", iov_len=3}], msg_iovlen=2, msg_control=[{cmsg_len=20, "
     "cmsg_level=SOL_SOCKET, cmsg_type=SCM_RIGHTS, cmsg_data=[3<UNIX-STREAM:[28254->28255]>]}], "
     "msg_controllen=24, msg_flags=0}, 0) = 6\n"
     "recvmsg(4<UNIX-STREAM:[28256->28257]>, {msg_name={sa_family=AF_UNIX, sun_path=\"\\x2f\\x78\"}, "
     "msg_namelen=0, msg_iov=[{iov_base=\"\\x6f\\x6e\", iov_len=2}, {iov_base=\"\", iov_len=100}], "
     "msg_iovlen=2, "
     "msg_controllen=0, msg_flags=MSG_CMSG_CLOEXEC}, 0) = 2\n",
     {"L1 c1 request - 6f6e6574776f74", "L2 c2 reply - 6f6e6574776f74", "L3 c1 request - 6f6e6574776f",
      "L4 c2 reply - 6f6e", "...", "...", "...", "..."}},
    {"an iovec cut by -s, and an array cut short",
     "writev(3<UNIX-STREAM:[28254->28255]>, [{iov_base=\"\\x6f\"..., iov_len=3}, {iov_base=\"\\x74\", "
     "iov_len=1}], 2) = 4\n"
     "readv(4<UNIX-STREAM:[28256->28257]>, [{iov_base=\"\\x6f\", iov_len=1}, ...], 40) = 40\n",
     {"L1 problem strace cut this writev's buffer...", "L1 c1 request end",
      "L2 problem strace cut this readv's buffer...", "L2 c2 reply end", "...", "..."}},
    {"strace's other escapes, as without -xx",
     "write(" CLIENT_END ", \"ab\\\"\\\\\\n\\t\\r\\v\\f\\0\\1779\\377\", 13) = 13\n",
     {"L1 c1 request - 6162225c0a090d0b0c007f39ff", "...", "..."}},
    {"sockets are connections in order of first appearance, whichever process uses them",
     "100 write(3<UNIX-STREAM:[500->501]>, \"\\x01\", 1) = 1\n"
     "100 write(4<UNIX-STREAM:[400->401]>, \"\\x02\", 1) = 1\n"
     "101 write(7<UNIX-STREAM:[500->501]>, \"\\x03\", 1) = 1\n"
     "100 read(4<UNIX-STREAM:[400->401]>, \"\", 4096) = 0\n"
     "100 read(4<UNIX-STREAM:[400->401]>, \"\\x04\", 4096) = 1\n",
     {"L1 c1 request - 01", "L2 c2 request - 02", "L3 c1 request - 03", "L4 c2 reply end",
      "L5 c1 request end", "L5 c1 reply end", "L5 c2 request end"}},
    {"the other end of a traced socket pair carries the same bytes again and is skipped",
     "11621 write(" CLIENT_END ", \"\\x01\", 1) = 1\n"
     "11619 read(" DAEMON_END ", \"\\x01\", 65536) = 1\n"
     "11619 write(" DAEMON_END ", \"\\x02\", 1) = 1\n",
     {"L1 c1 request - 01", "L3 c1 request end", "L3 c1 reply end"}},
    {"MSG_PEEK reads the bytes again later",
     "recvfrom(" CLIENT_END ", \"\\x61\", 4096, MSG_PEEK, NULL, NULL) = 1\n"
     "recvfrom(" CLIENT_END ", \"\\x61\", 4096, 0, NULL, NULL) = 1\n",
     {"L2 c1 reply - 61", "...", "..."}},
    {"text that strace does not print is reported, and reading goes on",
     "write(" CLIENT_END ", \"\\x61\", 1) = 1\n"
     "this is not strace\n"
     "write(" CLIENT_END ", \"\\x6\", 1) = 1\n"
     "write(" CLIENT_END ", \"\\x62\", 1\n"
     "<... write resumed>) = 1\n"
     "write(" CLIENT_END ", \"\\x63\", 1) = 1\n",
     {"L1 c1 request - 61", "L2 problem not a line strace prints...",
      "L3 problem cannot read this write call's arguments and result; the requests of connection 1...",
      "L3 c1 request end", "L5 problem this write call resumes, but its start is not in the trace...",
      "L6 c1 reply end"}},
    {"strace's own lines and signals are skipped",
     "strace: Process 11863 attached\n"
     "--- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=11620, si_status=0} ---\n"
     "[pid 11618] +++ exited with 0 +++\n"
     "[ Process PID=12 runs in 32 bit mode. ]\n"
     " * 3 bytes in buffer 0\n"
     " | 00000  61 62 63 22 5c 0a 00                              abc\"\\..          |\n"
     "\n",
     {}},
    {"a trace without -yy, once",
     "write(4, \"\\x61\", 1) = 1\nwrite(4<socket:[1234]>, \"\\x61\", 1) = 1\n",
     {
         "L1 problem this trace does not name file descriptors: run strace with -yy...",
     }},
    {"a read that shows more than its result: only the bytes the result names, reported",
     "read(" CLIENT_END ", \"\\x61\\x62\\x63\\x64\", 4096) = 2\n"
     "read(" CLIENT_END ", \"\\x65\", 4096) = 1\n",
     {"L1 problem strace shows 4 bytes for this read of 2: only the first 2 are read", "L1 c1 reply - 6162",
      "L2 c1 reply - 65", "L2 c1 request end", "L2 c1 reply end"}},
    {"a process that finishes a call while another of its calls waits to be resumed",
     "100 read(" CLIENT_END ",  <unfinished ...>\n"
     "100 write(" CLIENT_END ", \"\\x61\", 1) = 1\n"
     "100 <... read resumed>\"\\x62\", 4096) = 1\n",
     {"L2 problem this call ends while the call on line 1 of the same process waits to be resumed...",
      "L2 c1 request - 61", "L3 c1 reply - 62", "L3 c1 request end", "L3 c1 reply end"}},
    {"a call still blocked at the end of the trace",
     "11619 write(" CLIENT_END ", \"\\x61\", 1) = 1\n"
     "11619 read(" CLIENT_END ",  <unfinished ...>\n",
     {"L1 c1 request - 61", "L2 problem this call is not finished in the trace...", "L2 c1 request end",
      "L2 c1 reply end"}},
};

TEST(StraceReader, Table) {
    for (const Case &test : kCases) {
        SCOPED_TRACE(test.name);
        const std::vector<std::string> events = read_trace(test.trace, test.traced);
        std::string all;
        for (const std::string &event : events) {
            // The whole list goes into the failure messages, since one event too many shifts those
            // that follow it.
            all += event + "\n";
        }
        // Fatal, as the loop below indexes both lists by the same |i|. It leaves the test
        // function, so the rows after one with a wrong count are not run.
        ASSERT_EQ(events.size(), test.events.size()) << all;
        for (std::size_t i = 0; i < events.size(); ++i) {
            // The expected event comes first: matches() gives the dots their meaning in that
            // argument alone.
            EXPECT_TRUE(matches(test.events[i], events[i])) << "expected " << test.events[i] << "\n" << all;
        }
    }
}

// --traced daemon: what the daemon writes is the reply.
TEST(StraceReader, TracedDaemonTurnsTheDirections) {
    // Both calls are the daemon's, so its write is a reply and its read a request, the reverse of
    // the default side. The read asks for 9 bytes and gets 1, which is what counts.
    const char *trace = "write(" DAEMON_END ", \"\\x61\", 1) = 1\nread(" DAEMON_END ", \"\\x62\", 9) = 1\n";
    // Plain equality, in which dots would have no special meaning. The request's end is listed
    // before the reply's, though the reply came first in the trace.
    EXPECT_EQ(read_trace(trace, TracedSide::daemon),
              (std::vector<std::string>{"L1 c1 reply - 61", "L2 c1 request - 62", "L2 c1 request end",
                                        "L2 c1 reply end"}));
}

// A line too long to hold: the call it starts loses its direction.
TEST(StraceReader, ALineTooLongLosesItsCallsDirection) {
    // The reader is driven by hand here, since read_trace() has no way to announce a line as too
    // long.
    Recorder recorder;
    StraceReader reader(TracedSide::client, recorder);
    reader.line("write(" CLIENT_END ", \"\\x61\", 1) = 1", 1);
    // too_long() gets the beginning of the line, which suffices to tell the call and its socket: a
    // read on connection 1, whose replies end here. The text passed is short; it is the choice of
    // method that says the line was not held.
    reader.too_long("read(" CLIENT_END ", \"\\x61\\x61", 2);
    // This write goes to a file and not to a Unix stream socket, so the line is reported without a
    // word on any connection.
    reader.too_long("write(3<\\x2f\\x74\\x6d\\x70>, \"\\x61", 3);
    // The requests of connection 1 are still read, because each direction is given up on its own.
    reader.line("write(" CLIENT_END ", \"\\x62\", 1) = 1", 4);
    reader.finish(4);
    const std::string too_long = "problem the line is longer than 16 MiB and is not read";
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{
                  "L1 c1 request - 61",
                  "L2 " + too_long + "; the replies of connection 1 are not read past this line",
                  "L2 c1 reply end", "L3 " + too_long, "L4 c1 request - 62", "L4 c1 request end"}));
}

}  // namespace
