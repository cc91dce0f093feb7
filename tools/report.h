// SPDX-License-Identifier: MIT
// How decoded fields are shown: aligned text lines, or one JSON document.
#ifndef DNSSD_IPC_TOOL_REPORT_H
#define DNSSD_IPC_TOOL_REPORT_H

#include <cstddef>
#include <optional>
#include <string>

#include "codec.h"

namespace dnssd_ipc_tool {

// A reason to exit with status 1, as the one line for standard error (without
// the program name) and the details that JSON output carries with it.
struct Problem {
    std::string message;
    std::optional<DecodeFailure> field;  // when a reader failed
    std::optional<std::size_t> offset;   // where the problem is in the input, when known
};

// One line a field: index, offset, kind and value, in aligned columns.
std::string format_text(const DecodeResult &result);

// {"fields": [...], "error": null or {...}, "bytes_left": N}; with no
// |result| (the input could not be read as bytes) the fields are empty and
// bytes_left is null.
std::string format_json(const DecodeResult *result, const std::optional<Problem> &problem);

// "field N (KIND) at offset M: REASON"
Problem field_problem(const DecodeFailure &failure);

// "N bytes left after the last field, at offset M"
Problem leftover_problem(const DecodeResult &result);

}  // namespace dnssd_ipc_tool

#endif
