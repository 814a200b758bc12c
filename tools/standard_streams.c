#include "standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Longer than any message: a shown text is cut at 255 bytes (shown_text.h). */
static char error_buffer[8192];
/* More than a name's lines (at most a few dozen records fit a reply), so
 * that they leave when they are flushed, and a failed write's errno is
 * read right after it. */
static char output_buffer[32768];

void prepare_standard_streams(void) {
    /* open() takes the lowest free number: 0, 1 and 2 in turn. Reading a
     * descriptor open only for writing, or the reverse, fails with EBADF;
     * close-on-exec, a child finds the stream closed as it was. */
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    setvbuf(stderr, error_buffer, _IOLBF, sizeof error_buffer);
    /* musl writes a stream that is not a terminal by line until it knows. */
    setvbuf(stdout, output_buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof output_buffer);
}

int flush_standard_output(void) {
    static int told;
    if (told) return -1;
    errno = 0;
    const int flushed = fflush(stdout) == 0;
    if (flushed && !ferror(stdout)) return 0;
    /* A write that failed earlier, while the buffer filled, left its errno
     * to be overwritten since. */
    const int err = !flushed && errno != 0 ? errno : EIO;
    fprintf(stderr, "dnsq: standard output: %s\n", strerror(err));
    told = 1;
    return -1;
}
