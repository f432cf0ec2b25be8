// libFuzzer harness: runs both directions in process on arbitrary bytes and
// checks what must hold for every input.
//
//   -7 exits 0, writes no message and only bytes below 0x80, and is the
//      input with each byte 0x80..0xFF replaced by its four-byte escape;
//   -8 exits 0, never aborts, and writes exactly what a plain reading of the
//      escape notation gives, warnings included;
//   -8 of the -7 output is the input again, silently, when the input holds
//      no backslash.
//
// The program is compiled in, with small buffers so that short inputs
// still cross buffer boundaries and fill whole scan blocks.
#define OCTMEND_BUFFER_SIZE 100
#define main octmend_main
#include "../src/octmend.cpp"
#undef main

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int in_fd, out_fd, err_fd;

std::string contents(int fd)
{
    std::string s(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    if (pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size()))
        std::abort();
    return s;
}

struct Outcome {
    int status;
    std::string out, err;
};

// One run of the program, with the three standard descriptors on memory
// files and its file-scope state as at process start.
Outcome run(const char *arg, const std::string &input)
{
    in_pos = in_end = 0;
    in_done = false;
    read_errno = 0;
    out_len = err_len = 0;
    num_pushed_back = 0;

    for (int fd : {in_fd, out_fd, err_fd})
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
            std::abort();
    if (pwrite(in_fd, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()))
        std::abort();
    int saved[3];
    for (int fd = 0; fd < 3; ++fd)
        saved[fd] = dup(fd);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);

    char name[] = "octmend", direction[3] = {arg[0], arg[1], 0};
    char *argv[] = {name, direction, nullptr};
    int status = octmend_main(2, argv);

    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    return {status, contents(out_fd), contents(err_fd)};
}

std::string hex_line(const char *text, unsigned v)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s0x%x\n", text, v);
    return buf;
}

// Written apart from the program's own digit test, so as not to share its faults.
int hex_digit(unsigned char c)
{
    static const char digits[] = "0123456789abcdef0123456789ABCDEF";
    const void *at = c ? std::memchr(digits, c, 32) : nullptr;
    return at ? static_cast<int>(static_cast<const char *>(at) - digits) % 16 : -1;
}

bool octal(unsigned char c) { return c >= '0' && c <= '7'; }

// The notation read the plain way: by index, without pushback.  A failed
// escape writes its backslash and reading goes on with the byte after it,
// which is what giving the bytes back amounts to.
Outcome reference_8bit(const std::string &s)
{
    Outcome r{0, "", ""};
    const char *passing = "warning: passing through 8-bit character unchanged: ";
    const char *converted = "warning: converted an escape sequence to a 7-bit character: ";
    std::size_t i = 0, n = s.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char c = at(i);
        if (c != '\\') {
            if (c >= 0x80)
                r.err += hex_line(passing, c);
            r.out += static_cast<char>(c);
            ++i;
        } else if (i + 1 < n && octal(at(i + 1))) {
            unsigned v = at(i + 1) - '0';
            std::size_t j = i + 2, digits = 1;
            while (digits < 3 && j < n && octal(at(j)))
                v = v * 8 + (at(j++) - '0'), ++digits;
            if (digits == 3 && v < 0x80)
                r.err += hex_line(converted, v);
            r.out += static_cast<char>(v & 0xFF);
            i = j;
        } else if (i + 3 < n && (at(i + 1) == 'x' || at(i + 1) == 'X') && hex_digit(at(i + 2)) >= 0 &&
                   hex_digit(at(i + 3)) >= 0) {
            unsigned v = static_cast<unsigned>(hex_digit(at(i + 2)) * 16 + hex_digit(at(i + 3)));
            if (v < 0x80)
                r.err += hex_line(converted, v);
            r.out += static_cast<char>(v);
            i += 4;
        } else {
            r.out += '\\';
            ++i;
        }
    }
    return r;
}

std::string reference_7bit(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%3.3o", c);
            out += buf;
        }
    }
    return out;
}

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    in_fd = memfd_create("in", 0);
    out_fd = memfd_create("out", 0);
    err_fd = memfd_create("err", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);

    Outcome seven = run("-7", input);
    require(seven.status == 0, "-7 exits 0");
    require(seven.err.empty(), "-7 writes no message");
    for (unsigned char c : seven.out)
        require(c < 0x80, "-7 writes only bytes below 0x80");
    require(seven.out == reference_7bit(input), "-7 escapes exactly the bytes 0x80 to 0xFF");

    Outcome eight = run("-8", input);
    Outcome want = reference_8bit(input);
    require(eight.status == 0, "-8 exits 0");
    require(eight.out == want.out, "-8 output is the notation read plainly");
    require(eight.err == want.err, "-8 warnings are the notation read plainly");

    if (input.find('\\') == std::string::npos) {
        Outcome back = run("-8", seven.out);
        require(back.status == 0 && back.err.empty(), "-8 after -7 is silent");
        require(back.out == input, "-8 after -7 restores the input");
    }
    return 0;
}
