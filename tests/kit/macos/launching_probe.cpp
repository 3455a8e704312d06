// The application of the bundle that tells whether LaunchServices starts
// applications in this session. It stays up a moment and ends well: an
// application that ended at once with a failure could have `open -g` report
// that failure, and every launching test would then skip for no fault of the
// session's.
#include <unistd.h>

int main() {
    ::sleep(3);
    return 0;
}
