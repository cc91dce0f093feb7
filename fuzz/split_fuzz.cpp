// SPDX-License-Identifier: MIT
// The dnssd-ipc tool's conversation splitter: raw byte streams and what
// socat -x prints (connections told apart by their chunks' offsets, cut
// chunks, excerpts, damaged lines), framed into messages as they arrive.
// Every message must be 28 bytes and datalen long, with datalen within the
// limit and its header the host-order words of its first 28 bytes; the
// messages of each connection's stream must follow each other in offset
// order without overlapping; every fault in a capture must name a line of
// it and a column inside that line (or just past it, for a line too long);
// and the input fed in pieces of any size must give exactly what it gives
// fed whole. A layouts file read from the input must either name a line of
// it and a column inside that line, or read each message it has a layout
// for: the layout of the message's op and direction, a detail for each field
// read, TXT strings that tile their block exactly, and record data shown or
// reported.
//
// The tool's own pcap files are read too, as split --from pcap reads them:
// their messages checked alike, and nothing in them read other than the
// same whole or in pieces.
//
// Input layout: byte 0, bit 0 the input kind (0: raw bytes, or a pcap file
// when the input starts with a pcap magic number; 1: a socat capture), the
// other bits the body limit (0 to 127 bytes); byte 1 the seed of the piece
// sizes; then the text. Text before a first 0xff byte is a layouts file,
// and the rest the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framer.h"
#include "harness.h"
#include "layouts.h"
#include "pcap.h"
#include "reading.h"
#include "socat.h"
#include "source.h"

using namespace dnssd_ipc_tool;

namespace {

uint32_t big_endian_word(std::string_view bytes, std::size_t at) {
    uint32_t word = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        word = word << 8U | static_cast<uint8_t>(bytes[i]);
    }
    return word;
}

// The fields of a message that has a layout, read by it as the tool reads it.
void check_layout(const MessageReader &reader, const FramedMessage &message) {
    const MessageReading reading = reader.read(message.bytes, message.bytes.size(), message.direction, true);
    const MessageLayout *layout = reading.layout;
    if (layout == nullptr) {
        return;
    }
    fuzz::check(
        layout->op == message.header.op && (!layout->direction || *layout->direction == message.direction),
        "a message took the layout of another op or direction");
    const DecodeResult &result = reading.fields;
    const std::vector<FieldDetail> &details = reading.details;
    fuzz::check(details.size() == result.fields.size(), "a field without its detail");
    for (std::size_t i = 1; i < details.size(); ++i) {
        const FieldDetail &detail = details[i];
        const std::string_view bytes = result.fields[i].bytes;
        fuzz::check(detail.name == layout->fields[i - 1].name, "a field under another name");
        if (detail.view == FieldView::txt && !detail.problem) {
            std::size_t at = 0;
            for (const std::string_view string : detail.strings) {
                fuzz::check(at < bytes.size() && static_cast<unsigned char>(bytes[at]) == string.size() &&
                                string.data() == bytes.data() + at + 1,
                            "a TXT string that is not where its length byte says");
                at += 1 + string.size();
            }
            fuzz::check(at == bytes.size(), "TXT strings that do not cover their block");
        }
        if (detail.view == FieldView::presentation && !detail.problem) {
            fuzz::check(!detail.presentation.empty(), "record data shown as nothing");
        }
    }
}

// Checks each message as it comes, and records all events as text.
class Checker : public FramerSink {
public:
    Checker(uint64_t max_body, const Layouts &layouts)
        : max_body_(max_body), reader_(MessageReader::by_header({}, &layouts)) {}

    void message(const FramedMessage &message) override {
        const message_header &header = message.header;
        fuzz::check(message.bytes.size() == 28 + uint64_t{header.datalen}, "a message's size");
        fuzz::check(header.datalen <= max_body_, "a datalen over the limit");
        fuzz::check(header.version == big_endian_word(message.bytes, 0) &&
                        header.datalen == big_endian_word(message.bytes, 4) &&
                        header.ipc_flags == big_endian_word(message.bytes, 8) &&
                        header.op == big_endian_word(message.bytes, 12) &&
                        header.reg_index == big_endian_word(message.bytes, 24),
                    "a header word differs from the message's bytes");
        fuzz::check(std::memcmp(header.client_context, message.bytes.data() + 16, 8) == 0,
                    "the client context differs from the message's bytes");
        uint64_t &next = next_[{message.connection, message.direction}];
        fuzz::check(message.offset >= next, "a message overlaps the one before it");
        next = message.offset + message.bytes.size();
        fuzz::check(message.index == ++messages_, "messages out of their numbering");
        check_layout(reader_, message);
        events_ += "m" + std::to_string(message.connection) + std::string(direction_name(message.direction)) +
                   std::to_string(message.offset) + std::string(message.bytes) + "\n";
    }

    void problem(const StreamProblem &problem) override {
        events_ += "p" + std::to_string(problem.connection) + problem.text + "\n";
    }

    void input_problem(const std::string &message, const std::optional<TextError> &place) {
        events_ += "i" + message + "\n";
        if (place) {
            places_.push_back(*place);
        }
    }

    const std::string &events() const { return events_; }
    const std::vector<TextError> &places() const { return places_; }

private:
    uint64_t max_body_;
    MessageReader reader_;
    std::map<std::pair<std::size_t, Direction>, uint64_t> next_;
    std::size_t messages_ = 0;
    std::string events_;
    std::vector<TextError> places_;
};

// Runs |text| through a fresh source and framer, fed in pieces whose sizes
// come from |seed| (0: whole).
enum class InputKind { raw, socat, pcap };

// Whether |text| starts as a pcap file does, in either byte order and precision.
bool starts_as_pcap(std::string_view text) {
    static constexpr std::string_view kMagics[] = {"\xa1\xb2\xc3\xd4", "\xd4\xc3\xb2\xa1", "\xa1\xb2\x3c\x4d",
                                                   "\x4d\x3c\xb2\xa1"};
    const std::string_view start = text.substr(0, 4);
    return std::any_of(std::begin(kMagics), std::end(kMagics),
                       [&](std::string_view magic) { return start == magic; });
}

std::unique_ptr<Checker> run(InputKind kind, uint64_t max_body, const Layouts &layouts, std::string_view text,
                             uint8_t seed) {
    auto checker = std::make_unique<Checker>(max_body, layouts);
    Framer framer({max_body}, *checker);
    const InputProblems problems = [&](const std::string &message, const std::optional<TextError> &place) {
        checker->input_problem(message, place);
    };
    std::unique_ptr<Source> source;
    if (kind == InputKind::socat) {
        source = std::make_unique<SocatSource>(framer, problems);
    } else if (kind == InputKind::pcap) {
        source = std::make_unique<PcapSource>(framer, *checker, problems);
    } else {
        source = std::make_unique<RawSource>(framer);
    }
    uint32_t state = seed;
    while (!text.empty()) {
        state = state * 1103515245U + 12345U;
        const std::size_t piece = seed == 0 ? text.size() : 1 + (state >> 16U) % 97U;
        source->feed(text.substr(0, piece));
        text.remove_prefix(std::min(piece, text.size()));
    }
    source->finish();
    return checker;
}

// The line |number| of |text|, from 1.
std::string_view line_of(std::string_view text, std::size_t number) {
    for (std::size_t at = 1; at < number; ++at) {
        const std::size_t newline = text.find('\n');
        fuzz::check(newline != std::string_view::npos, "a fault past the text's last line");
        text.remove_prefix(newline + 1);
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const uint8_t mode = input.byte();
    const uint8_t seed = input.byte();
    const bool socat = (mode & 1U) != 0;
    const uint64_t max_body = mode >> 1U;
    std::string_view text(reinterpret_cast<const char *>(input.data()), input.size());
    Layouts layouts;
    const std::size_t separator = text.find('\xff');
    if (separator != std::string_view::npos) {
        const std::string_view file = text.substr(0, separator);
        text.remove_prefix(separator + 1);
        try {
            layouts = parse_layouts(file, "layouts");
        } catch (const LayoutsError &error) {
            fuzz::check(error.place() && error.place()->line >= 1 && error.place()->column >= 1,
                        "a layouts error without a place");
            fuzz::check(error.place()->column <= line_of(file, error.place()->line).size() + 1,
                        "a layouts error outside its line");
        }
    }

    const InputKind kind = socat ? InputKind::socat : starts_as_pcap(text) ? InputKind::pcap : InputKind::raw;
    const std::unique_ptr<Checker> whole = run(kind, max_body, layouts, text, 0);
    // A pcap file's input problems carry the places of the capture it was
    // written from, not of this input.
    for (const TextError &place : kind == InputKind::pcap ? std::vector<TextError>() : whole->places()) {
        fuzz::check(place.line >= 1 && place.column >= 1, "a fault without a place");
        std::string_view line = line_of(text, place.line);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        fuzz::check(place.column <= line.size() + 1, "a fault outside its line");
    }
    const std::unique_ptr<Checker> pieces = run(kind, max_body, layouts, text, seed == 0 ? 1 : seed);
    fuzz::check(pieces->events() == whole->events(), "fed in pieces, the input gives other events");
    return 0;
}
