// SPDX-License-Identifier: MIT
// The dnssd-ipc tool's reader of strace output, on any text. Every problem
// and chunk must name a line of the input (a chunk, the line its call ended
// on); connections must be numbered from 1 in order of first appearance; no
// chunk is empty or comes after its direction was ended; each direction ends
// at most once, and by the end of the input every direction that had a chunk
// has ended. Then the same text goes through the tool's strace source into a
// framer, fed in pieces of 1 to 97 bytes, whose messages must be as long as
// their headers say.
//
// Input layout: byte 0, bit 0 the traced side (0: client, 1: daemon); then
// the text, cut into lines at each newline.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "framer.h"
#include "harness.h"
#include "strace.h"

using namespace dnssd_ipc_tool;

namespace {

class Checker : public StraceSink {
public:
    void chunk(const Chunk &chunk) override {
        fuzz::check(chunk.line >= 1 && chunk.line <= line_, "a chunk names a line not yet read");
        fuzz::check(!chunk.bytes.empty(), "an empty chunk");
        fuzz::check(chunk.connection >= 1 && chunk.connection <= connections_ + 1,
                    "a connection numbered out of its order");
        connections_ = std::max(connections_, chunk.connection);
        const auto key = std::make_pair(chunk.connection, chunk.direction);
        fuzz::check(ended_.count(key) == 0, "a chunk after its direction ended");
        fed_.insert(key);
    }
    void end(std::size_t connection, Direction direction, std::size_t line) override {
        fuzz::check(line <= line_, "an end names a line not yet read");
        fuzz::check(connection >= 1 && connection <= connections_ + 1, "an end of an unknown connection");
        connections_ = std::max(connections_, connection);
        fuzz::check(ended_.insert(std::make_pair(connection, direction)).second, "a direction ended twice");
    }
    void problem(std::size_t line, std::string_view text) override {
        fuzz::check(line >= 1 && line <= line_, "a problem names a line not yet read");
        fuzz::check(!text.empty(), "a problem without text");
    }

    void next_line() { ++line_; }
    std::size_t lines() const { return line_; }
    void check_all_ended() const {
        for (const auto &key : fed_) {
            fuzz::check(ended_.count(key) == 1, "a direction not ended at the end of the input");
        }
    }

private:
    std::size_t line_ = 0;
    std::size_t connections_ = 0;
    std::set<std::pair<std::size_t, Direction>> fed_;
    std::set<std::pair<std::size_t, Direction>> ended_;
};

// The framer's messages, each as long as its header says.
class MessageChecker : public FramerSink {
public:
    void message(const FramedMessage &message) override {
        fuzz::check(message.bytes.size() == 28 + uint64_t{message.header.datalen}, "a message's size");
    }
    void problem(const StreamProblem &problem) override {
        fuzz::check(!problem.text.empty(), "a stream problem without text");
    }
};

void run_source(TracedSide traced, std::string_view text) {
    MessageChecker checker;
    Framer framer({uint64_t{1} << 16}, checker);
    StraceSource source(traced, framer,
                        [](const std::string &message, const std::optional<TextError> &place) {
                            fuzz::check(!message.empty() && place.has_value() && place->line >= 1,
                                        "an input problem without its line");
                        });
    for (std::size_t piece = 1; !text.empty(); piece = piece % 97 + 1) {
        source.feed(text.substr(0, piece));
        text.remove_prefix(std::min(piece, text.size()));
    }
    source.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const TracedSide traced = (input.byte() & 1U) != 0 ? TracedSide::daemon : TracedSide::client;
    std::string_view text(reinterpret_cast<const char *>(input.data()), input.size());
    Checker checker;
    StraceReader reader(traced, checker);
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        checker.next_line();
        reader.line(text.substr(0, newline), checker.lines());
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    reader.finish(checker.lines());
    checker.check_all_ended();
    run_source(traced, std::string_view(reinterpret_cast<const char *>(input.data()), input.size()));
    return 0;
}
