// SPDX-License-Identifier: MIT
#include "split_report.h"

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

// A field as decode's JSON shows it.
nlohmann::ordered_json field_json(const DecodedField &field, const std::string &spelling) {
    nlohmann::ordered_json out = {{"index", field.index}, {"offset", field.offset}, {"kind", spelling}};
    switch (field.type) {
        case FieldType::u32:
        case FieldType::u16:
            out["value"] = field.number;
            break;
        case FieldType::header:
            out["value"] = header_json(field.header);
            break;
        case FieldType::string:
            out["value"] = std::string(field.bytes);
            // "value" can only approximate bytes that are not UTF-8; "hex" is exact.
            out["hex"] = to_hex(field.bytes.data(), field.bytes.size());
            break;
        case FieldType::rdata:
            out["value"] = to_hex(field.bytes.data(), field.bytes.size());
            break;
    }
    return out;
}

nlohmann::ordered_json problem_json(const Problem &problem, const std::vector<std::string> &spellings) {
    nlohmann::ordered_json out = {{"message", problem.message}};
    if (problem.field) {
        out["index"] = problem.field->index;
        // Field indexes count from 1 and spellings from 0, so index 1 maps to the first spelling.
        out["kind"] = spellings[problem.field->index - 1];
    }
    if (problem.offset) {
        out["offset"] = *problem.offset;
    }
    // The field is tested a second time so that "reason" lands after "offset": ordered_json prints
    // keys in the order they were inserted.
    if (problem.field) {
        out["reason"] = problem.field->reason;
    }
    return out;
}

nlohmann::ordered_json place_json(std::size_t index, const Stream &stream, std::size_t offset) {
    nlohmann::ordered_json out = {{"index", index}};
    if (stream.direction != 0) {
        // The character is wrapped in a string because the JSON library would store a bare char as
        // a number.
        out["direction"] = std::string(1, stream.direction);
    }
    out["offset"] = offset;
    return out;
}

}  // namespace

SplitEntry read_entry(std::size_t index, const Message &message, const BodyKinds &body) {
    SplitEntry entry;
    entry.index = index;
    // The entry only points to the message, so the message must outlive it.
    entry.message = &message;
    entry.body_as_fields = !body.kinds.empty();
    DecodeKind header;
    header.type = FieldType::header;
    // The header always goes in first, which makes it field 1 and starts the body's fields at 2.
    // Kinds and spellings must grow in step, because a field's index is used to look up its
    // spelling.
    entry.kinds.push_back(header);
    entry.spellings.emplace_back("header");
    if (entry.body_as_fields) {
        entry.kinds.insert(entry.kinds.end(), body.kinds.begin(), body.kinds.end());
        entry.spellings.insert(entry.spellings.end(), body.spellings.begin(), body.spellings.end());
    } else {
        DecodeKind block;
        block.type = FieldType::rdata;
        // Without KINDs, one block of exactly datalen bytes takes the whole body, so nothing is
        // left over after it.
        block.size = message.header.datalen;
        entry.kinds.push_back(block);
        entry.spellings.emplace_back("body");
    }
    entry.fields = decode_fields(message.bytes, message.bytes.size(), entry.kinds);
    // A failed field takes precedence, and leftover bytes are looked at only when every KIND could
    // be read. A body of 6 bytes read as a single u32 leaves 2 and gets the leftover problem.
    if (entry.fields.failure) {
        entry.problem = field_problem(*entry.fields.failure, entry.spellings);
    } else if (entry.fields.bytes_left != 0) {
        entry.problem = leftover_problem(entry.fields);
    }
    return entry;
}

void write_entry_text(Output &out, const SplitEntry &entry, std::size_t width) {
    const Message &message = *entry.message;
    std::string line = "message " + std::to_string(entry.index);
    if (message.stream->direction != 0) {
        line += "  ";
        line += message.stream->direction;
    }
    line += "  offset " + std::to_string(message.offset);
    if (message.last != nullptr && !message.last->timestamp.empty()) {
        line += "  " + message.last->timestamp;
    }
    line += '\n';
    out.write(line);
    write_text(out, entry.fields, entry.spellings, width);
}

nlohmann::ordered_json entry_json(const SplitEntry &entry) {
    const Message &message = *entry.message;
    nlohmann::ordered_json out = place_json(entry.index, *message.stream, message.offset);
    if (message.last != nullptr) {
        out["timestamp"] = message.last->timestamp;
    }
    out["header"] = header_json(message.header);
    if (!entry.body_as_fields) {
        // The message's bytes begin with its header, so the body starts sizeof header further on.
        out["body"] = to_hex(message.bytes.data() + sizeof message.header, message.header.datalen);
    } else {
        nlohmann::ordered_json fields = nlohmann::ordered_json::array();
        for (const DecodedField &field : entry.fields.fields) {
            // Only the message's own header is dropped, as it already stands under "header". A
            // header KIND given for the body has an index above 1 and stays in the list.
            if (field.type != FieldType::header || field.index != 1) {
                fields.push_back(field_json(field, entry.spellings[field.index - 1]));
            }
        }
        out["fields"] = std::move(fields);
    }
    // A default-constructed JSON value is null, so the "error" key is present even when nothing
    // went wrong.
    out["error"] = entry.problem ? problem_json(*entry.problem, entry.spellings) : nlohmann::ordered_json();
    return out;
}

nlohmann::ordered_json stream_problem_json(std::size_t index, const StreamProblem &problem) {
    nlohmann::ordered_json out = place_json(index, *problem.stream, problem.offset);
    out["header"] = problem.header ? header_json(*problem.header) : nlohmann::ordered_json();
    out["error"] = {{"message", problem.message}, {"offset", problem.offset}};
    return out;
}

void JsonArrayWriter::item(const nlohmann::ordered_json &value) {
    out_.write(started_ ? ",\n  " : "[\n  ");
    started_ = true;
    // The replace handler substitutes bytes that are not valid UTF-8, where the default handler
    // would throw and leave the array half written.
    const std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::size_t at = 0;
    // Two spaces after each newline shift the item one level deeper, as if the whole array had
    // been dumped at once. Newlines inside JSON strings are escaped, so the ones found here are
    // layout only.
    for (std::size_t newline = text.find('\n'); newline != std::string::npos; newline = text.find('\n', at)) {
        out_.write(std::string_view(text).substr(at, newline + 1 - at));
        out_.write("  ");
        at = newline + 1;
    }
    out_.write(std::string_view(text).substr(at));
}

void JsonArrayWriter::end() {
    // When no item was written the opening bracket is still missing, so the empty array is written
    // whole.
    out_.write(started_ ? "\n]\n" : "[]\n");
}

std::vector<std::string> write_conversation(Output &out, const Conversation &conversation,
                                            const BodyKinds &body, bool json, std::size_t width) {
    // The writer prints nothing until item() or end() is called, so creating it in text mode has
    // no effect on the output.
    JsonArrayWriter array(out);
    std::vector<std::string> problems;
    std::size_t index = 0;
    for (const Message &message : conversation.messages) {
        // The index runs on into the stopped streams below: after three messages, the first stream
        // problem in JSON is item 4.
        const SplitEntry entry = read_entry(++index, message, body);
        if (json) {
            array.item(entry_json(entry));
        } else {
            write_entry_text(out, entry, width);
        }
        if (entry.problem) {
            problems.push_back(entry_problem_line(entry));
        }
    }
    for (const StreamProblem &problem : conversation.problems) {
        if (json) {
            array.item(stream_problem_json(++index, problem));
        }
        // In text mode this returned line is the only trace of a stopped stream, since nothing is
        // written to out for it.
        problems.push_back(stream_problem_line(problem));
    }
    if (json) {
        array.end();
    }
    return problems;
}

void write_input_error_json(Output &out, const std::string &message, const std::optional<TextError> &place) {
    nlohmann::ordered_json error = {{"message", message}};
    if (place) {
        error["line"] = place->line;
        error["column"] = place->column;
    }
    JsonArrayWriter array(out);
    // The nested braces form a key and value pair, which the JSON library turns into an object
    // with the single key "error".
    array.item({{"error", std::move(error)}});
    array.end();
}

std::string entry_problem_line(const SplitEntry &entry) {
    std::string line = "message " + std::to_string(entry.index);
    if (entry.message->stream->direction != 0) {
        // Starting from a std::string makes the plus signs join text; adding a char to a literal
        // would move a pointer instead.
        line += std::string(" ('") + entry.message->stream->direction + "' offset " +
                std::to_string(entry.message->offset) + ")";
    }
    return line + ": " + (entry.problem ? entry.problem->message : "");
}

std::string stream_problem_line(const StreamProblem &problem) {
    if (problem.stream->direction == 0) {
        return problem.message;
    }
    return std::string("'") + problem.stream->direction + "' stream: " + problem.message;
}

}  // namespace dnssd_ipc_tool
