// SPDX-License-Identifier: MIT
#include "split_report.h"

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

DecodeKind header_kind() {
    DecodeKind kind;
    kind.type = FieldType::header;
    kind.spelling = "header";
    return kind;
}

DecodeKind body_kind(uint32_t datalen) {
    DecodeKind kind;
    kind.type = FieldType::rdata;
    kind.spelling = "body";
    kind.size = datalen;
    return kind;
}

nlohmann::ordered_json header_json(const message_header &header) {
    nlohmann::ordered_json words;
    words["version"] = header.version;
    words["datalen"] = header.datalen;
    words["ipc_flags"] = header.ipc_flags;
    words["op"] = header.op;
    words["client_context"] = to_hex(header.client_context, sizeof header.client_context);
    words["reg_index"] = header.reg_index;
    return words;
}

nlohmann::ordered_json place_json(std::size_t index, const Stream &stream, std::size_t offset) {
    nlohmann::ordered_json out;
    out["index"] = index;
    if (stream.direction != 0) {
        out["direction"] = std::string(1, stream.direction);
    }
    out["offset"] = offset;
    return out;
}

}  // namespace

SplitEntry read_entry(std::size_t index, const Message &message, const std::vector<DecodeKind> &body_kinds) {
    SplitEntry entry;
    entry.index = index;
    entry.message = &message;
    entry.bytes.reserve(sizeof message.header + message.body.size());
    message_header wire = message.header;
    ConvertHeaderBytes(&wire);
    entry.bytes.append(reinterpret_cast<const char *>(&wire), sizeof wire);
    entry.bytes.append(message.body);
    entry.kinds.push_back(header_kind());
    if (body_kinds.empty()) {
        entry.kinds.push_back(body_kind(message.header.datalen));
    } else {
        entry.kinds.insert(entry.kinds.end(), body_kinds.begin(), body_kinds.end());
    }
    entry.fields = decode_fields(entry.bytes, entry.kinds);
    if (entry.fields.failure) {
        entry.problem = field_problem(*entry.fields.failure);
    } else if (entry.fields.bytes_left != 0) {
        entry.problem = leftover_problem(entry.fields);
    }
    return entry;
}

std::string format_entry_text(const SplitEntry &entry) {
    const Message &message = *entry.message;
    std::string out = "message " + std::to_string(entry.index);
    if (message.stream->direction != 0) {
        out += "  ";
        out += message.stream->direction;
    }
    out += "  offset " + std::to_string(message.offset);
    if (message.last != nullptr && !message.last->timestamp.empty()) {
        out += "  " + message.last->timestamp;
    }
    out += '\n';
    const std::string lines = format_text(entry.fields);
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t newline = lines.find('\n', at);
        out += "  ";
        out.append(lines, at, newline - at + 1);
        at = newline + 1;
    }
    return out;
}

nlohmann::ordered_json entry_json(const SplitEntry &entry, bool body_as_fields) {
    const Message &message = *entry.message;
    nlohmann::ordered_json out = place_json(entry.index, *message.stream, message.offset);
    if (message.last != nullptr) {
        out["timestamp"] = message.last->timestamp;
    }
    out["header"] = header_json(message.header);
    if (!body_as_fields) {
        out["body"] = to_hex(message.body.data(), message.body.size());
        out["error"] = nullptr;
        return out;
    }
    // decode's own JSON for the same fields, less the header shown above.
    nlohmann::ordered_json decoded = nlohmann::ordered_json::parse(format_json(&entry.fields, entry.problem));
    nlohmann::ordered_json &fields = decoded["fields"];
    if (!fields.empty()) {
        fields.erase(fields.begin());
    }
    out["fields"] = std::move(fields);
    out["error"] = std::move(decoded["error"]);
    return out;
}

nlohmann::ordered_json stream_problem_json(std::size_t index, const StreamProblem &problem) {
    nlohmann::ordered_json out = place_json(index, *problem.stream, problem.offset);
    out["header"] = problem.header ? header_json(*problem.header) : nlohmann::ordered_json();
    out["error"] = {{"message", problem.message}, {"offset", problem.offset}};
    return out;
}

std::string JsonArrayWriter::item(const nlohmann::ordered_json &value) {
    std::string out = started_ ? ",\n  " : "[\n  ";
    started_ = true;
    const std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out += "  ";
        }
    }
    return out;
}

std::string JsonArrayWriter::end() const {
    return started_ ? "\n]\n" : "[]\n";
}

std::string entry_problem_line(const SplitEntry &entry) {
    return "message " + std::to_string(entry.index) + ": " + (entry.problem ? entry.problem->message : "");
}

std::string stream_problem_line(const StreamProblem &problem) {
    if (problem.stream->direction == 0) {
        return problem.message;
    }
    return std::string("'") + problem.stream->direction + "' stream: " + problem.message;
}

}  // namespace dnssd_ipc_tool
