// SPDX-License-Identifier: MIT
// How a reply is held against the one a capture recorded: field by field
// where a layout reads it, else byte for byte, with the fields a user names
// left out; and how a request is matched to a recorded one.
#ifndef DNSSD_IPC_TOOL_COMPARISON_H
#define DNSSD_IPC_TOOL_COMPARISON_H

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunk.h"
#include "reading.h"

namespace dnssd_ipc_tool {

// One way in which what happened differs from the capture.
struct Difference {
    std::size_t connection = 0;
    std::size_t message = 0;  // the recorded message's index in the capture; 0 for none
    std::string what;         // a field's name, or "reply", "bytes", "descriptors", "connection"
    std::string expected;
    std::string actual;

    // "connection C, message M: WHAT: expected E, got A"
    std::string text() const;
};

struct CompareRules {
    const MessageReader *reader = nullptr;  // reads both messages
    std::set<std::string> ignore;           // names of fields left out of the comparison
};

// A message's values by name, as text: the header's words (version,
// datalen, ipc_flags, op, reg_index; not client_context, which the pairing
// compares), then its layout's fields by name, or "body" as hex when no
// layout reads it. |layout| is set to the layout's name, or left empty.
std::vector<std::pair<std::string, std::string>> named_values(const MessageReader &reader,
                                                              std::string_view bytes, Direction direction,
                                                              std::string &layout);

// The differences of |actual| from |expected|, both going in |direction|,
// as messages of |connection|: by layout fields where the same layout reads
// both (datalen left out: the fields say what it counts), else byte for byte.
std::vector<Difference> compare_messages(std::string_view expected, std::string_view actual,
                                         Direction direction, std::size_t connection, std::size_t message,
                                         const CompareRules &rules);

// Whether |request| matches |recorded| for a stand-in daemon: the same op
// and the same values but those ignored (and the context, which the new
// client chooses).
bool requests_match(std::string_view recorded, std::string_view request, const CompareRules &rules);

}  // namespace dnssd_ipc_tool

#endif
