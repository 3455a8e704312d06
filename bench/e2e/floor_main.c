/* kestrum-bench-floor: the least a line-oriented stdio server can do. It
 * answers every line of standard input with one fixed reply, written with a
 * single write, and ends at the end of its input. The end-to-end benchmark
 * runs it beside kestrum-mcp with a reply of the helper's reply size, so the
 * difference between the two is what the helper's own work costs.
 *
 * It is plain C linked against the C library alone: a program in C++ would
 * carry the C++ runtime's start-up and memory, and hide from the comparison
 * exactly what that runtime costs the helper.
 *
 *   kestrum-bench-floor REPLY_BYTES   (the reply's size, its "\n" included)
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The same read size as the helper's. */
enum { readSize = 65536 };

/* Writes all `size` bytes at `next`; 0 when standard output is gone. */
static int writeAll(const char* next, size_t size) {
    while (size > 0) {
        const ssize_t written = write(1, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 0;
        next += written;
        size -= (size_t)written;
    }
    return 1;
}

int main(int argc, char** argv) {
    static char buffer[readSize];
    if (argc != 2) {
        static const char usage[] = "usage: kestrum-bench-floor REPLY_BYTES\n";
        (void)writeAll(usage, sizeof usage - 1);
        return 2;
    }
    /* A JSON-looking line of exactly the asked size (at least 3): "{", blanks, "}\n". */
    size_t replySize = (size_t)strtoull(argv[1], NULL, 10);
    if (replySize < 3) replySize = 3;
    char* reply = malloc(replySize);
    if (reply == NULL) return 1;
    memset(reply, ' ', replySize);
    reply[0] = '{';
    reply[replySize - 2] = '}';
    reply[replySize - 1] = '\n';

    for (;;) {
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        const char* next = buffer;
        const char* const end = buffer + got;
        const char* feed;
        while ((feed = memchr(next, '\n', (size_t)(end - next))) != NULL) {
            if (!writeAll(reply, replySize)) return 0;
            next = feed + 1;
        }
    }
}
