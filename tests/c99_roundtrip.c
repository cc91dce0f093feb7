/* SPDX-License-Identifier: MIT */
/* Every writer and every reader, driven from C99. Exits non-zero on a mismatch. */
#include <stdio.h>
#include <string.h>

#include "dnssd_ipc.h"

/* Writes one message into a stack buffer with the C writers, compares parts of it with the
   expected wire bytes, then parses it back. The writers all advance one cursor, out, and the
   readers another, in, so fields must be read in the order they were put. CHECK prints the failed
   condition and returns 1 from main, so the first mismatch ends the run. */
#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                                     \
        }                                                                                 \
    } while (0)

int main(void) {
    static const char rdata[] = {'\x01', '\x00', '\xff'};
    char message[64] = {0}; /* the bytes past the message too: GCC takes the end bound for a read of them */
    char *out = message;
    message_header header;
    message_header parsed;
    const char *in;
    const char *end;
    const char *block;
    char name[16];
    char absent[4];

    memset(&header, 0, sizeof header);
    header.version = 1;
    /* Four distinct bytes, so a wrong byte order shows; it is not the body length, which is 18
       here. */
    header.datalen = 0x00010203U;
    header.op = 7;
    memcpy(header.client_context, "context!", 8);
    ConvertHeaderBytes(&header);
    memcpy(out, &header, sizeof header);
    out += sizeof header;

    put_uint32(0xDEADBEEFU, &out);
    put_uint16(0x1234U, &out);
    CHECK(put_string("printer", &out) == 0);
    CHECK(put_string(NULL, &out) == 0);
    put_rdata(sizeof rdata, rdata, &out);
    /* The null string still takes one byte, its terminator, so the total is 46. */
    CHECK(out - message == 28 + 4 + 2 + 8 + 1 + 3);
    CHECK(memcmp(message + 4, "\x00\x01\x02\x03", 4) == 0);
    CHECK(memcmp(message + 28, "\xde\xad\xbe\xef\x12\x34", 6) == 0);

    memcpy(&parsed, message, sizeof parsed);
    ConvertHeaderBytes(&parsed);
    CHECK(parsed.version == 1 && parsed.datalen == 0x00010203U && parsed.op == 7);
    CHECK(memcmp(parsed.client_context, "context!", 8) == 0);

    in = message + sizeof parsed;
    /* The bound is what was written, not the 64-byte array, so in == end later proves that nothing
       was left over. */
    end = out;
    CHECK(get_uint32(&in, end) == 0xDEADBEEFU);
    CHECK(get_uint16(&in, end) == 0x1234U);
    CHECK(get_string(&in, end, name, sizeof name) == 0 && strcmp(name, "printer") == 0);
    CHECK(get_string(&in, end, absent, sizeof absent) == 0 && absent[0] == '\0');
    block = get_rdata(&in, end, sizeof rdata);
    CHECK(block != NULL && memcmp(block, rdata, sizeof rdata) == 0);
    CHECK(in == end);

    /* Past the end, every reader fails and the cursor stays null. */
    CHECK(get_uint16(&in, end) == 0 && in == NULL);
    /* Even a zero-byte read fails once the cursor is null. */
    CHECK(get_rdata(&in, end, 0) == NULL && in == NULL);
    puts("c99 round trip: ok");
    return 0;
}
