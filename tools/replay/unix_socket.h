// SPDX-License-Identifier: MIT
// The Unix stream sockets that replay and serve use: blocking, one thread a
// connection, every wait bounded.
#ifndef DNSSD_IPC_TOOL_UNIX_SOCKET_H
#define DNSSD_IPC_TOOL_UNIX_SOCKET_H

#include <chrono>
#include <string>
#include <string_view>

namespace dnssd_ipc_tool {

// A connected socket, or -1 with errno set.
int connect_unix(const std::string &path);

// A socket listening at |path| with |mode|. The socket is bound under a
// temporary name beside |path| and linked into place once it listens (a link,
// unlike a rename, never replaces a socket another program put there), so
// the path never holds a socket that refuses connections. A stale socket
// at |path| is replaced; a path that is not a socket, or a socket someone
// listens on, is refused. Throws std::runtime_error saying why.
int listen_unix(const std::string &path, unsigned mode);

// Writes all of |bytes|; false on failure (the peer gone).
bool send_all(int fd, std::string_view bytes);

// Waits up to |timeout| for |fd| to be readable; then reads what is there
// into |buffer|. Returns the count, 0 at the end of the stream, -1 on a
// timeout (errno ETIMEDOUT) or an error.
long receive_within(int fd, char *buffer, std::size_t size, std::chrono::milliseconds timeout);

}  // namespace dnssd_ipc_tool

#endif
