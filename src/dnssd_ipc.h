/* SPDX-License-Identifier: MIT */
/*
 * dnssd_ipc: field codecs for the messages that a DNS Service Discovery
 * daemon and its client library exchange over a local socket.
 *
 * Writers append a field at a write cursor (a `char *` the caller owns) and
 * never check for room: the caller sizes the buffer beforehand. Readers take
 * a field at a read cursor (a `const char *` the caller owns), never read at
 * or past the end bound, and set the cursor to null when they fail. A null
 * cursor makes every later reader fail at once, so a run of reads can be
 * judged by testing the cursor once after the last of them.
 *
 * Integers travel big-endian. No position needs any alignment. The functions
 * keep no state, allocate nothing and may run on any number of threads, as
 * long as no two concurrent calls share a cursor, buffer or header record.
 */
#ifndef DNSSD_IPC_H
#define DNSSD_IPC_H

/*
 * The library's version, for code that must test what it is built against.
 * Releases with the same major version keep the shared library's ABI. The
 * build checks these against the project's version.
 */
#define DNSSD_IPC_VERSION_MAJOR 1
#define DNSSD_IPC_VERSION_MINOR 1
#define DNSSD_IPC_VERSION_PATCH 0
#define DNSSD_IPC_VERSION_STRING "1.1.0"

#include <stddef.h>
#include <stdint.h>

/*
 * DNSSD_IPC_API marks the nine functions as the library's interface. The
 * library is built with every other symbol hidden, so a shared build exports
 * these and nothing else. On Windows the DLL build defines DNSSD_IPC_EXPORTS
 * and its users define DNSSD_IPC_SHARED (the CMake target and the pkg-config
 * file of a shared install do it for them); a static build needs neither.
 * Code that copies this file into its own tree may define DNSSD_IPC_API
 * itself, e.g. as nothing, to keep the functions out of its own exports.
 */
#if defined(DNSSD_IPC_API)
/* chosen by the including code */
#elif (defined(_WIN32) || defined(__CYGWIN__)) && defined(DNSSD_IPC_EXPORTS)
#define DNSSD_IPC_API __declspec(dllexport)
#elif (defined(_WIN32) || defined(__CYGWIN__)) && defined(DNSSD_IPC_SHARED)
#define DNSSD_IPC_API __declspec(dllimport)
#elif defined(__GNUC__) && __GNUC__ >= 4 && !defined(_WIN32) && !defined(__CYGWIN__)
#define DNSSD_IPC_API __attribute__((visibility("default")))
#else
#define DNSSD_IPC_API
#endif

/*
 * The inline mode. A program that defines DNSSD_IPC_INLINE before it includes
 * this header gets inline definitions of every function but get_string, from
 * the library's own code (dnssd_ipc_codecs.h, installed beside this header),
 * so that its calls compile to the code it would write by hand even without
 * link-time optimisation. get_string is still called in the library, which
 * the program links as usual; with g++ or clang on an SSE2 target only a
 * string that does not end within its first 32 bytes goes there, the rest
 * are read inline. The definitions are static: each file that
 * includes the header this way gets its own (so does its address, if taken),
 * and the library's exported functions are left alone.
 */
#if defined(DNSSD_IPC_INLINE)
#define DNSSD_IPC_CODEC static inline
#if defined(__GNUC__) && defined(__SSE2__)
#define DNSSD_IPC_INLINE_GET_STRING_ 1
#endif
#else
#define DNSSD_IPC_CODEC DNSSD_IPC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The fixed 28-byte header that starts every message. Its five integer words
 * are in host order while the program works with them and in network order on
 * the wire; ConvertHeaderBytes turns one into the other in place. The record
 * itself does not say which order it holds.
 */
typedef struct message_header message_header;

#pragma pack(push, 1)
struct message_header {
    uint32_t version;          /* protocol version the sender speaks */
    uint32_t datalen;          /* bytes of message body after the header */
    uint32_t ipc_flags;        /* flags about the exchange itself */
    uint32_t op;               /* the request or reply operation */
    uint8_t client_context[8]; /* opaque to the daemon: echoed back unchanged
                                  in its replies so the client can match them;
                                  never byte-swapped */
    uint32_t reg_index;        /* which record of a registration is meant */
};
#pragma pack(pop)

/* The wire layout depends on these; fail the build if a compiler pads. */
struct dnssd_ipc_header_alignment_probe {
    char before;
    message_header header;
};
typedef char dnssd_ipc_header_is_28_bytes[sizeof(message_header) == 28 ? 1 : -1];
typedef char
    dnssd_ipc_header_is_unaligned[offsetof(struct dnssd_ipc_header_alignment_probe, header) == 1 ? 1 : -1];

/* Writes |value| as 4 big-endian bytes at |*ptr| and advances |*ptr| by 4. */
DNSSD_IPC_CODEC void put_uint32(uint32_t value, char **ptr);

/*
 * Reads a big-endian 32-bit integer at |*ptr| and advances |*ptr| by 4.
 * Returns the value, or 0 with |*ptr| set to null when |*ptr| is null, lies
 * beyond |end| or has fewer than 4 bytes before it.
 */
DNSSD_IPC_CODEC uint32_t get_uint32(const char **ptr, const char *end);

/* Writes |value| as 2 big-endian bytes at |*ptr| and advances |*ptr| by 2. */
DNSSD_IPC_CODEC void put_uint16(uint16_t value, char **ptr);

/*
 * Reads a big-endian 16-bit integer at |*ptr| and advances |*ptr| by 2.
 * Returns the value, or 0 with |*ptr| set to null when |*ptr| is null, lies
 * beyond |end| or has fewer than 2 bytes before it.
 */
DNSSD_IPC_CODEC uint16_t get_uint16(const char **ptr, const char *end);

/*
 * Writes |str| and its terminating zero byte at |*ptr| (a null |str| is
 * written as the empty string) and advances |*ptr| past them. Returns 0.
 */
DNSSD_IPC_CODEC int put_string(const char *str, char **ptr);

/*
 * Copies the NUL-terminated string at |*ptr| into |buffer| of |buflen| bytes
 * and advances |*ptr| past its terminator. Returns 0 on success; returns -1
 * with |*ptr| set to null when |*ptr| is null or beyond |end|, when |end|
 * comes before the terminator, or when the string and its terminator do not
 * fit in |buflen| bytes. On failure a |buffer| of at least 1 byte holds the
 * bytes copied, cut to |buflen| - 1 and zero-terminated; with |buflen| 0
 * nothing is stored. Never reads at or past |end|.
 */
#if defined(DNSSD_IPC_INLINE_GET_STRING_)
/*
 * The library's get_string, named otherwise here, and the inline one under
 * an assembler name of its own, so that neither takes the other's symbol.
 */
#define DNSSD_IPC_SYMBOL_(name) DNSSD_IPC_PREFIXED_(__USER_LABEL_PREFIX__, name)
#define DNSSD_IPC_PREFIXED_(prefix, name) DNSSD_IPC_TEXT_(prefix) #name
#define DNSSD_IPC_TEXT_(text) #text
DNSSD_IPC_API int dnssd_ipc_library_get_string_(const char **ptr, const char *end, char *buffer,
                                                uint32_t buflen) __asm__(DNSSD_IPC_SYMBOL_(get_string));
static inline int get_string(const char **ptr, const char *end, char *buffer,
                             uint32_t buflen) __asm__(DNSSD_IPC_SYMBOL_(dnssd_ipc_inline_get_string_));
#else
DNSSD_IPC_API int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen);
#endif

/*
 * Copies |rdlen| bytes from |rdata| to |*ptr| and advances |*ptr| by |rdlen|.
 * With |rdlen| 0 neither pointer is used, so |rdata| may be null.
 */
DNSSD_IPC_CODEC void put_rdata(uint32_t rdlen, const void *rdata, char **ptr);

/*
 * Locates a block of |rdlen| bytes at |*ptr| without copying it and advances
 * |*ptr| past it. Returns the block's first byte, inside the caller's input;
 * returns null with |*ptr| set to null when |*ptr| is null, lies beyond
 * |end| or has fewer than |rdlen| bytes before it. A block of 0 bytes is
 * found at any position up to and including |end|.
 */
DNSSD_IPC_CODEC const char *get_rdata(const char **ptr, const char *end, uint32_t rdlen);

/*
 * Converts the five integer words of |*hdr| between host and network byte
 * order in place; the call is its own inverse. |client_context| is neither
 * read nor written. |hdr| may lie at any address.
 */
DNSSD_IPC_CODEC void ConvertHeaderBytes(message_header *hdr);

#ifdef __cplusplus
}
#endif

#if defined(DNSSD_IPC_INLINE)
#include "dnssd_ipc_codecs.h"
#endif

#endif /* DNSSD_IPC_H */
