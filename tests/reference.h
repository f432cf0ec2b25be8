// Both directions written the obvious way, byte by byte, by index and
// without pushback: the oracle of the tests and of the fuzz harness.  It is
// written apart from the program's own digit tests, so as not to share
// their faults.
#ifndef OCTMEND_REFERENCE_H
#define OCTMEND_REFERENCE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace reference {

inline std::string to_7bit(const std::string &s)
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

inline std::string line(const char *text, unsigned v)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s0x%x\n", text, v);
    return buf;
}

inline std::string converted(unsigned v)
{
    return line("warning: converted an escape sequence to a 7-bit character: ", v);
}

inline std::string passing(unsigned v)
{
    return line("warning: passing through 8-bit character unchanged: ", v);
}

inline int hex_digit(unsigned char c)
{
    static const char digits[] = "0123456789abcdef0123456789ABCDEF";
    const void *at = c ? std::memchr(digits, c, 32) : nullptr;
    return at ? static_cast<int>(static_cast<const char *>(at) - digits) % 16 : -1;
}

inline bool octal(unsigned char c) { return c >= '0' && c <= '7'; }

struct Output {
    std::string out, err;
};

// A failed escape writes its backslash and reading goes on with the byte
// after it, which is what giving the bytes back amounts to.
inline Output to_8bit(const std::string &s)
{
    Output r;
    std::size_t i = 0, n = s.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char c = at(i);
        if (c != '\\') {
            if (c >= 0x80)
                r.err += passing(c);
            r.out += static_cast<char>(c);
            ++i;
        } else if (i + 1 < n && octal(at(i + 1))) {
            unsigned v = at(i + 1) - '0';
            std::size_t j = i + 2, digits = 1;
            while (digits < 3 && j < n && octal(at(j)))
                v = v * 8 + (at(j++) - '0'), ++digits;
            if (digits == 3 && v < 0x80)
                r.err += converted(v);
            r.out += static_cast<char>(v & 0xFF);
            i = j;
        } else if (i + 3 < n && (at(i + 1) == 'x' || at(i + 1) == 'X') && hex_digit(at(i + 2)) >= 0 &&
                   hex_digit(at(i + 3)) >= 0) {
            unsigned v = static_cast<unsigned>(hex_digit(at(i + 2)) * 16 + hex_digit(at(i + 3)));
            if (v < 0x80)
                r.err += converted(v);
            r.out += static_cast<char>(v);
            i += 4;
        } else {
            r.out += '\\';
            ++i;
        }
    }
    return r;
}

// The fragments that the tests put at every place of a buffer and of a
// block, among plain text and among the 7-bit form of dense text, and at
// the end of the input: every way in which an escape is made or fails, a
// backslash stands for itself, or an 8-bit byte is passed.  The tests take
// their answers from to_8bit.
inline const std::vector<std::string> FRAGMENTS = {
    // Escapes, of one to three octal digits and of two hex digits.
    "\\351",
    "\\200",
    "\\101",
    "\\x41",
    "\\XE9",
    "\\xe9",
    "\\0",
    "\\1",
    "\\3",
    "\\12",
    "\\35",
    "\\12z",
    "\\38",
    "\\1234",
    "\\x414",
    "\\400",
    "\\777",
    // Escapes that fail, and backslashes that begin none.
    "\\",
    "\\x",
    "\\x4",
    "\\x4g",
    "\\xg1",
    "\\x\\",
    "\\x\\101",
    "\\\\",
    "\\\\101",
    "\\\\\\351",
    "\\q",
    "\\8",
    "\\fB",
    "\\-",
    "\\(em",
    "\\\"",
    // 8-bit bytes, alone and where a failed escape gives them back.
    "\xE9",
    "\\\xE9",
    "\\x4\xE9",
};

} // namespace reference

#endif
