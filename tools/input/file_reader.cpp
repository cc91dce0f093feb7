// SPDX-License-Identifier: MIT
#include "file_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// Chooses read() over stdio below: read() returns what a pipe has, while fread() waits for a full
// buffer or the end.
#define DNSSD_IPC_TOOL_POSIX 1
#endif

namespace dnssd_ipc_tool {

namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 16;

// Without a stop flag the reading is never stopped from outside.
bool stopped(const FileReading &reading) {
    return reading.stop != nullptr && reading.stop->load();
}

}  // namespace

std::string input_name(const std::string &path) {
    return path == "-" ? "standard input" : path;
}

std::optional<std::string> read_file(const std::string &path, const FileReading &reading) {
    const bool standard_input = path == "-";
    std::vector<char> buffer(kReadSize);
    std::optional<std::string> failure;
#ifdef DNSSD_IPC_TOOL_POSIX
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "cannot open " + input_name(path) + ": " + std::strerror(errno);
    }
    struct stat status = {};
    // An input that has no size to tell, such as a pipe, or a failing fstat only means that sized
    // is not called.
    if (reading.sized && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        reading.sized(static_cast<uint64_t>(status.st_size));
    }
    while (!stopped(reading)) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        // Going round again tests the stop flag: a signal that set it ends the reading without a
        // failure, and after any other the read is retried.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // The reason is put into text before close(), which may change errno.
            failure = "cannot read " + input_name(path) + ": " + std::strerror(errno);
            break;
        }
        // Only 0 marks the end; a piece shorter than the buffer is normal for a pipe or terminal.
        if (got == 0 || !reading.consume(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            break;
        }
    }
    if (!standard_input) {
        close(fd);
    }
#else
    // Standard input is binary already: the tool sets it so before main.
    std::FILE *file = standard_input ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "cannot open " + input_name(path) + ": " + std::strerror(errno);
    }
    while (!stopped(reading)) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        // Bytes that came before an error or the end are handed on before the short count is
        // looked at.
        if (got != 0 && !reading.consume(std::string_view(buffer.data(), got))) {
            break;
        }
        if (got < buffer.size()) {
            if (std::ferror(file) != 0 && !stopped(reading)) {
                failure = "cannot read " + input_name(path) + ": " + std::strerror(errno);
            }
            break;
        }
    }
    if (!standard_input) {
        std::fclose(file);
    }
#endif
    // Empty also when consume or the stop flag ended the reading early; callers must learn that
    // from their own state.
    return failure;
}

}  // namespace dnssd_ipc_tool
