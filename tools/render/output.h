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

// A buffered stream whose first write error sticks: write everything, then
// ask finish() once whether all of it arrived.
class Output {
public:
    explicit Output(std::FILE *file) : file_(file) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(std::string_view text);
    void put(char c) {
        buffer_ += c;
        if (buffer_.size() >= kBuffer) {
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
    bool failed() const { return error_ != 0; }

private:
    static constexpr std::size_t kBuffer = std::size_t{1} << 16;
    void drain();

    std::FILE *file_;
    std::string buffer_;
    int error_ = 0;
};

}  // namespace dnssd_ipc_tool

#endif
