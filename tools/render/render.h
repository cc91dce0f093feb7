// SPDX-License-Identifier: MIT
// How fields, messages and problems are shown, for decode, split and relay
// alike: one text renderer and one JSON writer. Both stream to the output a
// piece at a time, so that a field of any size is never copied whole into
// its text.
#ifndef DNSSD_IPC_TOOL_RENDER_H
#define DNSSD_IPC_TOOL_RENDER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "framer.h"
#include "layouts.h"
#include "notation.h"
#include "output.h"
#include "reading.h"

namespace dnssd_ipc_tool {

// JSON written a value at a time: pretty (laid out as nlohmann's dump(2),
// nested |indent| spaces deep) or compact on one line. Strings are UTF-8: an
// ill-formed subsequence of the bytes (its maximal part, as Unicode
// recommends) becomes one U+FFFD.
class JsonWriter {
public:
    JsonWriter(Output &out, bool pretty, std::size_t indent = 0)
        : out_(out), pretty_(pretty), indent_(indent) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);  // then exactly one value

    void number(uint64_t value);
    void signed_number(int64_t value);
    void null();
    void string(std::string_view bytes);
    void hex(std::string_view bytes);                 // the bytes as one string of hex digits
    void value(const nlohmann::ordered_json &value);  // a small value, laid out alike

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();
    void newline(std::size_t depth);
    void quoted(std::string_view bytes);

    Output &out_;
    bool pretty_;
    std::size_t indent_;
    std::vector<bool> empty_;  // per open object or array: nothing in it yet
    bool after_key_ = false;
};

// A header as an object, its words in their order on the wire.
void write_header_json(JsonWriter &json, const message_header &header);

// A field as an object: {"index", "offset", "kind", "value"} and for a
// string "hex" (exact where "value" is not). |index| counts from 1 within
// the list it is in. A field read by a layout (|detail|) has its "name"
// after "kind"; TXT data gives its strings as "value", an array, and record
// data "presentation", each beside "hex" (null, with the field's "error",
// when the bytes do not hold them).
void write_field_json(JsonWriter &json, const DecodedField &field, std::size_t index, std::string_view kind,
                      const FieldDetail *detail = nullptr);

// A problem as an object: {"message", then "index", "kind" of the field, "offset", "reason"}.
void write_problem_json(JsonWriter &json, const Problem &problem, const std::vector<std::string> &kinds);

// Text shown of blocks and strings.
struct TextOptions {
    std::size_t width = 32;     // bytes a line (0: one line); later lines carry their offset
    std::size_t max_bytes = 0;  // bytes shown of each (0: all), with a count of the rest
    bool utf8 = false;          // valid UTF-8 in strings shown as itself, not escaped
    bool characters = false;    // a block's characters beside its hex, as hexdump -C shows them
};

// One line a field: index, offset, kind (as spelled in |kinds|) and value,
// in aligned columns. A block is hex (with its characters beside it, if
// asked); a string is quoted with C escapes, its pieces quoted each, to be
// read back joined. With |details| (one for each field of |result|), a
// named field's value is NAME=value; TXT data shows a string a line, each
// quoted, and record data its presentation, or hex when they do not hold them.
void write_fields_text(Output &out, const DecodeResult &result, const std::vector<std::string> &kinds,
                       const TextOptions &options, const std::vector<FieldDetail> *details = nullptr);

// decode's document: {"layout" (read by layouts: its name or null), "fields":
// [...], "error": null or {...}, "bytes_left": N}; with no |reading| (the
// input could not be read as bytes) the fields are empty and bytes_left is
// null.
void write_decode_json(Output &out, const MessageReading *reading, const std::optional<Problem> &problem);

enum class OutputFormat {
    text,        // each message under a line saying where it came from
    json_array,  // one JSON array, an item per message or problem
    json_lines,  // one JSON object a line per event, with "event"
};

struct RenderOptions {
    OutputFormat format = OutputFormat::text;
    TextOptions text;
    bool directed = true;  // the input has connections and directions (a capture, a relay)
    bool live = false;     // flush after each message (a pipe or a terminal)
    // The messages of an input without directions are read as going in |undirected|.
    Direction undirected = Direction::request;
};

// Prints what a framer reports, and what sources and relays add. Problems
// go as lines to |report| (standard error, without the program name), each
// right after the message it concerns, with the output flushed first so that
// the two stay in order on one terminal. In JSON they are items too.
class Renderer : public FramerSink {
public:
    // Each message is read by |reader|, which must outlive the renderer.
    Renderer(Output &out, const RenderOptions &options, const MessageReader &reader,
             std::function<void(const std::string &)> report);

    // Each message: its header, then its body as the reader reads it. A body
    // that does not hold what its kinds say is a problem of that message.
    void message(const FramedMessage &message) override;
    void problem(const StreamProblem &problem) override;

    // A connection seen to open or close (json_lines: "open", "close" events;
    // text: a line). |time| is UTC, ISO 8601.
    void open(std::size_t connection, std::string_view time);
    void close(std::size_t connection, std::string_view time, uint64_t request_bytes, uint64_t reply_bytes);

    // Input the source could not read (a malformed line, a cut chunk):
    // "PREFIX: line L, column C: ..." on standard error; in JSON an item
    // {"error": {"message", "line", "column"}}.
    void input_problem(const std::string &message, const std::optional<TextError> &place);

    // Ends the JSON array; call once, after the last event.
    void finish();

    std::size_t problems() const { return problems_; }

private:
    void begin_item(std::string_view event, std::size_t connection, std::optional<Direction> direction);
    void end_item();
    void tell(const std::string &line);

    Output &out_;
    RenderOptions options_;
    const MessageReader &reader_;
    std::function<void(const std::string &)> report_;
    std::size_t items_ = 0;
    std::size_t problems_ = 0;
    std::optional<JsonWriter> json_;
};

}  // namespace dnssd_ipc_tool

#endif
