// Preloaded into octmend by the tests, so that the standard descriptors
// behave as slow pipes, busy terminals and failing disks do:
//   FAIL_READ_AFTER=N  read(2) on standard input fails with EIO once N
//                      bytes have been read;
//   SHORT_IO=N         read(2) and write(2) on descriptors 0 to 2 move at
//                      most 1, 2, ... N bytes a call, in turn;
//   EINTR_EVERY=K      every K-th such call fails with EINTR before it
//                      moves anything, as if a signal had come;
//   NEVER_READY=FD     read(2) and write(2) on FD always fail with EAGAIN,
//                      and poll(2) answers for it with POLL_ANSWER, 8 for
//                      POLLERR or 32 for POLLNVAL, as for a device that
//                      cannot be waited on;
//   SAME_INODE=1       fstat(2) on standard output tells of a file on
//                      another device with the inode number of standard
//                      input's;
//   PIPE_SIZE_REFUSED=E
//                      fcntl(2) refuses to change the size of a pipe with
//                      errno E, as 1 for EPERM past an unprivileged user's
//                      limit or 16 for EBUSY.
// The shim defines read and write itself, which a fortified C library
// declares inline for some compilers; it wants the plain declarations.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

long setting(const char *name)
{
    const char *s = std::getenv(name);
    return s ? std::atol(s) : -1;
}

const long short_io = setting("SHORT_IO"), eintr_every = setting("EINTR_EVERY"),
           never_ready = setting("NEVER_READY"), poll_answer = setting("POLL_ANSWER");
long calls;

// How much of n bytes this call on fd may move, or -1 if it is to fail
// with errno set.
long allowed(int fd, size_t n)
{
    if (fd < 0 || fd > 2)
        return static_cast<long>(n);
    if (fd == never_ready) {
        errno = EAGAIN;
        return -1;
    }
    ++calls;
    if (eintr_every > 0 && calls % eintr_every == 0) {
        errno = EINTR;
        return -1;
    }
    if (short_io > 0 && n > 0) {
        size_t most = static_cast<size_t>(1 + calls % short_io);
        if (n > most)
            n = most;
    }
    return static_cast<long>(n);
}

template <typename F> F real(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
    static auto real_read = real<ssize_t (*)(int, void *, size_t)>("read");
    static long left = setting("FAIL_READ_AFTER");
    if (fd == 0 && left == 0) {
        errno = EIO;
        return -1;
    }
    long k = allowed(fd, n);
    if (k < 0)
        return -1;
    if (fd == 0 && left > 0 && k > left)
        k = left;
    ssize_t got = real_read(fd, buf, static_cast<size_t>(k));
    if (fd == 0 && left > 0 && got > 0)
        left -= got;
    return got;
}

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    static auto real_write = real<ssize_t (*)(int, const void *, size_t)>("write");
    long k = allowed(fd, n);
    if (k < 0)
        return -1;
    return real_write(fd, buf, static_cast<size_t>(k));
}

extern "C" int poll(pollfd *fds, nfds_t n, int timeout)
{
    static auto real_poll = real<int (*)(pollfd *, nfds_t, int)>("poll");
    if (n == 1 && fds[0].fd == never_ready) {
        fds[0].revents = static_cast<short>(poll_answer);
        return 1;
    }
    return real_poll(fds, n, timeout);
}

extern "C" int fstat(int fd, struct stat *st)
{
    static auto real_fstat = real<int (*)(int, struct stat *)>("fstat");
    static const bool same_inode = setting("SAME_INODE") == 1;
    int rc = real_fstat(fd, st);
    struct stat in;
    if (rc == 0 && fd == 1 && same_inode && real_fstat(0, &in) == 0) {
        st->st_dev = in.st_dev + 1;
        st->st_ino = in.st_ino;
    }
    return rc;
}

// The one argument that the commands of fcntl(2) take, where they take
// one, is read as the C library itself reads it.
extern "C" int fcntl(int fd, int cmd, ...)
{
    static auto real_fcntl = real<int (*)(int, int, void *)>("fcntl");
    static const long refused = setting("PIPE_SIZE_REFUSED");
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
#ifdef F_SETPIPE_SZ
    if (cmd == F_SETPIPE_SZ && refused > 0) {
        errno = static_cast<int>(refused);
        return -1;
    }
#endif
    return real_fcntl(fd, cmd, arg);
}

// The name that a build with 64-bit file offsets calls.
extern "C" int fcntl64(int fd, int cmd, ...) __attribute__((alias("fcntl")));

// A fortified build may call these instead.
extern "C" ssize_t __read_chk(int fd, void *buf, size_t n, size_t) { return read(fd, buf, n); }
extern "C" int __poll_chk(pollfd *fds, nfds_t n, int timeout, size_t) { return poll(fds, n, timeout); }
