// Loaded with DYLD_INSERT_LIBRARIES: creates the file that
// KST_INJECTED_MARKER names, so a test can tell that the library got in.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void markInjected() {
    const char* marker = ::getenv("KST_INJECTED_MARKER");
    if (marker == nullptr) return;
    int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::close(fd);
}
