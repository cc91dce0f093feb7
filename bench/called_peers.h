// SPDX-License-Identifier: MIT
// The hand-written baseline behind the module's own interface: one function
// a field, each taking the cursor's address, defined in a file of its own
// and never inlined. It measures what a static library of this interface
// costs whatever code it holds, the call per field and the cursor kept in
// memory between calls: the floor of the static library's figures.
#ifndef DNSSD_IPC_BENCH_CALLED_PEERS_H
#define DNSSD_IPC_BENCH_CALLED_PEERS_H

#include "dnssd_ipc.h"

#include <cstdint>

namespace called {
void put_uint32(uint32_t value, char **ptr);
void put_uint16(uint16_t value, char **ptr);
void put_string(const char *str, char **ptr);
void put_rdata(uint32_t rdlen, const void *rdata, char **ptr);
uint32_t get_uint32(const char **ptr, const char *end);
uint16_t get_uint16(const char **ptr, const char *end);
int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen);
const char *get_rdata(const char **ptr, const char *end, uint32_t rdlen);
void convert_header(message_header *header);
// Does nothing; the caller must assume that it read and changed whatever
// |at| leads to.
void pass(const void *at);
}  // namespace called

#endif
