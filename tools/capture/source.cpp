// SPDX-License-Identifier: MIT
#include "source.h"

#include "file_reader.h"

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
        // Cleared only after the framer has been fed, as the chunk views this buffer. The
        // decoder's sink fills it again from empty.
        bytes_.clear();
    }
}

void HexSource::check() {
    // failed_ makes the report come once and stops later pieces from being decoded.
    if (!failed_ && decoder_.error()) {
        failed_ = true;
        problems_("malformed hex input: " + decoder_.error()->message(), decoder_.error());
    }
}

void HexSource::feed(std::string_view piece) {
    if (!failed_) {
        decoder_.feed(piece);
        // Before check(), so the bytes decoded ahead of a fault still reach the framer.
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
            // The bound covers a line spread over pieces: with a bound of 10, 8 bytes held and 5
            // more arriving, 2 are added and too_long() gets 10.
            if (partial_.size() + part.size() > max_line_) {
                // Held only up to the bound; the rest of the line goes unread.
                partial_.append(part.data(), max_line_ - partial_.size());
                // The line is counted only at its newline, hence number_ + 1.
                too_long(number_ + 1, partial_);
                partial_.clear();
                dropping_ = true;
            } else if (newline != std::string_view::npos && partial_.empty()) {
                complete(part);  // a whole line inside the piece is not copied
                piece.remove_prefix(newline + 1);
                continue;
            } else {
                partial_.append(part.data(), part.size());
            }
        }
        if (newline == std::string_view::npos) {
            return;
        }
        if (dropping_) {
            // A dropped line is counted too, so the numbers of later lines stay right.
            ++number_;
            dropping_ = false;
        } else {
            std::string held;
            // Leaves partial_ empty for the next line while the text handed on stays alive in
            // |held|.
            held.swap(partial_);
            complete(held);
        }
        piece.remove_prefix(newline + 1);
    }
}

void LineSource::finish() {
    // A last line without a newline still counts, whether dropped or held.
    if (dropping_) {
        ++number_;
    } else if (!partial_.empty()) {
        std::string held;
        held.swap(partial_);
        complete(held);
    }
    end(number_);
}

std::optional<std::string> read_into(const std::string &path, Source &source, const std::atomic<bool> &stop) {
    FileReading reading;
    reading.consume = [&](std::string_view piece) {
        source.feed(piece);
        return true;
    };
    reading.stop = &stop;
    std::optional<std::string> failure = read_file(path, reading);
    // After a failure or a stop, finish() is not called, so the source does not take the cut for
    // the input's end.
    if (!failure && !stop.load()) {
        source.finish();
    }
    return failure;
}

}  // namespace dnssd_ipc_tool
