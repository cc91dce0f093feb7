// SPDX-License-Identifier: MIT
// Sources: what turns the text or bytes of an input, as they are read, into
// chunks for a framer. Each is fed the input a piece at a time, as it
// arrives, and holds no more of it than a line (or a dump's pending bytes).
//
// A new source derives from Source (or LineSource, for a line-based capture
// format), hands its chunks to the Framer it is given, tells the framer
// where each of its streams ends (Framer::end or end_all), and reports what
// it cannot read through InputProblems, then goes on where it can.
#ifndef DNSSD_IPC_TOOL_SOURCE_H
#define DNSSD_IPC_TOOL_SOURCE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framer.h"
#include "input.h"
#include "notation.h"

namespace dnssd_ipc_tool {

// "malformed socat capture: line L, column C: ...", and the place for JSON.
using InputProblems = std::function<void(const std::string &message, const std::optional<TextError> &place)>;

class Source {
public:
    virtual ~Source() = default;
    // The next piece of the input, of any size.
    virtual void feed(std::string_view piece) = 0;
    // The end of the input.
    virtual void finish() = 0;
};

// Raw bytes: one stream, connection 1, request.
class RawSource : public Source {
public:
    explicit RawSource(Framer &framer) : framer_(framer) {}
    void feed(std::string_view piece) override;
    void finish() override;

private:
    Framer &framer_;
};

// Hex text or a dump, as decode -x reads it: one stream. A fault in the text
// is reported, and the rest of the input is not read.
class HexSource : public Source {
public:
    // |stop| (set by a signal handler) ends a long '*' line's expansion too.
    HexSource(Framer &framer, InputProblems problems, const std::atomic<bool> &stop)
        : framer_(framer),
          problems_(std::move(problems)),
          stop_(stop),
          sink_(bytes_,
                [this](std::string & /*bytes*/) {
                    pass_on();
                    return !stop_.load();
                }),
          decoder_(sink_) {}
    void feed(std::string_view piece) override;
    void finish() override;

private:
    void pass_on();
    void check();

    Framer &framer_;
    InputProblems problems_;
    const std::atomic<bool> &stop_;
    std::string bytes_;
    ByteSink sink_;
    HexTextDecoder decoder_;
    bool failed_ = false;
};

// A text read a line at a time (without its "\n" or "\r\n"); a line longer
// than |max_line| bytes is not held: its first |max_line| bytes are passed
// to too_long(), and the rest of it is dropped.
class LineSource : public Source {
public:
    explicit LineSource(std::size_t max_line) : max_line_(max_line) {}
    void feed(std::string_view piece) override;
    void finish() override;

protected:
    virtual void line(std::size_t number, std::string_view text) = 0;
    virtual void too_long(std::size_t number, std::string_view start) = 0;
    virtual void end(std::size_t last_line) = 0;

private:
    void complete(std::string_view text);

    std::size_t max_line_;
    std::string partial_;
    std::size_t number_ = 0;  // of the last line completed
    bool dropping_ = false;   // inside a line too long
};

// Reads |path| ("-": standard input) into |source| as it arrives, until its
// end or until |stop| is set (by a signal handler: a read it interrupts
// returns). Then source.finish(), unless stopped. Returns the one line for
// standard error when it cannot be opened or read.
std::optional<std::string> read_into(const std::string &path, Source &source, const std::atomic<bool> &stop);

}  // namespace dnssd_ipc_tool

#endif
