// The least work a reader of a pipe can do: its pages are spliced into
// /dev/null, never copied to the reader. A flood read by this gives the floor
// that any program capturing a child's output through a pipe stands on.

#include <fcntl.h>
#include <unistd.h>

int main() {
    ::fcntl(0, F_SETPIPE_SZ, 1 << 20);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return 1;
    for (;;) {
        const ssize_t moved = ::splice(0, nullptr, null, nullptr, 1 << 20, SPLICE_F_MOVE);
        if (moved == 0) return 0;
        if (moved < 0) return 1;
    }
}
