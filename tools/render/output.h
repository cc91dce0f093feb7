// SPDX-License-Identifier: MIT
// The tool's buffered output: large writes in few system calls, and one
// write error that sticks, asked for once at the end.
#ifndef DNSSD_IPC_TOOL_OUTPUT_H
#define DNSSD_IPC_TOOL_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace dnssd_ipc_tool {

// Where an Output hands what it holds at each flush, instead of a file.
class OutputSink {
public:
    // Takes |text| (whole lines) and leaves it empty.
    virtual void take(std::string &text) = 0;
    // 0, or the errno of the failure that stopped the writing.
    virtual int error() const = 0;

protected:
    ~OutputSink() = default;
};

// A buffered stream whose first write error sticks: write everything, then
// ask finish() once whether all of it arrived.
class Output {
public:
    explicit Output(std::FILE *file) : file_(file), buffer_(kBuffer, '\0') {}
    // Holds what is written until flush(), and hands it to |sink| whole.
    explicit Output(OutputSink &sink) : sink_(&sink) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(std::string_view text) {
        // Inline for the short pieces a line is made of.
        if (!text.empty() && text.size() <= buffer_.size() - used_) {
            std::memcpy(&buffer_[used_], text.data(), text.size());
            used_ += text.size();
            return;
        }
        write_rest(text);
    }
    void put(char c) {
        if (used_ == buffer_.size()) {
            make_room(1);
        }
        buffer_[used_++] = c;
    }
    // Room for |count| bytes (at most kRoom) to be written in place, then
    // taken with commit(the end of what was written): no copy of a line
    // built in pieces.
    static constexpr std::size_t kRoom = std::size_t{1} << 12;
    char *room(std::size_t count) {
        if (count > buffer_.size() - used_) {
            make_room(count);
        }
        return &buffer_[used_];
    }
    void commit(const char *end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
    // A number in decimal, without building a string for it.
    void number(uint64_t value);
    // Hands what is buffered to the file and flushes it, so that a reader at
    // the other end of a pipe or a terminal sees it now.
    void flush();
    // Flushes; returns 0 when every byte was written, or the errno of the first failure.
    int finish();
    bool failed() const { return (sink_ != nullptr ? sink_->error() : error_) != 0; }

private:
    static constexpr std::size_t kBuffer = std::size_t{1} << 16;
    void drain();
    void make_room(std::size_t count);
    void write_rest(std::string_view text);

    std::FILE *file_ = nullptr;
    OutputSink *sink_ = nullptr;
    // Its first used_ bytes are pending: a file's at most kBuffer, a sink's
    // all since the last flush.
    std::string buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};

}  // namespace dnssd_ipc_tool

#endif
