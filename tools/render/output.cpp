// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace dnssd_ipc_tool {

void Output::drain() {
    if (error_ == 0 && used_ != 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
        error_ = errno != 0 ? errno : EIO;
    }
    used_ = 0;
}

// A file's buffer is emptied into the file; a sink's grows until the flush.
void Output::make_room(std::size_t count) {
    if (sink_ == nullptr) {
        drain();
        return;
    }
    buffer_.resize(std::max({used_ + count, 2 * buffer_.size(), std::size_t{256}}));
}

void Output::write_rest(std::string_view text) {
    if (sink_ == nullptr && text.size() >= kBuffer) {
        drain();
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
            error_ = errno != 0 ? errno : EIO;
        }
        return;
    }
    if (!text.empty()) {
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
    }
}

void Output::number(uint64_t value) {
    constexpr std::size_t kDigits = 20;
    char *digits = room(kDigits);
    commit(std::to_chars(digits, digits + kDigits, value).ptr);
}

void Output::flush() {
    if (sink_ != nullptr) {
        if (used_ != 0) {
            buffer_.resize(used_);
            sink_->take(buffer_);
        }
        buffer_.clear();
        used_ = 0;
        return;
    }
    drain();
    if (std::fflush(file_) != 0 && error_ == 0) {
        error_ = errno != 0 ? errno : EIO;
    }
}

int Output::finish() {
    flush();
    return sink_ != nullptr ? sink_->error() : error_;
}

}  // namespace dnssd_ipc_tool
