// SPDX-License-Identifier: MIT
// A buffer whose last byte sits just before an inaccessible page, so that a
// read or write one byte past it faults instead of passing unnoticed.
#ifndef DNSSD_IPC_TESTS_GUARDED_BUFFER_H
#define DNSSD_IPC_TESTS_GUARDED_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// A fixture that cannot be set up fails its test; without exceptions (the
// C++ layer's tests also build with -fno-exceptions) it says why and aborts.
[[noreturn]] inline void guarded_buffer_failure(const char *what) {
#if defined(__cpp_exceptions)
    throw std::runtime_error(what);
#else
    std::fprintf(stderr, "GuardedBuffer: %s\n", what);
    std::abort();
#endif
}

class GuardedBuffer {
public:
    // |size| usable bytes, all set to |fill|, ending at the guard page.
    explicit GuardedBuffer(std::size_t size, unsigned char fill = 0xA5) : size_(size) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t data_pages = (size + page - 1) / page;
        mapped_size_ = (data_pages + 1) * page;
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
        // An anonymous mapping takes -1 for its descriptor, which cppcheck's POSIX model rejects.
        // cppcheck-suppress invalidFunctionArg
        void *mapping = mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (mapping == MAP_FAILED) {
            guarded_buffer_failure("mmap failed");
        }
        mapping_ = static_cast<char *>(mapping);
        char *guard = mapping_ + data_pages * page;
        if (mprotect(guard, page, PROT_NONE) != 0) {
            munmap(mapping_, mapped_size_);
            guarded_buffer_failure("mprotect failed");
        }
        data_ = guard - size;
        std::memset(data_, fill, size);
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer() { munmap(mapping_, mapped_size_); }

    char *data() { return data_; }
    // The first inaccessible byte: the end bound of an input that fills the buffer.
    char *end() { return data_ + size_; }
    std::size_t size() const { return size_; }

    // Copies |bytes| so that they end at the guard page; returns their start.
    const char *place(const void *bytes, std::size_t count) {
        if (count > size_) {
            guarded_buffer_failure("more bytes than the buffer holds");
        }
        char *start = end() - count;
        std::memcpy(start, bytes, count);
        return start;
    }

private:
    std::size_t size_;
    std::size_t mapped_size_ = 0;
    char *mapping_ = nullptr;
    char *data_ = nullptr;
};

#endif
