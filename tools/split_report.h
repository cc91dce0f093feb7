// SPDX-License-Identifier: MIT
// How split messages are shown: each under a line that says where it came
// from, read as `decode header KIND...` reads one message (without KINDs,
// the body as one block), in decode's text or as an item of a JSON array.
#ifndef DNSSD_IPC_TOOL_SPLIT_REPORT_H
#define DNSSD_IPC_TOOL_SPLIT_REPORT_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "input.h"
#include "report.h"
#include "split.h"

namespace dnssd_ipc_tool {

// The KINDs each body is read with, and how the command line spelled them.
struct BodyKinds {
    std::vector<DecodeKind> kinds;  // none: the body as one block
    std::vector<std::string> spellings;
};

// One message read back: the header, then the body's KINDs.
struct SplitEntry {
    std::size_t index = 0;  // 1 for the first message printed
    const Message *message = nullptr;
    bool body_as_fields = false;
    std::vector<DecodeKind> kinds;  // header first
    std::vector<std::string> spellings;
    DecodeResult fields;             // offsets from the message's first byte
    std::optional<Problem> problem;  // when the body does not match its KINDs
};

// Bytes left after the last KIND are a problem: the header says where the body ends.
SplitEntry read_entry(std::size_t index, const Message &message, const BodyKinds &body);

// "message N  > offset M  TIMESTAMP", then decode's lines, blocks wrapped at |width| bytes.
void write_entry_text(Output &out, const SplitEntry &entry, std::size_t width);

// {"index", "direction", "offset", "timestamp", "header": {...}, then "body"
// (hex) or "fields" (decode's, the header's left out), and "error" (null or
// decode's error object); direction and timestamp only when the input had them.
nlohmann::ordered_json entry_json(const SplitEntry &entry);

// The message a stream stopped at, as an item of its own: {"index",
// "direction", "offset", "header" (null when incomplete), "error":
// {"message", "offset"}}.
nlohmann::ordered_json stream_problem_json(std::size_t index, const StreamProblem &problem);

// A JSON array written an item at a time, laid out as dump(2) lays it out.
class JsonArrayWriter {
public:
    explicit JsonArrayWriter(Output &out) : out_(out) {}
    void item(const nlohmann::ordered_json &value);
    void end();

private:
    Output &out_;
    bool started_ = false;
};

// Prints every message of |conversation|, in JSON or in text with blocks
// wrapped at |width| bytes, then the messages its streams stopped at (JSON
// only). Returns the lines for standard error: a body that does not match,
// why a stream stopped.
std::vector<std::string> write_conversation(Output &out, const Conversation &conversation,
                                            const BodyKinds &body, bool json, std::size_t width);

// Input that could not be read as a capture or as hex, as split's JSON: an
// array of one item, {"error": {"message", "line", "column"}}.
void write_input_error_json(Output &out, const std::string &message, const std::optional<TextError> &place);

// The line for standard error: "message N: ..." or "'>' stream: ...".
std::string entry_problem_line(const SplitEntry &entry);
std::string stream_problem_line(const StreamProblem &problem);

}  // namespace dnssd_ipc_tool

#endif
