// SPDX-License-Identifier: MIT
// The header conversion against a model built from the host's own order: each
// of the five words, read as a host-order integer, must come out as its
// big-endian bytes. A second conversion must restore the record, and the
// bytes of the record's context field and those around the record must never
// change. The record sits at any offset from 0 to 7 into an allocation that
// ends at most 7 bytes after it, so odd addresses and stray writes both show.
//
// Input layout: byte 0, the bytes before the record (modulo 8); byte 1, the
// bytes after it (modulo 8); then the record's 28 bytes; then the bytes
// around it. Missing bytes read as zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dnssd_ipc.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::size_t before = input.byte() % 8U;
    const std::size_t after = input.byte() % 8U;
    fuzz::Block block(before + sizeof(message_header) + after);
    char *const record = block.data() + before;
    for (std::size_t i = 0; i < sizeof(message_header); ++i) {
        record[i] = static_cast<char>(input.byte());
    }
    for (char *byte = block.data(); byte != record; ++byte) {
        *byte = static_cast<char>(input.byte());
    }
    for (char *byte = record + sizeof(message_header); byte != block.end(); ++byte) {
        *byte = static_cast<char>(input.byte());
    }
    const std::vector<char> original(block.data(), block.end());

    std::vector<char> expected = original;
    for (const std::size_t offset : {0U, 4U, 8U, 12U, 24U}) {
        uint32_t host_order = 0;
        std::memcpy(&host_order, record + offset, sizeof host_order);
        for (unsigned i = 0; i < 4; ++i) {
            expected[before + offset + i] = static_cast<char>(host_order >> (24 - 8 * i));
        }
    }

    auto *header = reinterpret_cast<message_header *>(record);
    ConvertHeaderBytes(header);
    fuzz::check(std::memcmp(block.data(), expected.data(), block.size()) == 0, "converted bytes");
    ConvertHeaderBytes(header);
    fuzz::check(std::memcmp(block.data(), original.data(), block.size()) == 0, "second conversion");
    return 0;
}
