/* SPDX-License-Identifier: MIT */
/*
 * What the two socket examples share: whole writes and reads on a stream
 * socket, a copy of each write kept in a file, and the message framing: a
 * 28-byte header in network order, then datalen bytes of body.
 */
#ifndef DNSSD_IPC_EXAMPLE_SOCKET_IO_H
#define DNSSD_IPC_EXAMPLE_SOCKET_IO_H

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dnssd_ipc.h"

/* Larger bodies are taken as a garbled stream, not allocated. */
enum { example_max_body = 1 << 20, example_version = 1 };

/* Fills |address| with |path|; returns -1 when the path does not fit. */
static int example_address(struct sockaddr_un *address, const char *path) {
    const size_t length = strlen(path);
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (length >= sizeof address->sun_path) {
        fprintf(stderr, "socket path too long: %s\n", path);
        return -1;
    }
    memcpy(address->sun_path, path, length + 1);
    return 0;
}

/*
 * Reads the command line "PROGRAM SOCKET [COPY]" into |address| and |*copy|
 * (NULL without COPY); returns 0, or the exit status after saying what is wrong.
 */
static int example_arguments(int argc, char **argv, struct sockaddr_un *address, FILE **copy) {
    *copy = NULL;
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s SOCKET [COPY]\n", argc > 0 ? argv[0] : "example");
        return 2;
    }
    if (example_address(address, argv[1]) != 0) {
        return 1;
    }
    if (argc == 3 && (*copy = fopen(argv[2], "wb")) == NULL) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}

/* Writes all |size| bytes, and the same bytes to |copy| when it is not NULL. */
static int example_write_all(int fd, const char *bytes, size_t size, FILE *copy) {
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            perror("write");
            return -1;
        }
        done += (size_t)wrote;
    }
    if (copy != NULL && (fwrite(bytes, 1, size, copy) != size || fflush(copy) != 0)) {
        perror("writing the copy");
        return -1;
    }
    return 0;
}

/*
 * The length of the whole message at the start of |bytes|, 0 while its
 * header is incomplete, or -1 when its datalen is over example_max_body.
 * |*header| gets the header in host order.
 */
static long example_message_size(const char *bytes, size_t size, message_header *header) {
    const char *cursor = bytes;
    const char *wire = get_rdata(&cursor, bytes + size, sizeof *header);
    if (wire == NULL) {
        return 0;
    }
    memcpy(header, wire, sizeof *header);
    ConvertHeaderBytes(header);
    if (header->datalen > example_max_body) {
        return -1;
    }
    return (long)(sizeof *header + header->datalen);
}

/* Puts |header| at the start of |message| in network order. */
static void example_put_header(message_header header, char *message) {
    ConvertHeaderBytes(&header);
    memcpy(message, &header, sizeof header);
}

#endif
