// Each dense kernel against its contract, for every kernel that this CPU can
// run: the output that the plain reading of the notation gives, and nothing
// read or written past the bytes that the contract names, for right after
// them stands a page that cannot be touched.
#define main octmend_main
#include "../src/octmend.cpp"
#undef main

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "reference.h"

namespace {

struct Kernel {
    const char *name, *cpu;
    Kernels k;
};

std::vector<Kernel> all_kernels()
{
    std::vector<Kernel> all = {{"portable", "", {expand_portable, compact_portable, 0, 0}}};
#ifdef OCTMEND_X86_KERNELS
    all.push_back({"ssse3", "ssse3", {expand_ssse3, compact_ssse3, 0, 0}});
    all.push_back({"avx2", "avx2", {expand_avx2, compact_avx2, 0, 0}});
#endif
    return all;
}

bool runnable(const Kernel &k)
{
#ifdef OCTMEND_X86_KERNELS
    if (std::strcmp(k.cpu, "ssse3") == 0)
        return __builtin_cpu_supports("ssse3");
    if (std::strcmp(k.cpu, "avx2") == 0)
        return __builtin_cpu_supports("avx2");
#endif
    return k.cpu[0] == 0;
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
        if (!runnable(GetParam()))
            GTEST_SKIP() << GetParam().name << ": this CPU has no " << GetParam().cpu;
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

TEST_P(EachKernel, ExpandWritesEachBlockInTheSevenBitForm)
{
    Fenced in(EXPAND_READS), out(EXPAND_WRITES);
    for (const std::string &b : blocks_to_expand()) {
        std::memcpy(in.data(), b.data(), BLOCK);
        std::memset(out.data(), 0, EXPAND_WRITES);
        std::size_t n = GetParam().k.expand(in.data(), out.data());
        const std::string want = reference::to_7bit(b);
        ASSERT_EQ(n, want.size()) << GetParam().name;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), n), want) << GetParam().name;
    }
}

struct Window {
    std::string bytes; // BLOCK + LOOKAHEAD of them
    bool whole;        // only escapes of -7's form begin in the block
};

// Windows of the 7-bit form of dense text at every offset, so that escapes
// begin and end at every place in a block and past its end, and the same
// windows with something else put into the block.
std::vector<Window> windows_to_compact()
{
    std::mt19937 gen(2);
    std::string text;
    while (text.size() < 4000) {
        unsigned r = gen();
        if (r % 5 == 0)
            text.append(r / 5 % 4, 'a' + static_cast<char>(r % 26));
        else
            text += static_cast<char>(0x80 + r % 128);
    }
    const std::string seven = reference::to_7bit(text);
    const std::vector<std::string> odd = {"\\101", "\\x41", "\\xe9", "\\q", "\\12z", "\\0",
                                          "\\400", "\\\\",  "\\777", "\\8", "\\x4g"};
    std::vector<Window> all;
    for (std::size_t at = 0; at + BLOCK + LOOKAHEAD <= seven.size() && at < 600; ++at) {
        std::string w = seven.substr(at, BLOCK + LOOKAHEAD);
        all.push_back({w, true});
        const std::string &o = odd[at % odd.size()];
        std::size_t k = at * 7 % BLOCK;
        w.replace(k, o.size(), o);
        all.push_back({w.substr(0, BLOCK + LOOKAHEAD), false});
    }
    return all;
}

TEST_P(EachKernel, CompactTakesBlocksOfEscapesAndNothingElse)
{
    Fenced in(COMPACT_READS), out(COMPACT_WRITES);
    for (const Window &w : windows_to_compact()) {
        std::memset(in.data(), 'z', COMPACT_READS);
        std::memcpy(in.data(), w.bytes.data(), w.bytes.size());
        std::uint64_t backslashes = 0;
        for (int i = 0; i < BLOCK; ++i)
            backslashes |= std::uint64_t{w.bytes[static_cast<std::size_t>(i)] == '\\'} << i;
        std::memset(out.data(), 0, COMPACT_WRITES);
        Compacted c = GetParam().k.compact(in.data(), out.data(), backslashes);
        // A window with something else in it may still hold escapes only,
        // where what was put in left them so: the block decides.
        std::size_t taken = 0;
        bool whole = true;
        while (taken < BLOCK) {
            if (w.bytes[taken] != '\\') {
                ++taken;
                continue;
            }
            const std::string e = w.bytes.substr(taken, 4);
            whole = whole && (e[1] == '2' || e[1] == '3') && reference::octal(e[2]) && reference::octal(e[3]);
            taken += 4;
        }
        if (w.whole) {
            ASSERT_TRUE(whole) << "the test's own window is not what it means to be";
        }
        if (!whole) {
            EXPECT_EQ(c.taken, 0) << GetParam().name << " took [" << w.bytes << "]";
            EXPECT_EQ(c.written, 0) << GetParam().name;
            continue;
        }
        const std::string want = reference::to_8bit(w.bytes.substr(0, taken)).out;
        ASSERT_EQ(c.taken, static_cast<int>(taken)) << GetParam().name << " on [" << w.bytes << "]";
        ASSERT_EQ(c.written, static_cast<int>(want.size())) << GetParam().name << " on [" << w.bytes << "]";
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), want.size()), want) << GetParam().name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(all_kernels()), kernel_name);

} // namespace
