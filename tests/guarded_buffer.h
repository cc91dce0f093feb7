// SPDX-License-Identifier: MIT
// A buffer whose last byte sits just before an inaccessible page, so that a
// read or write one byte past it faults instead of passing unnoticed.
#ifndef DNSSD_IPC_TESTS_GUARDED_BUFFER_H
#define DNSSD_IPC_TESTS_GUARDED_BUFFER_H

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable in the tests
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// 16-bit pointer qualifiers of old, defined empty; tests use the words as names.
#undef near
#undef far
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

// The operating system's pages: reserved and committed read-write, the last
// of them made inaccessible, and released again.
namespace guarded_pages {

#if defined(_WIN32)
inline std::size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

inline char *map(std::size_t size) {
    void *mapping = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (mapping == nullptr) {
        throw std::runtime_error("VirtualAlloc failed");
    }
    return static_cast<char *>(mapping);
}

// |size| bytes at exactly |wanted|, or null when they cannot be had there.
inline char *map_at(void *wanted, std::size_t size) {
    return static_cast<char *>(VirtualAlloc(wanted, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

inline bool protect(char *page, std::size_t size) {
    DWORD previous = 0;
    return VirtualProtect(page, size, PAGE_NOACCESS, &previous) != 0;
}

inline void unmap(char *mapping, std::size_t /*size*/) {
    VirtualFree(mapping, 0, MEM_RELEASE);
}
#else
inline std::size_t page_size() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

inline char *map(std::size_t size) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // An anonymous mapping takes -1 for its descriptor, which cppcheck's POSIX model rejects.
    // cppcheck-suppress invalidFunctionArg
    void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::runtime_error("mmap failed");
    }
    return static_cast<char *>(mapping);
}

// |size| bytes at exactly |wanted|, or null when they cannot be had there:
// the address is only a hint, so a mapping elsewhere is given back.
inline char *map_at(void *wanted, std::size_t size) {
    // cppcheck-suppress invalidFunctionArg
    void *mapping = mmap(wanted, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    if (mapping != wanted) {
        munmap(mapping, size);
        return nullptr;
    }
    return static_cast<char *>(mapping);
}

inline bool protect(char *page, std::size_t size) {
    return mprotect(page, size, PROT_NONE) == 0;
}

inline void unmap(char *mapping, std::size_t size) {
    munmap(mapping, size);
}
#endif

}  // namespace guarded_pages

// Where a GuardedBuffer's guard page is to lie: a multiple of 64 KiB (the
// granularity of Windows' allocations).
struct GuardAt {
    std::uintptr_t address;
};

class GuardedBuffer {
public:
    // |size| usable bytes, all set to |fill|, ending at the guard page.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a size, then a byte value
    explicit GuardedBuffer(std::size_t size, unsigned char fill = 0xA5) : size_(size) {
        const std::size_t page = guarded_pages::page_size();
        const std::size_t data_pages = (size + page - 1) / page;
        mapped_size_ = (data_pages + 1) * page;
        mapping_ = guarded_pages::map(mapped_size_);
        guard(mapping_ + data_pages * page, fill);
    }

    // The same with the guard page at |at|, so that a test can place bytes
    // just below an address of its choice, such as 2^32. Throws
    // std::runtime_error when the pages there cannot be had.
    GuardedBuffer(std::size_t size, GuardAt at) : size_(size) {
        constexpr std::size_t kGranularity = 0x10000;
        const std::size_t data_size = (size + kGranularity - 1) / kGranularity * kGranularity;
        if (at.address % kGranularity != 0 || at.address < data_size) {
            throw std::invalid_argument("the guard page must lie at a multiple of 64 KiB above the data");
        }
        mapped_size_ = data_size + guarded_pages::page_size();
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address of the caller's choice is the point
        mapping_ = guarded_pages::map_at(reinterpret_cast<void *>(at.address - data_size), mapped_size_);
        if (mapping_ == nullptr) {
            throw std::runtime_error("the pages below the guard address are not to be had");
        }
        guard(mapping_ + data_size, 0xA5);
    }

    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer() { guarded_pages::unmap(mapping_, mapped_size_); }

    char *data() { return data_; }
    // The first inaccessible byte: the end bound of an input that fills the buffer.
    char *end() { return data_ + size_; }
    std::size_t size() const { return size_; }

    // Copies |bytes| so that they end at the guard page; returns their start.
    const char *place(const void *bytes, std::size_t count) {
        if (count > size_) {
            throw std::length_error("more bytes than the buffer holds");
        }
        char *start = end() - count;
        std::memcpy(start, bytes, count);
        return start;
    }

private:
    // Makes the page at |guard| inaccessible and fills the |size_| bytes before it.
    void guard(char *guard, unsigned char fill) {
        if (!guarded_pages::protect(guard, guarded_pages::page_size())) {
            guarded_pages::unmap(mapping_, mapped_size_);
            throw std::runtime_error("cannot protect the guard page");
        }
        data_ = guard - size_;
        std::memset(data_, fill, size_);
    }

    std::size_t size_;
    std::size_t mapped_size_ = 0;
    char *mapping_ = nullptr;
    char *data_ = nullptr;
};

#endif
