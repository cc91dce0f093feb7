// SPDX-License-Identifier: MIT
#include "relay.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// g++ sees null dereferences in Asio's own code that it cannot rule out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#pragma GCC diagnostic pop

namespace dnssd_ipc_tool {

namespace {

using StreamProtocol = asio::local::stream_protocol;

// Descriptors taken in by one recvmsg call; more than that are cut off by the
// kernel (MSG_CTRUNC), which is reported.
constexpr std::size_t kDescriptorsPerRead = 64;
// A daemon whose backlog is full is tried again this often, for this long.
constexpr auto kConnectRetry = std::chrono::milliseconds(10);
constexpr int kConnectAttempts = 500;
// A failed accept is tried again after this pause.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// A direction that moved nothing for a whole period gives its buffer back.
constexpr auto kIdlePeriod = std::chrono::seconds(1);
// Descriptors of the limit kept for the relay itself: standard streams, the
// listener, the event loop's, the signal pipe, the spare, the observer's own.
constexpr std::size_t kDescriptorsReserved = 16;

// Running out of descriptors is named, so that it is not taken for a fault of a peer.
std::string error_text(int error) {
    const char *name = error == EMFILE ? " (EMFILE)" : error == ENFILE ? " (ENFILE)" : "";
    return std::string(std::strerror(error)) + name;
}

// A socket address for |path|; RelayError when it does not fit.
sockaddr_un unix_address(const std::string &path, const char *option) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        throw RelayError(std::string(option) + " " + path + ": a socket path must be 1 to " +
                         std::to_string(sizeof address.sun_path - 1) + " bytes, without NUL");
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// connect() on a new non-blocking socket; the socket, or -1 with errno set.
int connect_unix(const sockaddr_un &address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a generic address
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        return fd;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// Makes way for the listening socket at |path|: nothing there, or a socket
// file that nobody listens on any more (removed). Anything else is refused
// and left as it is.
void clear_listen_path(const std::string &path, const sockaddr_un &address) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw RelayError("--listen " + path + ": " + error_text(errno));
    }
    if (!S_ISSOCK(status.st_mode)) {
        throw RelayError("--listen " + path + ": the path exists and is not a socket; it is left alone");
    }
    const int probe = connect_unix(address);
    if (probe >= 0 || errno == EAGAIN) {
        if (probe >= 0) {
            ::close(probe);
        }
        throw RelayError("--listen " + path + ": another program is listening on this socket");
    }
    if (errno != ECONNREFUSED) {
        throw RelayError("--listen " + path +
                         ": cannot tell whether the socket is in use: " + error_text(errno));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw RelayError("--listen " + path + ": cannot remove the stale socket: " + error_text(errno));
    }
}

// Every connection takes two descriptors: let the relay use all it may. The
// limit now in force.
std::size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = raised.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    constexpr std::size_t kMost = std::size_t{1} << 24;
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kMost
               ? kMost
               : static_cast<std::size_t>(limit.rlim_cur);
}

// The name the socket is bound under until it listens: in the same directory,
// so that it can be linked into place.
std::string temporary_listen_path(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string pid = "." + std::to_string(::getpid());
    std::string named = directory;
    named += '.';
    named += base;
    named += pid;
    const std::array<std::string, 2> candidates{named, directory + pid};
    const auto *const fits = std::find_if(
        candidates.begin(), candidates.end(),
        [](const std::string &candidate) { return candidate.size() < sizeof(sockaddr_un::sun_path); });
    if (fits != candidates.end()) {
        return *fits;
    }
    throw RelayError("--listen " + path + ": the path leaves no room for the name it is made under");
}

// Room for the descriptors of one recvmsg or sendmsg, aligned for its header.
union Control {
    cmsghdr header;
    std::array<char, CMSG_SPACE(sizeof(int) * kDescriptorsPerRead)> bytes;
};

void close_all(std::vector<int> &descriptors) {
    for (const int fd : descriptors) {
        ::close(fd);
    }
    descriptors.clear();
}

class Relay;

// One direction of a connection: bytes read from one socket, waiting to be
// written to the other, with the descriptors that came with them.
struct Flow {
    Direction direction = Direction::request;
    std::unique_ptr<char[]> buffer;  // allocated on first use; buffer_limit bytes
    std::size_t head = 0;            // first byte not yet written
    std::size_t tail = 0;            // end of the bytes read
    uint64_t forwarded = 0;          // bytes written so far, the stream offset of |head|
    // Descriptors to pass with the byte at each stream offset; a vector, as
    // an empty one holds no memory (a deque does) and there are few.
    std::vector<std::pair<uint64_t, std::vector<int>>> descriptors;
    std::size_t held = 0;  // descriptors in |descriptors|
    bool ended = false;    // the sender's end of stream was read
    bool shut = false;     // ... and passed on
    bool read_waiting = false;
    bool write_waiting = false;
    bool starved = false;  // waiting for the relay to have descriptors to spare
    bool moved = false;    // bytes came or went since the last idle check
    // The last read took all there was (it filled less than the room): the
    // next would fail with EAGAIN, so wait instead.
    bool drained = false;

    std::size_t pending() const { return tail - head; }
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Relay &relay, std::size_t number, StreamProtocol::socket client);

    void start();
    // Closes both sockets and reports the connection's end, once.
    void close();
    bool closed() const { return closed_; }
    // Reads again in a direction that waited for descriptors to spare.
    // Frees the buffer of a direction that holds nothing and moved nothing
    // since the last call: an idle connection costs no buffer.
    void release_idle_buffers() {
        for (Flow &flow : flows_) {
            if (!flow.moved && flow.pending() == 0) {
                flow.buffer.reset();
                flow.head = flow.tail = 0;
            }
            flow.moved = false;
        }
    }
    void resume(std::size_t index) {
        flows_.at(index).starved = false;
        pump(flows_.at(index));
    }

private:
    StreamProtocol::socket &source(const Flow &flow) {
        return flow.direction == Direction::request ? client_ : daemon_;
    }
    StreamProtocol::socket &sink(const Flow &flow) {
        return flow.direction == Direction::request ? daemon_ : client_;
    }
    static const char *sender_name(const Flow &flow) {
        return flow.direction == Direction::request ? "the client" : "the daemon";
    }
    static const char *receiver_name(const Flow &flow) {
        return flow.direction == Direction::request ? "the daemon" : "the client";
    }

    void try_connect();
    void pump(Flow &flow);
    int receive(Flow &flow);
    int send(Flow &flow);
    ssize_t transfer(Flow &flow, msghdr &message, StreamProtocol::socket::wait_type type);
    void wait(Flow &flow, StreamProtocol::socket::wait_type type);
    void fail(const Flow &flow, const std::string &text);
    void end_flow(Flow &flow);

    Relay &relay_;
    std::size_t number_;
    StreamProtocol::socket client_;
    StreamProtocol::socket daemon_;
    asio::steady_timer retry_;
    int connect_attempts_ = 0;
    std::array<Flow, 2> flows_;
    std::array<bool, 2> end_told_{};
    bool closed_ = false;
};

class Relay final : public RelayControl {
public:
    Relay(const RelayOptions &options, RelayObserver &observer)
        : options_(options),
          observer_(observer),
          daemon_address_(unix_address(options.connect, "--connect")),
          acceptor_(io_),
          signals_(io_, SIGINT, SIGTERM),
          report_signal_(io_, SIGUSR1),
          accept_retry_(io_),
          idle_check_(io_) {}

    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    ~Relay() {
        if (spare_ >= 0) {
            ::close(spare_);
        }
    }

    RelayEnd run();

    // From any thread.
    void fail() override {
        asio::post(io_, [this] { tell(false); });
    }

    asio::io_context &io() { return io_; }
    const RelayOptions &options() const { return options_; }
    const sockaddr_un &daemon_address() const { return daemon_address_; }

    // Passes an observer's answer on: false stops the relay.
    bool tell(bool keep_going) {
        if (!keep_going && !stopping_) {
            failed_ = true;
            stopping_ = true;
            asio::post(io_, [this] { stop(); });
        }
        return !stopping_;
    }
    bool stopping() const { return stopping_; }
    RelayObserver &observer() { return observer_; }
    void forget(std::size_t number) { connections_.erase(number); }

    // Flow buffers: a flow holds one only while bytes wait in it, so that an
    // idle connection holds none; the few spare ones are kept for reuse.
    std::unique_ptr<char[]> take_buffer() {
        if (spare_buffers_.empty()) {
            return std::unique_ptr<char[]>(new char[options_.buffer_limit]);  // NOLINT: left uninitialised
        }
        std::unique_ptr<char[]> buffer = std::move(spare_buffers_.back());
        spare_buffers_.pop_back();
        return buffer;
    }
    void give_buffer(std::unique_ptr<char[]> buffer) {
        if (buffer && spare_buffers_.size() < kSpareBuffers) {
            spare_buffers_.push_back(std::move(buffer));
        }
    }

    // The descriptors the relay holds for its connections: their sockets, the
    // observer's files and the descriptors passed through them.
    std::size_t connection_cost() const { return 2 + options_.observer_descriptors; }
    void hold(std::size_t count) { in_use_ += count; }
    void release(std::size_t count);
    // Whether a read can take the most descriptors one brings; otherwise
    // |flow| of |connection| is read again once some are released.
    bool room_to_read(const std::shared_ptr<Connection> &connection, std::size_t index);

private:
    void listen();
    void place_socket(const std::string &temporary, const sockaddr_un &address);
    void accept();
    void check_idle();
    void refuse_backlogged(const std::error_code &error);
    void refused(const std::string &why);
    void stop();
    void wait_report_signal();

    const RelayOptions &options_;
    RelayObserver &observer_;
    sockaddr_un daemon_address_;
    asio::io_context io_{1};
    StreamProtocol::acceptor acceptor_;
    asio::signal_set signals_;
    asio::signal_set report_signal_;  // SIGUSR1: the observer reports what it saw so far
    asio::steady_timer accept_retry_;
    asio::steady_timer idle_check_;
    struct stat listen_file_ {};
    std::map<std::size_t, std::shared_ptr<Connection>> connections_;
    std::size_t accepted_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    std::size_t capacity_ = 0;  // descriptors the connections may hold in all
    std::size_t in_use_ = 0;
    std::size_t refused_ = 0;  // clients refused since the last one served
    // Kept open to be closed for a moment, so that a client can be accepted
    // and refused when no descriptor is left.
    int spare_ = -1;
    std::vector<std::pair<std::weak_ptr<Connection>, std::size_t>> starved_;
    static constexpr std::size_t kSpareBuffers = 8;
    std::vector<std::unique_ptr<char[]>> spare_buffers_;
};

void Relay::release(std::size_t count) {
    in_use_ -= count;
    if (starved_.empty() || in_use_ + kDescriptorsPerRead > capacity_) {
        return;
    }
    // On the loop, not here: the releasing call may be inside the flow's own pump.
    for (auto &[connection, index] : starved_) {
        asio::post(io_, [connection = std::move(connection), index = index] {
            const std::shared_ptr<Connection> alive = connection.lock();
            if (alive && !alive->closed()) {
                alive->resume(index);
            }
        });
    }
    starved_.clear();
}

bool Relay::room_to_read(const std::shared_ptr<Connection> &connection, std::size_t index) {
    if (in_use_ + kDescriptorsPerRead <= capacity_) {
        return true;
    }
    starved_.emplace_back(connection, index);
    return false;
}

Connection::Connection(Relay &relay, std::size_t number, StreamProtocol::socket client)
    : relay_(relay), number_(number), client_(std::move(client)), daemon_(relay.io()), retry_(relay.io()) {
    flows_[0].direction = Direction::request;
    flows_[1].direction = Direction::reply;
}

void Connection::start() {
    const Admission admission = relay_.observer().on_open(number_, utc_time_now());
    if (!relay_.tell(admission != Admission::stop)) {
        return;
    }
    if (admission == Admission::refuse) {
        close();
        return;
    }
    try_connect();
}

void Connection::try_connect() {
    const int fd = connect_unix(relay_.daemon_address());
    if (fd < 0 && errno == EAGAIN && ++connect_attempts_ < kConnectAttempts) {
        // The daemon's backlog is full: it is alive, but busy.
        retry_.expires_after(kConnectRetry);
        retry_.async_wait([self = shared_from_this()](const std::error_code &error) {
            if (!error && !self->closed_) {
                self->try_connect();
            }
        });
        return;
    }
    if (fd < 0) {
        fail(flows_[0],
             "cannot connect to the daemon at " + relay_.options().connect + ": " + error_text(errno));
        return;
    }
    std::error_code error;
    daemon_.assign(StreamProtocol(), fd, error);
    if (error) {
        ::close(fd);
        fail(flows_[0], "cannot relay to the daemon: " + error.message());
        return;
    }
    client_.non_blocking(true, error);
    daemon_.non_blocking(true, error);
    pump(flows_[0]);
    if (!closed_) {
        pump(flows_[1]);
    }
}

// Reads and writes in |flow| until neither can go on, then waits for the
// sockets to be ready for what is next.
void Connection::pump(Flow &flow) {
    for (;;) {
        if (closed_ || relay_.stopping()) {
            return;
        }
        int progress = 0;
        if (!flow.ended && !flow.read_waiting && flow.drained) {
            flow.drained = false;
            wait(flow, StreamProtocol::socket::wait_read);
        } else if (!flow.ended && !flow.read_waiting) {
            progress = receive(flow);
        }
        if (progress < 0) {
            return;
        }
        if (flow.pending() != 0 && !flow.write_waiting) {
            const int sent = send(flow);
            if (sent < 0) {
                return;
            }
            progress += sent;
        }
        if (progress == 0) {
            break;
        }
    }
    if (flow.pending() == 0 && flow.buffer) {
        flow.head = flow.tail = 0;
        relay_.give_buffer(std::move(flow.buffer));
    }
    if (flow.ended && flow.pending() == 0 && !flow.shut) {
        end_flow(flow);
    }
}

// One recvmsg into the free room of |flow|: 1 when bytes or the end came,
// 0 when nothing (now waiting, or the buffer is full), -1 when the
// connection failed and was closed.
int Connection::receive(Flow &flow) {
    const std::size_t limit = relay_.options().buffer_limit;
    if (!flow.buffer) {
        flow.buffer = relay_.take_buffer();
    }
    if (flow.head == flow.tail) {
        flow.head = flow.tail = 0;
    } else if (flow.head != 0 && limit - flow.tail < limit / 4) {
        std::memmove(flow.buffer.get(), flow.buffer.get() + flow.head, flow.pending());
        flow.tail -= flow.head;
        flow.head = 0;
    }
    if (flow.tail == limit || flow.held + kDescriptorsPerRead > kDescriptorsHeld) {
        return 0;  // full: the receiver must drain first
    }
    if (flow.starved) {
        return 0;
    }
    if (!relay_.room_to_read(shared_from_this(), static_cast<std::size_t>(flow.direction))) {
        flow.starved = true;
        return 0;
    }
    const std::size_t room = limit - flow.tail;
    iovec piece{flow.buffer.get() + flow.tail, room};
    Control control{};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes.data();
    message.msg_controllen = control.bytes.size();
    const ssize_t got = transfer(flow, message, StreamProtocol::socket::wait_read);
    if (got < 0 && errno == EAGAIN) {
        return 0;
    }
    if (got < 0) {
        fail(flow, std::string("cannot read from ") + sender_name(flow) + ": " + error_text(errno));
        return -1;
    }
    std::vector<int> passed;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const std::size_t first = passed.size();
            passed.resize(first + count);
            std::memcpy(passed.data() + first, CMSG_DATA(header), count * sizeof(int));
        }
    }
    if ((message.msg_flags & MSG_CTRUNC) != 0) {
        // The kernel cuts them off when the room is full, and when it cannot
        // open them in the relay.
        relay_.tell(relay_.observer().on_problem(
            number_, flow.direction,
            std::string("descriptors passed by ") + sender_name(flow) + " were lost: " +
                (passed.size() >= kDescriptorsPerRead
                     ? "more than " + std::to_string(kDescriptorsPerRead) + " came with one send"
                     : "the relay could not open them (" + error_text(EMFILE) + ", or ENFILE)")));
    }
    if (got == 0) {
        close_all(passed);  // descriptors never come without a byte
        flow.ended = true;
        return 1;
    }
    // A stream read stops short of the room only when the socket holds no
    // more, or at a send that carried descriptors.
    flow.drained =
        static_cast<std::size_t>(got) < room && passed.empty() && (message.msg_flags & MSG_CTRUNC) == 0;
    if (!passed.empty()) {
        // A read ends with the send that carried descriptors, so they belong
        // to its last byte; the bytes before it may be earlier sends'.
        flow.held += passed.size();
        relay_.hold(passed.size());
        flow.descriptors.emplace_back(flow.forwarded + flow.pending() + static_cast<std::size_t>(got) - 1,
                                      std::move(passed));
    }
    flow.tail += static_cast<std::size_t>(got);
    flow.moved = true;
    return 1;
}

// One sendmsg of what |flow| holds, cut where the next descriptors must go
// with their byte: 1 when bytes went, 0 when the receiver is full (now
// waiting), -1 when the connection failed and was closed.
int Connection::send(Flow &flow) {
    std::size_t length = flow.pending();
    std::vector<int> *passing = nullptr;
    if (!flow.descriptors.empty()) {
        auto &[offset, descriptors] = flow.descriptors.front();
        if (offset == flow.forwarded) {
            // Their byte goes alone with them: the receiver takes them with
            // the read that reaches it, and that read ends there, as at the sender.
            passing = &descriptors;
            length = 1;
        } else {
            length = std::min<std::size_t>(length, static_cast<std::size_t>(offset - flow.forwarded));
        }
    }
    iovec piece{flow.buffer.get() + flow.head, length};
    Control control{};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (passing != nullptr) {
        const std::size_t size = passing->size() * sizeof(int);
        message.msg_control = control.bytes.data();
        message.msg_controllen = CMSG_SPACE(size);
        control.header.cmsg_level = SOL_SOCKET;
        control.header.cmsg_type = SCM_RIGHTS;
        control.header.cmsg_len = CMSG_LEN(size);
        std::memcpy(CMSG_DATA(&control.header), passing->data(), size);
    }
    const ssize_t sent = transfer(flow, message, StreamProtocol::socket::wait_write);
    if (sent < 0 && errno == EAGAIN) {
        return 0;
    }
    if (sent < 0) {
        fail(flow, std::string("cannot write to ") + receiver_name(flow) + ": " + error_text(errno) + "; " +
                       std::to_string(flow.pending()) + " bytes were not delivered");
        return -1;
    }
    if (passing != nullptr) {
        const std::size_t count = passing->size();
        close_all(*passing);  // the receiver has its own copies now
        flow.descriptors.erase(flow.descriptors.begin());
        flow.held -= count;
        relay_.release(count);
    }
    const std::string_view bytes(flow.buffer.get() + flow.head, static_cast<std::size_t>(sent));
    flow.head += bytes.size();
    flow.forwarded += bytes.size();
    flow.moved = true;
    relay_.tell(relay_.observer().on_bytes(number_, flow.direction, utc_time_now(), bytes));
    return 1;
}

// recvmsg from the sender (wait_read) or sendmsg to the receiver, again when
// a signal interrupts it. Not ready (-1, errno EAGAIN): a wait for it is set.
ssize_t Connection::transfer(Flow &flow, msghdr &message, StreamProtocol::socket::wait_type type) {
    const bool reading = type == StreamProtocol::socket::wait_read;
    ssize_t done = 0;
    do {
        done = reading ? ::recvmsg(source(flow).native_handle(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)
                       : ::sendmsg(sink(flow).native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (done < 0 && errno == EINTR);
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        wait(flow, type);
        errno = EAGAIN;
    }
    return done;
}

void Connection::wait(Flow &flow, StreamProtocol::socket::wait_type type) {
    const bool reading = type == StreamProtocol::socket::wait_read;
    (reading ? flow.read_waiting : flow.write_waiting) = true;
    StreamProtocol::socket &socket = reading ? source(flow) : sink(flow);
    socket.async_wait(type, [self = shared_from_this(), &flow, reading](const std::error_code &error) {
        (reading ? flow.read_waiting : flow.write_waiting) = false;
        if (self->closed_) {
            return;
        }
        if (error) {
            self->fail(flow, "cannot wait for " +
                                 std::string(reading ? self->sender_name(flow) : self->receiver_name(flow)) +
                                 ": " + error.message());
            return;
        }
        self->pump(flow);
    });
}

// The sender's end of stream reached the receiver: both ended, the connection is done.
void Connection::end_flow(Flow &flow) {
    flow.shut = true;
    ::shutdown(sink(flow).native_handle(), SHUT_WR);
    const auto index = static_cast<std::size_t>(flow.direction);
    end_told_[index] = true;
    relay_.tell(relay_.observer().on_end(number_, flow.direction));
    if (flows_[0].shut && flows_[1].shut) {
        close();
    }
}

void Connection::fail(const Flow &flow, const std::string &text) {
    relay_.tell(relay_.observer().on_problem(number_, flow.direction, text));
    close();
}

void Connection::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    std::error_code ignored;
    retry_.cancel();
    client_.close(ignored);
    daemon_.close(ignored);
    std::size_t released = relay_.connection_cost();
    for (Flow &flow : flows_) {
        for (auto &entry : flow.descriptors) {
            close_all(entry.second);
        }
        flow.descriptors.clear();
        released += flow.held;
        flow.held = 0;
        relay_.give_buffer(std::move(flow.buffer));
        const auto index = static_cast<std::size_t>(flow.direction);
        if (!end_told_[index]) {
            end_told_[index] = true;
            relay_.tell(relay_.observer().on_end(number_, flow.direction));
        }
    }
    relay_.tell(
        relay_.observer().on_close(number_, utc_time_now(), flows_[0].forwarded, flows_[1].forwarded));
    relay_.release(released);
    relay_.forget(number_);  // the last reference may be a pending handler's
}

void Relay::wait_report_signal() {
    report_signal_.async_wait([this](const std::error_code &error, int) {
        if (!error && !stopping_) {
            tell(observer_.on_report_request());
            wait_report_signal();
        }
    });
}

RelayEnd Relay::run() {
    const std::size_t limit = raise_descriptor_limit();
    capacity_ = limit > kDescriptorsReserved ? limit - kDescriptorsReserved : 0;
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    listen();
    signals_.async_wait([this](const std::error_code &error, int) {
        if (!error) {
            stop();
        }
    });
    wait_report_signal();
    observer_.attach(this);
    accept();
    check_idle();
    io_.run();
    observer_.attach(nullptr);
    return failed_ ? RelayEnd::observer_failed : RelayEnd::signalled;
}

// The socket is bound and listening under a temporary name before it appears
// at its path, so that a client never finds it there unable to connect, and
// another relay never takes it for stale.
void Relay::listen() {
    const sockaddr_un address = unix_address(options_.listen, "--listen");
    const std::string temporary = temporary_listen_path(options_.listen);
    std::error_code error;
    acceptor_.open(StreamProtocol(), error);
    if (!error) {
        // The socket file is made with the mode asked for, never wider for a moment.
        const mode_t mask = ::umask(static_cast<mode_t>(~options_.mode & 0777));
        acceptor_.bind(StreamProtocol::endpoint(temporary), error);
        ::umask(mask);
    }
    if (!error) {
        acceptor_.listen(SOMAXCONN, error);
    }
    if (!error && ::lstat(temporary.c_str(), &listen_file_) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        if (error != std::errc::address_in_use) {
            ::unlink(temporary.c_str());
        }
        throw RelayError("--listen " + options_.listen + ": " + error.message());
    }
    try {
        place_socket(temporary, address);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    ::unlink(temporary.c_str());
}

// Links the listening socket to its path, which must be free or hold a stale
// socket; link() never replaces what another program put there meanwhile.
void Relay::place_socket(const std::string &temporary, const sockaddr_un &address) {
    for (int attempt = 0;; ++attempt) {
        if (::link(temporary.c_str(), options_.listen.c_str()) == 0) {
            return;
        }
        if (errno != EEXIST || attempt == 3) {
            throw RelayError("--listen " + options_.listen + ": " + error_text(errno));
        }
        clear_listen_path(options_.listen, address);
    }
}

void Relay::check_idle() {
    idle_check_.expires_after(kIdlePeriod);
    idle_check_.async_wait([this](const std::error_code &error) {
        if (error || stopping_) {
            return;
        }
        for (auto &entry : connections_) {
            entry.second->release_idle_buffers();
        }
        check_idle();
    });
}

// A run of refused clients is told once, when it starts.
void Relay::refused(const std::string &why) {
    if (refused_++ == 0) {
        tell(observer_.on_problem(
            0, Direction::request,
            "new clients are refused: " + why + "; they are served again once connections close"));
    }
}

// Out of descriptors, the backlog's first client is accepted on the spare
// descriptor and closed at once: refused, where it would otherwise wait.
void Relay::refuse_backlogged(const std::error_code &error) {
    refused("cannot accept a client: " + error_text(error.value()));
    if (spare_ >= 0) {
        ::close(spare_);
        const int client = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            ::close(client);
        }
        spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (spare_ >= 0) {
        accept();
        return;
    }
    accept_retry_.expires_after(kAcceptRetry);
    accept_retry_.async_wait([this](const std::error_code &timer) {
        if (!timer && !stopping_) {
            accept();
        }
    });
}

void Relay::accept() {
    acceptor_.async_accept([this](const std::error_code &error, StreamProtocol::socket client) {
        if (stopping_) {
            return;
        }
        if (error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system) {
            refuse_backlogged(error);
            return;
        }
        if (error) {
            tell(observer_.on_problem(0, Direction::request,
                                      "cannot accept a connection: " + error.message()));
            accept_retry_.expires_after(kAcceptRetry);
            accept_retry_.async_wait([this](const std::error_code &timer) {
                if (!timer && !stopping_) {
                    accept();
                }
            });
            return;
        }
        // Each connection leaves room for a read that brings the most descriptors.
        if (in_use_ + connection_cost() + kDescriptorsPerRead > capacity_) {
            std::error_code ignored;
            client.close(ignored);
            refused(std::to_string(in_use_) + " descriptors are in use, of the " + std::to_string(capacity_) +
                    " the connections may hold (RLIMIT_NOFILE, less " + std::to_string(kDescriptorsReserved) +
                    ")");
            accept();
            return;
        }
        if (refused_ != 0) {
            tell(observer_.on_problem(0, Direction::request,
                                      std::to_string(refused_) +
                                          (refused_ == 1 ? " client was" : " clients were") +
                                          " refused; new clients are served again"));
            refused_ = 0;
        }
        hold(connection_cost());
        const std::size_t number = ++accepted_;
        auto connection = std::make_shared<Connection>(*this, number, std::move(client));
        connections_.emplace(number, connection);
        connection->start();
        accept();
    });
}

void Relay::stop() {
    stopping_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    signals_.cancel(ignored);
    report_signal_.cancel(ignored);
    accept_retry_.cancel();
    idle_check_.cancel();
    // The file is removed only while it is still the socket this relay made.
    struct stat now {};
    if (::lstat(options_.listen.c_str(), &now) == 0 && now.st_dev == listen_file_.st_dev &&
        now.st_ino == listen_file_.st_ino) {
        ::unlink(options_.listen.c_str());
    }
    while (!connections_.empty()) {
        const std::shared_ptr<Connection> connection = connections_.begin()->second;
        connection->close();  // which forgets it
    }
    io_.stop();
}

}  // namespace

RelayEnd run_relay(const RelayOptions &options, RelayObserver &observer) {
    // A peer gone mid-write is an error to report, and so is a closed standard output.
    std::signal(SIGPIPE, SIG_IGN);
#if defined(__GLIBC__)
    // A fixed threshold keeps glibc from raising it after the first large free:
    // buffers and messages of closed connections then go back to the system.
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
    Relay relay(options, observer);
    return relay.run();
}

std::string utc_time_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    ::gmtime_r(&now.tv_sec, &parts);
    std::array<char, 40> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text.data() + length, text.size() - length, ".%06ldZ", now.tv_nsec / 1000);
    return text.data();
}

}  // namespace dnssd_ipc_tool
