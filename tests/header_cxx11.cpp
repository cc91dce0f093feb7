// SPDX-License-Identifier: MIT
// The public header must compile as C++11; this file is built with -std=c++11.
// In the inline mode it calls every inline codec, so that the warnings a C++
// project may use (old-style casts, 0 as a null pointer, useless casts) see
// the code compiled into it.
#include "dnssd_ipc.h"

int dnssd_ipc_header_cxx11_probe();
int dnssd_ipc_header_cxx11_probe() {
#if defined(DNSSD_IPC_INLINE)
    char bytes[64] = {};
    char *out = bytes;
    put_uint32(1, &out);
    put_uint16(2, &out);
    put_string("name", &out);
    put_rdata(1, "x", &out);
    const char *in = bytes;
    const char *const end = out;
    char name[8];
    const uint32_t word = get_uint32(&in, end);
    const uint16_t half = get_uint16(&in, end);
    const int status = get_string(&in, end, name, sizeof name);
    const char *const rdata = get_rdata(&in, end, 1);
    message_header header = {};
    ConvertHeaderBytes(&header);
    return static_cast<int>(word + half) + status + (rdata != nullptr ? 1 : 0) + static_cast<int>(header.op);
#else
    return static_cast<int>(sizeof(message_header));
#endif
}
