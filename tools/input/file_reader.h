// SPDX-License-Identifier: MIT
// The tool's one way to read a file or standard input: a piece at a time, as
// it arrives.
#ifndef DNSSD_IPC_TOOL_FILE_READER_H
#define DNSSD_IPC_TOOL_FILE_READER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dnssd_ipc_tool {

// "standard input" for "-", else the path: how messages name an input.
std::string input_name(const std::string &path);

struct FileReading {
    // Each piece read, in order; returning false ends the reading.
    std::function<bool(std::string_view piece)> consume;
    // Called once before the first piece when the input is a regular file of known size.
    std::function<void(uint64_t size)> sized;
    // Set by a signal handler: a read it interrupts returns, and reading ends.
    const std::atomic<bool> *stop = nullptr;
};

// Reads |path| ("-": standard input) until its end, until consume returns
// false or until stop is set. On POSIX hosts a read returns what a pipe holds
// at once, so that a reader can act on each piece as soon as it arrives.
// Returns the one line for standard error when the input cannot be opened or
// read ("cannot open NAME: REASON").
std::optional<std::string> read_file(const std::string &path, const FileReading &reading);

}  // namespace dnssd_ipc_tool

#endif
