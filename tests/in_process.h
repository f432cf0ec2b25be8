// Runs the program compiled into the test, in process, with its three
// standard descriptors on memory files and all of its file-scope state as
// at process start.  Included after ../src/octmend.cpp, whose main is
// renamed octmend_main.
#ifndef OCTMEND_IN_PROCESS_H
#define OCTMEND_IN_PROCESS_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace in_process {

// The portable implementation with compact taking dense blocks by their
// masks too, as it does until the walk takes over, and with the other of
// its two ways with blocks that have nothing to convert: the program has
// the one that pays on its machine, and the tests try both on every
// machine.
inline const Implementation PORTABLE_OTHER_WAY = {
    "portable_masks",
    always,
    {portable::expand, portable::compact_by<false, !portable::HOLDS_PLAIN_BLOCKS>},
    portable::bulk_7bit,
    portable::bulk_8bit};

struct Outcome {
    int status;
    std::string out, err;
};

inline std::string contents(int fd)
{
    std::string s(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    if (pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size()))
        std::abort();
    return s;
}

// A file that lives in memory: a memfd where the system has them (Linux),
// elsewhere a temporary file whose name is gone at once.
inline int memory_file(const char *name)
{
#ifdef MFD_CLOEXEC
    return memfd_create(name, 0);
#else
    (void)name;
    char path[] = "/tmp/octmend-in-process-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        unlink(path);
    return fd;
#endif
}

// Resets the program's state, puts input on standard input, calls f, which
// gives the exit status, and gives back that and what went to standard
// output and standard error; with err_to_out, standard error is the same
// file as standard output, and what went to both is in err.
template <typename F> Outcome run(const std::string &input, F f, bool err_to_out = false)
{
    static const int in_fd = memory_file("in"), out_fd = memory_file("out"), err_fd = memory_file("err");
    in_pos = in_end = 0;
    in_done = false;
    read_errno = 0;
    out_len = err_len = 0;
    num_pushed_back = 0;
    err_failed = err_closed = err_muted = false;
    sigpipe_ends_run = false;
    std::memset(tried_again, 0, sizeof tried_again);
    io_size[0] = IN_SIZE;
    io_size[1] = OUT_SIZE;
    io_size[2] = ERR_SIZE;
    impl = nullptr;

    for (int fd : {in_fd, out_fd, err_fd})
        if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
            std::abort();
    if (pwrite(in_fd, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()))
        std::abort();
    int saved[3];
    for (int fd = 0; fd < 3; ++fd)
        saved[fd] = dup(fd);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_to_out ? out_fd : err_fd, 2);
    int status = f();
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    if (err_to_out)
        return {status, "", contents(out_fd)};
    return {status, contents(out_fd), contents(err_fd)};
}

// The whole program, with arg as its one argument, the implementation
// chosen (or, given none, the one that it chooses itself) and reads of at
// most read_size bytes.
inline Outcome run_main(const char *arg, const std::string &input, const Implementation *chosen = nullptr,
                        std::size_t read_size = IN_SIZE, bool err_to_out = false)
{
    return run(
        input,
        [arg, chosen, read_size] {
            impl = chosen;
            io_size[0] = read_size;
            char name[] = "octmend", direction[3] = {arg[0], arg[1], 0};
            char *argv[] = {name, direction, nullptr};
            return octmend_main(2, argv);
        },
        err_to_out);
}

} // namespace in_process

#endif
