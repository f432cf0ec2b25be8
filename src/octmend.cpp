// octmend: carry a byte stream between an 8-bit form and a 7-bit form.
//
//   -7  every byte 0x80..0xFF becomes a backslash and three octal digits
//   -8  octal (\o, \oo, \ooo) and hex (\xhh, \Xhh) escapes become bytes again,
//       with a warning for 8-bit bytes already in the input and for escapes
//       that make a byte the 7-bit direction would never have escaped.
//
// Bytes move through three fixed buffers.  Both directions walk the input a
// block at a time with masks of the bytes they care about, and the density
// of a block decides how it is converted: a plain block costs a compare, a
// block with a few changes is copied and patched, and a block full of them
// goes through a dense kernel that has no branch per byte.  convert_to_8bit
// is the whole grammar of the escapes; the bulk loop of -8 is a shortcut
// for the escapes that lie whole in the buffer.
//
// In order below:
//   buffered I/O;
//   the escape notation, where the warnings' text and format are made, once
//     for every value;
//   the contract of the block scans and dense kernels;
//   the portable implementation, on 64-bit words;
//   the shuffle tables of the vector kernels, built at compile time;
//   the vector types' concepts: the operations that an instruction set
//     gives the algorithms;
//   the implementations, each a vector type in a namespace of its own, and
//     a type that two of them share before both;
//   the table of implementations, and the one place that picks one;
//   -7; -8, whose grammar is convert_to_8bit;
//   the check that the input is not a file that the output or the warnings
//     go to, which would read its own output back for ever;
//   main;
//   and the part written once over the vector type: the scans, the dense
//     kernels and the bulk loops of both directions (bulk_7bit, bulk_8bit),
//     compiled again for each instruction set, for the file includes itself
//     with OCTMEND_GENERIC set.
//
// To add an implementation, for an instruction set of an architecture that
// the build already has:
//   1. its vector type V, with the operations that ScanVector and
//      KernelVector ask for (or only those of KernelVector, where it runs
//      the scans and bulk loops of another, as AVX-512 runs AVX2's), held
//      to them by a static_assert, in a target region and a namespace of
//      its own under "The implementations", and the file included after it
//      with the parts that are its own;
//   2. its row in IMPLEMENTATIONS, with the function that says whether the
//      CPU runs it, in its place by width;
//   3. in the tests, the two checks that must not take it from the table:
//      what it needs, asked of the CPU itself, in widest_runnable() of
//      tests/kernel_test.cpp, and the implementation that each emulated CPU
//      must get, in the list of models of tests/CMakeLists.txt.
// The tests, the fuzz harness and bench/run take the rest from the table.

#ifndef OCTMEND_GENERIC

// The pushback check guards the one invariant of the 8-bit direction; it must
// stay armed in optimised builds too.
#undef NDEBUG
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <utility>

// OCTMEND_SIMD=0 builds the portable scan and kernels only, as every machine
// without a vector path of its own gets them; the tests build it everywhere.
#ifndef OCTMEND_SIMD
#define OCTMEND_SIMD 1
#endif
// 32-bit x86 may have a baseline without SSE2, as Debian's i686 has; with
// target attributes SSE2 is then compiled as the others are, and chosen at
// start-up, and the CPUs before it run the portable implementation.
#if OCTMEND_SIMD &&                                                                                          \
    (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64) || (defined(__i386__) && defined(__GNUC__)))
#define OCTMEND_SSE2 1
#include <emmintrin.h>
// The kernels beyond SSE2 are compiled with the compiler's per-function
// target attribute, so that the program still runs on any x86-64, and are
// chosen at start-up.  MSVC stays at SSE2.
#if defined(__GNUC__)
#define OCTMEND_X86_TARGETS 1
#include <immintrin.h>
#endif
#if !defined(__SSE2__) && !defined(_M_X64) && !defined(_M_AMD64)
#define OCTMEND_SSE2_AT_RUN_TIME 1
#endif
#endif
// NEON is part of every aarch64, and needs no check at run time; a
// big-endian one, which nothing here tests, stays portable.  On 32-bit Arm
// (ARMv7 and later, with a floating-point ABI: NEON shares the VFP
// registers) a build for a CPU with NEON takes it as aarch64 does; one for
// less, as Debian's VFPv3-D16 baseline, compiles the NEON implementation
// for fpu=neon with GCC's target pragma and asks the kernel at start-up
// whether the CPU has it.
#if OCTMEND_SIMD && defined(__aarch64__) && !defined(__ARM_BIG_ENDIAN)
#define OCTMEND_NEON 1
#include <arm_neon.h>
#elif OCTMEND_SIMD && defined(__arm__) && !defined(__ARM_BIG_ENDIAN) && __ARM_ARCH >= 7 &&                   \
    !defined(__SOFTFP__) &&                                                                                  \
    (defined(__ARM_NEON) || (defined(__GNUC__) && !defined(__clang__) && defined(__linux__)))
#define OCTMEND_NEON 1
#ifndef __ARM_NEON
#define OCTMEND_NEON_AT_RUN_TIME 1
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#include <arm_neon.h>
#endif
// POWER8's VSX and its AltiVec byte operations, vgbbd among them, are
// Debian ppc64el's baseline, and need no check at run time either; a
// big-endian POWER, whose lanes lie the other way, stays portable.
#if OCTMEND_SIMD && defined(__POWER8_VECTOR__) && defined(__LITTLE_ENDIAN__)
#define OCTMEND_VSX 1
#include <altivec.h>
// Built with GNU extensions, altivec.h makes macros of bool, vector and
// pixel, which the standard library's headers and this file use as names.
#undef bool
#undef vector
#undef pixel
#endif
// The vector facility came with z13, and Debian's s390x assumes only z196:
// its implementation is compiled for z13 alone, in a target region, and
// chosen at start-up where the kernel says that it keeps the vector
// registers.  Without -mzvector, which the rest of the file would then be
// built with, g++ has no vector keyword and no overloaded vec_ intrinsics,
// but its own vector types and the builtin of each instruction, which are
// all that it needs.  Only g++ is tried here.
#if OCTMEND_SIMD && defined(__s390x__) && defined(__GNUC__) && !defined(__clang__)
#define OCTMEND_S390_VX 1
#include <sys/auxv.h>
#endif
// The helpers that the part written once calls, forced inline into each
// implementation's.  g++ for s390x inlines no function compiled for the
// baseline into one compiled for the vector facility, and fails a build
// that forces it to: there the compiler is left to inline them where the
// targets agree, and the vector facility's code calls them.
#ifdef OCTMEND_S390_VX
#define OCTMEND_SHARED_INLINE inline
#else
#define OCTMEND_SHARED_INLINE [[gnu::always_inline]] inline
#endif
// The loops over the registers or the bytes of a block have a count known
// at compile time; g++ keeps the registers in an array in memory unless
// told to unroll them.
#if defined(__clang__)
#define OCTMEND_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define OCTMEND_UNROLL _Pragma("GCC unroll 16")
#else
#define OCTMEND_UNROLL
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The tests build copies with buffers of a few bytes, so that every escape
// straddles an input buffer's end somewhere, and with the smallest output
// buffer there can be, so that it fills many times between reads.
#ifndef OCTMEND_BUFFER_SIZE
#define OCTMEND_BUFFER_SIZE (256 * 1024)
#endif

namespace {

constexpr std::size_t IN_SIZE = OCTMEND_BUFFER_SIZE;
// The bulk loops take BLOCK bytes at a time.  -8 also looks at the LOOKAHEAD
// bytes after a block, where the digits of an escape that begins in it end.
// A block's conversion may write ROOM bytes, every byte as an escape; it
// may also read a block past the bytes it converts, which the spare block
// at the end of in_buf keeps in bounds.
constexpr int BLOCK = 64;
constexpr int LOOKAHEAD = 3;
constexpr std::size_t SPARE = BLOCK;
constexpr std::size_t ROOM = 4 * BLOCK;
// The test copies ask for an output buffer of 1 byte and get the least that
// the program takes, one block's room, so that it fills many times between
// reads and a block's output ends at its end.
#ifdef OCTMEND_OUT_SIZE
constexpr std::size_t OUT_SIZE = OCTMEND_OUT_SIZE < ROOM ? ROOM : OCTMEND_OUT_SIZE;
#else
constexpr std::size_t OUT_SIZE = IN_SIZE < 2 * ROOM ? 2 * ROOM : IN_SIZE;
#endif
constexpr std::size_t ERR_SIZE = 64 * 1024;

// Words are read and written in the machine's byte order, and the tables
// and masks made for it.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
constexpr bool LITTLE = std::endian::native == std::endian::little;

unsigned char in_buf[IN_SIZE + SPARE];
std::size_t in_pos, in_end;
bool in_done;
int read_errno;

unsigned char out_buf[OUT_SIZE];
std::size_t out_len;

char err_buf[ERR_SIZE];
std::size_t err_len;

// One escape attempt gives back at most three bytes: a hex escape that fails
// at its second digit returns the marker, the first digit and the byte that
// stopped it.  Every attempt begins with the stack empty (a backslash taken
// from the stack is always the last byte on it), so three is always enough.
constexpr int MAX_PUSHED_BACK = 3;
int pushed_back[MAX_PUSHED_BACK];
int num_pushed_back = 0;

[[noreturn]] void usage()
{
    std::fputs("Usage:  octmend {-7 | -8} < infile > outfile\n", stderr);
    std::exit(1);
}

// ---- Buffered I/O

long raw_read(void *p, std::size_t n)
{
#ifdef _WIN32
    return _read(0, p, static_cast<unsigned>(n));
#else
    return ::read(0, p, n);
#endif
}

long raw_write(int fd, const void *p, std::size_t n)
{
#ifdef _WIN32
    return _write(fd, p, static_cast<unsigned>(n));
#else
    return ::write(fd, p, n);
#endif
}

#ifndef _WIN32
bool tried_again[3];
#endif

// A parent may hand down a descriptor in non-blocking mode, and then a read
// or write that would wait fails with EAGAIN instead; waiting here is what
// a filter is expected to do.  False, with errno as the call left it, if
// the descriptor cannot be waited on.  Where poll answers with an error
// instead of readiness (a pipe whose reader is gone, a device that poll
// does not know), the call is tried once more, to report its own error;
// should it only ask to wait again, waiting would never end.
bool wait_until_ready([[maybe_unused]] int fd, [[maybe_unused]] bool output)
{
#ifdef _WIN32
    return false;
#else
    int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK)
        return false;
    const short ready = output ? POLLOUT : POLLIN;
    pollfd p = {fd, ready, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    if ((p.revents & ready) != 0) {
        tried_again[fd] = false;
        return true;
    }
    errno = err;
    return !std::exchange(tried_again[fd], true);
#endif
}

// The most that one read or write moves on each standard descriptor; less
// on a pipe, so that the pipeline keeps moving (see enlarge_pipe).
std::size_t io_size[3] = {IN_SIZE, OUT_SIZE, ERR_SIZE};

// Finishes short writes and retries interrupted ones; false on any other
// failure, with errno telling why.
bool write_all(int fd, const void *p, std::size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        long k = raw_write(fd, s, std::min(n, io_size[fd]));
        if (k < 0 && (errno == EINTR || wait_until_ready(fd, true)))
            continue;
        if (k == 0)
            errno = EIO;
        if (k <= 0)
            return false;
        s += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A warning that cannot be written has nowhere to be reported, and the
// converted data is not lost by it, so conversion goes on; but the run does
// not pass for a success.  A standard error that was never open, as after
// 2>&-, lost nothing; one open for reading only fails its writes with the
// same EBADF, and loses the warnings.
bool err_failed, err_closed;

// Set where standard error is the input's own file (see
// refuse_to_read_own_output).
bool err_muted;

void write_err(const void *p, std::size_t n)
{
    if (err_muted)
        return;
    if (!write_all(2, p, n) && !(errno == EBADF && err_closed))
        err_failed = true;
}

// Whether standard error was closed before the run began.  Where there is
// no asking, as on Windows, EBADF is taken for that.
void note_closed_err()
{
#ifdef _WIN32
    err_closed = true;
#else
    err_closed = ::fcntl(2, F_GETFD) < 0 && errno == EBADF;
#endif
}

void flush_err()
{
    write_err(err_buf, err_len);
    err_len = 0;
}

void put_err(const char *s, std::size_t n)
{
    if (n > ERR_SIZE - err_len)
        flush_err();
    if (n > ERR_SIZE) {
        write_err(s, n);
        return;
    }
    std::memcpy(err_buf + err_len, s, n);
    err_len += n;
}

void put_err(const char *s) { put_err(s, std::strlen(s)); }

[[noreturn]] void fail(const char *what, int err)
{
    put_err(what);
    put_err(std::strerror(err));
    put_err("\n");
    flush_err();
    std::exit(2);
}

// Whether a reader of the output that goes away is to end the run by
// SIGPIPE, as it ends any other filter.  The signal itself is ignored, so
// that a reader of the warnings that goes away, as in 2>&1 >out | head,
// loses only the warnings and not the conversion.
[[maybe_unused]] bool sigpipe_ends_run;

void take_over_sigpipe()
{
#ifndef _WIN32
    struct sigaction old;
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        sigpipe_ends_run = true;
        ::signal(SIGPIPE, SIG_IGN);
    }
#endif
}

// A pipe holds 64 KiB unless asked for more, and then each read of a whole
// buffer drains it and each write fills it: the writer, octmend and the
// reader take turns instead of running at once.  With room for several of
// the program's buffers in each pipe, all of them run together.  Any
// process may enlarge a pipe that it holds, up to a limit that the system
// sets; where it refuses, the pipe stays as it was, which costs only time.
constexpr int PIPE_WANTED = 1 << 20;
constexpr std::size_t PIPE_IO_LEAST = 16 * 1024;

void enlarge_pipe([[maybe_unused]] int fd)
{
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    // Where the most is refused, less may still be had.
    int now = ::fcntl(fd, F_GETPIPE_SZ);
    for (int size = PIPE_WANTED; size > std::max(now, 64 * 1024) && ::fcntl(fd, F_SETPIPE_SZ, size) < 0;
         size /= 2) {
    }
    // A quarter of the pipe a call keeps both ends of it busy.
    now = ::fcntl(fd, F_GETPIPE_SZ);
    if (now > 0)
        io_size[fd] = std::clamp(static_cast<std::size_t>(now) / 4, PIPE_IO_LEAST, io_size[fd]);
#endif
}

// Output that is lost must not pass for success: scripts and make see only
// the exit status.
void write_out(const void *p, std::size_t n)
{
    // Every warning goes out before the bytes that it concerns.
    flush_err();
    if (write_all(1, p, n))
        return;
#ifndef _WIN32
    if (errno == EPIPE && sigpipe_ends_run) {
        ::signal(SIGPIPE, SIG_DFL);
        ::raise(SIGPIPE);
        errno = EPIPE; // the signal was blocked: fall back on the message
    }
#endif
    fail("octmend: error: cannot write standard output: ", errno);
}

void flush_out()
{
    write_out(out_buf, out_len);
    out_len = 0;
}

[[gnu::always_inline]] inline void put(int c)
{
    if (out_len == OUT_SIZE)
        flush_out();
    out_buf[out_len++] = static_cast<unsigned char>(c);
}

// Refills the input buffer once it is used up; false at end of input.  What
// is converted so far goes out first, so that a line typed at a terminal or
// sent down a pipe comes out at once instead of waiting for more.  A read
// error ends the input like end of file, so that everything read before it
// is still converted; it is reported once the output is out.
bool fill()
{
    if (in_pos < in_end)
        return true;
    if (in_done)
        return false;
    flush_out();
    for (;;) {
        long n = raw_read(in_buf, io_size[0]);
        if (n > 0) {
            in_pos = 0;
            in_end = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && (errno == EINTR || wait_until_ready(0, false)))
            continue;
        if (n < 0)
            read_errno = errno;
        // End of input stays reported: a terminal would otherwise be read
        // again after its end-of-file key.
        in_done = true;
        return false;
    }
}

// The grammar reads every byte of an escape through these; a call for each
// would cost more than the conversion itself.
[[gnu::always_inline]] inline int read_char()
{
    if (in_pos < in_end)
        return in_buf[in_pos++];
    return fill() ? in_buf[in_pos++] : EOF;
}

// The bulk loops keep their place in out_buf in a register, as o, and hand
// it over to these, which give back where output goes on.
unsigned char *flush_at(unsigned char *o)
{
    out_len = static_cast<std::size_t>(o - out_buf);
    flush_out();
    return out_buf;
}

// Where the next block's output goes, with ROOM bytes free there.
unsigned char *room(unsigned char *o) { return o > out_buf + (OUT_SIZE - ROOM) ? flush_at(o) : o; }

// A long stretch that goes out unchanged is written from the input buffer
// itself: copying it first would only double the memory traffic.  Below
// DIRECT bytes the copy costs less than the extra write.  The small copies
// the tests build go direct from one block on, so that the path is tried.
constexpr std::size_t DIRECT_WANTED = IN_SIZE / 8 > BLOCK ? IN_SIZE / 8 : BLOCK;
constexpr std::size_t DIRECT = DIRECT_WANTED + BLOCK <= OUT_SIZE ? DIRECT_WANTED : OUT_SIZE - BLOCK;
static_assert(DIRECT >= BLOCK && DIRECT + BLOCK <= OUT_SIZE, "a stretch that is copied must fit");

// A stretch of DIRECT bytes or more, written where it lies; put_plain, in
// the bulk loops, copies those below.
unsigned char *put_direct(unsigned char *o, const unsigned char *p, std::size_t n)
{
    o = flush_at(o);
    write_out(p, n);
    return o;
}

// ---- The escape notation

// The written form of each byte, as -7 writes it: "\%3.3o" for 0x80..0xFF,
// always four bytes, since the values run from octal 200 to 377, and the
// byte itself below that.  Each is held as its four bytes, in the order in
// which a store of a number writes them, and its length after them, so
// that one load brings both on a 64-bit machine, and the four bytes go out
// without a branch.  s390x adds the length to the output's place straight
// from the table, which spares the shift that takes it from the half of a
// register: a fifth fewer instructions on dense text.
struct alignas(8) Form {
    std::uint32_t text, length;
};

struct Forms {
    Form form[256];
};

#if defined(__s390x__)
constexpr bool ADDS_FROM_MEMORY = true;
#else
constexpr bool ADDS_FROM_MEMORY = false;
#endif

constexpr Forms make_forms()
{
    Forms f{};
    for (int b = 0; b < 0x100; ++b) {
        unsigned char t[4] = {static_cast<unsigned char>(b), 0, 0, 0};
        if (b >= 0x80) {
            t[0] = '\\';
            t[1] = static_cast<unsigned char>('0' + b / 64);
            t[2] = static_cast<unsigned char>('0' + b / 8 % 8);
            t[3] = static_cast<unsigned char>('0' + b % 8);
        }
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= std::uint32_t{t[i]} << 8 * (LITTLE ? i : 3 - i);
        f.form[b] = {n, b < 0x80 ? 1u : 4u};
    }
    return f;
}

constexpr Forms FORMS = make_forms();

// Writes the form of b at o; gives back where the output goes on.
OCTMEND_SHARED_INLINE unsigned char *put_form(unsigned char *o, unsigned b)
{
    if constexpr (ADDS_FROM_MEMORY) {
        std::memcpy(o, &FORMS.form[b].text, 4);
        return o + FORMS.form[b].length;
    }
    auto f = std::bit_cast<std::uint64_t>(FORMS.form[b]);
    auto text = static_cast<std::uint32_t>(LITTLE ? f : f >> 32);
    std::memcpy(o, &text, 4);
    return o + (LITTLE ? f >> 32 : static_cast<std::uint32_t>(f));
}

bool is_octal(int c) { return c >= '0' && c <= '7'; }

// The value of each hex digit, -1 for every other byte.
struct HexDigits {
    signed char value[256];
};

constexpr HexDigits make_hex_digits()
{
    HexDigits h{};
    for (int c = 0; c < 0x100; ++c)
        h.value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                     : -1);
    return h;
}

constexpr HexDigits HEX_DIGITS = make_hex_digits();

int hex_value(int c) { return c == EOF ? -1 : HEX_DIGITS.value[c]; }

// Each value has one warning that -8 can give for it: an escape that makes a
// byte below 0x80, or a byte of 0x80 and above already in the input.  The
// whole line, value printed as "%x" does, is made once here, and nowhere
// else: a change to the warnings touches these lines, the widths below if
// a line grows, and the tests' own lines in tests/reference.h.  Every line
// for an 8-bit byte has two digits and so the same length, which warn_high
// relies on.
constexpr char CONVERTED[] = "warning: converted an escape sequence to a 7-bit character: 0x";
constexpr char PASSING[] = "warning: passing through 8-bit character unchanged: 0x";
constexpr std::size_t WARNING_WIDTH = 72;
constexpr std::size_t PASSING_LEN = sizeof PASSING + 2;
constexpr std::size_t PASSING_COPY = 64;
static_assert(sizeof CONVERTED + 2 <= WARNING_WIDTH && PASSING_LEN <= PASSING_COPY);

struct Warnings {
    char text[256][WARNING_WIDTH];
    unsigned char len[256];
};

constexpr Warnings make_warnings()
{
    Warnings w{};
    for (int v = 0; v < 0x100; ++v) {
        const char *s = v < 0x80 ? CONVERTED : PASSING;
        char *t = w.text[v];
        int n = 0;
        while (*s)
            t[n++] = *s++;
        if (v >= 16)
            t[n++] = "0123456789abcdef"[v >> 4];
        t[n++] = "0123456789abcdef"[v & 15];
        t[n++] = '\n';
        w.len[v] = static_cast<unsigned char>(n);
    }
    return w;
}

constexpr Warnings WARNINGS = make_warnings();

void warn(int value)
{
    if (ERR_SIZE - err_len < WARNING_WIDTH)
        flush_err();
    std::memcpy(err_buf + err_len, WARNINGS.text[value], WARNING_WIDTH);
    err_len += WARNINGS.len[value];
}

// The 7-bit direction writes escapes only for 0x80 and above, so an escape
// below that was not written by it.  The test is on the whole value: \400
// and up wrap to low bytes but are no such sign.
void warn_converted(int value)
{
    if (value < 0x80)
        warn(value);
}

// The place of the lowest bit of m, which is not 0: the first byte of a
// block's mask.  On a 32-bit machine the count of 64 bits is a call to the
// library; its two halves are counted in a register each.
OCTMEND_SHARED_INLINE int first_bit(std::uint64_t m)
{
    if constexpr (sizeof(void *) < sizeof m) {
        auto low = static_cast<std::uint32_t>(m);
        return low != 0 ? std::countr_zero(low) : 32 + std::countr_zero(static_cast<std::uint32_t>(m >> 32));
    }
    return std::countr_zero(m);
}

// The warnings for the 8-bit bytes of a block, which pass unchanged: text
// in UTF-8 fed to -8 as it is has one for most of its bytes.  Their lines
// differ only in the digits and the line feed at their ends, so each is
// the text that they share, stored from registers, and then those bytes.
// Its loop runs once for each such byte, and on the Zen 5 of the x86-64
// timings it ran slower 32 bytes past a 64-byte boundary than at one, the
// same instructions: -8 of Cyrillic UTF-8 took a twentieth longer, up to
// a tenth in some runs.  On x86 the function is put at a boundary.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::aligned(64)]]
#endif
void warn_high(const unsigned char *p, std::uint64_t high)
{
    constexpr std::size_t SHARED = sizeof PASSING - 1;
    static_assert(SHARED + 4 <= PASSING_COPY && PASSING_COPY <= WARNING_WIDTH);
    if (ERR_SIZE - err_len < BLOCK * PASSING_LEN + PASSING_COPY)
        flush_err();
    struct {
        char text[PASSING_COPY];
    } shared;
    std::memcpy(&shared, WARNINGS.text[0x80], PASSING_COPY);
    char *e = err_buf + err_len;
    for (; high != 0; high &= high - 1) {
        std::memcpy(e, &shared, PASSING_COPY);
        std::memcpy(e + SHARED, WARNINGS.text[p[first_bit(high)]] + SHARED, 4);
        e += PASSING_LEN;
    }
    err_len = static_cast<std::size_t>(e - err_buf);
}

// What an escape attempt comes to: how many bytes it takes, 1 where the
// backslash begins no escape and stands for itself, and the value made.
struct Escape {
    int len, value;
};

// The attempt at the backslash s, with the three bytes after it in the
// buffer, as convert_to_8bit reads it.  No byte that an escape takes is a
// backslash or 0x80 and above, so every backslash begins an attempt of its
// own, and what a failed attempt would give back is read again in place.
Escape decode(const unsigned char *s)
{
    static_assert(3 <= LOOKAHEAD, "the three bytes after a block's last byte read within its look-ahead");
    // A byte below '0' wraps to a large number, so one test covers both
    // bounds of a digit.
    unsigned d1 = s[1] - 0x30u, d2 = s[2] - 0x30u, d3 = s[3] - 0x30u;
    if (d1 < 8) {
        if ((d2 | d3) < 8)
            return {4, static_cast<int>(d1 * 64 + d2 * 8 + d3)};
        return d2 < 8 ? Escape{3, static_cast<int>(d1 * 8 + d2)} : Escape{2, static_cast<int>(d1)};
    }
    if ((s[1] | 0x20) == 'x') {
        int h1 = HEX_DIGITS.value[s[2]], h2 = HEX_DIGITS.value[s[3]];
        if ((h1 | h2) >= 0)
            return {4, h1 * 16 + h2};
    }
    return {1, '\\'};
}

// ---- Block scans and dense kernels: what each implementation provides
//
// block_masks gives, for the BLOCK bytes at p, bit i set where byte i is
// 0x80 or above (high) and, when asked, where it is a backslash; a scan may
// leave out those that begin no attempt at an escape, which stand for
// themselves.  escape_starts gives, of the backslashes of the block at p,
// those that may begin an escape.

struct Masks {
    std::uint64_t high, backslash;
};

// The machine's own word, for the portable scan and kernels: on a 32-bit
// machine each operation on 64 bits is two.  A flag is made in the top
// bit of each byte, exactly, with no carry between bytes, and one multiply
// gathers a word's flags into its bits of a mask.  The multiplier depends
// on the byte order so that the bits come out in the order of the bytes in
// memory; where the first byte is the lowest, it takes the flags where
// they are, each term of the product in a place of its own.
using Word = std::conditional_t<(sizeof(void *) < sizeof(std::uint64_t)), std::uint32_t, std::uint64_t>;
constexpr int WORD = sizeof(Word);
constexpr Word ONES = ~Word{0} / 0xFF;
[[maybe_unused]] constexpr Word LOW7 = 0x7F * ONES;
constexpr Word HIGH = 0x80 * ONES;

Word load_word(const unsigned char *p)
{
    Word w;
    std::memcpy(&w, p, WORD);
    return w;
}

// w with its bytes in the other order, which g++ makes one instruction.
constexpr std::uint64_t swap_bytes(std::uint64_t w)
{
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i)
        r |= (w >> 8 * i & 0xFF) << (56 - 8 * i);
    return r;
}

[[maybe_unused]] unsigned gather(Word flags)
{
    if constexpr (WORD == 8)
        return static_cast<unsigned>(
            (LITTLE ? flags * 0x0002040810204081 : (flags >> 7) * 0x8040201008040201) >> 56);
    else
        return static_cast<unsigned>((LITTLE ? flags * 0x00204081 : (flags >> 7) * 0x80402010) >> 28);
}

// How many bits m has.  A plain x86-64 or 32-bit x86, 32-bit Arm and a
// riscv64 without its bit-manipulation extension have no instruction for
// it, and the library's call costs twice as much as this.
int count_bits(std::uint64_t m)
{
#if defined(__POPCNT__) || defined(__aarch64__) || defined(__powerpc64__) || defined(__s390x__) ||           \
    defined(__riscv_zbb)
    return std::popcount(m);
#else
    m -= m >> 1 & 0x5555555555555555;
    m = (m & 0x3333333333333333) + (m >> 2 & 0x3333333333333333);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((m * 0x0101010101010101) >> 56);
#endif
}

// Whether m has at least n bits, for n above 3.  The blocks of sparse text,
// which have a bit or two, are told by clearing those, without a count.
bool has_bits(std::uint64_t m, int n)
{
    std::uint64_t rest = m & (m - 1);
    rest &= rest - 1;
    rest &= rest - 1;
    return rest != 0 && count_bits(m) >= n;
}

// The dense kernels: one contract per direction, and a kernel for each
// implementation behind it; the portable kernels are the reference for the
// others.  A kernel
// takes a run of blocks, so that dense text costs one call a run, and
// gives back where input and output go on.
//
//   expand(p, end, o, o_end): writes the 7-bit form of the block at p, and
//     of each block after it that has at least its DENSE bytes of 0x80 and
//     above, while a whole block is left before end and EXPAND_WRITES bytes
//     of room before o_end.
//   compact(p, end, o, o_end): converts the block at p, and each BLOCK
//     bytes after it, while the block has no byte of 0x80 and above and
//     every backslash in it that begins an attempt at an escape begins one
//     of three octal digits for 0x80 to 0xFF, with LOOKAHEAD bytes past the
//     block before end and COMPACT_WRITES bytes of room before o_end.  An
//     escape in a block's last bytes is taken whole, with its block: its
//     digits in the next block are no part of that one.  A backslash that
//     begins no attempt is an ordinary byte.  Gives back where the blocks
//     taken end, p itself where the block at p is not one of these.
//
// That is all that text in the 7-bit form holds; anything else in a block
// is left to the general walk of the bulk loop.  For each block a kernel
// reads at most ..._READS bytes and writes at most ..._WRITES bytes past
// where the block's input and output begin.

// The portable compact copies a block's worth after an escape; the vector
// kernels store whole lanes and registers past what they keep, but never
// past the most that a block can make.
constexpr std::size_t EXPAND_READS = BLOCK, EXPAND_WRITES = 4 * BLOCK;
constexpr std::size_t COMPACT_READS = 2 * BLOCK - 1, COMPACT_WRITES = 2 * BLOCK;
// The spare block holds what compact reads past the input.
static_assert(EXPAND_READS <= BLOCK && COMPACT_READS <= BLOCK + LOOKAHEAD + SPARE);
static_assert(EXPAND_WRITES <= ROOM && COMPACT_WRITES <= ROOM, "a kernel writes within a block's room");

// How many bytes to convert make a block dense: below, copying and patching
// costs less than expand.  The portable compact takes the same number for
// where runs between escapes turn short and its walk takes over, and its
// scan for where looking past backslashes pays.  A block that -7 copies
// and patches, with a block's copy after its last escape, and one that the
// walk of -8 does, fit in a block's room too.
constexpr int DENSE = 8;
static_assert(2 * BLOCK + 3 * (DENSE - 1) <= ROOM && 2 * BLOCK + LOOKAHEAD <= ROOM);

struct Progress {
    const unsigned char *in;
    unsigned char *out;
};

// An escape of -7's form for 0x80..0xFF, read as the little-endian number
// of its four bytes: the backslash, 2 or 3, and two octal digits.  The bits
// of its value are DIGITS of that number, and multiplying them by
// SIDE_BY_SIDE puts them in order in the fifth byte of the product.
constexpr std::uint32_t HIGH_ESCAPE_MASK = 0xF8F8FEFF, HIGH_ESCAPE = 0x3030325C;
constexpr std::uint64_t DIGITS = 0x07070300, SIDE_BY_SIDE = 0x40080100;

// What x86's shifts of pairs of bytes add to an escape's value, in the low
// and the high byte of a pair: the '0' of each digit, and in the high byte
// the bits that the backslash and the first digit below it shift in.
[[maybe_unused]] constexpr short ESCAPE_ZEROS = [] {
    constexpr int zeros = (('0' << 6) + ('0' << 3) + '0') & 0xFF;
    return static_cast<short>(((zeros + ('\\' >> 2) + ('2' >> 5)) & 0xFF) << 8 | zeros);
}();
static_assert('2' >> 5 == '3' >> 5, "either first digit shifts in the same");

std::uint32_t load_le32(const unsigned char *s)
{
    return s[0] | std::uint32_t{s[1]} << 8 | std::uint32_t{s[2]} << 16 | std::uint32_t{s[3]} << 24;
}

std::uint32_t load_native32(const unsigned char *s)
{
    std::uint32_t u;
    std::memcpy(&u, s, 4);
    return u;
}

bool begins_high_escape(const unsigned char *s) { return (load_le32(s) & HIGH_ESCAPE_MASK) == HIGH_ESCAPE; }

// Only a backslash before an octal digit or a hex marker begins an attempt
// at an escape.  Any other stands for itself, as most backslashes of roff,
// TeX, paths and regular expressions do, and the dense kernels pass it as
// an ordinary byte.
OCTMEND_SHARED_INLINE bool attempt_after(unsigned next)
{
    return (next & 0xF8) == '0' || (next | 0x20) == 'x';
}

// Whether the backslash at s begins an attempt.
OCTMEND_SHARED_INLINE bool begins_attempt(const unsigned char *s) { return attempt_after(s[1]); }

// Whether each of the bytes m of the block at p is a backslash that begins
// no attempt at an escape.
[[maybe_unused]] OCTMEND_SHARED_INLINE bool stand_for_themselves(const unsigned char *p, std::uint64_t m)
{
    for (; m != 0; m &= m - 1) {
        const unsigned char *s = p + first_bit(m);
        if (*s != '\\' || begins_attempt(s))
            return false;
    }
    return true;
}

// Whether the first of the backslashes m of the block at p that begins an
// attempt at an escape begins one of -7's form.  Those before it stand for
// themselves; the scans leave few or none of them in m.
bool first_attempt_is_high(const unsigned char *p, std::uint64_t m)
{
    for (; m != 0; m &= m - 1) {
        const unsigned char *s = p + first_bit(m);
        if (begins_attempt(s))
            return begins_high_escape(s);
    }
    return false;
}

// The n bytes at p copied to o in whole blocks, by the compiler's own moves
// of a block; the copy may go on to the end of the block that they end in.
[[gnu::always_inline]] inline void copy_by_blocks(unsigned char *o, const unsigned char *p, std::size_t n)
{
    for (const unsigned char *end = p + n; p < end; p += BLOCK, o += BLOCK)
        std::memcpy(o, p, BLOCK);
}

// The n bytes at p copied to o, more than a block of them, by the C
// library, but on POWER, for the generic copy that a static build has
// there (see put_plain), by copy_by_blocks: a loop of the compiler's copies
// of a block, made of words on a 32-bit machine, of bytes where riscv64
// cannot be sure that a word load may be unaligned, and of mvc on s390x,
// costs more elsewhere.
inline void copy_blocks(unsigned char *o, const unsigned char *p, std::size_t n)
{
#ifdef __powerpc64__
    copy_by_blocks(o, p, n);
#else
    std::memcpy(o, p, n);
#endif
}

struct Kernels {
    Progress (*expand)(const unsigned char *, const unsigned char *, unsigned char *, unsigned char *);
    Progress (*compact)(const unsigned char *, const unsigned char *, unsigned char *, unsigned char *);
};

// The bulk loops are given the kernels that they run, so that a test can
// hand them kernels of its own that count what the real ones take.

// ---- The portable implementation, on 64-bit words
//
// What machines without a vector path of their own get, and the reference
// for the others.

namespace portable {

constexpr int WORDS = BLOCK / WORD;

// Whether a branch that goes wrong costs less than the instructions that it
// spares.  On x86-64, the one machine here that can be timed, it does not:
// the skipping of words with nothing to gather and the scan's tests of each
// word, whose branches go wrong where a word of text ends, lost there, and
// the portable kernels that SSE2 takes as well are as fast as before
// without them.  The machines that run the portable implementation,
// in-order cores most of them, were counted: with them each takes a third
// to a half fewer instructions.  The walk of dense text pays on each.
#if defined(__x86_64__) || defined(_M_X64)
constexpr bool CHEAP_BRANCHES = false;
#else
constexpr bool CHEAP_BRANCHES = true;
#endif

// Whether a word loads whole from any byte.  Where the compiler cannot be
// sure of it, as g++ for riscv64, it loads a byte at a time.
#ifdef __riscv
constexpr bool UNALIGNED_WORDS = false;
#else
constexpr bool UNALIGNED_WORDS = true;
#endif

// The flags of the bytes of w that the scan looks for, in the top bit of
// each byte, and other bits there too: HIGH - (y & LOW7) has the top bit of
// each byte set where the low seven bits of y are all 0, exactly, with no
// borrow between bytes, and y is 0 where w has a backslash.  A byte whose
// top bit is set has its flag from w already.
[[gnu::always_inline]] inline Word flags_of(Word w, bool backslash)
{
    Word y = w ^ ('\\' * ONES);
    return backslash ? w | (HIGH - (y & LOW7)) : w;
}

// The gathering costs more than the flags: it is done only for a block
// that has one, and loads the words again.  Left to itself, the compiler
// kept the words and their flags for it, and where a 32-bit machine has too
// few registers for them, stored them all, for every block: there p is
// hidden from it between the two.
[[gnu::always_inline]] inline Masks gather_masks(const unsigned char *p, bool backslash, Word bytes)
{
#ifdef __GNUC__
    if constexpr (WORD == 4)
        asm("" : "+r"(p));
#endif
    std::uint64_t special = 0, high = 0;
    OCTMEND_UNROLL
    for (int i = 0; i < WORDS; ++i) {
        // Most words of a block of source code have nothing to gather.
        Word f = flags_of(load_word(p + WORD * i), backslash) & HIGH;
        if (!CHEAP_BRANCHES || f != 0)
            special |= std::uint64_t{gather(f)} << WORD * i;
    }
    if (!backslash)
        return {special, 0};
    for (int i = 0; (bytes & HIGH) != 0 && i < WORDS; ++i)
        high |= std::uint64_t{gather(load_word(p + WORD * i) & HIGH)} << WORD * i;
    return {high, special & ~high};
}

// A byte of y is zero exactly where the top bit of ((y & LOW7) + LOW7) | y
// is clear.
[[gnu::always_inline]] inline Word zero_bytes(Word y) { return ~(((y & LOW7) + LOW7) | y) & HIGH; }

// The flags of the bytes of the word at s that begin an attempt at an
// escape after a backslash: octal digits and hex markers.
[[gnu::always_inline]] inline Word attempt_flags(const unsigned char *s)
{
    Word w = load_word(s);
    return zero_bytes((w & (0xF8 * ONES)) ^ ('0' * ONES)) | zero_bytes((w | (0x20 * ONES)) ^ ('x' * ONES));
}

// The constants of the word test, which g++ makes again for each word,
// five instructions each on POWER, unless they are hidden from it.
struct WordTest {
    Word ones, backslashes, top;
};

[[gnu::always_inline]] inline WordTest word_test()
{
    WordTest t{ONES, '\\' * ONES, HIGH};
#ifdef __GNUC__
    if constexpr (WORD == 8)
        asm("" : "+r"(t.ones), "+r"(t.backslashes), "+r"(t.top));
#endif
    return t;
}

// A word whose top bits, of t.top, are all clear exactly where w has no
// byte to flag, 0x80 or above or a backslash; and y, the word with
// its backslashes made zero bytes.  The test costs less than the flags:
// where a byte is 0x80 or above, so is y's, as a backslash's top bit is
// clear, and where none is, y - ONES sets the top bit of a byte only by a
// borrow, and the first borrow is from a byte of y that is zero.  It takes
// y alone, as do the flags of the bytes of 0x80 and above, which spares a
// copy of the word on a machine whose operations overwrite an operand.
[[gnu::always_inline]] inline Word special_word(const WordTest &t, Word w, Word &y)
{
    y = w ^ t.backslashes;
    return (y - t.ones) | y;
}

// Where branches are cheap, -8's scan looks at each word once, and only a
// word with a byte to flag is looked at again: one in a few, even in the
// lines of source code that have a backslash each.  There, too, it looks
// past each backslash, and flags only those that begin an attempt at an
// escape: in source code most stand for themselves, and a block that has
// no other goes on as plain text.  Text in the 7-bit form, which compact
// takes, has few backslashes of its own, and is not looked past.
template <bool looks_past> [[gnu::always_inline]] inline Masks word_masks(const unsigned char *p)
{
    static_assert(1 <= LOOKAHEAD, "the byte after a block reads within its look-ahead");
    std::uint64_t high = 0, attempts = 0;
    WordTest t = word_test();
    OCTMEND_UNROLL
    for (int i = 0; i < WORDS; ++i) {
        Word y;
        if ((special_word(t, load_word(p + WORD * i), y) & t.top) == 0)
            continue;
        Word h = y & t.top, a = zero_bytes(y);
        if (looks_past)
            a &= attempt_flags(p + WORD * i + 1);
        if (a != 0)
            attempts |= std::uint64_t{gather(a)} << WORD * i;
        if (h != 0)
            high |= std::uint64_t{gather(h)} << WORD * i;
    }
    return {high, attempts};
}

// Where the blocks from p on, up to last, first have a byte of 0x80 or
// above or a backslash: at the first GROUP bytes of them that have one;
// past last where none has.  Most blocks of source text have none, and a
// loop of their own costs them a few instructions each, where their masks
// and the tests on them cost a 32-bit machine some 25, with the masks' 64
// bits in four registers.  The words of a group are tested together: an
// exit from each word took an instruction or two more on 32-bit Arm, where
// g++ makes the place of each exit in a conditional instruction on the
// way, and where branches are dear the group is the block.
const unsigned char *skip_plain(const unsigned char *p, const unsigned char *last)
{
    constexpr int GROUP = CHEAP_BRANCHES ? 16 : BLOCK;
    WordTest t = word_test();
    for (; p <= last; p += BLOCK) {
        OCTMEND_UNROLL
        for (int i = 0; i < BLOCK; i += GROUP) {
            Word any = 0;
            OCTMEND_UNROLL
            for (int j = 0; j < GROUP; j += WORD) {
                Word y;
                any |= special_word(t, load_word(p + i + j), y);
            }
            if ((any & t.top) != 0)
                return p + i;
        }
    }
    return p;
}

[[gnu::always_inline]] inline Masks block_masks(const unsigned char *p, bool backslash)
{
    if (CHEAP_BRANCHES && backslash)
        return word_masks<true>(p);
    Word any = 0, bytes = 0;
    OCTMEND_UNROLL
    for (int i = 0; i < WORDS; ++i) {
        Word w = load_word(p + WORD * i);
        bytes |= w;
        any |= flags_of(w, backslash);
    }
    if ((any & HIGH) == 0)
        return {0, 0};
    return gather_masks(p, backslash, bytes);
}

// Where branches are cheap, block_masks has looked past the backslashes
// already.  Elsewhere a block full of them, as a run of backslashes or
// doubled ones in paths, is worth the scan, and a few are left to the walk.
std::uint64_t escape_starts(const unsigned char *p, std::uint64_t backslashes)
{
    static_assert(1 <= LOOKAHEAD, "the byte after a block reads within its look-ahead");
    if (CHEAP_BRANCHES || !has_bits(backslashes, DENSE))
        return backslashes;
    std::uint64_t m = 0;
    OCTMEND_UNROLL
    for (int i = 0; i < WORDS; ++i)
        m |= std::uint64_t{gather(attempt_flags(p + 1 + WORD * i))} << WORD * i;
    return m & backslashes;
}

// How many bytes of the block at p are 0x80 and above, without gathering
// their flags into a mask.
int count_high(const unsigned char *p)
{
    Word sum = 0;
    OCTMEND_UNROLL
    for (int i = 0; i < BLOCK; i += WORD)
        sum += (load_word(p + i) & HIGH) >> 7;
    return static_cast<int>((sum * ONES) >> (8 * WORD - 8));
}

Progress expand(const unsigned char *p, const unsigned char *end, unsigned char *o, unsigned char *o_end)
{
    // Each byte's four bytes go out whatever it is, and the next byte's
    // overwrite what is not its own.  A 64-bit machine takes the bytes from
    // a word, in the order they are in memory, where a byte's load and its
    // index into the table take an instruction each; a 32-bit one loads a
    // byte with the table's index in one, and so does one whose words are
    // loaded a byte at a time.  On a 32-bit machine the lengths are read
    // from a base of their own, hidden from the compiler: from the table's,
    // 32-bit Arm, whose loads take no offset with a scaled index, made the
    // address of each with an add.
    const unsigned char *lengths =
        reinterpret_cast<const unsigned char *>(FORMS.form) + offsetof(Form, length);
#ifdef __GNUC__
    if constexpr (WORD == 4)
        asm("" : "+r"(lengths));
#endif
    auto put = [&](unsigned b) {
        if constexpr (WORD == 4) {
            std::uint32_t length;
            std::memcpy(o, &FORMS.form[b].text, 4);
            std::memcpy(&length, lengths + sizeof(Form) * b, 4);
            o += length;
        } else {
            o = put_form(o, b);
        }
    };
    do {
        if constexpr (WORD == 4 || !UNALIGNED_WORDS) {
            OCTMEND_UNROLL
            for (int i = 0; i < BLOCK; i += 16) {
                OCTMEND_UNROLL
                for (int j = 0; j < 16; ++j)
                    put(p[i + j]);
            }
        } else {
            // POWER's rotate and mask takes a byte of a word's low half
            // to a table's index in one instruction, and one above it in
            // two: there the bytes come from words of 32 bits.
#ifdef __powerpc64__
            using Part = std::uint32_t;
#else
            using Part = Word;
#endif
            constexpr int PART = sizeof(Part);
            for (int i = 0; i < BLOCK; i += PART) {
                Part w;
                std::memcpy(&w, p + i, PART);
                OCTMEND_UNROLL
                for (int j = 0; j < PART; ++j) {
                    put(static_cast<unsigned>(LITTLE ? w & 0xFF : w >> (8 * PART - 8)));
                    w = LITTLE ? w >> 8 : w << 8;
                }
            }
        }
        p += BLOCK;
    } while (end - p >= BLOCK && o_end - o >= static_cast<std::ptrdiff_t>(EXPAND_WRITES) &&
             count_high(p) >= DENSE);
    return {p, o};
}

// At least the first n bytes of the block at p copied to o: a block's
// worth, but 16 bytes where those are enough on a 32-bit machine, whose
// copy of a block goes a word at a time, 32 moves on i386.
[[gnu::always_inline]] inline void copy_head(unsigned char *o, const unsigned char *p, std::ptrdiff_t n)
{
    if (WORD == 4 && n <= 16)
        std::memcpy(o, p, 16);
    else
        std::memcpy(o, p, BLOCK);
}

// Converts the block at p, but for the overrun bytes at its start that the
// escape before it took, by its escapes, whose backslashes are the bits of
// m: each escape's byte goes where the bytes before it end, and then the run
// of plain bytes up to the next escape.  Runs are short where escapes are
// many, and one copy of 16 bytes covers nearly all; where they are few, a
// copy of a block's worth, which covers any, costs less than a branch on
// the length that would mispredict, and copy_head's 16 bytes where that
// costs a 32-bit machine less: the escapes of a letter, side by side, have
// no run between them.  A bit of m that begins no attempt at an escape
// stays in its run.  False, with nothing written that counts, where one
// begins an attempt but no escape of -7's form; else overrun says how far
// the last one runs into the next block.
[[gnu::always_inline]] inline bool compact_by_runs(const unsigned char *p, int &overrun, unsigned char *&o,
                                                   std::uint64_t m, bool short_runs)
{
    const unsigned char *run = p + overrun;
    unsigned char *q = o;
    for (; m != 0; m &= m - 1) {
        const unsigned char *s = p + first_bit(m);
        std::uint32_t u = load_le32(s);
        // The byte after the backslash is taken from u: read from s, the
        // compiler loaded it ahead of every escape.
        if ((u & HIGH_ESCAPE_MASK) != HIGH_ESCAPE) [[unlikely]] {
            if (attempt_after(u >> 8 & 0xFF))
                return false;
            continue;
        }
        std::size_t n = static_cast<std::size_t>(s - run);
        if (!short_runs)
            copy_head(q, run, static_cast<std::ptrdiff_t>(n));
        else if (n <= 16)
            std::memcpy(q, run, 16);
        else
            std::memcpy(q, run, n);
        q += n;
        *q++ = static_cast<unsigned char>((u & DIGITS) * SIDE_BY_SIDE >> 32);
        run = s + 4;
    }
    if (run < p + BLOCK) {
        copy_head(q, run, p + BLOCK - run);
        q += p + BLOCK - run;
        run = p + BLOCK;
    }
    overrun = static_cast<int>(run - (p + BLOCK));
    o = q;
    return true;
}

// The byte of an escape of -7's form by its first two digits, for a
// big-endian machine: indexed by the low two bits of the first, 2 or 3, and
// the whole of the second.  On s390x it lies in a section of its own, apart
// from the tables that the vector kernels reach from one base register: a
// KiB more among them put the last out of the reach of its displacements,
// which cost those kernels an instruction a block.
#if defined(__s390x__) && defined(__GNUC__)
#define OCTMEND_APART [[gnu::section(".rodata.octmend.apart")]]
#else
#define OCTMEND_APART
#endif
OCTMEND_APART constexpr std::array<unsigned char, 1024> FIRST_TWO = [] {
    std::array<unsigned char, 1024> t{};
    for (int i = 0; i < 1024; ++i)
        t[i] = static_cast<unsigned char>((i >> 8 & 3) << 6 | (i & 7) << 3);
    return t;
}();

// Where compact is in a run of blocks: the next block, how far the escape
// before it ran into it, and where its output goes; and whether the run
// has ended, at that block.
struct Compacting {
    const unsigned char *p;
    int overrun;
    unsigned char *o;
    bool ended;
};

// A block is taken while there is LOOKAHEAD past it and COMPACT_WRITES of
// room for its output.
bool can_take(const Compacting &c, const unsigned char *end, const unsigned char *o_end)
{
    return end - c.p >= BLOCK + LOOKAHEAD && o_end - c.o >= static_cast<std::ptrdiff_t>(COMPACT_WRITES);
}

// Where the walk of a stretch from c met something else, at s, with its
// output up to q: the start of the block where s lies, with which the walk
// ends, as the contract asks.  It is found from s, not by walking the
// stretch again: past the digits of an escape across the block's edge, and
// back by what the walk wrote since, one byte for each plain byte and each
// escape, as any backslash there that begins one of -7's form began one.
// Kept out of the walk: in it, it cost s390x and ppc64el 3 to 4% more on
// dense text, for registers.
[[gnu::noinline]] Compacting stopped(Compacting c, const unsigned char *s, unsigned char *q)
{
    std::ptrdiff_t k = (s - c.p) / BLOCK;
    if (k == 0)
        return {c.p, c.overrun, c.o, true};
    const unsigned char *b = c.p + k * BLOCK, *from = b;
    for (int j = 3; j >= 1; --j)
        if (begins_high_escape(b - j)) {
            from = b - j + 4;
            break;
        }
    std::ptrdiff_t escapes = 0;
    for (const unsigned char *i = from; i < s; ++i)
        escapes += begins_high_escape(i);
    return {b, static_cast<int>(from - b), q - ((s - from) - 3 * escapes), true};
}

// Takes blocks an escape or a run of plain bytes at a time, as a plain
// loop would, which costs less than the masks of a block where nearly every
// byte is part of an escape, and ends with the first stretch of blocks that
// has fewer than DENSE / 2 a block: text with words of ASCII among its other
// letters, as CJK text has, has blocks of a few escapes between dense ones,
// which cost the walk less than going to the masks and back.  A run of plain
// bytes, a word or up to the stretch's end, is told by the flags of its
// word, as the scan makes them, and copied whole: one step, with a branch
// that goes wrong where words of text end, not at each byte.
//
// The walk crosses the edges of the blocks of a stretch without stopping:
// each stop cost the loop over blocks some 30 instructions on s390x, and
// broke a run of escapes, which then set its loop up again, with a branch
// that went wrong.  A stretch grows from one block to STRETCH, 2 KiB, while
// the text stays dense, so that a walk of a few blocks among sparse ones,
// as in source text, takes no more of them than before, and its blocks are
// those whose room the output cannot run out of, at the most that each
// block writes.  Where the walk meets something else, stopped finds the
// block where that lies.
[[gnu::noinline]] Compacting walk_blocks(Compacting c, const unsigned char *end, const unsigned char *o_end)
{
    static_assert(
        BLOCK + LOOKAHEAD - 1 + 8 <= COMPACT_READS && BLOCK + WORD <= COMPACT_WRITES,
        "a word is read from any byte of a block and its look-ahead, and written from any of the block");
    // An escape's four bytes are read in the machine's order, which a
    // big-endian machine loads without turning them round.  There its byte
    // is looked up by its first two digits, and the third is put in: three
    // instructions, where shifts of each digit into place took five, and
    // g++ makes the multiply that little-endian machines take of several.
    constexpr auto native = [](std::uint32_t le) {
        return LITTLE ? le : static_cast<std::uint32_t>(swap_bytes(le) >> 32);
    };
    constexpr std::uint32_t MASK = native(HIGH_ESCAPE_MASK), ESCAPE = native(HIGH_ESCAPE);
    auto byte_of = [](std::uint32_t u) {
        return static_cast<unsigned char>(LITTLE ? (u & DIGITS) * SIDE_BY_SIDE >> 32
                                                 : FIRST_TWO[u >> 8 & 0x3FF] | (u & 7));
    };
    constexpr int STRETCH = 32;
    int wanted = 1;
    while (can_take(c, end, o_end)) {
        // A block takes at most BLOCK + LOOKAHEAD bytes, and writes one
        // for each.
        std::ptrdiff_t in = (end - c.p - LOOKAHEAD) / BLOCK,
                       out = 1 + (o_end - c.o - static_cast<std::ptrdiff_t>(COMPACT_WRITES)) /
                                     (BLOCK + LOOKAHEAD);
        int blocks = static_cast<int>(std::min<std::ptrdiff_t>({wanted, in, out}));
        wanted = std::min(2 * wanted, STRETCH);
        const unsigned char *s = c.p + c.overrun, *edge = c.p + blocks * BLOCK;
        unsigned char *q = c.o;
        bool other = false;
        for (;;) {
            // Escapes in a row, the loop that dense text spends its time in:
            // two at a time where a word holds two, one at a time after.
            if constexpr (WORD == 8 && UNALIGNED_WORDS) {
                // The mask and the escapes of a pair.  g++ for s390x makes
                // both again for each pair, two instructions each, where
                // they are constants, and parks them in floating-point
                // registers where they are hidden in registers.  Read
                // through a pointer hidden from it, which the stores of
                // bytes might change, they are the memory operands of the
                // and and the compare.
                static constexpr std::uint64_t PAIR[2] = {std::uint64_t{MASK} << 32 | MASK,
                                                          std::uint64_t{ESCAPE} << 32 | ESCAPE};
                const std::uint64_t *pair = PAIR;
#ifdef __GNUC__
                if constexpr (!LITTLE)
                    asm("" : "+r"(pair));
#endif
                for (std::uint64_t v; ((v = load_word(s)) & pair[0]) == pair[1] && edge - s > 4;
                     s += 8, q += 2) {
                    // One multiply makes both bytes: by SIDE_BY_SIDE a byte
                    // lower, the digits of each escape land in the top byte
                    // of its own half, and what the first escape's digits
                    // add above its half stops short of the second's byte.
                    // A big-endian machine turns the pair round first, one
                    // instruction on s390x, where a lookup of each byte
                    // took five; g++ for s390x makes the multiply four
                    // shifts and adds, unless the factor is hidden from it.
                    std::uint64_t le = LITTLE ? v : swap_bytes(v), by = SIDE_BY_SIDE >> 8;
#ifdef __GNUC__
                    if constexpr (!LITTLE)
                        asm("" : "+r"(by));
#endif
                    std::uint64_t both = (le & (DIGITS << 32 | DIGITS)) * by;
                    q[0] = static_cast<unsigned char>(both >> 24);
                    q[1] = static_cast<unsigned char>(both >> 56);
                }
            }
            std::uint32_t u = 0;
            while (s < edge && ((u = load_native32(s)) & MASK) == ESCAPE) {
                *q++ = byte_of(u);
                s += 4;
            }
            if (s >= edge)
                break;
            // The plain bytes run up to the first that is 0x80 or above or a
            // backslash, which the scan's word test flags where countr_zero
            // finds it.  Its constants are left to the compiler here: hidden
            // in registers, they took s390x 3% more on dense text.
            constexpr WordTest t{ONES, '\\' * ONES, HIGH};
            Word w = load_word(s), y, special = (LITTLE ? special_word(t, w, y) : flags_of(w, true)) & HIGH;
            std::ptrdiff_t n = std::min<std::ptrdiff_t>(
                static_cast<unsigned>(LITTLE ? std::countr_zero(special) : std::countl_zero(special)) / 8,
                edge - s);
            if (n == 0) {
                // An 8-bit byte, or a backslash; its next byte is taken from
                // u, where the compiler would load it ahead of every escape.
                // attempt_after's test is written out: as its call, g++
                // laid the walk out otherwise, and s390x, riscv64 and 32-bit
                // Arm took 2 to 5% more on dense text.
                unsigned first = LITTLE ? u & 0xFF : u >> 24, next = (LITTLE ? u >> 8 : u >> 16) & 0xFF;
                if (first >= 0x80 || (next & 0xF8) == '0' || (next | 0x20) == 'x') {
                    other = true;
                    break;
                }
                // A backslash of the text's own.
                n = 1;
            }
            std::memcpy(q, &w, WORD);
            q += n;
            s += n;
        }
        if (other) [[unlikely]]
            return stopped(c, s, q);
        // Each escape took four bytes and wrote one.
        bool dense = (s - (c.p + c.overrun)) - (q - c.o) >= 3 * (DENSE / 2) * blocks;
        c = {edge, static_cast<int>(s - edge), q, false};
        if (!dense)
            return c;
    }
    return {c.p, c.overrun, c.o, true};
}

// Takes blocks by their masks, which cost less than a walk where escapes
// are few, and ends after DENSE_IN_A_ROW blocks in a row that have DENSE
// backslashes or more, where the walk takes over.  Text with a few letters
// beyond ASCII in a line, as comments in source code, has a block or two
// of DENSE escapes now and then, and plain ones after them, which the
// masks take for less: walked from the first such block on, 32-bit x86
// took 3% more on the 7-bit form of source text, and s390x 7%.  Those
// with nothing to convert are held, and copied together by the C library
// before the next block that has something, or where the run ends: on a
// 32-bit machine a copy of each, of words, cost a third as much again as
// their scan.  Where the compiler copies a block in four moves of 16
// bytes, as on x86-64 and aarch64, holding them costs more than it spares.
constexpr int DENSE_IN_A_ROW = 3;
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
constexpr bool HOLDS_PLAIN_BLOCKS = false;
#else
constexpr bool HOLDS_PLAIN_BLOCKS = true;
#endif

template <bool walks, bool holds>
Compacting mask_blocks(Compacting c, const unsigned char *end, const unsigned char *o_end)
{
    std::size_t held = 0;
    int dense_ones = 0;
    auto release = [&c, &held] {
        if (held != 0)
            copy_blocks(c.o, c.p - held, held);
        c.o += held;
        held = 0;
    };
    while (can_take({c.p, c.overrun, c.o + held, false}, end, o_end)) {
        Masks m = CHEAP_BRANCHES ? word_masks<false>(c.p) : block_masks(c.p, true);
        bool dense = m.backslash != 0 && count_bits(m.backslash) >= DENSE;
        if (holds && (m.high | static_cast<unsigned>(c.overrun)) == 0 && !dense &&
            (m.backslash == 0 || stand_for_themselves(c.p, m.backslash))) {
            // The plain blocks after a plain one are held with it, up to
            // the last that can be taken.  A block of source text whose
            // backslashes stand for themselves is plain too: the few that
            // it has cost less to look at than to convert the block.
            const unsigned char *after = c.p + BLOCK;
            std::ptrdiff_t room =
                std::min(end - after - (BLOCK + LOOKAHEAD),
                         o_end - (c.o + held + BLOCK) - static_cast<std::ptrdiff_t>(COMPACT_WRITES));
            const unsigned char *next = after + (skip_plain(after, after + room) - after) / BLOCK * BLOCK;
            held += static_cast<std::size_t>(next - c.p);
            c.p = next;
            continue;
        }
        release();
        if (m.high != 0 || !compact_by_runs(c.p, c.overrun, c.o, m.backslash, dense))
            return {c.p, c.overrun, c.o, true};
        c.p += BLOCK;
        dense_ones = dense ? dense_ones + 1 : 0;
        if (walks && dense_ones == DENSE_IN_A_ROW)
            return {c.p, c.overrun, c.o, false};
    }
    release();
    return {c.p, c.overrun, c.o, true};
}

// Both ways are compiled on every machine, each with plain blocks held or
// not, so that the tests try each.
template <bool walks, bool holds>
Progress compact_by(const unsigned char *p, const unsigned char *end, unsigned char *o, unsigned char *o_end)
{
    Compacting c{p, 0, o, false};
    for (;;) {
        c = mask_blocks<walks, holds>(c, end, o_end);
        if (c.ended)
            break;
        c = walk_blocks(c, end, o_end);
        if (c.ended)
            break;
    }
    return {c.p + c.overrun, c.o};
}

constexpr auto compact = compact_by<true, HOLDS_PLAIN_BLOCKS>;

} // namespace portable

// ---- Shuffle tables
//
// Shuffle layouts, indexed by a mask.  For -7, four bytes that were spread
// to four lanes each, bit i set when byte i is to be an escape: the lanes
// that the output keeps, and how many.  For -8, the 16 bytes of a lane,
// below.  Each table is an object of its own, so that a lookup is one load
// from its address and the index: into a member of one larger object, it
// took a few instructions more on Arm.
template <std::size_t R, std::size_t C> using Rows = std::array<std::array<unsigned char, C>, R>;

[[maybe_unused]] constexpr Rows<16, 16> EXPAND = [] {
    Rows<16, 16> s{};
    for (int m = 0; m < 16; ++m) {
        int n = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < ((m >> i & 1) ? 4 : 1); ++j)
                s[m][n++] = static_cast<unsigned char>(4 * i + j);
        while (n < 16)
            s[m][n++] = 0x80;
    }
    return s;
}();

// What -8 keeps of a lane is no mask at all: it drops the three digits of
// each escape, so that a run of dropped bytes is three long, unless the
// edge of a half of the lane cuts it.  Of the 256 masks of a half, 36 are
// such, and KEPT_ROWS has a row for each pair of them: where the kept
// bytes of the lane come from.  KEPT_LO and KEPT_HI give, for the mask of
// the low and of the high half, its part of the row's offset, and above
// bit 16 how many bytes it keeps, so that one sum gives both for the lane.
// They take a lane at a time, where tables of 256 rows for each half took
// a half at a time.
constexpr bool is_kept_mask(unsigned m)
{
    for (int i = 0, run; i < 8; i += run + 1) {
        run = std::countr_zero((m | 0x100) >> i);
        if (run > 3 || (run != 0 && run != 3 && i != 0 && i + run != 8))
            return false;
    }
    return true;
}

// Each of those masks numbered in order, and -1 for the others.
constexpr std::array<int, 256> KEPT_NUMBER = [] {
    std::array<int, 256> s{};
    int n = 0;
    for (unsigned m = 0; m < 256; ++m)
        s[m] = is_kept_mask(m) ? n++ : -1;
    return s;
}();
constexpr int KEPT_MASKS = 36;
static_assert(KEPT_NUMBER[255] == KEPT_MASKS - 1, "the masks that are kept are counted");

constexpr std::array<std::uint32_t, 256> kept_part(int each)
{
    std::array<std::uint32_t, 256> s{};
    for (unsigned m = 0; m < 256; ++m)
        if (KEPT_NUMBER[m] >= 0)
            s[m] = static_cast<std::uint32_t>(16 * each * KEPT_NUMBER[m] + (std::popcount(m) << 16));
    return s;
}
[[maybe_unused]] constexpr std::array<std::uint32_t, 256> KEPT_LO = kept_part(KEPT_MASKS),
                                                          KEPT_HI = kept_part(1);

constexpr std::size_t KEPT_ROW_BYTES = 16 * KEPT_MASKS * KEPT_MASKS;
[[maybe_unused]] constexpr std::array<unsigned char, KEPT_ROW_BYTES> KEPT_ROWS = [] {
    std::array<unsigned char, KEPT_ROW_BYTES> s{};
    for (unsigned lo = 0; lo < 256; ++lo)
        for (unsigned hi = 0; hi < 256; ++hi) {
            if (KEPT_NUMBER[lo] < 0 || KEPT_NUMBER[hi] < 0)
                continue;
            std::size_t n = (KEPT_LO[lo] + KEPT_HI[hi]) & 0xFFFF, row_end = n + 16;
            for (unsigned i = 0; i < 16; ++i)
                if ((lo | hi << 8) >> i & 1)
                    s[n++] = static_cast<unsigned char>(i);
            while (n < row_end)
                s[n++] = 0x80;
        }
    return s;
}();

template <std::size_t N> constexpr std::array<unsigned char, N> lengths(int each, int more)
{
    std::array<unsigned char, N> s{};
    for (unsigned m = 0; m < N; ++m)
        s[m] = static_cast<unsigned char>(each + more * std::popcount(m));
    return s;
}
[[maybe_unused]] constexpr std::array<unsigned char, 16> EXPAND_LEN = lengths<16>(4, 3);

// The digits at the start of the next block of an escape that begins in
// one of a block's last three bytes, by the top three bits of the escapes
// that begin in it, of which one at most is set.
[[maybe_unused]] constexpr std::array<unsigned char, 8> RUN_ON = {0, 0b1, 0b11, 0, 0b111, 0, 0, 0};

// ---- Vector types
//
// Each instruction set is a type V of one register and the few operations
// on it that the algorithms below need, and they are all that it needs:
//
//   For both the scans and the dense kernels: V::WIDTH bytes a register;
//   load, splat, &, |, == (0xFF in each byte where equal); mask(v): the top
//   bits of the BLOCK / WIDTH registers of a block as 64 bits, byte i of
//   the block in bit i.
//   For the scans also any_top().  The bulk loops, which take the scans,
//   copy the bytes that they pass unchanged a block at a time, each block
//   by the compiler's own moves of its size; where those are poor, or the
//   instruction set copies memory better otherwise, V has copy(o, p, n),
//   which copies the n bytes at p to o and may go on to the end of the
//   block that they end in.
//   For the dense kernels also: store, select(m, a, b) (a where m, else b),
//   escape_value(d1, d2, d3) (the byte that an escape of -7's form makes,
//   from its digits loaded one, two and three bytes on, in each byte where
//   one begins; anything elsewhere); V::count(m), the number of bits set in
//   m, by the instruction set's own count where it has one.  And two
//   steps, each of which gives back where output goes on: put_forms(o, v,
//   high) writes -7's form of each byte of v, bit i of high set where byte
//   i is 0x80 and above, and put_kept(o, v, keep) writes the bytes of v
//   whose bits are set in keep, a mask of what -8 keeps (see KEPT_ROWS).
//   An instruction set that permutes and compresses bytes has these of its
//   own.  The others have them made, once, of the lane operations:
//   shr<n> (each byte shifted down, the n bits that come in from beside it
//   unspecified, for the caller masks them off); top() (0xFF where the top
//   bit is set); LANES lanes of 16 bytes, which the shuffles keep apart;
//   zip8_lo/hi and zip16_lo/hi, which interleave bytes and pairs of bytes
//   within each lane as x86's unpack does; shuffle(v, row), each lane
//   looked up in the 16-byte table that row(lane) gives, a byte of 0x80 in
//   it giving 0; and store_lane<l>(o, v), whose lane index is a template
//   argument: the instructions that take a register apart take it as an
//   immediate.
//
// Each type is held to the concepts where it is defined, so that a new one
// is told at once what it lacks.
// clang-format 14 takes a requires-expression apart, one brace a line.
// clang-format off
template <typename V>
concept Vector = requires(V a, const V *block, const unsigned char *p) {
    { V::WIDTH } -> std::convertible_to<int>;
    { V::load(p) } -> std::same_as<V>;
    { V::splat(0) } -> std::same_as<V>;
    { a & a } -> std::same_as<V>;
    { a | a } -> std::same_as<V>;
    { a == a } -> std::same_as<V>;
    { V::mask(block) } -> std::same_as<std::uint64_t>;
};

template <typename V>
concept ScanVector = Vector<V> && requires(V a) {
    { any_top(a) } -> std::same_as<bool>;
};

template <typename V>
concept PacksBytes = requires(V a, unsigned char *o, std::uint64_t m) {
    { put_forms(o, a, m) } -> std::same_as<unsigned char *>;
    { put_kept(o, a, m) } -> std::same_as<unsigned char *>;
};

using Row = const unsigned char *(*)(int);

template <typename V>
concept LaneVector = requires(V a, Row row, unsigned char *o) {
    { V::LANES } -> std::convertible_to<int>;
    { top(a) } -> std::same_as<V>;
    { shr<1>(a) } -> std::same_as<V>;
    { zip8_lo(a, a) } -> std::same_as<V>;
    { zip8_hi(a, a) } -> std::same_as<V>;
    { zip16_lo(a, a) } -> std::same_as<V>;
    { zip16_hi(a, a) } -> std::same_as<V>;
    { shuffle(a, row) } -> std::same_as<V>;
    store_lane<0>(o, a);
};

template <typename V>
concept KernelVector = Vector<V> && (PacksBytes<V> || LaneVector<V>) &&
                       requires(V a, unsigned char *o, std::uint64_t m) {
    { V::count(m) } -> std::same_as<int>;
    store(o, a);
    { select(a, a, a) } -> std::same_as<V>;
    { escape_value(a, a, a) } -> std::same_as<V>;
};

template <typename V>
concept CopiesMemory = requires(unsigned char *o, const unsigned char *p, std::size_t n) {
    V::copy(o, p, n);
};
// clang-format on

// ---- The implementations
//
// Each is the part written once, at the end of the file, compiled again in
// a namespace of its own over its V, and for its own instruction set alone:
// the file includes itself there, with OCTMEND_GENERIC saying which of the
// part it takes.  The portable one has its own scans and kernels on 64-bit
// words, and takes only the bulk loops; SSE2 takes the scans and has no
// shuffle, so its dense kernels are the portable ones; AVX-512 takes only
// the kernels, for its scans would be no faster than AVX2's, whose bulk
// loops it runs.  A vector type that two implementations share comes
// first, before either: X128 is SSE2's and SSSE3's, and the lane of AVX2.
#define OCTMEND_PART_SCANS 1
#define OCTMEND_PART_KERNELS 2
#define OCTMEND_PART_BULK 4

// A function, or a region of the file, compiled for an instruction set
// beyond the target's own, so that the program still runs on any x86-64,
// or any 32-bit x86 or s390x, and picks at start-up what the CPU has.
#if defined(OCTMEND_X86_TARGETS) || defined(OCTMEND_S390_VX)
#define OCTMEND_TARGET(isa) [[gnu::target(isa)]]
#define OCTMEND_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define OCTMEND_TARGET_REGION(isa)                                                                           \
    OCTMEND_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define OCTMEND_END_TARGET_REGION OCTMEND_PRAGMA(clang attribute pop)
#else
#define OCTMEND_TARGET_REGION(isa) OCTMEND_PRAGMA(GCC push_options) OCTMEND_PRAGMA(GCC target(isa))
#define OCTMEND_END_TARGET_REGION OCTMEND_PRAGMA(GCC pop_options)
#endif
#endif
// SSE2's own code, X128 and the sse2 namespace, is compiled for SSE2 only
// where the baseline lacks it: elsewhere it is compiled as the rest of the
// file is.
#ifdef OCTMEND_SSE2_AT_RUN_TIME
#define OCTMEND_SSE2_TARGET OCTMEND_TARGET("sse2")
#define OCTMEND_SSE2_REGION OCTMEND_TARGET_REGION("sse2")
#define OCTMEND_END_SSE2_REGION OCTMEND_END_TARGET_REGION
#else
#define OCTMEND_SSE2_TARGET
#define OCTMEND_SSE2_REGION
#define OCTMEND_END_SSE2_REGION
#endif

#ifdef OCTMEND_SSE2
// SSE2 and SSSE3, and the lane of AVX2: the operations past SSE2 (pshufb)
// are compiled for SSSE3 alone, and used only by the SSSE3 and AVX2 code;
// a compiler without target attributes has SSE2 alone.  Where the baseline
// lacks SSE2, each operation is compiled for it: g++ does not compile a
// friend defined in a class for the target of a region around it.
struct X128 {
    static constexpr int WIDTH = 16;
    __m128i v;

    OCTMEND_SSE2_TARGET static X128 load(const unsigned char *p)
    {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))};
    }
    OCTMEND_SSE2_TARGET static X128 splat(unsigned char c) { return {_mm_set1_epi8(static_cast<char>(c))}; }
    OCTMEND_SSE2_TARGET friend X128 operator&(X128 a, X128 b) { return {_mm_and_si128(a.v, b.v)}; }
    OCTMEND_SSE2_TARGET friend X128 operator|(X128 a, X128 b) { return {_mm_or_si128(a.v, b.v)}; }
    OCTMEND_SSE2_TARGET friend X128 operator==(X128 a, X128 b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
    OCTMEND_SSE2_TARGET friend bool any_top(X128 a) { return _mm_movemask_epi8(a.v) != 0; }
    OCTMEND_SSE2_TARGET static std::uint64_t mask(const X128 *v)
    {
        std::uint64_t m = 0;
        OCTMEND_UNROLL
        for (int i = 0; i < BLOCK / WIDTH; ++i)
            m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(v[i].v))} << WIDTH * i;
        return m;
    }

#ifdef OCTMEND_X86_TARGETS
    static constexpr int LANES = 1;
    // SSE2 and SSSE3 come without popcnt, and the library's count costs
    // more than count_bits.
    static int count(std::uint64_t m) { return count_bits(m); }
    OCTMEND_SSE2_TARGET friend void store(unsigned char *p, X128 a)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a.v);
    }
    OCTMEND_SSE2_TARGET friend X128 top(X128 a) { return {_mm_cmplt_epi8(a.v, _mm_setzero_si128())}; }
    OCTMEND_SSE2_TARGET friend X128 select(X128 m, X128 a, X128 b)
    {
        return {_mm_or_si128(_mm_and_si128(m.v, a.v), _mm_andnot_si128(m.v, b.v))};
    }
    template <int n> OCTMEND_SSE2_TARGET friend X128 shr(X128 a) { return {_mm_srli_epi16(a.v, n)}; }
    // x86 shifts pairs of bytes, not bytes: the high byte of a pair takes in
    // the top bits of the low one.  Where an escape begins, those are bits
    // of its backslash and its first digit, the same in every escape of
    // -7's form, and ESCAPE_ZEROS takes them off with the digits' '0's: the
    // sum needs no masks.
    OCTMEND_SSE2_TARGET friend X128 escape_value(X128 d1, X128 d2, X128 d3)
    {
        const __m128i zeros = _mm_set1_epi16(ESCAPE_ZEROS);
        __m128i high = _mm_add_epi8(_mm_slli_epi16(d1.v, 6), _mm_slli_epi16(d2.v, 3));
        return {_mm_sub_epi8(_mm_add_epi8(high, d3.v), zeros)};
    }
    OCTMEND_SSE2_TARGET friend X128 zip8_lo(X128 a, X128 b) { return {_mm_unpacklo_epi8(a.v, b.v)}; }
    OCTMEND_SSE2_TARGET friend X128 zip8_hi(X128 a, X128 b) { return {_mm_unpackhi_epi8(a.v, b.v)}; }
    OCTMEND_SSE2_TARGET friend X128 zip16_lo(X128 a, X128 b) { return {_mm_unpacklo_epi16(a.v, b.v)}; }
    OCTMEND_SSE2_TARGET friend X128 zip16_hi(X128 a, X128 b) { return {_mm_unpackhi_epi16(a.v, b.v)}; }
    template <typename R> OCTMEND_TARGET("ssse3") friend X128 shuffle(X128 a, R row)
    {
        return {_mm_shuffle_epi8(a.v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row(0))))};
    }
    template <int l> OCTMEND_SSE2_TARGET friend void store_lane(unsigned char *o, X128 a) { store(o, a); }
#endif
};
static_assert(ScanVector<X128>);
#ifdef OCTMEND_X86_TARGETS
static_assert(KernelVector<X128>);
#endif
#endif

namespace portable {
#define OCTMEND_GENERIC OCTMEND_PART_BULK
#include "octmend.cpp"
#undef OCTMEND_GENERIC
} // namespace portable

#ifdef OCTMEND_SSE2
OCTMEND_SSE2_REGION
namespace sse2 {
using V = X128;
#define OCTMEND_GENERIC (OCTMEND_PART_SCANS | OCTMEND_PART_BULK)
#include "octmend.cpp"
#undef OCTMEND_GENERIC
} // namespace sse2
OCTMEND_END_SSE2_REGION
#endif

#ifdef OCTMEND_X86_TARGETS
OCTMEND_TARGET_REGION("ssse3")
namespace ssse3 {
using V = X128;
#define OCTMEND_GENERIC (OCTMEND_PART_SCANS | OCTMEND_PART_KERNELS | OCTMEND_PART_BULK)
#include "octmend.cpp"
#undef OCTMEND_GENERIC
} // namespace ssse3
OCTMEND_END_TARGET_REGION

OCTMEND_TARGET_REGION("avx2,popcnt")
namespace avx2 {
// AVX2: two lanes, which the unpacking and pshufb keep apart, as they do
// on 128 bits; the table rows of a shuffle are loaded for each lane.
struct V {
    static constexpr int WIDTH = 32, LANES = 2;
    __m256i v;

    OCTMEND_TARGET("popcnt") static int count(std::uint64_t m) { return std::popcount(m); }

    // g++ loads a vector twice where it can fold one of its uses into an
    // instruction; lddqu, the same load, it leaves as it is.
    OCTMEND_TARGET("avx2") static V load(const unsigned char *p)
    {
        return {_mm256_lddqu_si256(reinterpret_cast<const __m256i *>(p))};
    }
    OCTMEND_TARGET("avx2") static V splat(unsigned char c)
    {
        return {_mm256_set1_epi8(static_cast<char>(c))};
    }
    OCTMEND_TARGET("avx2") friend void store(unsigned char *p, V a)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a.v);
    }
    OCTMEND_TARGET("avx2") friend V operator&(V a, V b) { return {_mm256_and_si256(a.v, b.v)}; }
    OCTMEND_TARGET("avx2") friend V operator|(V a, V b) { return {_mm256_or_si256(a.v, b.v)}; }
    OCTMEND_TARGET("avx2") friend V operator==(V a, V b) { return {_mm256_cmpeq_epi8(a.v, b.v)}; }
    OCTMEND_TARGET("avx2") friend V top(V a) { return {_mm256_cmpgt_epi8(_mm256_setzero_si256(), a.v)}; }
    OCTMEND_TARGET("avx2") friend bool any_top(V a) { return _mm256_movemask_epi8(a.v) != 0; }
    OCTMEND_TARGET("avx2") friend V select(V m, V a, V b) { return {_mm256_blendv_epi8(b.v, a.v, m.v)}; }
    template <int n> OCTMEND_TARGET("avx2") friend V shr(V a) { return {_mm256_srli_epi16(a.v, n)}; }
    OCTMEND_TARGET("avx2") friend V escape_value(V d1, V d2, V d3)
    {
        const __m256i zeros = _mm256_set1_epi16(ESCAPE_ZEROS);
        __m256i high = _mm256_add_epi8(_mm256_slli_epi16(d1.v, 6), _mm256_slli_epi16(d2.v, 3));
        return {_mm256_sub_epi8(_mm256_add_epi8(high, d3.v), zeros)};
    }
    OCTMEND_TARGET("avx2") static std::uint64_t mask(const V *v)
    {
        std::uint64_t m = 0;
        OCTMEND_UNROLL
        for (int i = 0; i < BLOCK / WIDTH; ++i)
            m |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(v[i].v))} << WIDTH * i;
        return m;
    }

    OCTMEND_TARGET("avx2") friend V zip8_lo(V a, V b) { return {_mm256_unpacklo_epi8(a.v, b.v)}; }
    OCTMEND_TARGET("avx2") friend V zip8_hi(V a, V b) { return {_mm256_unpackhi_epi8(a.v, b.v)}; }
    OCTMEND_TARGET("avx2") friend V zip16_lo(V a, V b) { return {_mm256_unpacklo_epi16(a.v, b.v)}; }
    OCTMEND_TARGET("avx2") friend V zip16_hi(V a, V b) { return {_mm256_unpackhi_epi16(a.v, b.v)}; }
    template <typename R> OCTMEND_TARGET("avx2") friend V shuffle(V a, R row)
    {
        __m256i rows = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row(0)))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(row(1))), 1);
        return {_mm256_shuffle_epi8(a.v, rows)};
    }
    template <int l> OCTMEND_TARGET("avx2") friend void store_lane(unsigned char *o, V a)
    {
        if constexpr (l == 0)
            store(o, X128{_mm256_castsi256_si128(a.v)});
        else
            store(o, X128{_mm256_extracti128_si256(a.v, l)});
    }
};
static_assert(ScanVector<V> && KernelVector<V>);
#define OCTMEND_GENERIC (OCTMEND_PART_SCANS | OCTMEND_PART_KERNELS | OCTMEND_PART_BULK)
#include "octmend.cpp"
#undef OCTMEND_GENERIC
} // namespace avx2
OCTMEND_END_TARGET_REGION

OCTMEND_TARGET_REGION("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")
namespace avx512 {
// AVX-512 with the byte instructions of VBMI and VBMI2: a block is one
// register, and the CPU spreads each byte to its escape and packs the
// bytes kept by permutes and a compress of its own.  A compare gives a
// mask, made into 0xFF bytes for the scans and back again.
struct V {
    static constexpr int WIDTH = 64;
    __m512i v;

    static V load(const unsigned char *p) { return {_mm512_loadu_si512(p)}; }
    static V splat(unsigned char c) { return {_mm512_set1_epi8(static_cast<char>(c))}; }
    static std::uint64_t mask(const V *v)
    {
        static_assert(BLOCK == WIDTH);
        return _mm512_movepi8_mask(v->v);
    }
    static int count(std::uint64_t m) { return std::popcount(m); }
};

inline void store(unsigned char *p, V a) { _mm512_storeu_si512(p, a.v); }
inline V operator&(V a, V b) { return {_mm512_and_si512(a.v, b.v)}; }
inline V operator|(V a, V b) { return {_mm512_or_si512(a.v, b.v)}; }
inline V operator==(V a, V b) { return {_mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a.v, b.v))}; }
inline V select(V m, V a, V b) { return {_mm512_mask_blend_epi8(_mm512_movepi8_mask(m.v), b.v, a.v)}; }
// The low bits from a, the others from b shifted: 0xCA is (A ? B : C).
template <int n> V insert(V a, V b)
{
    return {_mm512_ternarylogic_epi32(_mm512_set1_epi8(static_cast<char>((1 << n) - 1)), a.v,
                                      _mm512_slli_epi16(b.v, n), 0xCA)};
}
inline V escape_value(V d1, V d2, V d3) { return insert<6>(insert<3>(d3, d2), d1); }

// A quarter of the block at a time, each byte copied to four: in each
// 64-bit word, which holds two bytes' copies, a shift of its own brings
// each digit to the bottom of its byte, and the first of each four becomes
// a backslash.  A byte below 0x80 keeps its copies as they were, and the
// compress keeps only the first.  The copies themselves tell the compress
// which bytes are 0x80 and above; the count of what it keeps comes from
// high, which spares moving its mask out of the mask registers.
inline unsigned char *put_forms(unsigned char *o, V a, std::uint64_t high)
{
    static_assert(BLOCK == 64);
    const __m512i shifts = _mm512_set1_epi64(0x38332E2018130E00), digits = _mm512_set1_epi32(DIGITS),
                  marks = _mm512_set1_epi32(0x3030305C); // "\\000"
    const __m512i quarter = _mm512_set_epi32(0x0F0F0F0F, 0x0E0E0E0E, 0x0D0D0D0D, 0x0C0C0C0C, 0x0B0B0B0B,
                                             0x0A0A0A0A, 0x09090909, 0x08080808, 0x07070707, 0x06060606,
                                             0x05050505, 0x04040404, 0x03030303, 0x02020202, 0x01010101, 0);
    constexpr std::uint64_t LEADS = 0x1111111111111111;
    // The unmasked forms of vpermb and vpmultishiftqb start from an undefined
    // register, which GCC 12 warns is used uninitialised; masked with every
    // bit, they are the same instructions.
    constexpr std::uint64_t all = ~std::uint64_t{0};
    OCTMEND_UNROLL
    for (int j = 0; j < 4; ++j) {
        __m512i copies =
            _mm512_maskz_permutexvar_epi8(all, _mm512_add_epi8(quarter, _mm512_set1_epi8(16 * j)), a.v);
        std::uint64_t escapes = _mm512_movepi8_mask(copies);
        // (shifted & digits) | marks, where the byte is 0x80 and above
        __m512i forms = _mm512_ternarylogic_epi32(_mm512_maskz_multishift_epi64_epi8(all, shifts, copies),
                                                  digits, marks, 0xEA);
        forms = _mm512_mask_blend_epi8(escapes, copies, forms);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(escapes | LEADS, forms));
        o += 16 + 3 * std::popcount(high >> 16 * j & 0xFFFF);
    }
    return o;
}

// Compressed in the register and stored whole: a compress straight to
// memory is slow on some of these CPUs.
inline unsigned char *put_kept(unsigned char *o, V a, std::uint64_t keep)
{
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, a.v));
    return o + std::popcount(keep);
}
static_assert(KernelVector<V>);
#define OCTMEND_GENERIC OCTMEND_PART_KERNELS
#include "octmend.cpp"
#undef OCTMEND_GENERIC
} // namespace avx512
OCTMEND_END_TARGET_REGION
#endif

#ifdef OCTMEND_NEON
// Without NEON in the target's baseline, the implementation alone is
// compiled for it, and runs only where the kernel reports it (runs_neon).
// On 32-bit Arm, g++'s scheduling before register allocation moves the
// loads of a block's registers and of its table rows ahead, more than the
// 16 registers hold, and what it spills to the stack and loads again cost
// dense text a sixth to a fifth of its instructions: the implementation is
// scheduled after allocation alone.  And its loops are unrolled, which on
// 32-bit Arm saves their counters and branches: a fortieth of -7's
// instructions on dense text, and a hundredth of -8's on source lines.
#if defined(__arm__) && defined(__GNUC__) && !defined(__clang__)
#define OCTMEND_NEON_OPTIONS 1
#pragma GCC push_options
#pragma GCC optimize("no-schedule-insns", "unroll-loops")
#endif
#ifdef OCTMEND_NEON_AT_RUN_TIME
#pragma GCC target("fpu=neon")
#endif
namespace neon {
// NEON, part of every aarch64 and of most ARMv7 CPUs.  It has no movemask:
// the top bits of a block are weighed and summed pairwise, one byte of the
// mask for each eight bytes of the block.  tbl gives 0 for an index past
// its table, as pshufb does for 0x80.  32-bit Arm lacks aarch64's
// operations across a whole register (pairwise adds and maxima, the
// 16-byte lookup and the one-sided zips): they are made of their forms on
// the two 8-byte halves, each of which is a register of its own there.
// The operations are functions of the namespace, not friends of V: g++
// compiles a friend defined in a class for the target's baseline, not for
// that of the target pragma around it.
struct V {
    static constexpr int WIDTH = 16, LANES = 1;
    uint8x16_t v;

    static V load(const unsigned char *p) { return {vld1q_u8(p)}; }
    static V splat(unsigned char c) { return {vdupq_n_u8(c)}; }
    static std::uint64_t mask(const V *v);
#ifndef __aarch64__
    // g++ copies a block of memory on 32-bit Arm by a loop of moves of
    // words, 48 instructions.  vld4 and vst4 move 32 bytes an instruction,
    // and the store interleaves the bytes as the load took them apart, so
    // that the four registers copy 64 bytes as they are: four instructions
    // a block.
    static void copy(unsigned char *o, const unsigned char *p, std::size_t n)
    {
        static_assert(BLOCK == 64);
        for (const unsigned char *end = p + n; p < end; p += BLOCK, o += BLOCK)
            vst4q_u8(o, vld4q_u8(p));
    }
    // g++ counts the bits of 64 bits with a call to the library on 32-bit
    // Arm, and spills the registers of the block around it; vcnt counts
    // the bits of each byte, and three pairwise sums add them up.
    static int count(std::uint64_t m)
    {
        return static_cast<int>(vget_lane_u64(vpaddl_u32(vpaddl_u16(vpaddl_u8(vcnt_u8(vcreate_u8(m))))), 0));
    }
#else
    static int count(std::uint64_t m) { return std::popcount(m); }
#endif
};

inline void store(unsigned char *p, V a) { vst1q_u8(p, a.v); }
inline V operator&(V a, V b) { return {vandq_u8(a.v, b.v)}; }
inline V operator|(V a, V b) { return {vorrq_u8(a.v, b.v)}; }
inline V operator==(V a, V b) { return {vceqq_u8(a.v, b.v)}; }
inline V top(V a) { return {vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(a.v), 7))}; }
inline V select(V m, V a, V b) { return {vbslq_u8(m.v, a.v, b.v)}; }
template <int n> V shr(V a) { return {vshrq_n_u8(a.v, n)}; }
inline V escape_value(V d1, V d2, V d3) { return {vsliq_n_u8(vsliq_n_u8(d3.v, d2.v, 3), d1.v, 6)}; }
template <int l> void store_lane(unsigned char *o, V a) { store(o, a); }

#ifdef __aarch64__
inline bool any_top(V a) { return vmaxvq_u8(a.v) >= 0x80; }
inline std::uint64_t V::mask(const V *v)
{
    static_assert(BLOCK / WIDTH == 4);
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t w[4];
    OCTMEND_UNROLL
    for (int i = 0; i < 4; ++i)
        w[i] = vandq_u8(top(v[i]).v, weights);
    uint8x16_t sum = vpaddq_u8(vpaddq_u8(w[0], w[1]), vpaddq_u8(w[2], w[3]));
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sum, sum)), 0);
}

inline V zip8_lo(V a, V b) { return {vzip1q_u8(a.v, b.v)}; }
inline V zip8_hi(V a, V b) { return {vzip2q_u8(a.v, b.v)}; }
inline V zip16_lo(V a, V b)
{
    return {vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(a.v), vreinterpretq_u16_u8(b.v)))};
}
inline V zip16_hi(V a, V b)
{
    return {vreinterpretq_u8_u16(vzip2q_u16(vreinterpretq_u16_u8(a.v), vreinterpretq_u16_u8(b.v)))};
}
template <typename R> V shuffle(V a, R row) { return {vqtbl1q_u8(a.v, vld1q_u8(row(0)))}; }
#else
// The largest byte of each pair of the halves, and of those the largest
// four.
inline bool any_top(V a)
{
    uint8x8_t m = vpmax_u8(vget_low_u8(a.v), vget_high_u8(a.v));
    return (vget_lane_u32(vreinterpret_u32_u8(vpmax_u8(m, m)), 0) & 0x80808080) != 0;
}
// The pairwise sum of a register's halves gives a byte for each two bytes
// of it, and two more rounds, of pairs of those, one for each eight bytes
// of the block.
inline std::uint64_t V::mask(const V *v)
{
    static_assert(BLOCK / WIDTH == 4);
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x8_t w[4];
    OCTMEND_UNROLL
    for (int i = 0; i < 4; ++i) {
        uint8x16_t t = vandq_u8(top(v[i]).v, weights);
        w[i] = vpadd_u8(vget_low_u8(t), vget_high_u8(t));
    }
    uint8x8_t sum = vpadd_u8(vpadd_u8(w[0], w[1]), vpadd_u8(w[2], w[3]));
    return vget_lane_u64(vreinterpret_u64_u8(sum), 0);
}

// vzip interleaves two registers into both halves of the result at once.
inline V zip8_lo(V a, V b) { return {vzipq_u8(a.v, b.v).val[0]}; }
inline V zip8_hi(V a, V b) { return {vzipq_u8(a.v, b.v).val[1]}; }
inline V zip16_lo(V a, V b)
{
    return {vreinterpretq_u8_u16(vzipq_u16(vreinterpretq_u16_u8(a.v), vreinterpretq_u16_u8(b.v)).val[0])};
}
inline V zip16_hi(V a, V b)
{
    return {vreinterpretq_u8_u16(vzipq_u16(vreinterpretq_u16_u8(a.v), vreinterpretq_u16_u8(b.v)).val[1])};
}
// Each half of the row looked up in the table of both halves of a.  The
// halves of a register are the pair of registers that vtbl takes, but g++
// copies them to another pair for each lookup, twice as many instructions
// as the lookups themselves; written by hand, they are looked up in place.
template <typename R> V shuffle(V a, R row)
{
    uint8x16_t at = vld1q_u8(row(0)), r;
    __asm__("vtbl.8 %e0, {%e1, %f1}, %e2\n\tvtbl.8 %f0, {%e1, %f1}, %f2" : "=&w"(r) : "w"(a.v), "w"(at));
    return {r};
}
#endif
static_assert(ScanVector<V> && KernelVector<V>);
#define OCTMEND_GENERIC (OCTMEND_PART_SCANS | OCTMEND_PART_KERNELS | OCTMEND_PART_BULK)
#include "octmend.cpp"
#undef OCTMEND_GENERIC
} // namespace neon
#ifdef OCTMEND_NEON_OPTIONS
#pragma GCC pop_options
#endif
#endif

#ifdef OCTMEND_VSX
namespace vsx {
// POWER8's VSX, part of every ppc64el.  A register is held as lxvd2x loads
// it and stxvd2x stores it, with its two doublewords the other way round,
// byte i of memory in byte i ^ 8 of the register: in x86's order, each
// load and store would take a swap more, and the scans would take four a
// block.  The operations on each byte do not see it; those that move bytes
// about take it into their constants.
//
// It has no movemask: vgbbd gathers the top bits of each doubleword's
// bytes into a byte of it, and vperm sets the eight of a block side by
// side.  vperm takes the low five bits of each index, into the 32 bytes of
// two registers, and has no index that gives 0: a saturating subtract
// makes the rows' 0x80 an index of a register that is zero.
struct V {
    using U8 = __vector unsigned char;
    static constexpr int WIDTH = 16, LANES = 1;
    U8 v;

    // The compiler's own loads and stores of a vector (vec_xl, vec_xst) on
    // little-endian swap the doublewords back, an instruction each.  A load
    // takes its address as a register, and the bytes only to say what it
    // reads: given the bytes as its address, g++ made the address of each
    // row of a table as base + row, then + the table's offset, an
    // instruction more for each row that -7 looks up.
    static V load(const unsigned char *p)
    {
        V a;
        __asm__("lxvd2x %x0,0,%1"
                : "=wa"(a.v)
                : "b"(p), "m"(*reinterpret_cast<const unsigned char(*)[16]>(p)));
        return a;
    }
    static V splat(unsigned char c) { return {vec_splats(c)}; }
    static int count(std::uint64_t m) { return std::popcount(m); }
    friend void store(unsigned char *p, V a)
    {
        __asm__("stxvd2x %x1,%y0" : "=Z"(*reinterpret_cast<unsigned char(*)[16]>(p)) : "wa"(a.v));
    }
    friend V operator&(V a, V b) { return {vec_and(a.v, b.v)}; }
    friend V operator|(V a, V b) { return {vec_or(a.v, b.v)}; }
    friend V operator==(V a, V b) { return {reinterpret_cast<U8>(vec_cmpeq(a.v, b.v))}; }
    friend V top(V a)
    {
        return {reinterpret_cast<U8>(
            vec_sra(reinterpret_cast<__vector signed char>(a.v), vec_splats(static_cast<unsigned char>(7))))};
    }
    // Against zero, which costs no load, where 0x7F would be loaded again
    // in each block of the loops that call out.
    friend bool any_top(V a)
    {
        return vec_any_lt(reinterpret_cast<__vector signed char>(a.v),
                          vec_splats(static_cast<signed char>(0)));
    }
    friend V select(V m, V a, V b) { return {vec_sel(b.v, a.v, m.v)}; }
    template <int n> friend V shr(V a) { return {vec_sr(a.v, vec_splats(static_cast<unsigned char>(n)))}; }
    // Byte shifts leave only the bits that each digit brings.
    friend V escape_value(V d1, V d2, V d3)
    {
        U8 low = vec_sel(d3.v, vec_sl(d2.v, vec_splats(static_cast<unsigned char>(3))),
                         vec_splats(static_cast<unsigned char>(0x38)));
        return {vec_sel(low, vec_sl(d1.v, vec_splats(static_cast<unsigned char>(6))),
                        vec_splats(static_cast<unsigned char>(0xC0)))};
    }
    // vgbbd turns the bits of each doubleword about, as an 8 by 8 matrix:
    // the top bits of its bytes come out in its most significant byte,
    // byte i of memory in bit i, for lxvd2x keeps each doubleword's bytes
    // in memory's order.  That is byte 15 of the register for bytes 0 to 7
    // and byte 7 for bytes 8 to 15.  One constant sets them side by side
    // twice over: in bytes 0 to 3 for each pair of registers, then those in
    // the register's high doubleword, which moves to a general register as
    // it is.  vbpermq, by a register of indices, took two constants more.
    static std::uint64_t mask(const V *v)
    {
        static_assert(BLOCK / WIDTH == 4);
        U8 b[4];
        OCTMEND_UNROLL
        for (int i = 0; i < 4; ++i)
            b[i] = vec_gb(v[i].v);
        const U8 at = {15, 7, 31, 23, 0, 0, 0, 0, 0, 1, 2, 3, 16, 17, 18, 19};
        U8 m = vec_perm(vec_perm(b[0], b[1], at), vec_perm(b[2], b[3], at), at);
        return reinterpret_cast<__vector unsigned long long>(m)[1];
    }

    // x86's unpacking, of bytes and of pairs, for registers held with their
    // doublewords swapped: each is a vperm by a constant.
    friend V zip8_lo(V a, V b)
    {
        const U8 at = {12, 28, 13, 29, 14, 30, 15, 31, 8, 24, 9, 25, 10, 26, 11, 27};
        return {vec_perm(a.v, b.v, at)};
    }
    friend V zip8_hi(V a, V b)
    {
        const U8 at = {4, 20, 5, 21, 6, 22, 7, 23, 0, 16, 1, 17, 2, 18, 3, 19};
        return {vec_perm(a.v, b.v, at)};
    }
    friend V zip16_lo(V a, V b)
    {
        const U8 at = {12, 13, 28, 29, 14, 15, 30, 31, 8, 9, 24, 25, 10, 11, 26, 27};
        return {vec_perm(a.v, b.v, at)};
    }
    friend V zip16_hi(V a, V b)
    {
        const U8 at = {4, 5, 20, 21, 6, 7, 22, 23, 0, 1, 16, 17, 2, 3, 18, 19};
        return {vec_perm(a.v, b.v, at)};
    }
    // The row is loaded as the bytes are, so that index i of each place is
    // in that place; it names byte i of memory, which a swap of the bytes'
    // doublewords puts in byte i.  vperm itself counts from the other end,
    // from the first register's last byte to the second's first: 31 - i is
    // index i of the second, the bytes, and 0x80, held at 0 by a
    // saturating subtract, a byte of the first, zero.  Written as vec_perm,
    // the count the other way round would cost a complement of each row.
    template <typename R> friend V shuffle(V a, R row)
    {
        using U64 = __vector unsigned long long;
        U8 bytes =
            reinterpret_cast<U8>(vec_xxpermdi(reinterpret_cast<U64>(a.v), reinterpret_cast<U64>(a.v), 2));
        U8 at = vec_subs(vec_splats(static_cast<unsigned char>(31)), load(row(0)).v), kept;
        __asm__("vperm %0,%1,%2,%3"
                : "=v"(kept)
                : "v"(vec_splats(static_cast<unsigned char>(0))), "v"(bytes), "v"(at));
        return {kept};
    }
    template <int l> friend void store_lane(unsigned char *o, V a) { store(o, a); }
};
static_assert(ScanVector<V> && KernelVector<V>);
#define OCTMEND_GENERIC (OCTMEND_PART_SCANS | OCTMEND_PART_KERNELS | OCTMEND_PART_BULK)
#include "octmend.cpp"
#undef OCTMEND_GENERIC
} // namespace vsx
#endif

#ifdef OCTMEND_S390_VX
OCTMEND_TARGET_REGION("arch=z13")
namespace vx {
// The vector facility of z13, in g++'s own vector types, with the builtins
// of the instructions that its operators do not make.  Element 0 is the
// byte at the lowest address, big-endian as the machine is, so the merges
// are x86's unpacks as they stand.  It has no movemask: a carry-less
// multiply of bytes (vgfmb) by 1 and 2 sets the bits of two neighbouring
// bytes side by side in their halfword, and a pack makes the halfwords
// bytes again, so that three such steps give a byte of the mask for each
// eight bytes of the block.  vperm takes the low five bits of each index,
// from two registers, and gives 0 for an index that picks from a zero
// register second, as the copies of the shuffles' tables below have it in
// place of 0x80.  g++ compiles a function defined in a class for the
// target outside the region, and so each of them is marked.
using u8x16 = unsigned char __attribute__((vector_size(16)));
using s8x16 = signed char __attribute__((vector_size(16)));
using u16x8 = unsigned short __attribute__((vector_size(16)));
using u64x2 = unsigned long long __attribute__((vector_size(16)));

struct V {
    static constexpr int WIDTH = 16, LANES = 1;
    u8x16 v;

    // The fortified memcpy of a hardened build is a function of the
    // baseline's, which g++ will not inline into one for z13; the builtin
    // is only the load.
    OCTMEND_TARGET("arch=z13") static V load(const unsigned char *p)
    {
        u8x16 v;
        __builtin_memcpy(&v, p, sizeof v);
        return {v};
    }
    // g++ makes a constant again at each use, for vrepib and vgm cost one
    // instruction; hidden behind an empty asm, it is made once and kept.
    OCTMEND_TARGET("arch=z13") static V splat(unsigned char c)
    {
        u8x16 v = u8x16{} + c;
        __asm__("" : "+v"(v));
        return {v};
    }
    OCTMEND_TARGET("arch=z13") friend void store(unsigned char *p, V a)
    {
        __builtin_memcpy(p, &a.v, sizeof a.v);
    }
    // std::popcount is the baseline's, and a call here; the builtin is the
    // instruction.
    OCTMEND_TARGET("arch=z13") static int count(std::uint64_t m) { return __builtin_popcountll(m); }
    // Memory is copied to memory by mvc, the builtin's as in load: a block
    // is one, where a loop of them, or of the vector registers, costs more
    // than the C library's copy of a longer stretch, up to 256 bytes an
    // instruction.
    OCTMEND_TARGET("arch=z13") static void copy(unsigned char *o, const unsigned char *p, std::size_t n)
    {
        if (n <= BLOCK)
            __builtin_memcpy(o, p, BLOCK);
        else
            __builtin_memcpy(o, p, n);
    }
    OCTMEND_TARGET("arch=z13") friend V operator&(V a, V b) { return {a.v & b.v}; }
    OCTMEND_TARGET("arch=z13") friend V operator|(V a, V b) { return {a.v | b.v}; }
    OCTMEND_TARGET("arch=z13") friend V operator==(V a, V b) { return {reinterpret_cast<u8x16>(a.v == b.v)}; }
    OCTMEND_TARGET("arch=z13") friend V top(V a)
    {
        return {reinterpret_cast<u8x16>(reinterpret_cast<s8x16>(a.v) >> 7)};
    }
    // vtm: the condition code is 0 where every bit under the mask is clear.
    OCTMEND_TARGET("arch=z13") friend bool any_top(V a)
    {
        return __builtin_s390_vtm(a.v, splat(0x80).v) != 0;
    }
    OCTMEND_TARGET("arch=z13") friend V select(V m, V a, V b)
    {
        return {__builtin_s390_vselb(a.v, b.v, m.v)};
    }
    template <int n> OCTMEND_TARGET("arch=z13") friend V shr(V a) { return {a.v >> n}; }
    // Each digit's three bits rotated into place over the last's, as NEON's
    // sli does.
    OCTMEND_TARGET("arch=z13") friend V escape_value(V d1, V d2, V d3)
    {
        return {__builtin_s390_verimb(__builtin_s390_verimb(d3.v, d2.v, splat(0x38).v, 3), d1.v,
                                      splat(0xC0).v, 6)};
    }
    OCTMEND_TARGET("arch=z13") static std::uint64_t mask(const V *v)
    {
        static_assert(BLOCK / WIDTH == 4);
        const u8x16 pairs = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2},
                    quads = {1, 4, 1, 4, 1, 4, 1, 4, 1, 4, 1, 4, 1, 4, 1, 4},
                    octets = {1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16};
        u16x8 two[4];
        OCTMEND_UNROLL
        for (int i = 0; i < 4; ++i)
            two[i] = __builtin_s390_vgfmb(v[i].v >> 7, pairs);
        u16x8 four[2];
        OCTMEND_UNROLL
        for (int i = 0; i < 2; ++i)
            four[i] = __builtin_s390_vgfmb(__builtin_s390_vpkh(two[2 * i], two[2 * i + 1]), quads);
        u16x8 eight = __builtin_s390_vgfmb(__builtin_s390_vpkh(four[0], four[1]), octets);
        // The byte of the mask for bytes 8k to 8k + 7 is the low byte of
        // halfword k, byte 2k + 1; read as a number, the first byte is the
        // most significant.
        const u8x16 order = {15, 13, 11, 9, 7, 5, 3, 1, 15, 13, 11, 9, 7, 5, 3, 1};
        u8x16 bytes = reinterpret_cast<u8x16>(eight);
        return reinterpret_cast<u64x2>(__builtin_s390_vperm(bytes, bytes, order))[0];
    }

    OCTMEND_TARGET("arch=z13") friend V zip8_lo(V a, V b) { return {__builtin_s390_vmrhb(a.v, b.v)}; }
    OCTMEND_TARGET("arch=z13") friend V zip8_hi(V a, V b) { return {__builtin_s390_vmrlb(a.v, b.v)}; }
    OCTMEND_TARGET("arch=z13") friend V zip16_lo(V a, V b)
    {
        return {reinterpret_cast<u8x16>(
            __builtin_s390_vmrhh(reinterpret_cast<u16x8>(a.v), reinterpret_cast<u16x8>(b.v)))};
    }
    OCTMEND_TARGET("arch=z13") friend V zip16_hi(V a, V b)
    {
        return {reinterpret_cast<u8x16>(
            __builtin_s390_vmrlh(reinterpret_cast<u16x8>(a.v), reinterpret_cast<u16x8>(b.v)))};
    }
    // The rows come from the views below, where 0x10 stands for 0x80: the
    // lookup is one vperm, with no fix of the index.
    template <typename R> OCTMEND_TARGET("arch=z13") friend V shuffle(V a, R row)
    {
        return {__builtin_s390_vperm(a.v, u8x16{}, load(row(0)).v)};
    }
    template <int l> OCTMEND_TARGET("arch=z13") friend void store_lane(unsigned char *o, V a) { store(o, a); }
};
static_assert(ScanVector<V> && KernelVector<V>);

// The tables of the shuffles, seen through views whose lookups are compiled
// here: std::array's are the baseline's, and each lookup would be a call.
// The rows of the shuffles are copies in which each 0x80 is 0x10, the
// first byte of vperm's zero register, so that a shuffle is one vperm.
template <typename T> struct Column {
    const T *at;
    OCTMEND_TARGET("arch=z13") T operator[](std::size_t i) const { return at[i]; }
    OCTMEND_TARGET("arch=z13") const T *data() const { return at; }
};
template <std::size_t C> struct Grid {
    const unsigned char *at;
    OCTMEND_TARGET("arch=z13") Column<unsigned char> operator[](std::size_t i) const { return {at + C * i}; }
};
constexpr unsigned char zero_from_second(unsigned char i) { return i == 0x80 ? 0x10 : i; }
constexpr std::array<unsigned char, 16 * 16> EXPAND_ROWS = [] {
    std::array<unsigned char, 16 * 16> s{};
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = zero_from_second(::EXPAND[i / 16][i % 16]);
    return s;
}();
constexpr std::array<unsigned char, KEPT_ROW_BYTES> KEPT_ROWS_HERE = [] {
    std::array<unsigned char, KEPT_ROW_BYTES> s{};
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = zero_from_second(::KEPT_ROWS[i]);
    return s;
}();
constexpr Grid<16> EXPAND{&EXPAND_ROWS[0]};
constexpr Column<unsigned char> EXPAND_LEN{&::EXPAND_LEN[0]}, KEPT_ROWS{&KEPT_ROWS_HERE[0]},
    RUN_ON{&::RUN_ON[0]};
constexpr Column<std::uint32_t> KEPT_LO{&::KEPT_LO[0]}, KEPT_HI{&::KEPT_HI[0]};

#define OCTMEND_GENERIC (OCTMEND_PART_SCANS | OCTMEND_PART_KERNELS | OCTMEND_PART_BULK)
#include "octmend.cpp"
#undef OCTMEND_GENERIC
} // namespace vx
OCTMEND_END_TARGET_REGION
#endif

// ---- The table of implementations
//
// Every implementation that this target has, the widest first: its name,
// which is also its pin (a build made with -DOCTMEND_PIN=name runs it and
// no other, as the benchmark's copies do); the one function that says
// whether this CPU runs it; and the parts that it takes, by namespace, its
// own where the namespace is its own.  The program takes the first that
// the CPU runs, once, at start-up, and nothing else in it knows which;
// the tests, the fuzz harness and bench/run take the list from here.
//
// What the compiler's checks report of AVX and AVX-512 holds only where
// the system also keeps those registers, and __builtin_cpu_supports asks
// XGETBV too.  AVX-512's kernels run with AVX2's bulk loops, and so it
// asks what AVX2 asks as well.  SSE2 is asked for only where the baseline
// lacks it; every x86-64 has it.
struct Implementation {
    const char *name;
    bool (*runs)();
    Kernels kernels;
    void (*bulk_7bit)(const Kernels &), (*bulk_8bit)(const Kernels &);
};

bool always() { return true; }

// clang-format off
#define OCTMEND_PARTS(bulk, kernels) {kernels::expand, kernels::compact}, bulk::bulk_7bit, bulk::bulk_8bit
// clang-format on
#ifdef OCTMEND_S390_VX
// The kernel reports the vector registers only where the CPU has them and
// it saves them too.
bool runs_vx() { return (getauxval(AT_HWCAP) & HWCAP_S390_VXRS) != 0; }
#endif
#ifdef OCTMEND_X86_TARGETS
#ifdef OCTMEND_SSE2_AT_RUN_TIME
bool runs_sse2() { return __builtin_cpu_supports("sse2"); }
#endif
bool runs_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool runs_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }
bool runs_avx512()
{
    return runs_avx2() && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2");
}
#endif

#ifdef OCTMEND_NEON
// Linux reports NEON in the hardware capabilities that it gives each
// process, where the target's baseline does not promise it.
bool runs_neon()
{
#ifdef OCTMEND_NEON_AT_RUN_TIME
    return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#else
    return true;
#endif
}
#endif

constexpr Implementation IMPLEMENTATIONS[] = {
#ifdef OCTMEND_X86_TARGETS
    {"avx512", runs_avx512, OCTMEND_PARTS(avx2, avx512)},
    {"avx2", runs_avx2, OCTMEND_PARTS(avx2, avx2)},
    {"ssse3", runs_ssse3, OCTMEND_PARTS(ssse3, ssse3)},
#endif
#ifdef OCTMEND_SSE2_AT_RUN_TIME
    {"sse2", runs_sse2, OCTMEND_PARTS(sse2, portable)},
#elif defined(OCTMEND_SSE2)
    {"sse2", always, OCTMEND_PARTS(sse2, portable)},
#endif
#ifdef OCTMEND_NEON
    // 32-bit Arm's baseline may lack it: runs_neon asks the kernel.
    {"neon", runs_neon, OCTMEND_PARTS(neon, neon)},
#endif
#ifdef OCTMEND_VSX
    {"vsx", always, OCTMEND_PARTS(vsx, vsx)},
#endif
#ifdef OCTMEND_S390_VX
    {"vx", runs_vx, OCTMEND_PARTS(vx, vx)},
#endif
    {"portable", always, OCTMEND_PARTS(portable, portable)},
};

constexpr bool same_name(const char *a, const char *b)
{
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

#ifdef OCTMEND_PIN
#define OCTMEND_STRING(x) #x
#define OCTMEND_NAME(x) OCTMEND_STRING(x)
constexpr const char *PINNED = OCTMEND_NAME(OCTMEND_PIN);
static_assert(std::ranges::any_of(IMPLEMENTATIONS,
                                  [](const Implementation &i) { return same_name(i.name, PINNED); }),
              "OCTMEND_PIN names an implementation of this target");
#else
constexpr const char *PINNED = nullptr;
#endif

// The one in use; a test may set it before main runs.
const Implementation *impl;

// A pinned build refuses to run where the CPU lacks what its implementation
// needs, rather than die of an instruction that it cannot execute.
const Implementation &choose_implementation()
{
#ifdef OCTMEND_X86_TARGETS
    __builtin_cpu_init();
#endif
    for (const Implementation &i : IMPLEMENTATIONS) {
        if (PINNED == nullptr ? !i.runs() : !same_name(i.name, PINNED))
            continue;
        if (!i.runs()) {
            put_err("octmend: this CPU cannot run the implementation ");
            put_err(i.name);
            put_err("\n");
            flush_err();
            std::exit(2);
        }
        return i;
    }
    return IMPLEMENTATIONS[std::size(IMPLEMENTATIONS) - 1];
}

// ---- The 7-bit direction

void convert_to_7bit()
{
    while (fill())
        impl->bulk_7bit(impl->kernels);
}

// ---- The 8-bit direction

[[gnu::always_inline]] inline int get_char()
{
    if (num_pushed_back > 0)
        return pushed_back[--num_pushed_back];
    return read_char();
}

void push_back_char(int c)
{
    assert(num_pushed_back < MAX_PUSHED_BACK);
    pushed_back[num_pushed_back++] = c;
}

// Gives back the n bytes that a failed escape attempt read last, given in
// the order they were read.  The bytes after a backslash always come from
// the buffer, since a backslash taken from the stack is the last byte on
// it; where they all still lie there, they are read again in place, and
// the bulk loop takes them up at once instead of the grammar.  Only what
// straddles a buffer's end goes on the stack.
void give_back(const int *bytes, int n)
{
    if (in_pos >= static_cast<std::size_t>(n)) {
        in_pos -= static_cast<std::size_t>(n);
        return;
    }
    while (n > 0)
        push_back_char(bytes[--n]);
}

void convert_to_8bit()
{
    for (;;) {
        if (num_pushed_back == 0) {
            impl->bulk_8bit(impl->kernels);
            // A used-up buffer is refilled here, not by the grammar, so that
            // the bulk loop starts the next one and a plain buffer goes out
            // in one write.
            if (in_pos == in_end) {
                if (!fill())
                    return;
                continue;
            }
        }
        int c = get_char();
        if (c == EOF)
            return;
        if (c != '\\') {
            if (c >= 0x80)
                warn(c);
            put(c);
            continue;
        }
        // Bytes that turn out not to belong to an escape go back, to be read
        // again as ordinary input in the order they came.  End of input is
        // never given back: it stays reported.
        int b = get_char();
        if (is_octal(b)) {
            int v = b - '0';
            int e = get_char();
            if (!is_octal(e)) {
                put(v);
                give_back(&e, e != EOF);
                continue;
            }
            v = v * 8 + (e - '0');
            int d = get_char();
            if (!is_octal(d)) {
                put(v);
                give_back(&d, d != EOF);
                continue;
            }
            v = v * 8 + (d - '0');
            warn_converted(v);
            put(v & 0xFF);
        } else if (b == 'x' || b == 'X') {
            int read[3] = {b, get_char(), EOF};
            if (hex_value(read[1]) < 0) {
                put('\\');
                give_back(read, 1 + (read[1] != EOF));
                continue;
            }
            read[2] = get_char();
            if (hex_value(read[2]) < 0) {
                put('\\');
                give_back(read, 2 + (read[2] != EOF));
                continue;
            }
            int v = hex_value(read[1]) * 16 + hex_value(read[2]);
            warn_converted(v);
            put(v);
        } else {
            put('\\');
            give_back(&b, b != EOF);
        }
    }
}

// ---- An input that is also the output

// Reading a file that the output goes to would read the output back, and
// with the output appended the run would never end; as cat does, refuse
// where the input has bytes left that are also the output's, or, for -8,
// also the warnings'.  A file is known by its device and its number there;
// on Windows by its volume and its 128-bit file id, which file systems
// without ids (FAT) do not give, and there nothing is refused.
struct FileId {
    bool regular;
    std::uint64_t volume, index[2], size;
};

FileId file_id(int fd)
{
    FileId f{};
#ifdef _WIN32
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    FILE_STANDARD_INFO st;
    FILE_ID_INFO id;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &st, sizeof st) || st.Directory ||
        !GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id))
        return f;
    f = {true, id.VolumeSerialNumber, {}, static_cast<std::uint64_t>(st.EndOfFile.QuadPart)};
    std::memcpy(f.index, id.FileId.Identifier, sizeof f.index);
#else
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return f;
    f = {true,
         static_cast<std::uint64_t>(st.st_dev),
         {static_cast<std::uint64_t>(st.st_ino), 0},
         static_cast<std::uint64_t>(st.st_size)};
#endif
    return f;
}

bool same_file(const FileId &a, const FileId &b)
{
    return a.regular && b.regular && a.volume == b.volume && a.index[0] == b.index[0] &&
           a.index[1] == b.index[1];
}

// Whether every write to fd goes to its file's end.  Windows keeps that
// in the C library's own table of descriptors, where it cannot be asked,
// so there a file is taken as written where its offset is.
bool appends([[maybe_unused]] int fd)
{
#ifdef _WIN32
    return false;
#else
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_APPEND) != 0;
#endif
}

void refuse_to_read_own_output(bool warns)
{
    FileId in = file_id(0);
    if (!in.regular)
        return;
    const bool to_out = same_file(in, file_id(1)), to_err = same_file(in, file_id(2));
    // A message to that file would go where its offset is, over the very
    // bytes that the refusal is there to keep; appended, it goes after them.
    // Where it would not append, nothing is written there at all, and a run
    // that fails says so by its status alone.
    err_muted = to_err && !appends(2);
#ifdef _WIN32
    long long at = _lseeki64(0, 0, SEEK_CUR);
#else
    long long at = ::lseek(0, 0, SEEK_CUR);
#endif
    if (at < 0 || static_cast<std::uint64_t>(at) >= in.size)
        return;
    const char *stream = to_out ? "output" : warns && to_err ? "error" : nullptr;
    if (stream == nullptr)
        return;
    put_err("octmend: error: standard input is the file that standard ");
    put_err(stream);
    put_err(" writes to\n");
    flush_err();
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc != 2)
        usage();
    bool seven = std::strcmp(argv[1], "-7") == 0;
    if (!seven && std::strcmp(argv[1], "-8") != 0)
        usage();
    note_closed_err();
    refuse_to_read_own_output(!seven);
    take_over_sigpipe();
    enlarge_pipe(0);
    enlarge_pipe(1);
    if (impl == nullptr)
        impl = &choose_implementation();
    if (seven)
        convert_to_7bit();
    else
        convert_to_8bit();

    flush_out();
    // Some devices report a lost write only at close.  A descriptor that was
    // never open and never written to lost nothing.
#ifndef _WIN32
    if (::close(1) != 0 && errno != EBADF)
        fail("octmend: error: cannot write standard output: ", errno);
#endif
    if (read_errno != 0)
        fail("octmend: error: cannot read standard input: ", read_errno);
    flush_err();
    return err_failed ? 2 : 0;
}
#endif

#ifdef OCTMEND_GENERIC
// ---- Written once, over the V of each instruction set
//
// Compiled again for each implementation, in its namespace: the block
// scans and the dense kernels over V, and the bulk loops of both
// directions, which take the scans of the namespace that they are compiled
// in and the kernels that they are given, once for each run of dense
// blocks.

#if OCTMEND_GENERIC & (OCTMEND_PART_SCANS | OCTMEND_PART_KERNELS)
constexpr int N = BLOCK / V::WIDTH;

// 0xFF in each byte that begins an attempt at an escape after a backslash:
// an octal digit or a hex marker.
[[gnu::always_inline]] inline V attempt_markers(V next)
{
    return ((next & V::splat(0xF8)) == V::splat('0')) | ((next | V::splat(0x20)) == V::splat('x'));
}
#endif

#if OCTMEND_GENERIC & OCTMEND_PART_SCANS

[[gnu::always_inline]] inline Masks block_masks(const unsigned char *p, bool backslash)
{
    V v[N], special[N], bytes = V::splat(0);
    OCTMEND_UNROLL
    for (int i = 0; i < N; ++i) {
        v[i] = V::load(p + V::WIDTH * i);
        bytes = bytes | v[i];
        special[i] = backslash ? v[i] | (v[i] == V::splat('\\')) : v[i];
    }
    std::uint64_t s = V::mask(special);
    if (!backslash || s == 0)
        return {s, 0};
    if (!any_top(bytes))
        return {0, s};
    std::uint64_t high = V::mask(v);
    return {high, s & ~high};
}

// A vector scan takes a block with nothing to flag for no more than a loop
// of its own would cost it.
const unsigned char *skip_plain(const unsigned char *p, const unsigned char *) { return p; }

// Of the backslashes of the block at p, those that may begin an escape: the
// ones before an octal digit or a hex marker.  In source text most are
// before something else, and stand for themselves.
[[gnu::always_inline]] inline std::uint64_t escape_starts(const unsigned char *p, std::uint64_t backslashes)
{
    static_assert(1 <= LOOKAHEAD, "the byte after a block reads within its look-ahead");
    V starts[N];
    OCTMEND_UNROLL
    for (int i = 0; i < N; ++i)
        starts[i] = attempt_markers(V::load(p + 1 + V::WIDTH * i));
    return V::mask(starts) & backslashes;
}
#endif

#if OCTMEND_GENERIC & OCTMEND_PART_KERNELS
// f(std::integral_constant<int, l>) for each lane l of W, in order.
template <LaneVector W, typename F> [[gnu::always_inline]] inline void each_lane(F f)
{
    [&]<int... l>(std::integer_sequence<int, l...>) { (f(std::integral_constant<int, l>{}), ...); }
    (std::make_integer_sequence<int, W::LANES>{});
}

// put_forms and put_kept for the instruction sets that have no byte
// permute and compress of their own, made of shuffles within lanes.  A
// type that has its own takes them instead: it is no LaneVector, and these
// are not for it.
//
// The four bytes of each byte's escape, the backslash and its three digits,
// as four vectors of the same lanes; lead keeps a byte below 0x80 as it is.
// Interleaved, the four make groups of four bytes, the form of each byte
// when it is an escape; group j holds, in each lane, those of its bytes
// 4j to 4j + 3.  A shuffle keeps of each group what the output keeps, and
// the groups go out in the order of their bytes.
template <LaneVector W>
[[gnu::always_inline]] inline unsigned char *put_forms(unsigned char *o, W v, std::uint64_t high)
{
    const W seven = W::splat(7), zero = W::splat('0');
    W lead = select(top(v), W::splat('\\'), v), d1 = (shr<6>(v) & W::splat(3)) | zero,
      d2 = (shr<3>(v) & seven) | zero, d3 = (v & seven) | zero;
    W a = zip8_lo(lead, d1), b = zip8_lo(d2, d3), c = zip8_hi(lead, d1), d = zip8_hi(d2, d3);
    W g[4] = {zip16_lo(a, b), zip16_hi(a, b), zip16_lo(c, d), zip16_hi(c, d)};
    OCTMEND_UNROLL
    for (int j = 0; j < 4; ++j)
        g[j] = shuffle(g[j], [high, j](int lane) { return EXPAND[high >> (16 * lane + 4 * j) & 15].data(); });
    each_lane<W>([&](auto at) {
        constexpr int l = decltype(at)::value;
        OCTMEND_UNROLL
        for (int j = 0; j < 4; ++j) {
            store_lane<l>(o, g[j]);
            o += EXPAND_LEN[high >> (16 * l + 4 * j) & 15];
        }
    });
    return o;
}

// A lane at a time, by the row for the masks of both its halves.
template <LaneVector W>
[[gnu::always_inline]] inline unsigned char *put_kept(unsigned char *o, W v, std::uint64_t keep)
{
    std::uint32_t at[W::LANES];
    OCTMEND_UNROLL
    for (int l = 0; l < W::LANES; ++l)
        at[l] = KEPT_LO[keep >> 16 * l & 0xFF] + KEPT_HI[keep >> (16 * l + 8) & 0xFF];
    W kept = shuffle(v, [&at](int l) { return KEPT_ROWS.data() + (at[l] & 0xFFFF); });
    each_lane<W>([&](auto lane) {
        constexpr int l = decltype(lane)::value;
        store_lane<l>(o, kept);
        o += at[l] >> 16;
    });
    return o;
}

// A block's mask is made before its density is known, and used for both.
Progress expand(const unsigned char *p, const unsigned char *end, unsigned char *o, unsigned char *o_end)
{
    for (bool first = true;; first = false) {
        V v[N];
        OCTMEND_UNROLL
        for (int i = 0; i < N; ++i)
            v[i] = V::load(p + V::WIDTH * i);
        std::uint64_t all = V::mask(v);
        if (!first && V::count(all) < DENSE)
            break;
        OCTMEND_UNROLL
        for (int i = 0; i < N; ++i)
            o = put_forms(o, v[i], all >> V::WIDTH * i);
        p += BLOCK;
        if (end - p < BLOCK || o_end - o < static_cast<std::ptrdiff_t>(EXPAND_WRITES))
            break;
    }
    return {p, o};
}

// Where an escape begins, the byte it makes stands in for the backslash,
// and its three digits are dropped.  At most one escape begins in the last
// three bytes of a block; it is taken with its block, and its digits past
// the block, which run on, are dropped from the next.  The blocks lie a fixed
// BLOCK apart, so that no block's loads wait for the one before: where the
// step past a block came from its bytes, the branches on them went wrong on
// most blocks of real text, and from its masks, each block waited for the
// whole scan of the one before.  A block with nothing to convert is stored
// as it was loaded.  In any other, an 8-bit byte, or a backslash that
// begins an attempt at an escape but not one of -7's form, stops the run.
//
// A backslash of the text's own, which stays where it is, is seldom there
// in text in the 7-bit form, but in roff or TeX source it is in a block in
// three.  Telling it by the byte after it costs each block more, and
// telling it only where a block has one costs a branch that goes wrong as
// often as it is there.  So the blocks are taken without looking past
// backslashes until the first that stands for itself, and from there on
// looking past each (own_backslashes), in a loop of its own, whose
// registers are its own.  Gives back where the run stopped, and whether at
// such a block, which it has not taken.  Where a block is four registers,
// looking past each backslash costs more than the branch, and the first
// loop takes the whole run.
constexpr bool LOOKS_PAST_BACKSLASHES = N <= 2;

struct Run {
    const unsigned char *in;
    unsigned char *out;
    std::uint64_t run_on;
    bool own_backslash;
};

template <bool own_backslashes>
[[gnu::noinline]] Run compact_blocks(const unsigned char *p, const unsigned char *end, unsigned char *o,
                                     unsigned char *o_end, std::uint64_t run_on)
{
    static_assert(LOOKAHEAD == 3, "an escape runs at most three bytes past its block");
    const V f8 = V::splat(0xF8), zero = V::splat('0'), backslash = V::splat('\\');
    // The blocks are counted, which leaves g++ a register more than bounds
    // on p and o do, for the tables.  No block writes more than it reads, so
    // room for the n-th block of a run is room at its start for n blocks and
    // COMPACT_WRITES - BLOCK bytes more.
    for (;;) {
        std::ptrdiff_t n =
            std::min((end - p - LOOKAHEAD) / BLOCK,
                     (o_end - o - static_cast<std::ptrdiff_t>(COMPACT_WRITES - BLOCK)) / BLOCK);
        if (n <= 0)
            return {p, o, run_on, false};
        for (; n > 0; --n, p += BLOCK) {
            // The backslashes that may begin an escape, and the bytes that
            // are special: those and the 8-bit ones.
            V bytes[N], attempts[N], special[N];
            OCTMEND_UNROLL
            for (int i = 0; i < N; ++i) {
                bytes[i] = V::load(p + V::WIDTH * i);
                attempts[i] = bytes[i] == backslash;
                if constexpr (own_backslashes)
                    attempts[i] = attempts[i] & attempt_markers(V::load(p + V::WIDTH * i + 1));
                special[i] = bytes[i] | attempts[i];
            }
            std::uint64_t s = V::mask(special);
            if ((s | run_on) == 0) {
                OCTMEND_UNROLL
                for (int i = 0; i < N; ++i)
                    store(o + V::WIDTH * i, bytes[i]);
                o += BLOCK;
                continue;
            }
            V starts[N];
            OCTMEND_UNROLL
            for (int i = 0; i < N; ++i) {
                const unsigned char *q = p + V::WIDTH * i;
                V v1 = V::load(q + 1), v2 = V::load(q + 2), v3 = V::load(q + 3);
                starts[i] = attempts[i] & ((v1 & V::splat(0xFE)) == V::splat('2')) & ((v2 & f8) == zero) &
                            ((v3 & f8) == zero);
                V value = escape_value(v1, v2, v3);
                bytes[i] = select(starts[i], value, bytes[i]);
            }
            std::uint64_t escapes = V::mask(starts);
            if (s != escapes) {
                bool own = !own_backslashes && stand_for_themselves(p, s & ~escapes);
                if (!own || LOOKS_PAST_BACKSLASHES)
                    return {p, o, run_on, own};
            }
            // No escape begins among the three digits of another, so escapes
            // shifted by one, two and three bytes do not overlap, and their sum,
            // escapes * 14, is the digits; those of an escape in the last three
            // bytes run on into the next block.
            std::uint64_t keep = ~(escapes * 14 | run_on);
            run_on = RUN_ON[escapes >> (BLOCK - 3)];
            OCTMEND_UNROLL
            for (int i = 0; i < N; ++i)
                o = put_kept(o, bytes[i], keep >> V::WIDTH * i);
        }
    }
}

Progress compact(const unsigned char *p, const unsigned char *end, unsigned char *o, unsigned char *o_end)
{
    Run r = compact_blocks<false>(p, end, o, o_end, 0);
    if constexpr (LOOKS_PAST_BACKSLASHES)
        if (r.own_backslash)
            r = compact_blocks<true>(r.in, end, r.out, o_end, r.run_on);
    return {r.in + V::count(r.run_on), r.out};
}
#endif

#if OCTMEND_GENERIC & OCTMEND_PART_BULK
#if OCTMEND_GENERIC & OCTMEND_PART_SCANS
// The n bytes at p copied to o, as V copies them (see "Vector types"); the
// copy may go on to the end of the block that they end in.  A template
// only so that V::copy is looked up where V has it.
template <typename W = V>
[[gnu::always_inline]] inline void copy_bytes(unsigned char *o, const unsigned char *p, std::size_t n)
{
    if constexpr (CopiesMemory<W>)
        W::copy(o, p, n);
    else
        copy_by_blocks(o, p, n);
}
#endif

// A block's worth copied.
[[gnu::always_inline]] inline void copy_block(unsigned char *o, const unsigned char *p)
{
#if OCTMEND_GENERIC & OCTMEND_PART_SCANS
    copy_bytes(o, p, BLOCK);
#else
    std::memcpy(o, p, BLOCK);
#endif
}

#if OCTMEND_GENERIC & OCTMEND_PART_SCANS
// At least the first n bytes of the block at p copied: a block's worth, as
// V copies it.  The portable implementation has a copy_head of its own.
[[gnu::always_inline]] inline void copy_head(unsigned char *o, const unsigned char *p, std::ptrdiff_t)
{
    copy_block(o, p);
}
#endif

// More than a block's worth copied, as V copies a block, or without a V
// as copy_blocks does.
[[gnu::always_inline]] inline void copy_stretch(unsigned char *o, const unsigned char *p, std::size_t n)
{
#if OCTMEND_GENERIC & OCTMEND_PART_SCANS
    copy_bytes(o, p, n);
#else
    copy_blocks(o, p, n);
#endif
}

// A stretch that goes out unchanged.  Most are a block or a few, as the
// lines of source text between their escapes, and are copied in whole
// blocks, which costs less than a copy of the exact length, and than a
// call of the C library's: the generic one, which a static build for
// POWER has, takes one and a half instructions a byte where the stretch
// and its place in the output lie differently in their words.  The copy
// may read up to a block past the stretch's end, and write as far past
// it.  Kept out of the bulk loops: inlined there, it costs the loop over
// plain blocks a register on s390x, and an instruction a block.
[[gnu::noinline]] unsigned char *put_plain(unsigned char *o, const unsigned char *p, const unsigned char *end)
{
    std::size_t n = static_cast<std::size_t>(end - p);
    if (n >= DIRECT)
        return put_direct(o, p, n);
    if (out_buf + OUT_SIZE - o < BLOCK + static_cast<std::ptrdiff_t>(n))
        o = flush_at(o);
    static_assert(BLOCK <= SPARE, "a stretch's whole-block copy reads within the spare block");
    if (n <= BLOCK)
        copy_block(o, p);
    else
        copy_stretch(o, p, n);
    return o + n;
}

// warn_converted, for the escapes that the bulk loop of -8 takes.  A line
// is a block and a byte at most, and is copied as a block of the input is
// and then its last byte: warn's copy of its whole width, the compiler's
// own moves on most machines, is a call of the C library's on POWER and
// on 32-bit Arm, about 110 and 50 instructions, and a rep movs of 18 words
// on 32-bit x86.  The portable implementation keeps warn's: on a 32-bit
// machine the compiler's copy of a block is of words, and costs more.
#if OCTMEND_GENERIC & OCTMEND_PART_SCANS
void warn_escape(int value)
{
    static_assert(sizeof CONVERTED + 2 <= BLOCK + 1 && BLOCK + 1 <= WARNING_WIDTH);
    if (value >= 0x80)
        return;
    if (ERR_SIZE - err_len < WARNING_WIDTH)
        flush_err();
    auto *e = reinterpret_cast<unsigned char *>(err_buf + err_len);
    const auto *line = reinterpret_cast<const unsigned char *>(WARNINGS.text[value]);
    copy_block(e, line);
    e[BLOCK] = line[BLOCK];
    err_len += WARNINGS.len[value];
}
#else
void warn_escape(int value) { warn_converted(value); }
#endif

// A block with something to convert in it: the plain stretch before it goes
// out first, and the block's output goes where there is ROOM for it.
unsigned char *open_block(unsigned char *o, const unsigned char *plain, const unsigned char *p)
{
    if (plain != p)
        o = put_plain(o, plain, p);
    return room(o);
}

// The bulk loop of -7, on what the input buffer holds.  A backslash passes
// unescaped: there is no escape for it, which is why only input without
// one survives the round trip exactly.
void bulk_7bit(const Kernels &kernels)
{
    const unsigned char *p = in_buf + in_pos, *end = in_buf + in_end, *plain = p;
    unsigned char *o = out_buf + out_len;
    while (end - p >= BLOCK) {
        std::uint64_t m = block_masks(p, false).high;
        if (m == 0) {
            p += BLOCK;
            continue;
        }
        o = open_block(o, plain, p);
        if (has_bits(m, DENSE)) {
            Progress r = kernels.expand(p, end, o, out_buf + OUT_SIZE);
            p = plain = r.in;
            o = r.out;
            continue;
        }
        // Each escape is written over the block's copy, and what follows
        // the escape is copied again, a block's worth: the last copy reads
        // up to 2 * BLOCK bytes from the block's start, which lies at least
        // a block before end.
        static_assert(2 * BLOCK - BLOCK <= SPARE, "-7's copy after an escape reads within the spare block");
        copy_head(o, p, first_bit(m));
        int done = 0;
        for (; m != 0; m &= m - 1) {
            int k = first_bit(m);
            o += k - done;
            o = put_form(o, p[k]);
            done = k + 1;
            copy_head(o, p + done, BLOCK - done);
        }
        o += BLOCK - done;
        p = plain = p + BLOCK;
    }
    for (; p < end; ++p) {
        if (*p >= 0x80) {
            o = room(put_plain(o, plain, p));
            o = put_form(o, *p);
            plain = p + 1;
        }
    }
    out_len = static_cast<std::size_t>(put_plain(o, plain, end) - out_buf);
    in_pos = in_end;
}

// The bulk part of -8, a shortcut past the grammar: it converts every escape
// that lies whole in the buffer, with the output and warnings that the
// grammar would give, and stops where LOOKAHEAD bytes after a block are not
// in the buffer, with in_pos on the next byte, for the grammar to go on.  It
// runs only with nothing pushed back, when the next byte is the buffer's.
void bulk_8bit(const Kernels &kernels)
{
    const unsigned char *p = in_buf + in_pos, *end = in_buf + in_end, *plain = p;
    unsigned char *o = out_buf + out_len;
    while (end - p >= BLOCK + LOOKAHEAD) {
        Masks m = block_masks(p, true);
        if (m.backslash == 0) {
            // 8-bit bytes pass as they are: the block stays part of a plain
            // stretch, and only their warnings are written.  The blocks
            // after one with no backslash are most often plain.
            if (m.high != 0)
                warn_high(p, m.high);
            p = skip_plain(p + BLOCK, end - (BLOCK + LOOKAHEAD));
            continue;
        }
        // Text in the 7-bit form is made of escapes that compact takes, and
        // of backslashes of its own that begin none; a block whose first
        // attempt at an escape is something else, as in source text, is
        // seldom one that it would take, and one with no attempt at all
        // costs less as part of a plain stretch.
        std::uint64_t starts = escape_starts(p, m.backslash);
        if (m.high == 0 && starts != 0 && first_attempt_is_high(p, starts)) {
            o = open_block(o, plain, p);
            plain = p;
            Progress r = kernels.compact(p, end, o, out_buf + OUT_SIZE);
            if (r.in != p) {
                p = plain = r.in;
                o = r.out;
                continue;
            }
        }
        // As in -7, each escape is written over the block's copy.  An 8-bit
        // byte and a backslash that begins no escape are already in place
        // there, and a block that has nothing else, as most blocks of source
        // text, stays part of a plain stretch and is not copied at all.  An
        // escape may end LOOKAHEAD bytes past the block, and the copy after
        // it reads a block's worth from there: up to 2 * BLOCK + LOOKAHEAD
        // bytes from the block's start, which lies at least BLOCK +
        // LOOKAHEAD before end.
        static_assert(2 * BLOCK + LOOKAHEAD - (BLOCK + LOOKAHEAD) <= SPARE,
                      "-8's copy after an escape reads within the spare block");
        int done = 0;
        bool copied = false;
        std::uint64_t high = m.high;
        for (std::uint64_t bits = starts; bits != 0; bits &= bits - 1) {
            int k = first_bit(bits);
            Escape x = decode(p + k);
            if (x.len == 1)
                continue;
            // The warnings for the 8-bit bytes before the escape come first.
            if (high != 0) {
                std::uint64_t before = high & ((std::uint64_t{1} << k) - 1);
                warn_high(p, before);
                high ^= before;
            }
            if (!copied) {
                o = open_block(o, plain, p);
                copy_head(o, p, k);
                copied = true;
            }
            o += k - done;
            if (x.len == 4)
                warn_escape(x.value);
            *o++ = static_cast<unsigned char>(x.value);
            done = k + x.len;
            copy_head(o, p + done, BLOCK - done);
        }
        if (high != 0)
            warn_high(p, high);
        if (!copied) {
            p += BLOCK;
            continue;
        }
        if (done > BLOCK) {
            p += done;
        } else {
            o += BLOCK - done;
            p += BLOCK;
        }
        plain = p;
    }
    while (p < end && *p < 0x80 && *p != '\\')
        ++p;
    out_len = static_cast<std::size_t>(put_plain(o, plain, p) - out_buf);
    in_pos = static_cast<std::size_t>(p - in_buf);
}
#endif
#endif
