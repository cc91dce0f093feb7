// SPDX-License-Identifier: MIT
// What the fuzz harnesses share: the libFuzzer entry point, a reader of the
// fuzz input that never runs dry, exactly sized heap blocks, and the check
// that turns a mismatch into a crash libFuzzer reports.
#ifndef DNSSD_IPC_FUZZ_HARNESS_H
#define DNSSD_IPC_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace fuzz {

// Aborts with |what| when |condition| is false, so that the sanitizers'
// report or libFuzzer's crash handler records the input.
inline void check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Takes values from the front of the fuzz input; past its end every byte
// reads as 0, so any input, however short, decodes to something.
class Input {
public:
    Input(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const uint8_t *data() const { return data_; }

    uint8_t byte() {
        if (size_ == 0) {
            return 0;
        }
        --size_;
        return *data_++;
    }

    // |width| bytes, most significant first.
    uint32_t number(unsigned width) {
        uint32_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value = value << 8 | byte();
        }
        return value;
    }

    // Up to |count| bytes; advances past the ones it returns.
    const uint8_t *take(std::size_t *count) {
        if (*count > size_) {
            *count = size_;
        }
        const uint8_t *start = data_;
        data_ += *count;
        size_ -= *count;
        return start;
    }

private:
    const uint8_t *data_;
    std::size_t size_;
};

// A heap block of exactly |size| bytes: AddressSanitizer faults any access
// to the byte after its last one (and any access at all when |size| is 0).
class Block {
public:
    explicit Block(std::size_t size) : bytes_(new char[size]), size_(size) {}

    char *data() { return bytes_.get(); }
    char *end() { return bytes_.get() + size_; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

}  // namespace fuzz

#endif
