/* SPDX-License-Identifier: MIT */
/*
 * A C99 program using an installed dnssd_ipc: builds a resolve request, parses
 * it back, and exits non-zero unless every field survives the trip.
 */
#include <stdio.h>
#include <string.h>

#include <dnssd_ipc.h>

/* Puts the body first, behind room left for the header, because datalen is known only once the
   writers have moved out. The header is then converted to wire order in place and copied to the
   front. Parsing undoes these steps, and a last read checks the failure path. */
int main(void) {
    static const char rdata[] = {'\x00', '\x01', '\xff'};
    char message[128];
    char *out = message + sizeof(message_header);
    message_header header;
    const char *in;
    const char *end;
    const char *block;
    char name[32];
    uint32_t interface_index;
    uint16_t rrtype;

    put_uint32(7, &out);
    put_string("printer._ipp._tcp.local.", &out);
    put_uint16(16, &out);
    put_rdata(sizeof rdata, rdata, &out);

    memset(&header, 0, sizeof header);
    header.version = 1;
    header.datalen = (uint32_t)(out - (message + sizeof header));
    header.op = 7;
    ConvertHeaderBytes(&header);
    memcpy(message, &header, sizeof header);
    /* The body is 4 + 25 + 2 + 3 = 34 bytes, or 0x22; the 25 counts the string's terminator. */
    if (memcmp(message + 4, "\x00\x00\x00\x22", 4) != 0) {
        fprintf(stderr, "c99 consumer: datalen is not big-endian on the wire\n");
        return 1;
    }

    memcpy(&header, message, sizeof header);
    ConvertHeaderBytes(&header);
    in = message + sizeof header;
    /* Needs the header back in host order, since datalen sets the bound for the readers. */
    end = in + header.datalen;
    interface_index = get_uint32(&in, end);
    get_string(&in, end, name, sizeof name);
    rrtype = get_uint16(&in, end);
    block = get_rdata(&in, end, sizeof rdata);
    /* A failed read leaves in null, so testing it first keeps strcmp and memcmp away from results
       that were never filled in. */
    if (in != end || header.op != 7 || interface_index != 7 ||
        strcmp(name, "printer._ipp._tcp.local.") != 0 || rrtype != 16 ||
        memcmp(block, rdata, sizeof rdata) != 0) {
        fprintf(stderr, "c99 consumer: the message did not parse back\n");
        return 1;
    }
    /* One byte short: the reader fails and the cursor says so. */
    in = end - 1;
    get_uint16(&in, end);
    if (in != NULL) {
        fprintf(stderr, "c99 consumer: a truncated read succeeded\n");
        return 1;
    }
    printf("c99 consumer: %u-byte message built and parsed back\n",
           (unsigned)(sizeof header + header.datalen));
    return 0;
}
