// SPDX-License-Identifier: MIT
#include "output.h"

#include <cerrno>
#include <charconv>

namespace dnssd_ipc_tool {

void Output::drain() {
    if (error_ == 0 && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        error_ = errno != 0 ? errno : EIO;
    }
    buffer_.clear();
}

void Output::write(std::string_view text) {
    if (buffer_.size() + text.size() > kBuffer) {
        drain();
    }
    if (text.size() >= kBuffer) {
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
            error_ = errno != 0 ? errno : EIO;
        }
        return;
    }
    buffer_.append(text.data(), text.size());
}

void Output::number(uint64_t value) {
    char digits[20];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    write(std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
}

void Output::flush() {
    drain();
    if (std::fflush(file_) != 0 && error_ == 0) {
        error_ = errno != 0 ? errno : EIO;
    }
}

int Output::finish() {
    flush();
    return error_;
}

}  // namespace dnssd_ipc_tool
