// SPDX-License-Identifier: MIT
// dnssd_ipc for C++17: bounded readers and writers over byte ranges, built on
// the nine C functions of dnssd_ipc.h. Header-only: it adds no symbol to the
// library, allocates nothing in the readers and the bounded writer, and
// throws nothing, so it works with -fno-exceptions.
//
//   reader        takes fields from a range of input bytes; a failure sticks,
//                 so read every field, then test the reader once
//   writer        puts fields into a caller's fixed range; a field that does
//                 not fit stores nothing and fails the writer for good
//   size_counter  the writer's interface, storing nothing: run the builder
//                 that writes a message to learn its size
//   appender<C>   the writer's interface, appending to a std::string or
//                 std::vector that grows as needed
//
// A range is a pointer and a size, or anything with std::data and std::size
// whose elements are char, signed char, unsigned char (uint8_t) or std::byte:
// std::string, std::string_view, std::vector, std::array, C arrays and, in
// C++20, std::span. A C array is taken whole, so a string literal brings its
// terminating zero byte with it.
//
// Every field on the wire, and so every size these classes pass to the C
// functions, fits in 32 bits: a larger block or string is refused, never cut,
// and a writer's range or a string's destination beyond 32 bits is used up
// to 2^32 - 1 bytes.
#ifndef DNSSD_IPC_HPP
#define DNSSD_IPC_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

#include "dnssd_ipc.h"

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "dnssd_ipc.hpp needs C++17 or later; dnssd_ipc.h serves C and older C++"
#endif

namespace dnssd_ipc {

using message_header = ::message_header;

namespace detail {

template <typename T>
constexpr bool is_byte_v = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                           std::is_same_v<T, unsigned char> || std::is_same_v<T, std::byte>;

template <typename Range>
using data_t = decltype(std::data(std::declval<Range &>()));

template <typename Range>
using element_t = std::remove_pointer_t<data_t<Range>>;

// Whether std::data of a Range (already const-qualified for reading) points
// at bytes, and std::size gives its length.
template <typename Range, typename = void>
constexpr bool is_byte_range_v = false;
template <typename Range>
constexpr bool
    is_byte_range_v<Range, std::void_t<data_t<Range>, decltype(std::size(std::declval<Range &>()))>> =
        (std::is_pointer_v<data_t<Range>> && is_byte_v<std::remove_cv_t<element_t<Range>>>);

template <typename Range>
constexpr bool is_writable_byte_range_v = is_byte_range_v<Range> && !std::is_const_v<element_t<Range>>;

// Lays out a failure branch away from the path of success.
constexpr bool unlikely(bool condition) noexcept {
#if defined(__GNUC__)
    return __builtin_expect(static_cast<long>(condition), 0L) != 0;
#else
    return condition;
#endif
}

// The largest count the C functions take.
constexpr std::size_t kMaxCount = UINT32_MAX;

// Where an empty range with no storage points, so that a reader over it is
// a valid cursor at its end bound rather than a failed one.
inline constexpr char kNoBytes[1] = {};

template <typename Byte>
inline const char *as_chars(const Byte *data) noexcept {
    return reinterpret_cast<const char *>(data);
}

template <typename Byte>
inline char *as_chars(Byte *data) noexcept {
    return reinterpret_cast<char *>(data);
}

}  // namespace detail

// A read-only view of bytes that someone else owns: a pointer and a size,
// absorbed from any byte range, copying nothing.
class byte_view {
public:
    constexpr byte_view() noexcept = default;

    // Views |size| bytes from |data|.
    template <typename Byte, typename = std::enable_if_t<detail::is_byte_v<Byte>>>
    byte_view(const Byte *data, std::size_t size) noexcept : data_(detail::as_chars(data)), size_(size) {}

    // Views the whole of |range|, which must outlive the view.
    template <typename Range, typename = std::enable_if_t<detail::is_byte_range_v<const Range>>>
    // Not explicit: absorbing ranges is the point of the type.
    // cppcheck-suppress noExplicitConstructor
    byte_view(const Range &range) noexcept  // NOLINT(google-explicit-constructor)
        : byte_view(std::data(range), std::size(range)) {}

    // The first byte; may be null when the view is empty.
    constexpr const char *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr const char *begin() const noexcept { return data_; }
    constexpr const char *end() const noexcept { return data_ + size_; }

private:
    const char *data_ = nullptr;
    std::size_t size_ = 0;
};

// Takes fields in order from a range of input bytes with the C readers'
// bounds rule: no byte at or past the range's end is read. A failed read
// fails the reader, and every later read on it fails at once, returning 0,
// an empty view or a zeroed header; test the reader after the last field.
class reader {
public:
    // A reader over |input|, which must outlive it and every view it returns.
    explicit reader(byte_view input) noexcept
        : begin_(input.data() != nullptr ? input.data() : detail::kNoBytes),
          cursor_(begin_),
          end_(input.data() != nullptr ? begin_ + input.size() : begin_),
          stop_(begin_) {}

    // A reader over the |size| bytes at |data|.
    template <typename Byte, typename = std::enable_if_t<detail::is_byte_v<Byte>>>
    reader(const Byte *data, std::size_t size) noexcept : reader(byte_view(data, size)) {}

    // True while every read so far has succeeded.
    explicit operator bool() const noexcept { return cursor_ != nullptr; }

    // Bytes read so far; after a failure, the offset at which the failed read began.
    std::size_t position() const noexcept { return static_cast<std::size_t>(here() - begin_); }

    // Bytes left to read; after a failure, those that the failed read found.
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - here()); }

    // Reads a big-endian 32-bit integer; returns it, or 0 on failure.
    uint32_t get_uint32() noexcept {
        return read([this](const char **cursor) { return ::get_uint32(cursor, end_); });
    }

    // Reads a big-endian 16-bit integer; returns it, or 0 on failure.
    uint16_t get_uint16() noexcept {
        return read([this](const char **cursor) { return ::get_uint16(cursor, end_); });
    }

    // Finds a string and its zero byte in place; returns a view of the string
    // without its zero byte, pointing into the input, or an empty view when no
    // zero byte comes before the end.
    std::string_view get_string_view() noexcept {
        const std::size_t left = cursor_ != nullptr ? static_cast<std::size_t>(end_ - cursor_) : 0;
        const void *zero = left != 0 ? std::memchr(cursor_, 0, left) : nullptr;
        // Without a terminator ask for one byte more than remains, so that
        // get_rdata's bounds check is the one that refuses the string.
        const std::size_t size = zero != nullptr
                                     ? static_cast<std::size_t>(static_cast<const char *>(zero) - cursor_) + 1
                                     : left + 1;
        const byte_view field = get_rdata(size);
        return field.empty() ? std::string_view() : std::string_view(field.data(), field.size() - 1);
    }

    // Copies a string and its zero byte into |destination| of |size| bytes, as
    // get_string does; returns a view of the copy without its zero byte, or an
    // empty view on failure, when the destination holds what get_string leaves.
    template <typename Byte, typename = std::enable_if_t<detail::is_byte_v<Byte> && !std::is_const_v<Byte>>>
    std::string_view get_string(Byte *destination, std::size_t size) noexcept {
        const char *const at = cursor_;
        char *const out = detail::as_chars(destination);
        // A destination beyond 32 bits is used up to 2^32 - 1 bytes: a longer
        // string then fails, but nothing is stored out of place.
        const auto room = static_cast<uint32_t>(size < detail::kMaxCount ? size : detail::kMaxCount);
        if (read([this, out, room](const char **cursor) { return ::get_string(cursor, end_, out, room); }) !=
            0) {
            return {};
        }
        return {out, static_cast<std::size_t>(cursor_ - at) - 1};
    }

    // Copies a string into the whole of |destination|, a writable byte range.
    template <typename Range,
              typename = std::enable_if_t<detail::is_writable_byte_range_v<std::remove_reference_t<Range>>>>
    std::string_view get_string(Range &&destination) noexcept {
        // cppcheck-suppress uninitvar ; |destination| is where the string goes
        return get_string(std::data(destination), std::size(destination));
    }

    // Locates a block of |length| bytes in place; returns a view of it inside
    // the input, or an empty view on failure. A block of 0 bytes is found
    // anywhere up to the end; a length beyond 32 bits always fails.
    byte_view get_rdata(std::size_t length) noexcept {
        const char *const block = read([this, length](const char **cursor) -> const char * {
            if (length > detail::kMaxCount) {
                *cursor = nullptr;
                return nullptr;
            }
            return ::get_rdata(cursor, end_, static_cast<uint32_t>(length));
        });
        return block != nullptr ? byte_view(block, length) : byte_view();
    }

    // Reads the 28-byte message header; returns it in host order, or all zero
    // on failure.
    message_header get_header() noexcept {
        message_header header{};
        const byte_view wire = get_rdata(sizeof header);
        if (!wire.empty()) {
            std::memcpy(&header, wire.data(), sizeof header);
            ::ConvertHeaderBytes(&header);
        }
        return header;
    }

private:
    const char *here() const noexcept { return cursor_ != nullptr ? cursor_ : stop_; }

    // Runs one C reader on a copy of the cursor, so that the reader's own
    // fields never have their address taken and can stay in registers; on
    // the read's failure remembers where it began.
    template <typename Read>
    std::invoke_result_t<Read &, const char **> read(Read c_read) noexcept {
        const char *cursor = cursor_;
        const auto result = c_read(&cursor);
        if (cursor == nullptr && cursor_ != nullptr) {
            stop_ = cursor_;
        }
        cursor_ = cursor;
        return result;
    }

    const char *begin_;
    const char *cursor_;  // the C read cursor: null once a read has failed
    const char *end_;
    const char *stop_;  // where the failed read began
};

namespace detail {

// Where a writer's fields go. put(count, write) claims |count| bytes and
// lets |write| store exactly that many at the cursor it is given, or returns
// false, storing nothing, when they do not fit; close() refuses every later
// field of any size but 0. kNoThrow says whether put can throw (only growing
// a container can).
class fixed_room {
public:
    static constexpr bool kNoThrow = true;

    fixed_room(char *data, std::size_t size) noexcept
        : begin_(data),
          next_(data),
          end_(data + (data == nullptr    ? 0
                       : size < kMaxCount ? size
                                          : kMaxCount)),
          limit_(end_) {}

    template <typename Write>
    bool put(std::size_t count, Write write) noexcept {
        if (unlikely(count > static_cast<std::size_t>(limit_ - next_))) {
            return false;
        }
        // The C writer gets a cursor of its own, so that the room's fields
        // never have their address taken; it advances by exactly |count|.
        char *at = next_;
        next_ += count;
        write(&at);
        return true;
    }

    // With the limit at the cursor, no field but an empty one fits.
    void close() noexcept { limit_ = next_; }

    std::size_t position() const noexcept { return static_cast<std::size_t>(next_ - begin_); }
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - next_); }

private:
    char *begin_;
    char *next_;
    char *end_;
    char *limit_;  // where fields may reach: the cursor once closed
};

class counted_room {
public:
    static constexpr bool kNoThrow = true;

    // A writer uses at most 2^32 - 1 bytes of any range, so a message that
    // passes them fails it at the field that does, whatever the host.
    template <typename Write>
    bool put(std::size_t count, Write /*write*/) noexcept {
        if (closed_ || count > kMaxCount - size_) {
            return false;
        }
        size_ += count;
        return true;
    }

    void close() noexcept { closed_ = true; }

    std::size_t position() const noexcept { return size_; }

private:
    std::size_t size_ = 0;
    bool closed_ = false;
};

template <typename Container>
class growing_room {
public:
    static constexpr bool kNoThrow = false;  // the container may fail to grow

    explicit growing_room(Container &out) noexcept : out_(out), start_(std::size(out)) {}

    template <typename Write>
    bool put(std::size_t count, Write write) {
        const std::size_t size = std::size(out_);
        if (closed_ || count > kMaxCount || count > out_.max_size() - size) {
            return false;
        }
        out_.resize(size + count);
        char *at = detail::as_chars(std::data(out_)) + size;
        write(&at);
        return true;
    }

    void close() noexcept { closed_ = true; }

    std::size_t position() const noexcept { return std::size(out_) - start_; }

private:
    Container &out_;
    std::size_t start_;
    bool closed_ = false;
};

// The fields a writer puts, over the Room that decides where their bytes go.
// Each field is checked whole before anything is stored: one that is refused
// stores nothing, and the writer stays failed.
template <typename Room>
class writer_base {
public:
    // True while every field so far has been put.
    explicit operator bool() const noexcept { return ok_; }

    // Bytes put so far; for a size_counter, the size of the message so far.
    std::size_t position() const noexcept { return room_.position(); }

    // Puts a big-endian 32-bit integer.
    void put_uint32(uint32_t value) noexcept(Room::kNoThrow) {
        store(4, [value](char **out) { ::put_uint32(value, out); });
    }

    // Puts a big-endian 16-bit integer.
    void put_uint16(uint16_t value) noexcept(Room::kNoThrow) {
        store(2, [value](char **out) { ::put_uint16(value, out); });
    }

    // Puts exactly the bytes of |text| and one zero byte. Fails when |text|
    // holds a zero byte, which would end the string early on the wire.
    void put_string(std::string_view text) noexcept(Room::kNoThrow) {
        if (!text.empty() && std::memchr(text.data(), 0, text.size()) != nullptr) {
            fail();
            return;
        }
        put_text(text.data(), text.size(), false);
    }

    // Puts the NUL-terminated |text|, or an absent string (one zero byte)
    // when |text| is null.
    void put_string(const char *text) noexcept(Room::kNoThrow) {
        if (text == nullptr) {
            store(1, [](char **out) { ::put_string(nullptr, out); });
        } else {
            put_text(text, std::strlen(text), true);
        }
    }

    // Puts exactly the bytes of |block|, with no length or terminator.
    void put_rdata(byte_view block) noexcept(Room::kNoThrow) {
        store(block.size(),
              [block](char **out) { ::put_rdata(static_cast<uint32_t>(block.size()), block.data(), out); });
    }

    // Puts |header|, given in host order, as its 28 bytes in network order;
    // |header| itself is not changed.
    void put_header(const message_header &header) noexcept(Room::kNoThrow) {
        store(sizeof header, [header](char **out) {
            message_header wire = header;
            ::ConvertHeaderBytes(&wire);
            ::put_rdata(sizeof wire, &wire, out);
        });
    }

protected:
    template <typename... Args>
    explicit writer_base(Args &&...args) noexcept : room_(std::forward<Args>(args)...) {}

    Room &room() noexcept { return room_; }
    const Room &room() const noexcept { return room_; }

private:
    // Puts the |size| bytes at |text| and a zero byte; |terminated| says the
    // zero byte already follows them, so one copy takes both, as put_string
    // would after measuring the string again.
    void put_text(const char *text, std::size_t size, bool terminated) noexcept(Room::kNoThrow) {
        store(size + 1, [text, size, terminated](char **out) {
            if (terminated) {
                std::memcpy(*out, text, size + 1);
                *out += size + 1;
            } else {
                ::put_rdata(static_cast<uint32_t>(size), text, out);
                ::put_string(nullptr, out);
            }
        });
    }

    // Claims |count| bytes of room, then lets |write| store them; a field
    // refused fails the writer and closes its room to all later fields.
    template <typename Write>
    void store(std::size_t count, Write write) noexcept(Room::kNoThrow) {
        if (unlikely(!room_.put(count, write))) {
            fail();
        }
    }

    void fail() noexcept {
        ok_ = false;
        room_.close();
    }

    Room room_;
    bool ok_ = true;
};

}  // namespace detail

// Puts fields into a fixed range of the caller's; see writer_base for the
// fields. Allocates nothing and never stores outside the range.
class writer : public detail::writer_base<detail::fixed_room> {
public:
    // A writer over the |size| bytes at |data|; it uses at most 2^32 - 1 of them.
    template <typename Byte, typename = std::enable_if_t<detail::is_byte_v<Byte>>>
    writer(Byte *data, std::size_t size) noexcept : writer_base(detail::as_chars(data), size) {}

    // A writer over the whole of |destination|, a writable byte range.
    template <typename Range,
              typename = std::enable_if_t<detail::is_writable_byte_range_v<std::remove_reference_t<Range>>>>
    explicit writer(Range &&destination) noexcept : writer(std::data(destination), std::size(destination)) {}

    // Bytes of room left.
    std::size_t remaining() const noexcept { return room().remaining(); }
};

// Takes the same fields as a writer and stores none: position() is the size
// that a writer would need for them. It fails on exactly the field that
// fails a writer over a range of any size: a string holding a zero byte, or
// the first field that takes the message past 2^32 - 1 bytes.
class size_counter : public detail::writer_base<detail::counted_room> {
public:
    size_counter() noexcept = default;
};

// Appends fields to |Container| (std::string, std::vector of bytes, ...),
// growing it as needed; position() counts the bytes this appender added.
template <typename Container>
class appender : public detail::writer_base<detail::growing_room<Container>> {
    static_assert(detail::is_writable_byte_range_v<Container>, "appender needs a container of bytes");

public:
    // Appends after what |out| already holds; |out| must outlive the appender.
    explicit appender(Container &out) noexcept : detail::writer_base<detail::growing_room<Container>>(out) {}
};

}  // namespace dnssd_ipc

#endif
