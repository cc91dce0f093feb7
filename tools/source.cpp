// SPDX-License-Identifier: MIT
#include "source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
// Moves input from a file or standard input to a framer. read_into() reads blocks and feeds each
// to a Source: RawSource passes it on as it is, HexSource decodes it first, and LineSource cuts it
// into numbered lines for a derived class. Pieces may break anywhere, so state such as partial_ is
// kept between calls to feed(). finish() comes once after the last piece, and is left out when
// reading failed or was stopped.
#define DNSSD_IPC_TOOL_POSIX 1
#elif defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace dnssd_ipc_tool {

void RawSource::feed(std::string_view piece) {
    Chunk chunk;
    chunk.bytes = piece;
    framer_.feed(chunk);
}

void RawSource::finish() {
    framer_.end_all(0);
}

void HexSource::pass_on() {
    if (!bytes_.empty()) {
        Chunk chunk;
        chunk.bytes = bytes_;
        framer_.feed(chunk);
        // Emptied after each hand-over, so that no byte is fed twice and memory stays bounded by
        // what one piece decodes to.
        bytes_.clear();
    }
}

void HexSource::check() {
    // failed_ latches, so a fault is reported once and later pieces are ignored.
    if (!failed_ && decoder_.error()) {
        failed_ = true;
        problems_("malformed hex input: " + decoder_.error()->message(), decoder_.error());
    }
}

void HexSource::feed(std::string_view piece) {
    if (!failed_) {
        decoder_.feed(piece);
        // Before check(), so that the bytes decoded ahead of a fault reach the framer before the
        // fault is reported.
        pass_on();
        check();
    }
}

void HexSource::finish() {
    if (!failed_) {
        decoder_.finish();
        pass_on();
        check();
    }
    // Past a fault, where the stream ends is not known.
    if (!failed_) {
        framer_.end_all(0);
    }
}

void LineSource::complete(std::string_view text) {
    ++number_;
    // Takes off one '\r' at most. It still counted towards max_line_ in feed().
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    line(number_, text);
}

void LineSource::feed(std::string_view piece) {
    while (!piece.empty()) {
        const std::size_t newline = piece.find('\n');
        const std::string_view part = piece.substr(0, newline);
        if (!dropping_) {
            // partial_ never exceeds max_line_, so the subtraction below cannot wrap.
            if (partial_.size() + part.size() > max_line_) {
                // Held only up to the bound; the rest of the line goes unread.
                partial_.append(part.data(), max_line_ - partial_.size());
                too_long(number_ + 1, partial_);
                partial_.clear();
                dropping_ = true;
            } else if (newline != std::string_view::npos && partial_.empty()) {
                complete(part);  // a whole line inside the piece is not copied
                piece.remove_prefix(newline + 1);
                continue;
            } else {
                // Kept until its newline arrives: "ab" and then "c\nd" completes "abc" and leaves
                // "d" here.
                partial_.append(part.data(), part.size());
            }
        }
        if (newline == std::string_view::npos) {
            return;
        }
        if (dropping_) {
            // A dropped line is counted too, so later line numbers still match the input;
            // too_long() was given this same number.
            ++number_;
            dropping_ = false;
        } else {
            std::string held;
            held.swap(partial_);
            complete(held);
        }
        piece.remove_prefix(newline + 1);
    }
}

void LineSource::finish() {
    // A last line without a newline still counts and is delivered: "a\nb" is two lines, "a\n" is
    // one.
    if (dropping_) {
        ++number_;
    } else if (!partial_.empty()) {
        std::string held;
        held.swap(partial_);
        complete(held);
    }
    end(number_);
}

namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 16;

}  // namespace

std::optional<std::string> read_into(const std::string &path, Source &source, const std::atomic<bool> &stop) {
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "standard input" : path;
    std::vector<char> buffer(kReadSize);
#ifdef DNSSD_IPC_TOOL_POSIX
    // read(2) returns what a pipe holds at once, so that each message can be
    // printed as soon as it is whole.
    const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "cannot open " + name + ": " + std::strerror(errno);
    }
    std::optional<std::string> failure;
    while (!stop.load()) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read, so go back and test stop rather than report a failure.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failure = "cannot read " + name + ": " + std::strerror(errno);
            break;
        }
        if (got == 0) {
            break;
        }
        source.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (!standard_input) {
        close(fd);
    }
#else
    if (standard_input) {
#ifdef _WIN32
        // In text mode Windows would turn "\r\n" into "\n" and take byte 0x1A as the end, which
        // would damage raw input.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    }
    std::FILE *file = standard_input ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "cannot open " + name + ": " + std::strerror(errno);
    }
    std::optional<std::string> failure;
    while (!stop.load()) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got != 0) {
            source.feed(std::string_view(buffer.data(), got));
        }
        // fread() returns a short count only at the end or on an error, and ferror() tells which.
        // The bytes it did get have been fed above.
        if (got < buffer.size()) {
            if (std::ferror(file) != 0) {
                failure = "cannot read " + name + ": " + std::strerror(errno);
            }
            break;
        }
    }
    if (!standard_input) {
        std::fclose(file);
    }
#endif
    // After a failure or a stop the input is incomplete, so the source is not told that it ended.
    if (!failure && !stop.load()) {
        source.finish();
    }
    return failure;
}

}  // namespace dnssd_ipc_tool
