// SPDX-License-Identifier: MIT
#include "reading.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "notation.h"

namespace dnssd_ipc_tool {

Problem field_problem(const DecodeFailure &failure, const std::vector<std::string> &kinds) {
    return {"field " + std::to_string(failure.index) + " (" + kinds[failure.index - 1] + ") at offset " +
                std::to_string(failure.offset) + ": " + failure.reason,
            failure, failure.offset};
}

Problem leftover_problem(const DecodeResult &result) {
    return {byte_count(result.bytes_left) + " left after the last field, at offset " +
                std::to_string(result.end_offset),
            std::nullopt, result.end_offset};
}

Problem datalen_problem(const DatalenMismatch &mismatch, const std::vector<std::string> &kinds) {
    return {"field " + std::to_string(mismatch.index) + " (" + kinds[mismatch.index - 1] + ") at offset " +
                std::to_string(mismatch.offset) + ": datalen is " + std::to_string(mismatch.datalen) +
                ", but " + byte_count(mismatch.following) +
                (mismatch.following == 1 ? " follows" : " follow") + " it",
            std::nullopt, mismatch.offset};
}

namespace {

DecodeKind header_kind() {
    DecodeKind kind;
    kind.type = FieldType::header;
    return kind;
}

const std::vector<DecodeKind> &header_only() {
    static const std::vector<DecodeKind> kinds{header_kind()};
    return kinds;
}

const std::vector<std::string> &header_spelling() {
    static const std::vector<std::string> spellings{"header"};
    return spellings;
}

const std::vector<std::string> &block_spellings() {
    static const std::vector<std::string> spellings{"header", "body"};
    return spellings;
}

uint64_t plus_header(uint64_t extent) {
    return extent > UINT64_MAX - sizeof(message_header) ? UINT64_MAX : extent + sizeof(message_header);
}

}  // namespace

MessageReader MessageReader::by_kinds(SpelledKinds kinds) {
    MessageReader reader;
    reader.given_ = std::move(kinds);
    return reader;
}

MessageReader MessageReader::by_header(SpelledKinds body, const Layouts *layouts) {
    MessageReader reader;
    if (!body.kinds.empty()) {
        reader.given_.kinds.push_back(header_kind());
        reader.given_.spellings.emplace_back("header");
        reader.given_.kinds.insert(reader.given_.kinds.end(), body.kinds.begin(), body.kinds.end());
        reader.given_.spellings.insert(reader.given_.spellings.end(), body.spellings.begin(),
                                       body.spellings.end());
        return reader;
    }
    if (layouts == nullptr) {
        return reader;
    }
    reader.layouts_ = layouts;
    for (const MessageLayout &layout : layouts->layouts()) {
        SpelledKinds kinds;
        kinds.kinds.push_back(header_kind());
        kinds.spellings.emplace_back("header");
        for (const LayoutField &field : layout.fields) {
            kinds.kinds.push_back(field.decode);
            kinds.spellings.push_back(field.kind);
        }
        reader.of_layout_.push_back(std::move(kinds));
    }
    return reader;
}

uint64_t MessageReader::reach() const {
    if (!given_.kinds.empty()) {
        return largest_extent(given_.kinds);
    }
    uint64_t reach = sizeof(message_header);
    if (layouts_ != nullptr) {
        for (const MessageLayout &layout : layouts_->layouts()) {
            reach = std::max(reach, plus_header(largest_extent(layout.kinds())));
        }
    }
    // A body read as one block may be as long as a datalen can say.
    return layouts_ == nullptr ? plus_header(UINT32_MAX) : reach;
}

MessageReading MessageReader::read(std::string_view bytes, uint64_t size, Direction direction,
                                   bool whole) const {
    MessageReading reading;
    const std::vector<DecodeKind> *kinds = &given_.kinds;
    std::vector<DecodeKind> block;
    if (!given_.kinds.empty()) {
        reading.spellings = &given_.spellings;
        reading.named = true;
    } else {
        reading.by_layout = layouts_ != nullptr;
        reading.fields = decode_fields(bytes, size, header_only());
        reading.spellings = &header_spelling();
        kinds = &header_only();
        if (!reading.fields.failure) {
            const message_header &header = reading.fields.fields[0].header;
            reading.layout = layouts_ != nullptr ? layouts_->select(header.op, direction) : nullptr;
            if (reading.layout != nullptr) {
                const SpelledKinds &own =
                    of_layout_[static_cast<std::size_t>(reading.layout - layouts_->layouts().data())];
                kinds = &own.kinds;
                reading.spellings = &own.spellings;
                reading.named = true;
            } else {
                block = {header_kind(), DecodeKind{FieldType::rdata, header.datalen}};
                kinds = &block;
                reading.spellings = &block_spellings();
            }
        }
    }
    if (kinds != &header_only()) {
        reading.fields = decode_fields(bytes, size, *kinds);
    }
    const DecodeResult &result = reading.fields;
    const std::vector<std::string> &spellings = *reading.spellings;
    if (reading.layout != nullptr) {
        reading.details = describe_fields(*reading.layout, result, 1);
    }
    std::vector<Problem> &strict = whole ? reading.problems : reading.notes;
    if (result.failure) {
        reading.problems.push_back(field_problem(*result.failure, spellings));
    }
    const std::vector<DatalenMismatch> mismatches = check_datalen(result, *kinds, size);
    std::transform(mismatches.begin(), mismatches.end(), std::back_inserter(strict),
                   [&](const DatalenMismatch &mismatch) { return datalen_problem(mismatch, spellings); });
    if (!result.failure && result.bytes_left != 0) {
        strict.push_back(leftover_problem(result));
    }
    for (std::size_t i = 0; i < reading.details.size(); ++i) {
        if (reading.details[i].problem) {
            const DecodedField &field = result.fields[i];
            reading.problems.push_back(
                field_problem({field.index, field.offset, *reading.details[i].problem}, spellings));
        }
    }
    return reading;
}

}  // namespace dnssd_ipc_tool
