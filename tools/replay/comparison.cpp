// SPDX-License-Identifier: MIT
#include "comparison.h"

#include <cstdio>

#include "notation.h"

namespace dnssd_ipc_tool {

std::string Difference::text() const {
    std::string line = "connection " + std::to_string(connection);
    if (message != 0) {
        line += ", message " + std::to_string(message);
    }
    return line + ": " + what + ": expected " + expected + ", got " + actual;
}

namespace {

std::string value_text(const DecodedField &field) {
    switch (field.type) {
        case FieldType::u32:
        case FieldType::u16: {
            if (field.form == NumberForm::hex) {
                char text[11];
                std::snprintf(text, sizeof text, field.type == FieldType::u32 ? "0x%08x" : "0x%04x",
                              static_cast<unsigned>(field.number));
                return text;
            }
            if (field.form == NumberForm::signed_decimal) {
                return std::to_string(field.type == FieldType::u32
                                          ? int64_t{static_cast<int32_t>(field.number)}
                                          : int64_t{static_cast<int16_t>(field.number)});
            }
            return std::to_string(field.number);
        }
        case FieldType::string: {
            std::string text = "\"";
            append_c_escape(text, field.bytes);
            return text + "\"";
        }
        case FieldType::rdata:
            return field.bytes.empty() ? std::string("(none)")
                                       : to_hex(field.bytes.data(), field.bytes.size());
        case FieldType::header:
            break;
    }
    return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> named_values(const MessageReader &reader,
                                                              std::string_view bytes, Direction direction,
                                                              std::string &layout) {
    std::vector<std::pair<std::string, std::string>> values;
    const MessageReading reading = reader.read(bytes, bytes.size(), direction, true);
    layout = reading.layout != nullptr ? reading.layout->name : std::string();
    const std::vector<DecodedField> &fields = reading.fields.fields;
    if (!fields.empty() && fields[0].type == FieldType::header) {
        const message_header &header = fields[0].header;
        values.emplace_back("version", std::to_string(header.version));
        values.emplace_back("datalen", std::to_string(header.datalen));
        values.emplace_back("ipc_flags", std::to_string(header.ipc_flags));
        values.emplace_back("op", std::to_string(header.op));
        values.emplace_back("reg_index", std::to_string(header.reg_index));
    }
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const FieldDetail *detail = reading.detail(i);
        const std::string name = detail != nullptr && !detail->name.empty()
                                     ? std::string(detail->name)
                                     : (*reading.spellings)[fields[i].index - 1];
        values.emplace_back(name, value_text(fields[i]));
    }
    if (!reading.problems.empty()) {
        values.emplace_back("problem", reading.problems.front().message);
    }
    return values;
}

std::vector<Difference> compare_messages(std::string_view expected, std::string_view actual,
                                         Direction direction, std::size_t connection, std::size_t message,
                                         const CompareRules &rules) {
    std::vector<Difference> differences;
    std::string expected_layout;
    std::string actual_layout;
    const auto want = named_values(*rules.reader, expected, direction, expected_layout);
    const auto got = named_values(*rules.reader, actual, direction, actual_layout);
    const auto differ = [&](const std::string &what, const std::string &a, const std::string &b) {
        if (a != b && rules.ignore.count(what) == 0) {
            differences.push_back({connection, message, what, a, b});
        }
    };
    if (expected_layout.empty() || expected_layout != actual_layout) {
        // No layout reads both alike: the bytes, but for the context, which the pairing compares.
        const std::size_t context_at = 16;
        const std::size_t context_size = 8;
        std::string a(expected);
        std::string b(actual);
        for (std::string *bytes : {&a, &b}) {
            if (bytes->size() >= context_at + context_size) {
                bytes->replace(context_at, context_size, context_size, '\0');
            }
        }
        if (a != b) {
            differ("bytes", to_hex(expected.data(), expected.size()), to_hex(actual.data(), actual.size()));
        }
        return differences;
    }
    for (std::size_t i = 0; i < want.size() || i < got.size(); ++i) {
        const std::string &name = i < want.size() ? want[i].first : got[i].first;
        if (name == "datalen") {
            continue;
        }
        differ(name, i < want.size() ? want[i].second : "(nothing)",
               i < got.size() ? got[i].second : "(nothing)");
    }
    return differences;
}

bool requests_match(std::string_view recorded, std::string_view request, const CompareRules &rules) {
    return compare_messages(recorded, request, Direction::request, 0, 0, rules).empty();
}

}  // namespace dnssd_ipc_tool
