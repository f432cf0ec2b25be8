// octmend: carry a byte stream between an 8-bit form and a 7-bit form.
//
//   -7  every byte 0x80..0xFF becomes a backslash and three octal digits
//   -8  octal (\o, \oo, \ooo) and hex (\xhh, \Xhh) escapes become bytes again,
//       with a warning for 8-bit bytes already in the input and for escapes
//       that make a byte the 7-bit direction would never have escaped.
//
// Bytes move through three fixed buffers.  Both directions walk the input a
// block at a time with a mask of the bytes they care about; long stretches
// of plain bytes are written straight from the input buffer, and only what
// the bulk loop of -8 is not certain of goes through its byte-at-a-time
// grammar.

// The pushback check guards the one invariant of the 8-bit direction; it must
// stay armed in optimised builds too.
#undef NDEBUG
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <bit>

// OCTMEND_SIMD=0 builds the portable scan only, as every machine without a
// vector path of its own gets it; the tests build it everywhere.
#ifndef OCTMEND_SIMD
#define OCTMEND_SIMD 1
#endif
#if OCTMEND_SIMD && (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64))
#define OCTMEND_SSE2 1
#include <emmintrin.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

// The tests build copies with buffers of a few bytes, so that every escape
// straddles a buffer boundary somewhere.
#ifndef OCTMEND_BUFFER_SIZE
#define OCTMEND_BUFFER_SIZE (128 * 1024)
#endif

namespace {

constexpr std::size_t IN_SIZE = OCTMEND_BUFFER_SIZE;
// The bulk loops take BLOCK bytes at a time and may write ROOM bytes for
// them: every byte of a block as an escape, and a block's copy beyond.  They
// may read a block past the end of the input, which the spare block at the
// end of in_buf keeps in bounds; what is read there is never kept.
constexpr int BLOCK = 64;
constexpr std::size_t ROOM = 5 * BLOCK;
constexpr std::size_t OUT_SIZE = OCTMEND_BUFFER_SIZE < 2 * ROOM ? 2 * ROOM : OCTMEND_BUFFER_SIZE;
constexpr std::size_t ERR_SIZE = 64 * 1024;

unsigned char in_buf[IN_SIZE + BLOCK];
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

// Finishes short writes and retries interrupted ones; false on any other
// failure, with errno telling why.
bool write_all(int fd, const void *p, std::size_t n)
{
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
        long k = raw_write(fd, s, n);
        if (k < 0 && errno == EINTR)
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

// A failed write to standard error cannot be reported anywhere, and does not
// lose the converted data, so it is let go.
void flush_err()
{
    write_all(2, err_buf, err_len);
    err_len = 0;
}

void put_err(const char *s, std::size_t n)
{
    if (n > ERR_SIZE - err_len)
        flush_err();
    if (n > ERR_SIZE) {
        write_all(2, s, n);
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

// Output that is lost must not pass for success: scripts and make see only
// the exit status.
void write_out(const void *p, std::size_t n)
{
    // Every warning goes out before the bytes that it concerns.
    flush_err();
    if (!write_all(1, p, n))
        fail("error: cannot write standard output: ", errno);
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
        long n = raw_read(in_buf, IN_SIZE);
        if (n > 0) {
            in_pos = 0;
            in_end = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR)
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

// The bulk loops look at a block at a time through a mask with bit i set
// when byte i of the block is 0x80 or above or, with backslash set, a
// backslash.  In text a block this long mostly reaches the next escape, so
// the loops seldom mispredict their exit.
#ifdef OCTMEND_SSE2
std::uint64_t special_mask(const unsigned char *p, bool backslash)
{
    std::uint64_t m = 0;
    for (int i = 0; i < BLOCK; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (backslash)
            v = _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(v))} << i;
    }
    return m;
}
#else
// Eight bytes at a time in a 64-bit word: each byte's flag is made in its
// top bit, exactly, with no carry between bytes, and one multiply gathers
// the eight top bits into a byte.  The multiplier depends on the byte order
// so that the bits come out in the order of the bytes in memory.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7F;
constexpr std::uint64_t GATHER =
    std::endian::native == std::endian::little ? 0x0102040810204080 : 0x8040201008040201;

std::uint64_t word_flags(const unsigned char *p, bool backslash)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (backslash) {
        // y is 0 where w holds a backslash, and (y & LOW7) + LOW7 has the
        // top bit of each byte of y whose low seven bits are not all 0.  A
        // byte whose top bit is set has its flag from w already.
        std::uint64_t y = w ^ 0x5C5C5C5C5C5C5C5C;
        w |= ~((y & LOW7) + LOW7);
    }
    return w & ~LOW7;
}

std::uint64_t special_mask(const unsigned char *p, bool backslash)
{
    std::uint64_t f[BLOCK / 8], any = 0;
    for (int i = 0; i < BLOCK / 8; ++i)
        any |= f[i] = word_flags(p + 8 * i, backslash);
    // The gathering costs more than the flags: a plain block skips it.
    if (any == 0)
        return 0;
    std::uint64_t m = 0;
    for (int i = 0; i < BLOCK / 8; ++i)
        m |= ((f[i] >> 7) * GATHER) >> 56 << 8 * i;
    return m;
}
#endif

// The escape that -7 writes for each byte 0x80..0xFF, "\%3.3o": always four
// bytes, since the values run from octal 200 to 377, so that it is copied
// without a branch.
struct Escapes {
    char text[256][4];
};

constexpr Escapes make_escapes()
{
    Escapes e{};
    for (int b = 0x80; b < 0x100; ++b) {
        char *t = e.text[b];
        t[0] = '\\';
        t[1] = static_cast<char>('0' + b / 64);
        t[2] = static_cast<char>('0' + b / 8 % 8);
        t[3] = static_cast<char>('0' + b % 8);
    }
    return e;
}

constexpr Escapes ESCAPES = make_escapes();

// Each value has one warning that -8 can give for it: an escape that makes a
// byte below 0x80, or a byte of 0x80 and above already in the input.  The
// whole line, value printed as "%x" does, is made once here.
constexpr char CONVERTED[] = "warning: converted an escape sequence to a 7-bit character: 0x";
constexpr char PASSING[] = "warning: passing through 8-bit character unchanged: 0x";
constexpr std::size_t WARNING_WIDTH = 72;
static_assert(sizeof CONVERTED + 2 <= WARNING_WIDTH && sizeof PASSING + 2 <= WARNING_WIDTH);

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
constexpr std::size_t DIRECT = IN_SIZE / 8 > BLOCK ? IN_SIZE / 8 : BLOCK;

unsigned char *put_plain(unsigned char *o, const unsigned char *p, const unsigned char *end)
{
    std::size_t n = static_cast<std::size_t>(end - p);
    if (n >= DIRECT) {
        o = flush_at(o);
        write_out(p, n);
        return o;
    }
    if (out_buf + OUT_SIZE - o < BLOCK + static_cast<std::ptrdiff_t>(n))
        o = flush_at(o);
    // Most stretches are a block or less, and a whole block copied with
    // its size known costs less than a copy of the exact length.
    if (n <= BLOCK)
        std::memcpy(o, p, BLOCK);
    else
        std::memcpy(o, p, n);
    return o + n;
}

// A block with something to convert in it: the plain stretch before it
// goes out first, then the whole block goes over in one copy, which the
// conversion writes over where the output differs.
unsigned char *open_block(unsigned char *o, const unsigned char *plain, const unsigned char *p)
{
    if (plain != p)
        o = put_plain(o, plain, p);
    o = room(o);
    std::memcpy(o, p, BLOCK);
    return o;
}

void convert_to_7bit()
{
    // A backslash passes unescaped: there is no escape for it, which is why
    // only input without one survives the round trip exactly.
    while (fill()) {
        const unsigned char *p = in_buf + in_pos, *end = in_buf + in_end, *plain = p;
        unsigned char *o = out_buf + out_len;
        for (; end - p >= BLOCK; p += BLOCK) {
            std::uint64_t m = special_mask(p, false);
            if (m == 0)
                continue;
            // Each escape is written over the block's copy, and what follows
            // the escape is copied again.
            o = open_block(o, plain, p);
            int done = 0;
            for (; m != 0; m &= m - 1) {
                int k = std::countr_zero(m);
                o += k - done;
                std::memcpy(o, ESCAPES.text[p[k]], 4);
                o += 4;
                done = k + 1;
                std::memcpy(o, p + done, BLOCK);
            }
            o += BLOCK - done;
            plain = p + BLOCK;
        }
        for (; p < end; ++p) {
            if (*p >= 0x80) {
                o = room(put_plain(o, plain, p));
                std::memcpy(o, ESCAPES.text[*p], 4);
                o += 4;
                plain = p + 1;
            }
        }
        out_len = static_cast<std::size_t>(put_plain(o, plain, end) - out_buf);
        in_pos = in_end;
    }
}

bool is_octal(int c) { return c >= '0' && c <= '7'; }

int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bulk part of -8 takes what it can be certain of from the buffer: plain
// bytes, 8-bit bytes with their warning, and backslashes followed by three
// octal digits, which are an escape whatever comes after them.  It stops at
// anything else, with in_pos on it, for the grammar to decide.  It runs only
// with nothing pushed back, when the next byte is the buffer's.
void bulk_8bit()
{
    const unsigned char *p = in_buf + in_pos, *end = in_buf + in_end, *plain = p;
    unsigned char *o = out_buf + out_len;
    // An escape found in a block may end three bytes past it.
    while (end - p >= BLOCK + 3) {
        std::uint64_t m = special_mask(p, true);
        if (m == 0) {
            p += BLOCK;
            continue;
        }
        // As in -7, each escape is written over the block's copy; an 8-bit
        // byte is already in its place.
        o = open_block(o, plain, p);
        int done = 0;
        for (; m != 0; m &= m - 1) {
            int k = std::countr_zero(m);
            o += k - done;
            const unsigned char *s = p + k;
            if (*s != '\\') {
                warn(*s);
                ++o;
                done = k + 1;
                continue;
            }
            // A byte below '0' wraps to a large number, so one test covers
            // all six bounds.
            unsigned d1 = s[1] - '0', d2 = s[2] - '0', d3 = s[3] - '0';
            if ((d1 | d2 | d3) > 7) {
                out_len = static_cast<std::size_t>(o - out_buf);
                in_pos = static_cast<std::size_t>(s - in_buf);
                return;
            }
            int v = static_cast<int>(d1 * 64 + d2 * 8 + d3);
            warn_converted(v);
            *o++ = static_cast<unsigned char>(v);
            // The digits are no special bytes, so the escape's bit is the
            // only one of its four.
            done = k + 4;
            std::memcpy(o, p + done, BLOCK);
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

void convert_to_8bit()
{
    for (;;) {
        if (num_pushed_back == 0) {
            bulk_8bit();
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
        // Bytes that turn out not to belong to an escape go back in reverse
        // order, to be read again as ordinary input in the order they came.
        int b = get_char();
        if (is_octal(b)) {
            int v = b - '0';
            int e = get_char();
            if (!is_octal(e)) {
                put(v);
                if (e != EOF)
                    push_back_char(e);
                continue;
            }
            v = v * 8 + (e - '0');
            int d = get_char();
            if (!is_octal(d)) {
                put(v);
                if (d != EOF)
                    push_back_char(d);
                continue;
            }
            v = v * 8 + (d - '0');
            warn_converted(v);
            put(v & 0xFF);
        } else if (b == 'x' || b == 'X') {
            int h1 = get_char();
            if (hex_value(h1) < 0) {
                put('\\');
                if (h1 != EOF)
                    push_back_char(h1);
                push_back_char(b);
                continue;
            }
            int h2 = get_char();
            if (hex_value(h2) < 0) {
                put('\\');
                if (h2 != EOF)
                    push_back_char(h2);
                push_back_char(h1);
                push_back_char(b);
                continue;
            }
            int v = hex_value(h1) * 16 + hex_value(h2);
            warn_converted(v);
            put(v);
        } else {
            put('\\');
            if (b != EOF)
                push_back_char(b);
        }
    }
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
    if (std::strcmp(argv[1], "-7") == 0)
        convert_to_7bit();
    else if (std::strcmp(argv[1], "-8") == 0)
        convert_to_8bit();
    else
        usage();

    flush_out();
    // Some devices report a lost write only at close.  A descriptor that was
    // never open and never written to lost nothing.
#ifndef _WIN32
    if (::close(1) != 0 && errno != EBADF)
        fail("error: cannot write standard output: ", errno);
#endif
    if (read_errno != 0)
        fail("error: cannot read standard input: ", read_errno);
    flush_err();
    return 0;
}
