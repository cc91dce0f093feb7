/* SPDX-License-Identifier: MIT */
/*
 * Builds a service-registration request as a client would, then parses it
 * back as the daemon would and prints its fields.
 */
#include <stdio.h>
#include <string.h>

#include "dnssd_ipc.h"

/* Operation and version numbers are this example's own. */
enum { example_version = 1, example_op_register = 5 };

static const char service_name[] = "Living Room Printer";
static const char service_type[] = "_ipp._tcp";
static const char domain[] = "local.";
/* Each string is a length byte and its text: 9 + 1, 13 + 1 and 13 + 1 make 38 bytes. A hex escape
   takes in every hex digit that follows, so text starting with 0-9 or a-f would have to be split
   from its length byte into a separate literal. */
static const unsigned char txt[] = "\x09txtvers=1\x0dnote=Upstairs\x0dpdl=image/urf";

/* Must list the same fields as build_request, since datalen comes from here and not from the
   cursor. sizeof counts each string's terminating zero, which goes on the wire, but the one after
   txt is subtracted: 8 + 20 + 10 + 7 + 1 + 4 + 38 = 88. */
static size_t body_size(void) {
    /* flags, interface index, three strings, an absent host, port, TXT length, TXT */
    return 4 + 4 + sizeof service_name + sizeof service_type + sizeof domain + 1 + 2 + 2 + (sizeof txt - 1);
}

/* Writes the body first, past room left for the header, and returns header plus body: 28 + 88 =
   116 bytes. The put calls are given no end, so the caller's buffer must be large enough. */
static size_t build_request(char *message) {
    message_header header;
    char *cursor = message + sizeof header;

    put_uint32(0, &cursor); /* flags */
    put_uint32(0, &cursor); /* interface index: any */
    put_string(service_name, &cursor);
    put_string(service_type, &cursor);
    put_string(domain, &cursor);
    put_string(NULL, &cursor); /* host: absent, the daemon picks its own */
    put_uint16(631, &cursor);  /* port */
    put_uint16((uint16_t)(sizeof txt - 1), &cursor);
    put_rdata((uint32_t)(sizeof txt - 1), txt, &cursor);

    /* Zeroing also sets ipc_flags and reg_index, which are not assigned below. */
    memset(&header, 0, sizeof header);
    header.version = example_version;
    header.datalen = (uint32_t)body_size();
    header.op = example_op_register;
    /* Exactly eight characters fill the field, so no terminator is stored. */
    memcpy(header.client_context, "ctx-0001", sizeof header.client_context);
    /* Comes after the last field is set, because from here on the words are in network order. */
    ConvertHeaderBytes(&header);
    memcpy(message, &header, sizeof header);
    return (size_t)(cursor - message);
}

static void print_hex(const char *label, const unsigned char *bytes, uint32_t length) {
    uint32_t i;
    printf("%-16s", label);
    for (i = 0; i < length; i++) {
        printf("%02x", (unsigned)bytes[i]);
    }
    printf("\n");
}

static int parse_request(const char *message, size_t size) {
    message_header header;
    const char *cursor = message + sizeof header;
    const char *end = message + size;
    char name[256];
    char type[256];
    char dom[1009];
    char host[1009];
    uint32_t flags;
    uint32_t interface_index;
    uint16_t port;
    uint16_t txt_length;
    const char *txt_data;

    if (size < sizeof header) {
        return -1;
    }
    memcpy(&header, message, sizeof header);
    ConvertHeaderBytes(&header);

    /* Reads must follow the order of the puts. No call is checked singly: a failed read leaves
       cursor NULL through the later ones, so the one test below covers them all, and no field may
       be used before it. */
    flags = get_uint32(&cursor, end);
    interface_index = get_uint32(&cursor, end);
    get_string(&cursor, end, name, sizeof name);
    get_string(&cursor, end, type, sizeof type);
    get_string(&cursor, end, dom, sizeof dom);
    get_string(&cursor, end, host, sizeof host);
    port = get_uint16(&cursor, end);
    txt_length = get_uint16(&cursor, end);
    /* Points into message rather than to a copy, so it is valid only as long as that buffer. */
    txt_data = get_rdata(&cursor, end, txt_length);
    if (cursor == NULL) {
        fprintf(stderr, "request_roundtrip: the request is malformed\n");
        return -1;
    }

    printf("message of %zu bytes\n", size);
    printf("%-16s%u\n", "version", (unsigned)header.version);
    printf("%-16s%u\n", "datalen", (unsigned)header.datalen);
    printf("%-16s%u\n", "ipc_flags", (unsigned)header.ipc_flags);
    printf("%-16s%u\n", "op", (unsigned)header.op);
    print_hex("client_context", header.client_context, sizeof header.client_context);
    printf("%-16s%u\n", "reg_index", (unsigned)header.reg_index);
    printf("%-16s%u\n", "flags", (unsigned)flags);
    printf("%-16s%u\n", "interface", (unsigned)interface_index);
    printf("%-16s\"%s\"\n", "name", name);
    printf("%-16s\"%s\"\n", "type", type);
    printf("%-16s\"%s\"\n", "domain", dom);
    printf("%-16s\"%s\"\n", "host", host);
    printf("%-16s%u\n", "port", (unsigned)port);
    print_hex("txt", (const unsigned char *)txt_data, txt_length);
    return 0;
}

int main(void) {
    char message[512];
    const size_t size = build_request(message);
    return parse_request(message, size) == 0 ? 0 : 1;
}
