// SPDX-License-Identifier: MIT
// The two ends of a relay, for its tests: a stand-in daemon that serves each
// connection on a thread of its own, and the socket calls a client makes.
// Every socket has a receive and send timeout, so that a relay that stops
// forwarding fails a test instead of hanging it.
#ifndef DNSSD_IPC_TOOL_TESTS_RELAY_PEERS_H
#define DNSSD_IPC_TOOL_TESTS_RELAY_PEERS_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace relay_peers {

constexpr std::size_t kHeader = 28;

inline sockaddr_un address_of(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

inline void set_timeouts(int fd, std::chrono::seconds timeout) {
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A connected socket, or -1.
inline int connect_to(const std::string &path, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    set_timeouts(fd, timeout);
    return fd;
}

inline int listen_on(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    }
    return fd;
}

inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Up to |count| bytes; fewer at the end of the stream, a timeout or an error.
inline std::string read_exact(int fd, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t have = 0;
    while (have < count) {
        const ssize_t got = recv(fd, bytes.data() + have, count - have, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
}

// Of a socket or a pipe.
inline std::string read_to_end(int fd) {
    std::string bytes;
    char piece[65536];
    for (;;) {
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return bytes;
        }
        bytes.append(piece, static_cast<std::size_t>(got));
    }
}

// Whether the peer ended the stream (recv returns 0) within the timeout.
inline bool at_end(int fd) {
    char byte = 0;
    return recv(fd, &byte, 1, 0) == 0;
}

inline void put32(std::string &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xffU);
    }
}

inline uint32_t get32(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The body byte at |index| of the message with |context|: every byte of
// every message differs from its neighbours, so that a byte lost, doubled
// or moved shows.
inline char pattern_byte(uint64_t context, std::size_t index) {
    return static_cast<char>((context * 131 + index * 7 + (index >> 8)) & 0xffU);
}

// A message: op 5, |context| as its client context, |body_size| pattern bytes.
inline std::string message(uint64_t context, std::size_t body_size) {
    std::string bytes;
    bytes.reserve(kHeader + body_size);
    put32(bytes, 1);
    put32(bytes, static_cast<uint32_t>(body_size));
    put32(bytes, 0);
    put32(bytes, 5);
    put32(bytes, static_cast<uint32_t>(context >> 32));
    put32(bytes, static_cast<uint32_t>(context));
    put32(bytes, 0);
    for (std::size_t i = 0; i < body_size; ++i) {
        bytes += pattern_byte(context, i);
    }
    return bytes;
}

inline uint64_t context_of(std::string_view header) {
    return (uint64_t{get32(header, 16)} << 32) | get32(header, 20);
}

// The most descriptors the helpers below pass or take with one call.
constexpr std::size_t kMostDescriptors = 64;

// Sends |bytes| with |descriptors| attached (SCM_RIGHTS), in one sendmsg.
inline bool send_with_descriptors(int fd, std::string_view bytes, const std::vector<int> &descriptors,
                                  int flags = 0) {
    union {
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
    } control{};
    if (descriptors.empty() || descriptors.size() > kMostDescriptors) {
        return false;
    }
    iovec piece{const_cast<char *>(bytes.data()),
                bytes.size()};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    const std::size_t size = descriptors.size() * sizeof(int);
    msghdr envelope{};
    envelope.msg_iov = &piece;
    envelope.msg_iovlen = 1;
    envelope.msg_control = control.bytes;
    envelope.msg_controllen = CMSG_SPACE(size);
    control.header.cmsg_level = SOL_SOCKET;
    control.header.cmsg_type = SCM_RIGHTS;
    control.header.cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(&control.header), descriptors.data(), size);
    return sendmsg(fd, &envelope, MSG_NOSIGNAL | flags) == static_cast<ssize_t>(bytes.size());
}

inline bool send_with_descriptor(int fd, std::string_view bytes, int descriptor) {
    return send_with_descriptors(fd, bytes, std::vector<int>{descriptor});
}

// Reads up to |count| bytes, a recvmsg at a time as a daemon reading that
// much would; |descriptors| gets every descriptor that came with them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor and a size
inline std::string receive_with_descriptors(int fd, std::size_t count, std::vector<int> &descriptors) {
    std::string bytes;
    while (bytes.size() < count) {
        union {
            cmsghdr header;
            char bytes[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
        } control{};
        std::string piece(count - bytes.size(), '\0');
        iovec vector{piece.data(), piece.size()};
        msghdr envelope{};
        envelope.msg_iov = &vector;
        envelope.msg_iovlen = 1;
        envelope.msg_control = control.bytes;
        envelope.msg_controllen = sizeof control.bytes;
        const ssize_t got = recvmsg(fd, &envelope, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (cmsghdr *header = CMSG_FIRSTHDR(&envelope); header != nullptr;
             header = CMSG_NXTHDR(&envelope, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                const std::size_t first = descriptors.size();
                descriptors.resize(first + (header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                std::memcpy(descriptors.data() + first, CMSG_DATA(header),
                            (descriptors.size() - first) * sizeof(int));
            }
        }
        bytes.append(piece.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

// Reads up to |count| bytes; the first descriptor that came with them
// (any others are closed), or -1.
inline int receive_with_descriptor(int fd, std::string &bytes, std::size_t count) {
    std::vector<int> descriptors;
    bytes = receive_with_descriptors(fd, count, descriptors);
    for (std::size_t index = 1; index < descriptors.size(); ++index) {
        close(descriptors[index]);
    }
    return descriptors.empty() ? -1 : descriptors.front();
}

// Listens at a path and serves each connection with |serve| on a thread of
// its own, until destroyed.
class StandInDaemon {
public:
    using Serve = std::function<void(int connection)>;

    StandInDaemon(const std::string &path, Serve serve) : path_(path), serve_(std::move(serve)) {
        listener_ = listen_on(path);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    StandInDaemon(const StandInDaemon &) = delete;
    StandInDaemon &operator=(const StandInDaemon &) = delete;
    ~StandInDaemon() {
        stopping_ = true;
        acceptor_.join();
        close(listener_);
        unlink(path_.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::thread &server : servers_) {
            server.join();
        }
    }

    std::size_t accepted() const { return accepted_.load(); }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            set_timeouts(connection, std::chrono::seconds(20));
            ++accepted_;
            std::lock_guard<std::mutex> lock(mutex_);
            servers_.emplace_back([this, connection] {
                serve_(connection);
                close(connection);
            });
        }
    }

    std::string path_;
    Serve serve_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;
    std::vector<std::thread> servers_;
    std::thread acceptor_;
};

// Reads whole messages and sends each back as it came, until the client ends
// its stream; then ends its own. Counts the bodies that break the pattern.
inline void echo_messages(int connection, std::atomic<std::size_t> &bad_bodies) {
    for (;;) {
        const std::string header = read_exact(connection, kHeader);
        if (header.size() < kHeader) {
            break;
        }
        const uint32_t datalen = get32(header, 4);
        const std::string body = read_exact(connection, datalen);
        const uint64_t context = context_of(header);
        bool intact = body.size() == datalen;
        for (std::size_t i = 0; intact && i < body.size(); ++i) {
            intact = body[i] == pattern_byte(context, i);
        }
        if (!intact) {
            ++bad_bodies;
        }
        if (!write_all(connection, header + body) || body.size() != datalen) {
            break;
        }
    }
    shutdown(connection, SHUT_WR);
}

// Sends back every byte as it comes, until the client ends its stream.
inline void echo_bytes(int connection) {
    std::vector<char> piece(std::size_t{256} << 10);
    for (;;) {
        const ssize_t got = read(connection, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 ||
            !write_all(connection, std::string_view(piece.data(), static_cast<std::size_t>(got)))) {
            break;
        }
    }
    shutdown(connection, SHUT_WR);
}

}  // namespace relay_peers

#endif
