/* Preloaded into the dnsq command by its test: socket() fails with EMFILE
 * while DNSQ_TEST_SOCKETS of the sockets it made are open, as a descriptor
 * limit reached by others would make it, whatever the real limit leaves.
 * With DNSQ_TEST_BIND_DEVICE_REFUSED set, binding a socket to a device
 * fails with EPERM, as it does without CAP_NET_RAW before Linux 5.7.
 * With DNSQ_TEST_MARKS set to a path, each firewall mark set on a socket
 * (SO_MARK) is appended there, a decimal line each.
 * With DNSQ_TEST_SOCKETS_PEAK set to a path, the most sockets open at once
 * is written there at exit, as a decimal line.
 * With DNSQ_TEST_POLLS set to a path, each poll's set is looked at before
 * the poll: an entry whose descriptor is not open, or is open but already
 * in the set, is a stale one. "POLLS STALE" is written there at exit.
 * The command is single-threaded: no lock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

enum { TRACKED = 1024 };

static int open_sockets[TRACKED];
static int open_count, peak_count;
static long poll_count, stale_count;

static int socket_cap(void) {
    const char *text = getenv("DNSQ_TEST_SOCKETS");
    return text != NULL ? atoi(text) : TRACKED;
}

int socket(int domain, int type, int protocol) {
    static int (*real_socket)(int, int, int);
    if (real_socket == NULL) *(void **)&real_socket = dlsym(RTLD_NEXT, "socket");
    if (open_count >= socket_cap()) {
        errno = EMFILE;
        return -1;
    }
    const int fd = real_socket(domain, type, protocol);
    if (fd >= 0 && open_count < TRACKED) open_sockets[open_count++] = fd;
    if (open_count > peak_count) peak_count = open_count;
    return fd;
}

__attribute__((destructor)) static void write_peak(void) {
    const char *path = getenv("DNSQ_TEST_SOCKETS_PEAK");
    FILE *out = path != NULL ? fopen(path, "we") : NULL;
    if (out == NULL) return;
    fprintf(out, "%d\n", peak_count);
    fclose(out);
}

/* Negative descriptors are ignored by poll, as POSIX says: not stale. */
static void look_at_poll_set(const struct pollfd *fds, nfds_t n) {
    if (getenv("DNSQ_TEST_POLLS") == NULL) return;
    ++poll_count;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].fd < 0) continue;
        int seen = fcntl(fds[i].fd, F_GETFD) == -1;
        for (nfds_t j = 0; j < i && !seen; ++j) seen = fds[j].fd == fds[i].fd;
        stale_count += seen;
    }
}

int poll(struct pollfd *fds, nfds_t n, int timeout) {
    static int (*real_poll)(struct pollfd *, nfds_t, int);
    if (real_poll == NULL) *(void **)&real_poll = dlsym(RTLD_NEXT, "poll");
    look_at_poll_set(fds, n);
    return real_poll(fds, n, timeout);
}

/* What poll becomes in a build with _FORTIFY_SOURCE. */
int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t size);
int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t size) {
    static int (*real_poll_chk)(struct pollfd *, nfds_t, int, size_t);
    if (real_poll_chk == NULL) *(void **)&real_poll_chk = dlsym(RTLD_NEXT, "__poll_chk");
    look_at_poll_set(fds, n);
    return real_poll_chk(fds, n, timeout, size);
}

__attribute__((destructor)) static void write_polls(void) {
    const char *path = getenv("DNSQ_TEST_POLLS");
    FILE *out = path != NULL ? fopen(path, "we") : NULL;
    if (out == NULL) return;
    fprintf(out, "%ld %ld\n", poll_count, stale_count);
    fclose(out);
}

int close(int fd) {
    static int (*real_close)(int);
    if (real_close == NULL) *(void **)&real_close = dlsym(RTLD_NEXT, "close");
    for (int i = 0; i < open_count; ++i) {
        if (open_sockets[i] == fd) {
            open_sockets[i] = open_sockets[--open_count];
            break;
        }
    }
    return real_close(fd);
}

int setsockopt(int fd, int level, int name, const void *value, socklen_t length) {
    static int (*real_setsockopt)(int, int, int, const void *, socklen_t);
    if (real_setsockopt == NULL) *(void **)&real_setsockopt = dlsym(RTLD_NEXT, "setsockopt");
    if (level == SOL_SOCKET && name == SO_BINDTODEVICE &&
        getenv("DNSQ_TEST_BIND_DEVICE_REFUSED") != NULL) {
        errno = EPERM;
        return -1;
    }
    const char *marks = getenv("DNSQ_TEST_MARKS");
    if (level == SOL_SOCKET && name == SO_MARK && marks != NULL && length == sizeof(unsigned)) {
        FILE *out = fopen(marks, "ae");
        if (out != NULL) {
            fprintf(out, "%u\n", *(const unsigned *)value);
            fclose(out);
        }
    }
    return real_setsockopt(fd, level, name, value, length);
}
