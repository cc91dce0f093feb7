// SPDX-License-Identifier: MIT
// Where a message's bytes come from: a file or standard input, as raw bytes
// or as hex text. Hex text is plain hex digits or the dump of a common tool,
// told apart by the text itself:
//
//   plain      hex digits, white space anywhere ignored ("0005 6162 00")
//   xxd        "00000000: 0005 6162 ...  ..ab"      (xxd, with -g, -c, -u, -s, -a;
//                                                    xxd -e's little-endian groups)
//   hexdump    "00000000  00 05 61 62 ...  |..ab|"  (hexdump -C, hd)
//   od         "0000000 00 05 61 62 ..."            (od -t x1, octal or decimal offsets)
//              "000000 00 05 61 62 ...  >..ab<"     (od -A x -t x1z)
//
// A dump's first line decides its format, and its first offset is where the
// dump starts (xxd -s, od -j); every later offset must equal that plus the
// bytes read before it, and a '*' line (a repeat of the line before) stands
// for its copies up to the next offset. Where a line has a character column,
// it must show the bytes the line's hex spells: that is what tells xxd -e's
// byte order, and what refuses a dump read the wrong way. Text that is none
// of these (xxd -b's binary digits, od -x's or hexdump's 16-bit words) is an
// error naming its line and column: nothing is taken as data by guesswork.
//
// Entry points:
//   decode_hex_text()  a whole text in memory to bytes, for callers that hold it
//   HexTextDecoder     the same a piece at a time, for streams of any size
//   read_input()       a file or standard input, raw or hex, within a limit
#ifndef DNSSD_IPC_TOOL_INPUT_H
#define DNSSD_IPC_TOOL_INPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "notation.h"

namespace dnssd_ipc_tool {

// The largest input a message can have: its header and a body of 2^32 - 1 bytes.
constexpr uint64_t kLargestMessage = 28 + uint64_t{0xFFFFFFFF};

// How much of an input is stored, and how much is too much.
struct InputBounds {
    uint64_t keep;   // bytes stored; the rest are only counted
    uint64_t limit;  // more bytes than this are an overflow
};

// Where decoded bytes go: the first |keep| are stored, all are counted, and
// more than |limit| is an overflow (nothing past the limit is stored). A
// streaming sink instead hands |out| to its drain whenever it holds
// kDrainAt bytes, so that a '*' line of any length is passed on piece by
// piece and never held whole; the drain returns false to stop the input.
class ByteSink {
public:
    using Drain = std::function<bool(std::string &out)>;
    static constexpr std::size_t kDrainAt = std::size_t{1} << 16;

    ByteSink(std::string &out, InputBounds bounds) : out_(out), keep_(bounds.keep), limit_(bounds.limit) {}
    ByteSink(std::string &out, Drain drain)
        : out_(out), keep_(UINT64_MAX), limit_(UINT64_MAX), drain_(std::move(drain)) {}

    // False once the bytes counted exceed the limit.
    bool add(std::string_view bytes);
    bool add(char byte) { return add(std::string_view(&byte, 1)); }
    // |bytes| |times| over: stored while they are kept, then only counted.
    bool add_repeated(std::string_view bytes, uint64_t times);

    uint64_t count() const { return count_; }
    bool overflowed() const { return count_ > limit_ || drained_to_stop_; }

private:
    bool drain_full();

    std::string &out_;
    uint64_t keep_;
    uint64_t limit_;
    uint64_t count_ = 0;
    Drain drain_;
    bool drained_to_stop_ = false;
};

// Hex text to bytes, fed in pieces of any size (a line may be split anywhere).
class HexTextDecoder {
public:
    explicit HexTextDecoder(ByteSink &sink) : sink_(sink) {}

    // False at the first fault in the text (see error()) or once the sink
    // overflows; later calls do nothing.
    bool feed(std::string_view text);
    // The end of the text: a half byte or an open '*' line is a fault.
    bool finish();

    const std::optional<TextError> &error() const { return error_; }

    enum class Format { undecided, plain, xxd, hexdump, od_octal, od_hex };
    Format format() const { return format_; }

private:
    bool decide(bool at_end);
    bool start(bool at_end);
    void skip_blank();
    bool plain(std::string_view text);
    bool dump_line(std::string_view line);
    std::optional<uint64_t> relative_offset(std::string_view digits);
    std::optional<uint64_t> relative_in(std::string_view digits, int radix) const;
    std::optional<uint64_t> taken_octal(std::string_view digits);
    std::nullopt_t offset_mismatch(std::string_view digits);
    bool offset_fits(uint64_t relative) const;
    bool open_repeat();
    bool close_repeat(uint64_t relative);
    bool xxd_bytes(std::string_view line, std::size_t at, std::string &bytes);
    bool xxd_groups_alone(std::string_view line, std::size_t at, std::string &bytes);
    bool xxd_order(std::string_view groups, std::string_view column, std::size_t at, std::string &bytes);
    enum class Order { unknown, plain, little };
    bool guess_order(std::string_view groups, bool has_column, Order &order);
    bool spaced_bytes(std::string_view line, std::size_t at, std::string &bytes);
    bool fail(std::size_t column, std::string problem);
    bool emit(std::string_view bytes);

    ByteSink &sink_;
    Format format_ = Format::undecided;
    std::optional<TextError> error_;
    bool stopped_ = false;
    std::string pending_;  // text not yet consumed: the start before the format is known, a partial dump line
    std::size_t line_ = 1;
    std::size_t column_ = 0;  // of the last character consumed on line_
    int high_nibble_ = -1;    // plain hex: the first digit of a byte, with its place
    std::size_t high_line_ = 0;
    std::size_t high_column_ = 0;
    uint64_t dumped_ = 0;               // a dump's bytes so far
    bool based_ = false;                // whether the first offset has been read
    std::string base_digits_;           // the first offset, as spelled
    uint64_t base_ = 0;                 // its value, once the radix is known
    std::size_t radix_taken_ = 0;       // the line whose od offset was taken as octal, until confirmed
    uint64_t decimal_ahead_ = 0;        // meanwhile, how much further on the decimal reading is
    int radix_ = 0;                     // of the offsets; 0 while od's could be octal or decimal
    Order order_ = Order::unknown;      // of xxd's groups: xxd -e's are little-endian
    std::size_t order_guessed_ = 0;     // the line whose 2-byte groups were taken as plain, or 0
    std::string last_line_;             // a dump line's bytes, for a '*' after it
    std::size_t last_line_number_ = 0;  // the line that held them
    std::size_t full_width_ = 0;        // the bytes of the first line with bytes: every line but the last
    std::size_t first_line_number_ = 0;
    bool first_line_full_ = false;
    bool last_padded_ = false;     // whether that line shows it is full
    bool padded_ = false;          // whether this line's character column was moved right, as on a short line
    bool unpadded_ = false;        // whether it follows the hex at once, as on a full line
    std::size_t repeat_line_ = 0;  // the line of an open '*', or 0
};

// The bytes |text| spells, appended to |out|; the first fault, or nothing.
std::optional<TextError> decode_hex_text(std::string_view text, std::string &out);

enum class InputFailure { none, cannot_read, malformed, too_large };

struct Input {
    std::string bytes;  // the first min(size, keep) bytes of the message
    uint64_t size = 0;  // all of its bytes, counted up to the limit
    InputFailure failure = InputFailure::none;
    std::string message;  // when failed: one line, without the program name
};

// Reads |path| ("-" for standard input), as hex text when |hex|. Stores the
// first |bounds.keep| bytes (a reader of a run of fields needs no more),
// counts the rest, and stops with too_large past |bounds.limit| bytes. When
// |stop| is set (by a signal handler) reading ends, and what had arrived is
// the input.
Input read_input(const std::string &path, bool hex, InputBounds bounds,
                 const std::atomic<bool> *stop = nullptr);

}  // namespace dnssd_ipc_tool

#endif
