// SPDX-License-Identifier: MIT
#include "codec.h"

#include <cstring>
#include <numeric>
#include <string_view>

namespace dnssd_ipc_tool {

namespace {

// The size has to equal what the matching writer stores, because encode_fields allocates the whole
// message from these sums and the writers are given no end bound. A block counts only its own
// bytes: its length is not written with it.
std::size_t encoded_size(const EncodeField &field) {
    switch (field.type) {
        case FieldType::u32:
            return 4;
        case FieldType::u16:
            return 2;
        case FieldType::string:
            return field.bytes.size() + 1;
        case FieldType::rdata:
            return field.bytes.size();
        case FieldType::header:
            return sizeof(message_header);
    }
    // Reached only by a type value that none of the cases names.
    return 0;
}

std::string needed(uint64_t count, std::size_t left) {
    return "needed " + std::to_string(count) + (count == 1 ? " byte, " : " bytes, ") + std::to_string(left) +
           " left";
}

// |rest| is the input from the string's first byte to the end bound.
std::string explain_string_failure(std::string_view rest, uint32_t destination) {
    // This comes first because even an empty string needs one byte of room, so with no room at all
    // the input's content makes no difference.
    if (destination == 0) {
        return "a destination of 0 bytes has no room for the string's terminating zero byte";
    }
    // A missing zero byte means the input was cut short. If it is present, the destination was too
    // small, which is the one cause left: "printer" read into 7 bytes is reported as a string of 7
    // bytes that needs 8.
    const std::size_t length = rest.find('\0');
    if (length == std::string_view::npos) {
        return "input ended before the string's terminating zero byte (" + std::to_string(rest.size()) +
               (rest.size() == 1 ? " byte left)" : " bytes left)");
    }
    return "string of " + std::to_string(length) + " bytes does not fit a destination of " +
           std::to_string(destination) + " bytes (with its zero byte it needs " + std::to_string(length + 1) +
           ")";
}

// Why the reader of |kind| failed on the |left| bytes at |position|: the
// readers say only that they did.
std::string explain_failure(const DecodeKind &kind, const char *position, std::size_t left,
                            uint32_t block_size) {
    // The byte counts repeat what each reader asks for. A block uses |block_size|, the length
    // decode_fields settled on, since kind.size does not hold it when the length came from an
    // earlier field.
    switch (kind.type) {
        case FieldType::u32:
            return needed(4, left);
        case FieldType::u16:
            return needed(2, left);
        case FieldType::string:
            return explain_string_failure(std::string_view(position, left), kind.size);
        case FieldType::rdata:
            return needed(block_size, left);
        case FieldType::header:
            return needed(sizeof(message_header), left);
    }
    return "the reader failed";
}

}  // namespace

// Works in two passes: the first adds up the sizes so the string is allocated once, the second
// lets each writer advance one shared cursor through it. A new field type needs a case in both
// encoded_size and the switch here.
std::string encode_fields(const std::vector<EncodeField> &fields) {
    const std::size_t size =
        std::accumulate(fields.begin(), fields.end(), std::size_t{0},
                        [](std::size_t sum, const EncodeField &field) { return sum + encoded_size(field); });
    std::string out(size, '\0');
    char *cursor = out.data();
    for (const EncodeField &field : fields) {
        switch (field.type) {
            case FieldType::u32:
                put_uint32(field.number, &cursor);
                break;
            case FieldType::u16:
                put_uint16(static_cast<uint16_t>(field.number), &cursor);
                break;
            case FieldType::string:
                put_string(field.bytes.c_str(), &cursor);
                break;
            case FieldType::rdata:
                put_rdata(static_cast<uint32_t>(field.bytes.size()), field.bytes.data(), &cursor);
                break;
            case FieldType::header: {
                // ConvertHeaderBytes changes the header in place, so a copy is converted and the
                // caller's field stays in host order.
                message_header header = field.header;
                ConvertHeaderBytes(&header);
                put_rdata(sizeof header, &header, &cursor);
                break;
            }
        }
    }
    return out;
}

// Each returned field, and any failure, keeps a pointer into |kinds| as well as into |input|, so
// both must outlive the result.
DecodeResult decode_fields(const std::string &input, const std::vector<DecodeKind> &kinds) {
    // data() is never null, so an empty input still gives a valid cursor at
    // its end bound, where a block of 0 bytes can be read.
    const char *const begin = input.data();
    const char *const end = begin + input.size();
    const char *cursor = begin;
    uint32_t last_integer = 0;
    DecodeResult result;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const DecodeKind &kind = kinds[i];
        // A failing reader sets the cursor to null, so the start of the field is saved for the
        // offset and the explanation.
        const char *const position = cursor;
        const auto offset = static_cast<std::size_t>(position - begin);
        const auto left = static_cast<std::size_t>(end - position);
        DecodedField field;
        field.index = i + 1;
        field.offset = offset;
        field.kind = &kind;
        switch (kind.type) {
            case FieldType::u32:
                field.number = get_uint32(&cursor, end);
                break;
            case FieldType::u16:
                field.number = get_uint16(&cursor, end);
                break;
            case FieldType::string: {
                // get_string stores at most the bytes before the end bound and
                // one zero byte, so a destination of |left| + 1 bytes reads
                // exactly as a larger one would, whatever size was asked for.
                const uint32_t size = left < kind.size ? static_cast<uint32_t>(left + 1) : kind.size;
                // With 5 bytes left and a limit of 64 this allocates 6 bytes, so a huge limit
                // costs no more memory than the input calls for.
                std::string destination(size, '\0');
                get_string(&cursor, end, destination.data(), size);
                field.text = destination.substr(0, destination.find('\0'));
                break;
            }
            case FieldType::rdata:
                // A block that takes its length from a field uses the latest u32 or u16, even when
                // strings or other blocks came between. Before any integer has been read that
                // length is 0, and a header's numbers do not count.
                field.block_size = kind.length_from_field ? last_integer : kind.size;
                field.block = get_rdata(&cursor, end, field.block_size);
                break;
            case FieldType::header:
                if (const char *bytes = get_rdata(&cursor, end, sizeof field.header)) {
                    // Copied rather than read through a cast pointer, since the header may start
                    // at any offset and so may not be aligned.
                    std::memcpy(&field.header, bytes, sizeof field.header);
                    ConvertHeaderBytes(&field.header);
                }
                break;
        }
        // One test serves every reader. A returned number cannot show failure, because 0 is also a
        // valid value. The failed field is dropped, and the end offset stays at its first byte.
        if (cursor == nullptr) {
            result.failure = DecodeFailure{field.index, &kind, offset,
                                           explain_failure(kind, position, left, field.block_size)};
            result.end_offset = offset;
            result.bytes_left = left;
            return result;
        }
        if (kind.type == FieldType::u32 || kind.type == FieldType::u16) {
            last_integer = field.number;
        }
        result.fields.push_back(std::move(field));
    }
    result.end_offset = static_cast<std::size_t>(cursor - begin);
    result.bytes_left = static_cast<std::size_t>(end - cursor);
    return result;
}

}  // namespace dnssd_ipc_tool
