// SPDX-License-Identifier: MIT
// How split messages are shown: a line that says where each came from, its
// header's words, then its body as wrapped hex or as the fields `decode`
// would read from the body alone.
#ifndef DNSSD_IPC_TOOL_SPLIT_REPORT_H
#define DNSSD_IPC_TOOL_SPLIT_REPORT_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "report.h"
#include "split.h"

namespace dnssd_ipc_tool {

// One message read back. Without body KINDs the body is shown whole.
struct SplitEntry {
    std::size_t index = 0;  // 1 for the first message printed
    const Message *message = nullptr;
    bool has_fields = false;
    std::string body;  // a copy of the body, which |fields| points into
    DecodeResult fields;
    std::optional<Problem> problem;  // when the body does not match the KINDs
};

// Reads the body of |message| with |body_kinds|, offsets counted from the
// body's first byte. Bytes left after the last KIND are a problem: the
// header says where the body ends.
SplitEntry read_entry(std::size_t index, const Message &message, const std::vector<DecodeKind> &body_kinds);

// "message N  > offset M  TIMESTAMP", "  header  version=...", then the body:
// "  body  OFFSET  xx xx ..." sixteen bytes a line, or decode's lines.
std::string format_entry_text(const SplitEntry &entry);

// {"index", "direction", "offset", "timestamp", "header": {...}, then
// "body" (hex) or "fields", and "error" (null, or decode's error object
// for the body); direction and timestamp only when the input had them.
nlohmann::ordered_json entry_json(const SplitEntry &entry);

// The message a stream stopped at, as an entry of its own: {"index",
// "direction", "offset", "header" (null when incomplete), "error":
// {"message", "offset"}}.
nlohmann::ordered_json stream_problem_json(std::size_t index, const StreamProblem &problem);

// A JSON array written an item at a time, in the layout of dump(2).
class JsonArrayWriter {
public:
    std::string item(const nlohmann::ordered_json &value);
    std::string end() const;

private:
    bool started_ = false;
};

// The line for standard error: "message N body: ..." or "'>' stream: ...".
std::string entry_problem_line(const SplitEntry &entry);
std::string stream_problem_line(const StreamProblem &problem);

}  // namespace dnssd_ipc_tool

#endif
