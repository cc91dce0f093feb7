// SPDX-License-Identifier: MIT
#include "split_report.h"

#include <algorithm>

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

constexpr std::size_t kBytesPerLine = 16;

std::string header_text(const message_header &header) {
    return "version=" + std::to_string(header.version) + " datalen=" + std::to_string(header.datalen) +
           " ipc_flags=" + std::to_string(header.ipc_flags) + " op=" + std::to_string(header.op) +
           " client_context=" + to_hex(header.client_context, sizeof header.client_context) +
           " reg_index=" + std::to_string(header.reg_index);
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

// Each line of |lines| after |first| or, from the second on, after as many
// blanks; every line ends in a line break.
std::string indent_lines(const std::string &lines, const std::string &first) {
    std::string out;
    const std::string rest(first.size(), ' ');
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t newline = std::min(lines.find('\n', at), lines.size());
        out += at == 0 ? first : rest;
        out.append(lines, at, newline - at);
        out += '\n';
        at = newline + 1;
    }
    return out;
}

std::string wrapped_hex(std::string_view bytes) {
    if (bytes.empty()) {
        return "(empty)\n";
    }
    const std::size_t offset_width = std::to_string(bytes.size() - 1).size();
    std::string out;
    for (std::size_t line = 0; line < bytes.size(); line += kBytesPerLine) {
        const std::string offset = std::to_string(line);
        out.append(offset_width - offset.size(), ' ');
        out += offset;
        out += ' ';
        for (std::size_t i = line; i < std::min(bytes.size(), line + kBytesPerLine); ++i) {
            out += ' ';
            out += to_hex(&bytes[i], 1);
        }
        out += '\n';
    }
    return out;
}

}  // namespace

SplitEntry read_entry(std::size_t index, const Message &message, const std::vector<DecodeKind> &body_kinds) {
    SplitEntry entry;
    entry.index = index;
    entry.message = &message;
    if (body_kinds.empty()) {
        return entry;
    }
    entry.has_fields = true;
    entry.body = std::string(message.body);
    entry.fields = decode_fields(entry.body, body_kinds);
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
    out += "\n  header  " + header_text(message.header) + '\n';
    out +=
        indent_lines(entry.has_fields ? format_text(entry.fields) : wrapped_hex(message.body), "  body    ");
    return out;
}

nlohmann::ordered_json entry_json(const SplitEntry &entry) {
    const Message &message = *entry.message;
    nlohmann::ordered_json out = place_json(entry.index, *message.stream, message.offset);
    if (message.last != nullptr) {
        out["timestamp"] = message.last->timestamp;
    }
    out["header"] = header_json(message.header);
    if (!entry.has_fields) {
        out["body"] = to_hex(message.body.data(), message.body.size());
        out["error"] = nullptr;
        return out;
    }
    // decode's own JSON for the body's fields.
    nlohmann::ordered_json decoded = nlohmann::ordered_json::parse(format_json(&entry.fields, entry.problem));
    out["fields"] = std::move(decoded["fields"]);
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
    std::string out = started_ ? ",\n" : "[\n";
    started_ = true;
    out += indent_lines(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "  ");
    out.pop_back();  // the line break, which follows the comma before the next item
    return out;
}

std::string JsonArrayWriter::end() const {
    return started_ ? "\n]\n" : "[]\n";
}

std::string entry_problem_line(const SplitEntry &entry) {
    std::string line = "message " + std::to_string(entry.index);
    if (entry.message->stream->direction != 0) {
        line += std::string(" ('") + entry.message->stream->direction + "' offset " +
                std::to_string(entry.message->offset) + ")";
    }
    return line + " body: " + (entry.problem ? entry.problem->message : "");
}

std::string stream_problem_line(const StreamProblem &problem) {
    if (problem.stream->direction == 0) {
        return problem.message;
    }
    return std::string("'") + problem.stream->direction + "' stream: " + problem.message;
}

}  // namespace dnssd_ipc_tool
