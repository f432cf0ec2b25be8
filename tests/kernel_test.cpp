// The dense kernels of each implementation in the table that this CPU can
// run, against their contract: the output that the plain reading of the
// notation gives, and nothing read or written past the bytes that the
// contract names, for right after them stands a page that cannot be
// touched.  And the choice between the implementations: the widest that
// the CPU can run, asked of the CPU by this test itself, and dense text
// sent to its kernels.
#define main octmend_main
#include "../src/octmend.cpp"
#undef main

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "in_process.h"
#include "reference.h"

namespace {

// An implementation of the table; k is its kernels.
struct Kernel {
    const char *name;
    const Implementation *impl;
    Kernels k;
};

std::vector<Kernel> all_kernels()
{
    std::vector<Kernel> all;
    for (const Implementation &i : IMPLEMENTATIONS)
        all.push_back({i.name, &i, i.kernels});
    all.push_back({in_process::PORTABLE_OTHER_WAY.name, &in_process::PORTABLE_OTHER_WAY,
                   in_process::PORTABLE_OTHER_WAY.kernels});
    return all;
}

// n bytes that end where a page begins that can be neither read nor written.
class Fenced {
  public:
    explicit Fenced(std::size_t n) : n_(n)
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (n + page_ - 1) / page_ * page_ + page_;
        void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        base_ = static_cast<unsigned char *>(m);
        if (mprotect(base_ + size_ - page_, page_, PROT_NONE) != 0)
            std::abort();
    }
    ~Fenced() { munmap(base_, size_); }
    Fenced(const Fenced &) = delete;
    Fenced &operator=(const Fenced &) = delete;
    unsigned char *data() { return base_ + size_ - page_ - n_; }

  private:
    std::size_t n_, page_, size_;
    unsigned char *base_;
};

class EachKernel : public testing::TestWithParam<Kernel> {
  protected:
    void SetUp() override
    {
        if (!GetParam().impl->runs())
            GTEST_SKIP() << GetParam().name << ": this CPU cannot run it";
    }
};

std::string kernel_name(const testing::TestParamInfo<Kernel> &info) { return info.param.name; }

void PrintTo(const Kernel &k, std::ostream *os) { *os << k.name; }

// Blocks of every density of 8-bit bytes, from none to all, and every byte
// value somewhere.
std::vector<std::string> blocks_to_expand()
{
    std::vector<std::string> blocks;
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    for (int i = 0; i < 256; i += BLOCK)
        blocks.push_back(all.substr(static_cast<std::size_t>(i), BLOCK));
    std::mt19937 gen(1);
    for (int high = 0; high <= BLOCK; ++high) {
        for (int round = 0; round < 8; ++round) {
            std::string b;
            for (int i = 0; i < BLOCK; ++i)
                b += static_cast<char>(static_cast<int>(gen() % BLOCK) < high ? 0x80 + gen() % 128
                                                                              : gen() % 128);
            blocks.push_back(b);
        }
    }
    return blocks;
}

std::string text_of(const unsigned char *p, std::size_t n)
{
    return std::string(reinterpret_cast<const char *>(p), n);
}

int high_bytes(const std::string &block)
{
    return static_cast<int>(std::count_if(block.begin(), block.end(), [](char c) { return c & 0x80; }));
}

TEST_P(EachKernel, ExpandTakesABlockAndTheDenseOnesAfterIt)
{
    const Kernel &k = GetParam();
    const std::vector<std::string> blocks = blocks_to_expand();
    // Each block alone, with just the room that the contract asks for.
    {
        Fenced in(BLOCK), out(EXPAND_WRITES);
        for (const std::string &b : blocks) {
            std::memcpy(in.data(), b.data(), BLOCK);
            Progress r = k.k.expand(in.data(), in.data() + BLOCK, out.data(), out.data() + EXPAND_WRITES);
            const std::string want = reference::to_7bit(b);
            ASSERT_EQ(r.in, in.data() + BLOCK) << k.name;
            ASSERT_EQ(static_cast<std::size_t>(r.out - out.data()), want.size()) << k.name;
            EXPECT_EQ(text_of(out.data(), want.size()), want) << k.name;
        }
    }
    // Runs of blocks of every density, with room for all their output and
    // with room that runs out: the kernel goes on while the blocks are dense
    // and the room lasts.
    std::mt19937 gen(3);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> run(1 + gen() % 12);
        for (auto &b : run)
            b = blocks[gen() % blocks.size()];
        const std::size_t n = run.size() * BLOCK;
        for (std::size_t room : {4 * n, EXPAND_WRITES + gen() % (2 * EXPAND_WRITES)}) {
            std::size_t taken = 1, written = reference::to_7bit(run[0]).size();
            while (taken < run.size() && room - written >= EXPAND_WRITES && high_bytes(run[taken]) >= DENSE)
                written += reference::to_7bit(run[taken++]).size();
            std::string all;
            for (std::size_t i = 0; i < taken; ++i)
                all += run[i];
            Fenced in(n), out(room);
            for (std::size_t i = 0; i < run.size(); ++i)
                std::memcpy(in.data() + i * BLOCK, run[i].data(), BLOCK);
            Progress r = k.k.expand(in.data(), in.data() + n, out.data(), out.data() + room);
            ASSERT_EQ(r.in - in.data(), static_cast<std::ptrdiff_t>(taken * BLOCK)) << k.name;
            ASSERT_EQ(static_cast<std::size_t>(r.out - out.data()), written) << k.name;
            EXPECT_EQ(text_of(out.data(), written), reference::to_7bit(all)) << k.name;
        }
    }
}

std::string dense_text(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string text;
    while (text.size() < n) {
        unsigned r = gen();
        if (r % 5 == 0)
            text.append(r / 5 % 4, 'a' + static_cast<char>(r % 26));
        else
            text += static_cast<char>(0x80 + r % 128);
    }
    return text;
}

struct Window {
    std::string bytes; // BLOCK + LOOKAHEAD of them
    bool whole;        // only escapes of -7's form begin in the block
};

// Backslashes that begin no escape, as roff, paths and C have them, one
// doubled, one before an 8 and one alone before whatever comes next.
const std::vector<std::string> PLAIN_BACKSLASHES = {"\\fB", "\\-", "\\&", "\\(em", "\\\"",
                                                    "\\\\", "\\8", "\\n", "\\"};

// Where an escape of -7's form may begin in the 7-bit form of text: not
// among the digits of another.
bool boundary(const std::string &seven, std::size_t i)
{
    for (std::size_t k = 1; k <= 3 && k <= i; ++k)
        if (seven[i - k] == '\\')
            return false;
    return true;
}

// Windows of the 7-bit form of dense text at every offset, so that escapes
// begin and end at every place in a block and past its end, and the same
// windows with something else put into the block.
std::vector<Window> windows_to_compact()
{
    const std::string seven = reference::to_7bit(dense_text(4000, 2));
    const std::vector<std::string> &odd = reference::FRAGMENTS;
    std::vector<Window> all;
    for (std::size_t at = 0; at + BLOCK + LOOKAHEAD <= seven.size() && at < 600; ++at) {
        std::string w = seven.substr(at, BLOCK + LOOKAHEAD);
        all.push_back({w, true});
        const std::string &o = odd[at % odd.size()];
        std::size_t k = at * 7 % BLOCK;
        w.replace(k, o.size(), o);
        all.push_back({w.substr(0, BLOCK + LOOKAHEAD), false});
    }
    // Each backslash that begins no escape at every place of a block, among
    // escapes, in its last bytes and in its look-ahead: the block is still
    // one that compact takes.
    for (std::size_t k = 0; k < BLOCK + LOOKAHEAD; ++k) {
        for (const std::string &b : PLAIN_BACKSLASHES) {
            std::size_t at = 0;
            while (!boundary(seven, at + k))
                ++at;
            std::string w = seven.substr(at, k) + b + seven.substr(at + k, BLOCK + LOOKAHEAD);
            all.push_back({w.substr(0, BLOCK + LOOKAHEAD), true});
        }
    }
    return all;
}

// Where compact stops on text: where the last block that it takes ends,
// before the first that is not all escapes of -7's form and plain bytes
// below 0x80, a backslash that begins no escape among them, or where the
// room or the text runs out.
struct Stop {
    std::size_t taken, written;
};

Stop where_compact_stops(const std::string &text, std::size_t room)
{
    // The blocks lie BLOCK apart; the digits at the start of one of an
    // escape that began in the one before were taken with that.
    std::size_t at = 0, from = 0, written = 0;
    for (; at + BLOCK + LOOKAHEAD <= text.size() && room - written >= COMPACT_WRITES; at += BLOCK) {
        std::size_t i = from;
        bool whole = true;
        while (whole && i < at + BLOCK) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (c == '\\' && (reference::octal(next) || next == 'x' || next == 'X')) {
                whole = (next == '2' || next == '3') && reference::octal(text[i + 2]) &&
                        reference::octal(text[i + 3]);
                i += 4;
            } else {
                whole = c < 0x80;
                ++i;
            }
        }
        if (!whole)
            break;
        written += reference::to_8bit(text.substr(from, i - from)).out.size();
        from = i;
    }
    return {from, written};
}

void check_compact(const Kernel &k, const std::string &text, std::size_t room)
{
    // What the kernel may read past the last block that it may take.
    const std::size_t beyond = COMPACT_READS - BLOCK - LOOKAHEAD;
    Fenced in(text.size() + beyond), out(room);
    std::memset(in.data(), 'z', text.size() + beyond);
    std::memcpy(in.data(), text.data(), text.size());
    const Stop want = where_compact_stops(text, room);
    Progress r = k.k.compact(in.data(), in.data() + text.size(), out.data(), out.data() + room);
    ASSERT_EQ(r.in - in.data(), static_cast<std::ptrdiff_t>(want.taken)) << k.name << " on [" << text << "]";
    ASSERT_EQ(static_cast<std::size_t>(r.out - out.data()), want.written) << k.name << " on [" << text << "]";
    EXPECT_EQ(text_of(out.data(), want.written), reference::to_8bit(text.substr(0, want.taken)).out)
        << k.name;
}

TEST_P(EachKernel, CompactTakesRunsOfEscapesAndNothingElse)
{
    // Each window alone, with just the room that the contract asks for.
    for (const Window &w : windows_to_compact()) {
        if (w.whole) {
            ASSERT_EQ(where_compact_stops(w.bytes, COMPACT_WRITES).taken >= BLOCK, true)
                << "the test's own window is not what it means to be";
        }
        check_compact(GetParam(), w.bytes, COMPACT_WRITES);
    }
    // An escape in a block's last bytes, before a block with nothing else
    // to convert but its digits.
    for (std::size_t at = BLOCK - LOOKAHEAD; at < BLOCK; ++at) {
        const std::string text = std::string(at, 'a') + "\\321" + std::string(2 * BLOCK, 'b');
        check_compact(GetParam(), text, text.size() + COMPACT_WRITES);
    }
    // A backslash of the text's own in one block and an attempt at an
    // escape that is not of -7's form in a later one, at every offset of
    // the first and second blocks after it: looking past backslashes must
    // still stop there.
    const std::string e9 = "\xE9";
    auto seven_of = [&e9](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += e9;
        return reference::to_7bit(s);
    };
    for (const char *attempt : {"\\x41", "\\X41", "\\101", "\\12"})
        for (std::size_t lead = 0; lead < 4; ++lead)
            for (std::size_t k = 0; k < 32; ++k) {
                const std::string text =
                    seven_of(15) + "\\fB" + std::string(1 + lead, 'a') + seven_of(k) + attempt + seven_of(48);
                check_compact(GetParam(), text, text.size() + COMPACT_WRITES);
            }
    // Each 8-bit byte, after one to eight plain bytes, where a walk of
    // dense text tells it apart from them by its bits: every one must stop
    // compact at its block.
    for (int c = 0x80; c <= 0xFF; ++c)
        for (std::size_t lead = 1; lead <= 8; ++lead) {
            const std::string text =
                seven_of(60) + std::string(lead, 'a') + static_cast<char>(c) + seven_of(40);
            check_compact(GetParam(), text, text.size() + COMPACT_WRITES);
        }
    // Plain runs of 15 to 18 bytes between escapes in blocks dense with
    // them, about as long as the portable kernel's short copy, at each
    // offset.
    for (std::size_t n = 15; n <= 18; ++n)
        for (std::size_t lead = 0; lead < 8; ++lead) {
            const std::string unit = seven_of(7) + std::string(n, 'a') + seven_of(4) + "bbb";
            const std::string text = std::string(lead, 'c') + unit + unit + seven_of(20);
            check_compact(GetParam(), text, text.size() + COMPACT_WRITES);
        }
    // Runs of several blocks, ending with something else at every place,
    // with room for all their output and with room that runs out.
    const std::string seven = reference::to_7bit(dense_text(2000, 4));
    const std::vector<std::string> &odd = reference::FRAGMENTS;
    std::mt19937 gen(4);
    for (int round = 0; round < 400; ++round) {
        std::string text = seven.substr(gen() % 300, BLOCK * (1 + gen() % 8) + LOOKAHEAD);
        if (round % 2)
            text.replace(gen() % text.size(), 4, odd[gen() % odd.size()]);
        for (std::size_t room : {text.size() + COMPACT_WRITES, COMPACT_WRITES + gen() % (2 * COMPACT_WRITES)})
            check_compact(GetParam(), text, room);
    }
    // Runs of dense blocks long enough that a kernel may take them many
    // blocks at a time, with something else in a block at every place far
    // into the run, and room that runs out anywhere in it.
    const std::string long_seven = reference::to_7bit(dense_text(8000, 5));
    for (int round = 0; round < 200; ++round) {
        std::string text = long_seven.substr(gen() % 300, BLOCK * (8 + gen() % 88) + LOOKAHEAD);
        if (round % 2)
            text.replace(BLOCK * 6 + gen() % (text.size() - BLOCK * 6 - 4), 4, odd[gen() % odd.size()]);
        for (std::size_t room : {text.size() + COMPACT_WRITES, COMPACT_WRITES + gen() % text.size()})
            check_compact(GetParam(), text, room);
    }
}

// The kernels that a test counts the work of, and how many input bytes
// they took.
Kernels counted;
std::size_t kernel_took;

Progress count_expand(const unsigned char *p, const unsigned char *end, unsigned char *o,
                      unsigned char *o_end)
{
    Progress r = counted.expand(p, end, o, o_end);
    kernel_took += static_cast<std::size_t>(r.in - p);
    return r;
}

Progress count_compact(const unsigned char *p, const unsigned char *end, unsigned char *o,
                       unsigned char *o_end)
{
    Progress r = counted.compact(p, end, o, o_end);
    kernel_took += static_cast<std::size_t>(r.in - p);
    return r;
}

// Dense text as roff source has it, with a word of its own that begins
// with a backslash every 30 to 50 bytes, none of which begins an escape.
std::string roff_text(std::size_t n, unsigned seed)
{
    const std::string words[] = {"\\fB", "\\fR", "\\fI", "\\-", "\\&", "\\(em", "\\\"", "\\e"};
    std::mt19937 gen(seed);
    const std::string dense = dense_text(n, seed);
    std::string text;
    for (std::size_t at = 0; at < n;) {
        std::size_t k = 30 + gen() % 21;
        text += dense.substr(at, k) + words[gen() % std::size(words)];
        at += k;
    }
    return text;
}

std::size_t first_difference(const std::string &a, const std::string &b)
{
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// A choice of block that sends too few blocks to a kernel keeps the output
// exact and only makes it slow; the kernel must take nearly all of text in
// which nearly every block is dense.
void check_reaches(const Kernel &k, const std::string &text)
{
    const std::string seven = reference::to_7bit(text);
    counted = k.k;
    Implementation counting = *k.impl;
    counting.kernels = {count_expand, count_compact};
    for (const char *arg : {"-7", "-8"}) {
        const std::string &in = arg[1] == '7' ? text : seven, &want = arg[1] == '7' ? seven : text;
        kernel_took = 0;
        in_process::Outcome r = in_process::run(in, [arg, &counting] {
            impl = &counting;
            if (arg[1] == '7')
                convert_to_7bit();
            else
                convert_to_8bit();
            flush_out();
            return 0;
        });
        EXPECT_TRUE(r.out == want) << k.name << " " << arg << ": output differs from byte "
                                   << first_difference(r.out, want) << " on";
        EXPECT_EQ(r.err, "") << k.name << " " << arg;
        EXPECT_GE(kernel_took, in.size() * 95 / 100)
            << k.name << " " << arg << ": the kernel took " << kernel_took << " of " << in.size() << " bytes";
    }
}

TEST_P(EachKernel, DenseTextReachesIt)
{
    // Dense text, and the same with the backslashes of roff source among it.
    for (const std::string &text : {dense_text(1 << 20, 9), roff_text(1 << 20, 10)})
        check_reaches(GetParam(), text);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(all_kernels()), kernel_name);

// The widest implementation that this CPU can run, asked of the CPU itself and not
// through the compiler's checks that the program uses.  AVX2 also needs the
// system to keep the AVX state (OSXSAVE, and XGETBV's bits for SSE and AVX),
// and AVX-512 that of its masks and of all 512 bits of its 32 registers.
const char *widest_runnable()
{
#if defined(OCTMEND_X86_TARGETS)
    unsigned a, b, c, d;
    __cpuid(1, a, b, c, d);
    const bool sse2 = d >> 26 & 1, ssse3 = c >> 9 & 1, popcnt = c >> 23 & 1, osxsave = c >> 27 & 1,
               avx = c >> 28 & 1;
    bool avx_state = false, avx512_state = false, avx2 = false, avx512 = false;
    if (osxsave) {
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        avx_state = (lo & 6) == 6;
        avx512_state = (lo & 0xE6) == 0xE6;
    }
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        avx2 = b >> 5 & 1;
        // AVX512F, AVX512BW, VBMI and VBMI2
        avx512 = (b >> 16 & 1) && (b >> 30 & 1) && (c >> 1 & 1) && (c >> 6 & 1);
    }
    if (avx && avx_state && avx2 && popcnt)
        return avx512 && avx512_state ? "avx512" : "avx2";
    if (ssse3)
        return "ssse3";
    // Every x86-64 has SSE2; a 32-bit x86 without it runs the portable one.
    if (!sse2)
        return "portable";
#endif
#if defined(OCTMEND_NEON_AT_RUN_TIME)
    // The hardware capabilities that the kernel (or qemu) hands the
    // process, read from the auxiliary vector's file word by word: pairs of
    // a type and a value, AT_HWCAP being 16, NEON its bit 12.
    std::uint32_t hwcap = 0;
    if (std::FILE *f = std::fopen("/proc/self/auxv", "rb")) {
        std::uint32_t entry[2];
        while (std::fread(entry, sizeof entry, 1, f) == 1 && entry[0] != 0)
            if (entry[0] == 16)
                hwcap = entry[1];
        std::fclose(f);
    }
    if (!(hwcap >> 12 & 1))
        return "portable";
#endif
#if defined(OCTMEND_S390_VX)
    // AT_HWCAP as the kernel handed it to the process, read from the file
    // of its auxiliary vector, pairs of words; bit 11 is the vector
    // registers.
    unsigned long pair[2];
    int fd = open("/proc/self/auxv", O_RDONLY);
    bool vx = false;
    while (fd >= 0 && read(fd, pair, sizeof pair) == static_cast<long>(sizeof pair) && pair[0] != 0)
        if (pair[0] == 16)
            vx = pair[1] >> 11 & 1;
    if (fd >= 0)
        close(fd);
    if (vx)
        return "vx";
#endif
        // What the target has without asking the CPU.
#if defined(OCTMEND_NEON)
    return "neon";
#elif defined(OCTMEND_VSX)
    return "vsx";
#elif defined(OCTMEND_SSE2)
    return "sse2";
#else
    return "portable";
#endif
}

TEST(Dispatch, ChoosesTheWidestImplementationThisCpuCanRun)
{
    const char *chosen = choose_implementation().name;
    EXPECT_STREQ(chosen, widest_runnable());
    // Run under an emulated CPU, the test is also told what that CPU must get.
    if (const char *want = std::getenv("OCTMEND_EXPECT_IMPLEMENTATION")) {
        EXPECT_STREQ(chosen, want) << "on the emulated CPU";
    }
}

} // namespace
