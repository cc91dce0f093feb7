// SPDX-License-Identifier: MIT
// The one reader of a message: by the KINDs given, by the layout of its op
// and direction, or its body as one block; and the problems a reading finds.
// decode, split, the relay and the fuzz harnesses all read through it.
#ifndef DNSSD_IPC_TOOL_READING_H
#define DNSSD_IPC_TOOL_READING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunk.h"
#include "fields.h"
#include "layouts.h"

namespace dnssd_ipc_tool {

// A reason to exit with status 1, as the one line for standard error (without
// the program name) and the details that JSON output carries with it.
struct Problem {
    std::string message;
    std::optional<DecodeFailure> field;  // when a reader failed
    std::optional<uint64_t> offset;      // where the problem is in the input, when known
};

// "field N (KIND) at offset M: REASON"
Problem field_problem(const DecodeFailure &failure, const std::vector<std::string> &kinds);

// "N bytes left after the last field, at offset M"
Problem leftover_problem(const DecodeResult &result);

// "field N (header) at offset M: datalen is D, but B bytes follow it"
Problem datalen_problem(const DatalenMismatch &mismatch, const std::vector<std::string> &kinds);

// KINDs as parsed, and as the command line spelled them.
struct SpelledKinds {
    std::vector<DecodeKind> kinds;
    std::vector<std::string> spellings;
};

// A message as read. Its views point into the bytes read and into the reader.
struct MessageReading {
    bool by_layout = false;                 // read by the layouts (none may fit: then layout is null)
    const MessageLayout *layout = nullptr;  // the layout it was read by
    bool named = false;                     // its body was read as fields, not as one block
    DecodeResult fields;
    std::vector<FieldDetail> details;                     // one a field read, with a layout; else none
    const std::vector<std::string> *spellings = nullptr;  // each kind read, as spelled
    std::vector<Problem> problems;  // why it does not hold what its kinds say, the first first
    std::vector<Problem> notes;     // what does not fit a part read as a whole: bytes left, a datalen

    const FieldDetail *detail(std::size_t i) const { return i < details.size() ? &details[i] : nullptr; }
};

class MessageReader {
public:
    // Reads every message as exactly |kinds| (decode's KINDs).
    static MessageReader by_kinds(SpelledKinds kinds);
    // Reads a header, then the body as |body|'s KINDs when it has some, else
    // by the layout of the message's op and direction in |layouts| (null:
    // none), else as one block.
    static MessageReader by_header(SpelledKinds body, const Layouts *layouts);

    // Reads |bytes|, the first bytes of an input of |size| bytes (at least
    // reach() of them, or all), as a message going in |direction|. With
    // |whole| the input is one whole message, so bytes left after the last
    // field and a datalen that differs from the bytes after its header are
    // problems; otherwise they are notes.
    MessageReading read(std::string_view bytes, uint64_t size, Direction direction, bool whole) const;

    // The most bytes a read can look at (saturating at UINT64_MAX).
    uint64_t reach() const;

    // Whether messages are read by the layouts.
    bool reads_layouts() const { return layouts_ != nullptr; }

private:
    MessageReader() = default;
    SpelledKinds given_;  // by_kinds, or by_header with body KINDs: the header first
    const Layouts *layouts_ = nullptr;
    std::vector<SpelledKinds> of_layout_;  // the header and each layout's fields, as layouts_ lists them
};

}  // namespace dnssd_ipc_tool

#endif
