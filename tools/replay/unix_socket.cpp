// SPDX-License-Identifier: MIT
#include "unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dnssd_ipc_tool {

namespace {

bool address_of(const std::string &path, sockaddr_un &address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string reason(int error) {
    return std::strerror(error);
}

}  // namespace

int connect_unix(const std::string &path) {
    sockaddr_un address{};
    if (!address_of(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int result = 0;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int listen_unix(const std::string &path, unsigned mode) {
    sockaddr_un address{};
    const std::string temporary = path + ".listening." + std::to_string(getpid());
    // Both names must fit; the socket is bound to the temporary one.
    if (!address_of(path, address) || !address_of(temporary, address)) {
        throw std::runtime_error(path + ": the socket path is too long");
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            throw std::runtime_error(path + ": exists and is not a socket; not replacing it");
        }
        const int probe = connect_unix(path);
        if (probe >= 0) {
            close(probe);
            throw std::runtime_error(path + ": something listens on it already");
        }
        unlink(path.c_str());  // stale: nobody listens on it
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("cannot make a socket: " + reason(errno));
    }
    unlink(temporary.c_str());
    const mode_t old_mask = umask(0777);  // nobody may connect before the mode is set
    const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bind_error = errno;
    umask(old_mask);
    if (bound != 0 || chmod(temporary.c_str(), static_cast<mode_t>(mode)) != 0 ||
        listen(fd, SOMAXCONN) != 0 || link(temporary.c_str(), path.c_str()) != 0) {
        const int error = bound != 0 ? bind_error : errno;
        close(fd);
        unlink(temporary.c_str());
        throw std::runtime_error(path + ": cannot listen: " + reason(error));
    }
    unlink(temporary.c_str());
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

long receive_within(int fd, char *buffer, std::size_t size, std::chrono::milliseconds timeout) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(timeout.count()));
    if (ready == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (ready < 0) {
        return errno == EINTR ? (errno = ETIMEDOUT, -1) : -1;
    }
    ssize_t got = 0;
    do {
        got = recv(fd, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

}  // namespace dnssd_ipc_tool
