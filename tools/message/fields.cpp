// SPDX-License-Identifier: MIT
#include "fields.h"

#include <algorithm>

#include "dnssd_ipc.hpp"
#include "notation.h"

namespace dnssd_ipc_tool {

namespace {

// Puts |fields| with any of the C++ layer's writers: a size_counter sizes the
// message that a writer then stores, from the same code. False when a field
// cannot be put.
template <typename Writer>
bool put_fields(Writer &out, std::vector<EncodeField>::const_iterator begin,
                std::vector<EncodeField>::const_iterator end) {
    // No put is checked on its own: the state of |out| is tested once, after the last field, so
    // the result covers the whole run.
    for (auto field = begin; field != end; ++field) {
        switch (field->type) {
            case FieldType::u32:
                out.put_uint32(field->number);
                break;
            case FieldType::u16:
                // Only the low 16 bits are written, so 65537 would go out as 1; the range has to
                // be settled before a field gets here.
                out.put_uint16(static_cast<uint16_t>(field->number));
                break;
            case FieldType::string:
                out.put_string(std::string_view(field->bytes));
                break;
            case FieldType::rdata:
                out.put_rdata(field->bytes);
                break;
            case FieldType::header: {
                // A copy, because the fields are const and are walked twice: the sizing pass and
                // the storing pass each work out datalen afresh and must agree.
                message_header header = field->header;
                if (field->auto_datalen) {
                    // The search starts after this header, which would otherwise find itself. With
                    // no later header it yields |end|, and the body is the rest of the run.
                    const auto next = std::find_if(field + 1, end, [](const EncodeField &later) {
                        return later.type == FieldType::header;
                    });
                    dnssd_ipc::size_counter body;
                    // The range handed down holds no header, so the recursion goes one level deep.
                    // The size is checked before the cast below, which would otherwise wrap a body
                    // past 32 bits to a small datalen.
                    if (!put_fields(body, field + 1, next) || body.position() > UINT32_MAX) {
                        return false;
                    }
                    // The header's own bytes are not counted: followed by a u32 and a u16, it gets
                    // 4 + 2 = 6.
                    header.datalen = static_cast<uint32_t>(body.position());
                }
                out.put_header(header);
                break;
            }
        }
    }
    return static_cast<bool>(out);
}

std::string needed(uint64_t count, uint64_t left) {
    return "needed " + byte_count(count) + ", " + std::to_string(left) + " left";
}

// |rest| is the input held from the string's first byte; |left| the bytes
// from there to the end of the whole input, of which |rest| may hold fewer.
std::string explain_string_failure(std::string_view rest, uint64_t left, uint32_t destination) {
    // This comes first because with a size of 0 even an empty string is refused, and the messages
    // below would blame the string or the input.
    if (destination == 0) {
        return "a destination of 0 bytes has no room for the string's terminating zero byte";
    }
    const std::size_t length = rest.find('\0');
    // A zero byte was found, so the string is whole and only its size is at fault: 8 characters
    // need 9 bytes.
    if (length != std::string_view::npos) {
        return "string of " + byte_count(length) + " does not fit a destination of " +
               byte_count(destination) + " (with its zero byte it needs " + std::to_string(length + 1) + ")";
    }
    // Everything up to the real end of the input is in |rest|, so the zero byte is truly absent,
    // not just beyond the part held.
    if (rest.size() == left) {
        return "input ended before the string's terminating zero byte (" + byte_count(left) + " left)";
    }
    // Here |rest| is cut short by what the caller kept. That is at least largest_extent() bytes,
    // which leaves a full destination's worth for this string, so the claim about those bytes
    // holds.
    return "no zero byte in the first " + byte_count(destination) +
           ": the string does not fit a destination of " + byte_count(destination);
}

}  // namespace

std::optional<std::string> encode_fields(const std::vector<EncodeField> &fields) {
    dnssd_ipc::size_counter size;
    if (!put_fields(size, fields.begin(), fields.end())) {
        return std::nullopt;
    }
    std::string out(size.position(), '\0');
    dnssd_ipc::writer writer(out);
    // The buffer has exactly the size counted in the first pass; bytes remaining would mean that
    // the two passes disagreed, and the zero fill would pass for data.
    if (!put_fields(writer, fields.begin(), fields.end()) || writer.remaining() != 0) {
        return std::nullopt;
    }
    return out;
}

uint64_t largest_extent(const std::vector<DecodeKind> &kinds) {
    uint64_t sum = 0;
    for (const DecodeKind &kind : kinds) {
        uint64_t largest = 0;
        switch (kind.type) {
            case FieldType::u32:
                largest = 4;
                break;
            case FieldType::u16:
                largest = 2;
                break;
            case FieldType::string:
                // Looking further is pointless: a string without its zero byte among these bytes
                // is refused anyway.
                largest = kind.size;
                break;
            case FieldType::rdata:
                // A length taken from the input is not known yet, so the largest 32-bit value
                // stands in for it.
                largest = kind.length_from_field ? UINT32_MAX : kind.size;
                break;
            case FieldType::header:
                largest = sizeof(message_header);
                break;
        }
        // Compared before adding, so the sum sticks at the maximum instead of wrapping to a small
        // extent.
        sum = sum > UINT64_MAX - largest ? UINT64_MAX : sum + largest;
    }
    return sum;
}

DecodeResult decode_fields(std::string_view input, uint64_t input_size,
                           const std::vector<DecodeKind> &kinds) {
    dnssd_ipc::reader reader(input.data(), input.size());
    uint32_t last_integer = 0;
    DecodeResult result;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const DecodeKind &kind = kinds[i];
        DecodedField field;
        field.index = i + 1;
        field.offset = reader.position();
        field.type = kind.type;
        field.form = kind.form;
        // Measured against the whole input, not the part held, so |input_size| must be no less
        // than |input|'s size or this would wrap.
        const uint64_t left = input_size - field.offset;
        // Bytes a fixed-size field needs; the reason for a failure is only
        // spelled out when one happens.
        uint64_t needs = 0;
        bool string_too_long = false;
        switch (kind.type) {
            case FieldType::u32:
                field.number = reader.get_uint32();
                needs = 4;
                break;
            case FieldType::u16:
                field.number = reader.get_uint16();
                needs = 2;
                break;
            case FieldType::string:
                // A destination of SIZE bytes holds the string only when its
                // zero byte is among the first SIZE bytes.
                field.bytes = reader.get_string_view();
                // With a size of 8, 7 characters fit and 8 do not. The size test counts only when
                // the read itself succeeded.
                string_too_long = reader && field.bytes.size() >= kind.size;
                break;
            case FieldType::rdata: {
                // With no integer field before it, the length is 0. Headers, strings and blocks in
                // between leave the last integer as it was.
                const uint32_t length = kind.length_from_field ? last_integer : kind.size;
                const dnssd_ipc::byte_view block = reader.get_rdata(length);
                field.bytes = std::string_view(block.data(), block.size());
                needs = length;
                break;
            }
            case FieldType::header:
                field.header = reader.get_header();
                needs = sizeof(message_header);
                break;
        }
        if (!reader || string_too_long) {
            const std::string reason =
                kind.type == FieldType::string
                    ? explain_string_failure(input.substr(field.offset), left, kind.size)
                    : needed(needs, left);
            result.failure = DecodeFailure{field.index, field.offset, reason};
            // The failed field's start, not the reader's position: a string that is only too long
            // for its destination has already been read past.
            result.end_offset = field.offset;
            result.bytes_left = left;
            return result;
        }
        if (kind.type == FieldType::u32 || kind.type == FieldType::u16) {
            last_integer = field.number;
        }
        result.fields.push_back(field);
    }
    result.end_offset = reader.position();
    result.bytes_left = input_size - result.end_offset;
    return result;
}

std::vector<DatalenMismatch> check_datalen(const DecodeResult &result, const std::vector<DecodeKind> &kinds,
                                           uint64_t input_size) {
    std::vector<DatalenMismatch> mismatches;
    const std::vector<DecodedField> &fields = result.fields;
    // Fields are stored in the order of |kinds| without gaps, so index i means the same field in
    // both.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].type != FieldType::header) {
            continue;
        }
        std::size_t next = i + 1;
        // Searched in |kinds| rather than |fields|, so that a later header which was not read is
        // still noticed.
        while (next < kinds.size() && kinds[next].type != FieldType::header) {
            ++next;
        }
        uint64_t extent_end = input_size;
        if (next < fields.size()) {
            extent_end = fields[next].offset;
        } else if (next < kinds.size()) {
            // A later header was asked for but decoding stopped before it, so where this body ends
            // is unknown. With no later header at all, the body runs to the end of the input,
            // undecoded bytes included.
            continue;
        }
        // With headers at offsets 0 and 40, 40 - 0 - 28 = 12 bytes follow the first. The 64-bit
        // result keeps a body past 4 GiB from wrapping into a match.
        const uint64_t following = extent_end - fields[i].offset - sizeof(message_header);
        if (following != fields[i].header.datalen) {
            mismatches.push_back({fields[i].index, fields[i].offset, fields[i].header.datalen, following});
        }
    }
    return mismatches;
}

}  // namespace dnssd_ipc_tool
