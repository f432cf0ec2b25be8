// octmend: carry a byte stream between an 8-bit form and a 7-bit form.
//
//   -7  every byte 0x80..0xFF becomes a backslash and three octal digits
//   -8  octal (\o, \oo, \ooo) and hex (\xhh, \Xhh) escapes become bytes again,
//       with a warning for 8-bit bytes already in the input and for escapes
//       that make a byte the 7-bit direction would never have escaped.

// The pushback check guards the one invariant of the 8-bit direction; it must
// stay armed in optimised builds too.
#undef NDEBUG
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// One escape attempt gives back at most three bytes: a hex escape that fails
// at its second digit returns the marker, the first digit and the byte that
// stopped it.  Every attempt begins with the stack empty (a backslash taken
// from the stack is always the last byte on it), so three is always enough.
constexpr int MAX_PUSHED_BACK = 3;
int pushed_back[MAX_PUSHED_BACK];
int num_pushed_back = 0;

int read_errno = 0;

[[noreturn]] void usage()
{
    std::fputs("Usage:  octmend {-7 | -8} < infile > outfile\n", stderr);
    std::exit(1);
}

// Output that is lost must not be reported as success: scripts and make see
// only the exit status.
[[noreturn]] void write_error(int err)
{
    std::fprintf(stderr, "error: cannot write standard output: %s\n", std::strerror(err));
    std::exit(2);
}

void put(int c)
{
    if (std::putchar(c) == EOF)
        write_error(errno);
}

// A read error ends the input like end of file, so that everything read
// before it is still converted; it is reported once the output is out.
int read_char()
{
    int c = std::getchar();
    if (c == EOF && read_errno == 0 && std::ferror(stdin))
        read_errno = errno ? errno : EIO;
    return c;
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

int get_char()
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

// The 7-bit direction writes escapes only for 0x80 and above, so an escape
// below that was not written by it.  The test is on the whole value: \400
// and up wrap to low bytes but are no such sign.
void warn_converted(int value)
{
    if (value < 0x80)
        std::fprintf(stderr, "warning: converted an escape sequence to a 7-bit character: 0x%x\n", value);
}

void convert_to_7bit()
{
    for (int c; (c = read_char()) != EOF;) {
        // A backslash passes unescaped: there is no escape for it, which is
        // why only input without one survives the round trip exactly.
        if (c >= 0x80) {
            if (std::printf("\\%3.3o", c) < 0)
                write_error(errno);
        } else {
            put(c);
        }
    }
}

void convert_to_8bit()
{
    for (int c; (c = get_char()) != EOF;) {
        if (c != '\\') {
            if (c >= 0x80)
                std::fprintf(stderr, "warning: passing through 8-bit character unchanged: 0x%x\n", c);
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

    // Some write errors (a full disk, a closed descriptor) show only when the
    // last buffer is flushed or the stream closed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        write_error(errno);
    if (std::fclose(stdout) != 0 && errno != EBADF)
        write_error(errno);
    if (read_errno != 0) {
        std::fprintf(stderr, "error: cannot read standard input: %s\n", std::strerror(read_errno));
        return 2;
    }
    return 0;
}
