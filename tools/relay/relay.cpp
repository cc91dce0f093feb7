// SPDX-License-Identifier: MIT
#include "relay.h"

#include <fcntl.h>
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
#include <deque>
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
// A failed accept (out of descriptors) is tried again after this pause.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

std::string error_text(int error) {
    return std::strerror(error);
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

// Every connection takes two descriptors: let the relay use all it may.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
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
    // Descriptors to pass with the byte at each stream offset.
    std::deque<std::pair<uint64_t, std::vector<int>>> descriptors;
    bool ended = false;  // the sender's end of stream was read
    bool shut = false;   // ... and passed on
    bool read_waiting = false;
    bool write_waiting = false;

    std::size_t pending() const { return tail - head; }
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Relay &relay, std::size_t number, StreamProtocol::socket client);

    void start();
    // Closes both sockets and reports the connection's end, once.
    void close();
    bool closed() const { return closed_; }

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

class Relay {
public:
    Relay(const RelayOptions &options, RelayObserver &observer)
        : options_(options),
          observer_(observer),
          daemon_address_(unix_address(options.connect, "--connect")),
          acceptor_(io_),
          signals_(io_, SIGINT, SIGTERM),
          accept_retry_(io_) {}

    RelayEnd run();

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

private:
    void listen();
    void accept();
    void stop();

    const RelayOptions &options_;
    RelayObserver &observer_;
    sockaddr_un daemon_address_;
    asio::io_context io_{1};
    StreamProtocol::acceptor acceptor_;
    asio::signal_set signals_;
    asio::steady_timer accept_retry_;
    struct stat listen_file_ {};
    std::map<std::size_t, std::shared_ptr<Connection>> connections_;
    std::size_t accepted_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
};

Connection::Connection(Relay &relay, std::size_t number, StreamProtocol::socket client)
    : relay_(relay), number_(number), client_(std::move(client)), daemon_(relay.io()), retry_(relay.io()) {
    flows_[0].direction = Direction::request;
    flows_[1].direction = Direction::reply;
}

void Connection::start() {
    if (relay_.tell(relay_.observer().on_open(number_, utc_time_now()))) {
        try_connect();
    }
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
        if (!flow.ended && !flow.read_waiting) {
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
        flow.buffer.reset(new char[limit]);  // NOLINT(cppcoreguidelines-owning-memory): left uninitialised
    }
    if (flow.head == flow.tail) {
        flow.head = flow.tail = 0;
    } else if (flow.head != 0 && limit - flow.tail < limit / 4) {
        std::memmove(flow.buffer.get(), flow.buffer.get() + flow.head, flow.pending());
        flow.tail -= flow.head;
        flow.head = 0;
    }
    if (flow.tail == limit) {
        return 0;  // full: the receiver must drain first
    }
    iovec piece{flow.buffer.get() + flow.tail, limit - flow.tail};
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
        relay_.tell(relay_.observer().on_problem(
            number_, flow.direction,
            std::string("descriptors passed by ") + sender_name(flow) + " were lost: more than " +
                std::to_string(kDescriptorsPerRead) + " came with one read"));
    }
    if (got == 0) {
        close_all(passed);  // descriptors never come without a byte
        flow.ended = true;
        return 1;
    }
    if (!passed.empty()) {
        flow.descriptors.emplace_back(flow.forwarded + flow.pending(), std::move(passed));
    }
    flow.tail += static_cast<std::size_t>(got);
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
            passing = &descriptors;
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
        close_all(*passing);  // the receiver has its own copies now
        flow.descriptors.pop_front();
    }
    const std::string_view bytes(flow.buffer.get() + flow.head, static_cast<std::size_t>(sent));
    flow.head += bytes.size();
    flow.forwarded += bytes.size();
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
    for (Flow &flow : flows_) {
        for (auto &entry : flow.descriptors) {
            close_all(entry.second);
        }
        flow.descriptors.clear();
        flow.buffer.reset();
        const auto index = static_cast<std::size_t>(flow.direction);
        if (!end_told_[index]) {
            end_told_[index] = true;
            relay_.tell(relay_.observer().on_end(number_, flow.direction));
        }
    }
    relay_.tell(
        relay_.observer().on_close(number_, utc_time_now(), flows_[0].forwarded, flows_[1].forwarded));
    relay_.forget(number_);  // the last reference may be a pending handler's
}

RelayEnd Relay::run() {
    raise_descriptor_limit();
    listen();
    signals_.async_wait([this](const std::error_code &error, int) {
        if (!error) {
            stop();
        }
    });
    accept();
    io_.run();
    return failed_ ? RelayEnd::observer_failed : RelayEnd::signalled;
}

void Relay::listen() {
    const sockaddr_un address = unix_address(options_.listen, "--listen");
    clear_listen_path(options_.listen, address);
    std::error_code error;
    acceptor_.open(StreamProtocol(), error);
    if (!error) {
        // The socket file is made with the mode asked for, never wider for a moment.
        const mode_t mask = ::umask(static_cast<mode_t>(~options_.mode & 0777));
        acceptor_.bind(StreamProtocol::endpoint(options_.listen), error);
        ::umask(mask);
    }
    if (!error) {
        acceptor_.listen(SOMAXCONN, error);
    }
    if (!error && ::lstat(options_.listen.c_str(), &listen_file_) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        throw RelayError("--listen " + options_.listen + ": " + error.message());
    }
}

void Relay::accept() {
    acceptor_.async_accept([this](const std::error_code &error, StreamProtocol::socket client) {
        if (stopping_) {
            return;
        }
        if (error) {
            // Out of descriptors, most likely: the client waits in the backlog meanwhile.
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
    accept_retry_.cancel();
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
