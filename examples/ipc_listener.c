/* SPDX-License-Identifier: MIT */
/*
 * A stand-in for the daemon: listens on a Unix socket, serves one client and
 * answers each request with a reply of the same op and context whose body is
 * a status word and the request's body sent back as a counted block. The
 * replies to the requests found in one read go out in one write, as a daemon
 * that batches its output sends them.
 *
 *   ipc_listener SOCKET [COPY]   COPY receives every byte written to the client
 */
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "socket_io.h"

enum { status_ok = 0 };

/* Appends the reply to the request at |request| to |out|; returns its size. */
static size_t put_reply(const message_header *request, const char *body, char *out) {
    message_header header = *request;
    char *cursor = out + sizeof header;
    put_uint32(status_ok, &cursor);
    put_uint32(request->datalen, &cursor);
    put_rdata(request->datalen, body, &cursor);
    header.datalen = 4 + 4 + request->datalen;
    example_put_header(header, out);
    return (size_t)(cursor - out);
}

/*
 * Writes to |out| the replies to the whole requests at the start of |in|;
 * returns how many bytes of |in| they took, or -1 for a datalen over the limit.
 */
static long answer(const char *in, size_t held, char *out, size_t *out_size) {
    size_t used = 0;
    long size;
    message_header header;
    while ((size = example_message_size(in + used, held - used, &header)) > 0 &&
           (size_t)size <= held - used) {
        *out_size += put_reply(&header, in + used + sizeof header, out + *out_size);
        used += (size_t)size;
    }
    if (size < 0) {
        fprintf(stderr, "ipc_listener: a request's datalen is over %d\n", example_max_body);
        return -1;
    }
    return (long)used;
}

/* Reads requests until the client closes; returns 0 when it closed between messages. */
static int serve(int client, FILE *copy) {
    size_t capacity = 1 << 16;
    size_t held = 0;
    char *in = malloc(capacity);
    char *out = NULL;
    int result = -1;
    if (in == NULL) {
        return -1;
    }
    for (;;) {
        size_t out_size = 0;
        size_t requests;
        ssize_t got;
        long used;
        if (held == capacity) {
            char *grown = realloc(in, capacity * 2);
            if (grown == NULL) {
                break;
            }
            in = grown;
            capacity *= 2;
        }
        got = read(client, in + held, capacity - held);
        if (got < 0) {
            perror("read");
            break;
        }
        if (got == 0) {
            result = held == 0 ? 0 : -1;
            if (held != 0) {
                fprintf(stderr, "ipc_listener: the client closed inside a message\n");
            }
            break;
        }
        held += (size_t)got;
        /* A reply is 8 bytes longer than its request, and a request is at least a header. */
        requests = held / sizeof(message_header);
        free(out);
        out = malloc(held + requests * 8);
        if (out == NULL || (used = answer(in, held, out, &out_size)) < 0 ||
            (out_size != 0 && example_write_all(client, out, out_size, copy) != 0)) {
            break;
        }
        memmove(in, in + used, held - (size_t)used);
        held -= (size_t)used;
    }
    free(out);
    free(in);
    return result;
}

int main(int argc, char **argv) {
    struct sockaddr_un address;
    FILE *copy;
    int listener;
    int client;
    int result;
    if ((result = example_arguments(argc, argv, &address, &copy)) != 0) {
        return result;
    }
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) {
        perror("socket");
        return 1;
    }
    if (bind(listener, (const struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 1) != 0) {
        perror(argv[1]);
        close(listener);
        return 1;
    }
    client = accept(listener, NULL, NULL);
    close(listener);
    unlink(argv[1]);
    if (client < 0) {
        perror("accept");
        return 1;
    }
    result = serve(client, copy);
    close(client);
    if (copy != NULL && fclose(copy) != 0) {
        result = -1;
    }
    return result == 0 ? 0 : 1;
}
