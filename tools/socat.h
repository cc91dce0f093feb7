// SPDX-License-Identifier: MIT
// Reading what `socat -x` (with or without -v) prints about the data it
// relays: per chunk a line
//   > 2026/12/23 18:40:33.000782018  length=11 from=0 to=10
// ('>' from its first address to its second, '<' back), then the chunk's
// bytes as hex: one line of " xx" groups with -x, lines of at most 16 groups
// followed by a character column with -x -v, which also ends each chunk with
// a "--" line. socat's own log lines may be mixed in and are skipped.
#ifndef DNSSD_IPC_TOOL_SOCAT_H
#define DNSSD_IPC_TOOL_SOCAT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "input.h"
#include "split.h"

namespace dnssd_ipc_tool {

// The two directions of a captured connection, each reassembled from its
// chunks: to_right ('>') and to_left ('<').
struct SocatCapture {
    Stream to_right{'>', {}, {}};
    Stream to_left{'<', {}, {}};
};

// Parses a whole capture into |capture|. Returns the first problem: a line
// that is none of the forms above, a hex group that is malformed, a chunk
// whose hex holds other than its stated length, or one whose from= is not
// where its direction's stream has got to (lost data, or more than one
// connection in one capture).
std::optional<TextError> parse_socat_capture(std::string_view text, SocatCapture &capture);

}  // namespace dnssd_ipc_tool

#endif
