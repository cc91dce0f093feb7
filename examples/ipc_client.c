/* SPDX-License-Identifier: MIT */
/*
 * A client: connects to a Unix socket, sends a few requests built with the
 * library and checks each reply. The second and third requests go out in one
 * write; the last carries TXT data larger than a relay's usual 8 KiB
 * buffer, so a relay forwards it in more than one piece.
 *
 *   ipc_client SOCKET [COPY]   COPY receives every byte written to the socket
 */
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "socket_io.h"

/* Operation numbers are this example's own. */
enum { op_register = 5, op_browse = 6, op_resolve = 7, large_txt = 9000 };

static const char service_name[] = "Living Room Printer";
static const char service_type[] = "_ipp._tcp";
static const char domain[] = "local.";

struct request {
    size_t size;
    char bytes[28 + 64 + large_txt];
};

static void finish(struct request *request, const char *end, uint32_t op, const char *context) {
    message_header header;
    memset(&header, 0, sizeof header);
    header.version = example_version;
    header.datalen = (uint32_t)(end - request->bytes - (long)sizeof header);
    header.op = op;
    memcpy(header.client_context, context, sizeof header.client_context);
    example_put_header(header, request->bytes);
    request->size = (size_t)(end - request->bytes);
}

static void build_register(struct request *request, const char *context, const unsigned char *txt,
                           uint16_t txt_length) {
    char *cursor = request->bytes + sizeof(message_header);
    put_uint32(0, &cursor); /* flags */
    put_uint32(0, &cursor); /* interface index: any */
    put_string(service_name, &cursor);
    put_string(service_type, &cursor);
    put_string(domain, &cursor);
    put_string(NULL, &cursor); /* host: the daemon's own */
    put_uint16(631, &cursor);
    put_uint16(txt_length, &cursor);
    put_rdata(txt_length, txt, &cursor);
    finish(request, cursor, op_register, context);
}

static void build_query(struct request *request, uint32_t op, const char *context) {
    char *cursor = request->bytes + sizeof(message_header);
    put_uint32(0, &cursor);
    put_uint32(0, &cursor);
    if (op == op_resolve) {
        put_string(service_name, &cursor);
    }
    put_string(service_type, &cursor);
    put_string(domain, &cursor);
    finish(request, cursor, op, context);
}

static int read_exact(int fd, char *bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            fprintf(stderr, "ipc_client: %s while reading a reply\n",
                    got == 0 ? "end of stream" : strerror(errno));
            return -1;
        }
        done += (size_t)got;
    }
    return 0;
}

/* Reads one reply and checks that it answers |request|. */
static int check_reply(int fd, const struct request *request) {
    static char reply[sizeof(message_header) + 8 + sizeof request->bytes];
    message_header sent = {0};
    message_header header = {0};
    const char *cursor = reply + sizeof header;
    uint32_t status;
    uint32_t length;
    const char *echo;
    long size;
    if (read_exact(fd, reply, sizeof header) != 0) {
        return -1;
    }
    size = example_message_size(reply, sizeof header, &header);
    if (size < 0 || (size_t)size > sizeof reply) {
        fprintf(stderr, "ipc_client: reply of datalen %u is too large\n", (unsigned)header.datalen);
        return -1;
    }
    if (read_exact(fd, reply + sizeof header, header.datalen) != 0) {
        return -1;
    }
    example_message_size(request->bytes, request->size, &sent);
    status = get_uint32(&cursor, reply + size);
    length = get_uint32(&cursor, reply + size);
    echo = get_rdata(&cursor, reply + size, length);
    if (cursor == NULL || header.op != sent.op ||
        memcmp(header.client_context, sent.client_context, sizeof sent.client_context) != 0 ||
        length != sent.datalen || memcmp(echo, request->bytes + sizeof sent, length) != 0) {
        fprintf(stderr, "ipc_client: the reply to op %u does not answer it\n", (unsigned)sent.op);
        return -1;
    }
    printf("op %u %.8s: status %u, %u bytes sent back\n", (unsigned)header.op,
           (const char *)header.client_context, (unsigned)status, (unsigned)length);
    return 0;
}

int main(int argc, char **argv) {
    static struct request requests[4];
    static unsigned char txt[large_txt];
    static char batch[2 * sizeof requests[0].bytes];
    struct sockaddr_un address;
    FILE *copy;
    int fd;
    int failed;
    int result;
    size_t i;
    if ((result = example_arguments(argc, argv, &address, &copy)) != 0) {
        return result;
    }
    /* TXT data: character-strings, each a length byte and up to 255 letters. */
    for (i = 0; i < sizeof txt; i++) {
        const size_t at = i % 256;
        const size_t left = sizeof txt - i - 1;
        txt[i] = at == 0 ? (unsigned char)(left < 255 ? left : 255) : (unsigned char)('a' + (at - 1) % 26);
    }
    build_register(&requests[0], "ctx-0001", (const unsigned char *)"\x09txtvers=1", 10);
    build_query(&requests[1], op_browse, "ctx-0002");
    build_query(&requests[2], op_resolve, "ctx-0003");
    build_register(&requests[3], "ctx-0004", txt, (uint16_t)sizeof txt);

    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (const struct sockaddr *)&address, sizeof address) != 0) {
        perror(argv[1]);
        return 1;
    }
    /* One request, its reply; two requests in one write, their replies; the large one. */
    memcpy(batch, requests[1].bytes, requests[1].size);
    memcpy(batch + requests[1].size, requests[2].bytes, requests[2].size);
    failed = example_write_all(fd, requests[0].bytes, requests[0].size, copy) != 0 ||
             check_reply(fd, &requests[0]) != 0 ||
             example_write_all(fd, batch, requests[1].size + requests[2].size, copy) != 0 ||
             check_reply(fd, &requests[1]) != 0 || check_reply(fd, &requests[2]) != 0 ||
             example_write_all(fd, requests[3].bytes, requests[3].size, copy) != 0 ||
             check_reply(fd, &requests[3]) != 0;
    close(fd);
    if (copy != NULL && fclose(copy) != 0) {
        failed = 1;
    }
    return failed ? 1 : 0;
}
