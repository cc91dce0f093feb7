// SPDX-License-Identifier: MIT
// How split messages are shown: each as `decode header KIND...` would show
// that one message, under a line that says where it came from.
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

// One message read back: its header, then its body as one block or as the
// body KINDs the user gave.
struct SplitEntry {
    std::size_t index = 0;  // 1 for the first message printed
    const Message *message = nullptr;
    std::string bytes;              // the whole message, which |fields| points into
    std::vector<DecodeKind> kinds;  // header first
    DecodeResult fields;
    std::optional<Problem> problem;  // when the body does not match the KINDs
};

// Reads |message| with `header` and |body_kinds|, or with `header` and the
// body as one block when |body_kinds| is empty. Bytes left after the last
// KIND are a problem: the header says where the body ends.
SplitEntry read_entry(std::size_t index, const Message &message, const std::vector<DecodeKind> &body_kinds);

// "message N  > offset M  TIMESTAMP", then decode's lines, indented.
std::string format_entry_text(const SplitEntry &entry);

// {"index", "direction", "offset", "timestamp", "header": {...}, then
// "body" (hex) or "fields", and "error" (null, or decode's error object
// for the body); direction and timestamp only when the input had them.
nlohmann::ordered_json entry_json(const SplitEntry &entry, bool body_as_fields);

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

// The line for standard error: "message N: ..." or "'>' stream: ...".
std::string entry_problem_line(const SplitEntry &entry);
std::string stream_problem_line(const StreamProblem &problem);

}  // namespace dnssd_ipc_tool

#endif
