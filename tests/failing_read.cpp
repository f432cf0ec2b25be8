// Preloaded into octmend by the tests: read(2) on standard input fails with
// EIO once FAIL_READ_AFTER bytes have been read, as a bad disk or a hung-up
// terminal would make it.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
    using read_fn = ssize_t (*)(int, void *, size_t);
    static read_fn real = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    static long left = [] {
        const char *s = std::getenv("FAIL_READ_AFTER");
        return s ? std::atol(s) : -1;
    }();
    if (fd != 0 || left < 0)
        return real(fd, buf, n);
    if (left == 0) {
        errno = EIO;
        return -1;
    }
    if (n > static_cast<size_t>(left))
        n = static_cast<size_t>(left);
    ssize_t k = real(fd, buf, n);
    if (k > 0)
        left -= k;
    return k;
}
