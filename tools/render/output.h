// SPDX-License-Identifier: MIT
// The tool's buffered output: large writes in few system calls, and one
// write error that sticks, asked for once at the end.
#ifndef DNSSD_IPC_TOOL_OUTPUT_H
#define DNSSD_IPC_TOOL_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    explicit Output(std::FILE *file) : file_(file) {}
    // Holds what is written until flush(), and hands it to |sink| whole.
    explicit Output(OutputSink &sink) : sink_(&sink) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(std::string_view text);
    void put(char c) {
        buffer_ += c;
        if (buffer_.size() >= kBuffer && sink_ == nullptr) {
            drain();
        }
    }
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

    std::FILE *file_ = nullptr;
    OutputSink *sink_ = nullptr;
    std::string buffer_;
    int error_ = 0;
};

}  // namespace dnssd_ipc_tool

#endif
