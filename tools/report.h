// SPDX-License-Identifier: MIT
// How decoded fields are shown: aligned text lines or one JSON document,
// streamed to the output a piece at a time, so that a field of any size is
// never copied whole into its text.
#ifndef DNSSD_IPC_TOOL_REPORT_H
#define DNSSD_IPC_TOOL_REPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"

namespace dnssd_ipc_tool {

// A header as JSON, its words in their order on the wire.
nlohmann::ordered_json header_json(const message_header &header);

// A buffered stream whose first write error sticks: write everything, then
// ask finish() once whether all of it arrived.
class Output {
public:
    explicit Output(std::FILE *file) : file_(file) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(std::string_view text);
    void put(char c) {
        buffer_ += c;
        if (buffer_.size() >= kBuffer) {
            drain();
        }
    }
    // Flushes; returns 0 when every byte was written, or the errno of the first failure.
    int finish();

private:
    static constexpr std::size_t kBuffer = std::size_t{1} << 16;
    void drain();

    std::FILE *file_;
    std::string buffer_;
    int error_ = 0;
};

// A reason to exit with status 1, as the one line for standard error (without
// the program name) and the details that JSON output carries with it.
struct Problem {
    std::string message;
    std::optional<DecodeFailure> field;  // when a reader failed
    std::optional<uint64_t> offset;      // where the problem is in the input, when known
};

// One line a field: index, offset, kind (as spelled in |kinds|) and value, in
// aligned columns. A block or string longer than |width| bytes (0: no limit)
// goes on over more lines, each with the offset of its first byte; a long
// string's pieces are quoted each, to be read back joined.
void write_text(Output &out, const DecodeResult &result, const std::vector<std::string> &kinds,
                std::size_t width);

// {"fields": [...], "error": null or {...}, "bytes_left": N}, keys in wire
// order; with no |result| (the input could not be read as bytes) the fields
// are empty and bytes_left is null.
void write_json(Output &out, const DecodeResult *result, const std::vector<std::string> &kinds,
                const std::optional<Problem> &problem);

// "field N (KIND) at offset M: REASON"
Problem field_problem(const DecodeFailure &failure, const std::vector<std::string> &kinds);

// "N bytes left after the last field, at offset M"
Problem leftover_problem(const DecodeResult &result);

// "field N (header) at offset M: datalen is D, but B bytes follow it"
Problem datalen_problem(const DatalenMismatch &mismatch, const std::vector<std::string> &kinds);

}  // namespace dnssd_ipc_tool

#endif
