// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

std::string header_text(const message_header &header) {
    return "version=" + std::to_string(header.version) + " datalen=" + std::to_string(header.datalen) +
           " ipc_flags=" + std::to_string(header.ipc_flags) + " op=" + std::to_string(header.op) +
           " client_context=" + to_hex(header.client_context, sizeof header.client_context) +
           " reg_index=" + std::to_string(header.reg_index);
}

std::string value_text(const DecodedField &field) {
    switch (field.kind->type) {
        case FieldType::u32:
        case FieldType::u16:
            return std::to_string(field.number);
        case FieldType::string:
            return '"' + c_escape(field.text) + '"';
        case FieldType::rdata:
            return field.block_size == 0 ? "(empty)" : to_hex(field.block, field.block_size);
        case FieldType::header:
            return header_text(field.header);
    }
    return {};
}

nlohmann::json value_json(const DecodedField &field) {
    switch (field.kind->type) {
        case FieldType::u32:
        case FieldType::u16:
            return field.number;
        case FieldType::string:
            return field.text;
        case FieldType::rdata:
            return to_hex(field.block, field.block_size);
        case FieldType::header: {
            const message_header &header = field.header;
            return {{"version", header.version},
                    {"datalen", header.datalen},
                    {"ipc_flags", header.ipc_flags},
                    {"op", header.op},
                    {"client_context", to_hex(header.client_context, sizeof header.client_context)},
                    {"reg_index", header.reg_index}};
        }
    }
    return nullptr;
}

// Appends |text| and the spaces that fill it out to |width|.
void append_column(std::string &out, const std::string &text, std::size_t width) {
    out += text;
    out.append(text.size() < width ? width - text.size() : 0, ' ');
}

}  // namespace

std::string format_text(const DecodeResult &result) {
    std::size_t index_width = 0;
    std::size_t offset_width = 0;
    std::size_t kind_width = 0;
    for (const DecodedField &field : result.fields) {
        index_width = std::max(index_width, std::to_string(field.index).size());
        offset_width = std::max(offset_width, std::to_string(field.offset).size());
        kind_width = std::max(kind_width, field.kind->spelling.size());
    }
    std::string out;
    for (const DecodedField &field : result.fields) {
        append_column(out, std::to_string(field.index), index_width + 2);
        append_column(out, std::to_string(field.offset), offset_width + 2);
        append_column(out, field.kind->spelling, kind_width + 2);
        out += value_text(field);
        out += '\n';
    }
    return out;
}

std::string format_json(const DecodeResult *result, const std::optional<Problem> &problem) {
    nlohmann::json document = {
        {"fields", nlohmann::json::array()}, {"error", nullptr}, {"bytes_left", nullptr}};
    if (result != nullptr) {
        nlohmann::json &fields = document["fields"];
        for (const DecodedField &field : result->fields) {
            nlohmann::json entry = {{"index", field.index},
                                    {"offset", field.offset},
                                    {"kind", field.kind->spelling},
                                    {"value", value_json(field)}};
            if (field.kind->type == FieldType::string) {
                // "value" can only approximate bytes that are not UTF-8; "hex" is exact.
                entry["hex"] = to_hex(field.text.data(), field.text.size());
            }
            fields.push_back(std::move(entry));
        }
        document["bytes_left"] = result->bytes_left;
    }
    if (problem) {
        nlohmann::json error = {{"message", problem->message}};
        if (problem->field) {
            error["index"] = problem->field->index;
            error["kind"] = problem->field->kind->spelling;
            error["reason"] = problem->field->reason;
        }
        if (problem->offset) {
            error["offset"] = *problem->offset;
        }
        document["error"] = std::move(error);
    }
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

Problem field_problem(const DecodeFailure &failure) {
    return {"field " + std::to_string(failure.index) + " (" + failure.kind->spelling + ") at offset " +
                std::to_string(failure.offset) + ": " + failure.reason,
            failure, failure.offset};
}

Problem leftover_problem(const DecodeResult &result) {
    return {std::to_string(result.bytes_left) + (result.bytes_left == 1 ? " byte" : " bytes") +
                " left after the last field, at offset " + std::to_string(result.end_offset),
            std::nullopt, result.end_offset};
}

}  // namespace dnssd_ipc_tool
