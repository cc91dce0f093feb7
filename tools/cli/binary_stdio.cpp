// SPDX-License-Identifier: MIT
// The C runtime of Windows opens standard input and output in text mode,
// which writes a 0x0a byte as 0x0d 0x0a and stops reading at a 0x1a byte. The
// tool's streams carry raw message bytes, so on Windows this file (built
// only there) switches both to binary before main runs.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const bool binary_standard_streams = [] {
    const bool input = _setmode(_fileno(stdin), _O_BINARY) != -1;
    const bool output = _setmode(_fileno(stdout), _O_BINARY) != -1;
    return input && output;
}();

}  // namespace

#endif
