// Runs the built octmend on exact bytes and compares standard output,
// standard error and exit status byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string operator""_b(const char *s, std::size_t n) { return std::string(s, n); }

// Where standard output goes.
enum class Sink {
    File,       // a file of its own
    WithStderr, // the same file as standard error, to see the order of the two
    DevFull,    // every write fails with ENOSPC
    Closed,     // no descriptor 1 at all
    BrokenPipe, // a pipe whose reader is gone
    Head,       // a pipe whose reader takes the first head bytes and goes
};

// The real build, and copies with buffers of one and of 67 bytes (the last
// with the portable scan).
const char *const PROGRAMS[] = {OCTMEND_PATH, OCTMEND_BUFFER1_PATH, OCTMEND_BUFFER67_PATH,
                                OCTMEND_BUFFER67_PORTABLE_PATH};

struct Options {
    const char *program = OCTMEND_PATH;
    Sink sink = Sink::File;
    const char *stdin_path = nullptr; // instead of the input bytes
    bool ignore_sigpipe = false;
    std::size_t head = 0;               // for Sink::Head
    std::vector<std::string> extra_env; // NAME=value, added to the environment
};

// The preloaded shim; ASan, where it is built in, must not insist on
// coming first.
std::vector<std::string> shim_env(std::vector<std::string> settings)
{
    settings.push_back("LD_PRELOAD=" IO_SHIM_PATH);
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return settings;
}

// Each program as it is, and the real build once more with reads and writes
// that move a few bytes at a time, in sizes that cross the scan blocks, and
// that are interrupted now and then: what a slow pipe or a busy terminal
// does.  The results must be the same byte for byte.
std::vector<Options> variants()
{
    std::vector<Options> all;
    for (const char *program : PROGRAMS) {
        Options opt;
        opt.program = program;
        all.push_back(opt);
    }
    Options slow;
    slow.extra_env = shim_env({"SHORT_IO=150", "EINTR_EVERY=3"});
    all.push_back(slow);
    return all;
}

std::string shown(const Options &opt)
{
    return std::string(opt.program) + (opt.extra_env.empty() ? "" : " (short, interrupted I/O)");
}

struct Result {
    std::string out, err;
    int status = -1;      // exit status, or 128 + the signal that ended it
    off_t stdin_read = 0; // how far standard input was read
};

std::string temp_file(int &fd)
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/octmend-test-XXXXXX";
    fd = mkstemp(path.data());
    if (fd < 0)
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return path;
}

std::string slurp(const std::string &path)
{
    std::string s;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

Result run(std::vector<std::string> args, const std::string &input, Options opt = {})
{
    Result r;
    int in_fd, out_fd = -1, err_fd;
    std::string in_path = temp_file(in_fd), out_path, err_path = temp_file(err_fd);
    if (::write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "cannot write the input file";
    ::close(in_fd);
    in_fd = ::open(opt.stdin_path ? opt.stdin_path : in_path.c_str(), O_RDONLY);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    int pipe_fds[2] = {-1, -1};
    switch (opt.sink) {
    case Sink::File:
        out_path = temp_file(out_fd);
        break;
    case Sink::WithStderr:
        out_fd = ::dup(err_fd);
        break;
    case Sink::DevFull:
        out_fd = ::open("/dev/full", O_WRONLY);
        break;
    case Sink::Closed:
        break;
    case Sink::BrokenPipe:
    case Sink::Head:
        if (::pipe(pipe_fds) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        if (opt.sink == Sink::BrokenPipe)
            ::close(pipe_fds[0]);
        else
            posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
        out_fd = pipe_fds[1];
        break;
    }
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
        posix_spawn_file_actions_addclose(&fa, 1);

    // The test runner ignores SIGPIPE; an ignored signal stays ignored across
    // exec, so the child gets the default unless the case wants it ignored.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    if (!opt.ignore_sigpipe)
        sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> argv;
    std::string prog = opt.program;
    argv.push_back(prog.data());
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings = opt.extra_env;
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    for (auto &e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (opt.sink == Sink::Head) {
        ::close(out_fd);
        out_fd = -1;
        char buf[4096];
        while (r.out.size() < opt.head) {
            ssize_t k = ::read(pipe_fds[0], buf, std::min(sizeof buf, opt.head - r.out.size()));
            if (k <= 0)
                break;
            r.out.append(buf, static_cast<std::size_t>(k));
        }
        ::close(pipe_fds[0]);
    }
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
    } else {
        // A run that hangs is a failure of its own, not a hung test suite.
        int ws = 0;
        pid_t done = 0;
        long waited_us = 0;
        for (long nap = 50; waited_us < 60000000 && (done = ::waitpid(pid, &ws, WNOHANG)) == 0;
             nap = std::min(nap * 2, 20000L)) {
            ::usleep(static_cast<useconds_t>(nap));
            waited_us += nap;
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &ws, 0);
            ADD_FAILURE() << prog << " still ran after a minute";
        }
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    r.stdin_read = ::lseek(in_fd, 0, SEEK_CUR);
    ::close(in_fd);
    ::close(err_fd);
    if (out_fd >= 0)
        ::close(out_fd);
    r.err = slurp(err_path);
    if (!out_path.empty())
        r.out = slurp(out_path);
    ::unlink(in_path.c_str());
    ::unlink(err_path.c_str());
    if (!out_path.empty())
        ::unlink(out_path.c_str());
    return r;
}

const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);

std::string converted(unsigned v)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "warning: converted an escape sequence to a 7-bit character: 0x%x\n", v);
    return buf;
}

std::string passing(unsigned v)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "warning: passing through 8-bit character unchanged: 0x%x\n", v);
    return buf;
}

std::string write_failed(int err)
{
    return std::string("error: cannot write standard output: ") + std::strerror(err) + "\n";
}

// The 7-bit form, written the obvious way, as the oracle.
std::string to_7bit(const std::string &in)
{
    std::string out;
    for (unsigned char c : in) {
        if (c >= 0x80) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%3.3o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

const char *const USAGE = "Usage:  octmend {-7 | -8} < infile > outfile\n";

TEST(CommandLine, WrongArgumentsGiveUsageAndLeaveInputUnread)
{
    const std::vector<std::vector<std::string>> cases = {
        {},     {"-7", "-7"}, {"-8", "-7"}, {"-9"}, {"-78"}, {"--7"},
        {"-X"}, {"-7 "},      {" -7"},      {"7"},  {""},    {"-"},
    };
    (void)sigpipe_ignored;
    for (const auto &args : cases) {
        std::string shown;
        for (const auto &a : args)
            shown += "[" + a + "]";
        Result r = run(args, "caf\xE9\n");
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, USAGE) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.stdin_read, 0) << shown;
    }
}

struct Case {
    const char *arg;
    std::string in, out, err;
};

void check(const std::vector<Case> &cases)
{
    for (const Options &opt : variants()) {
        for (const auto &c : cases) {
            Result r = run({c.arg}, c.in, opt);
            std::string what = shown(opt) + " " + c.arg + " on [" + c.in + "]";
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.out, c.out) << what;
            EXPECT_EQ(r.err, c.err) << what;
        }
    }
}

TEST(SevenBit, EscapesHighBytesOnly)
{
    check({
        {"-7", "", "", ""},
        {"-7", "caf\xE9", "caf\\351", ""},
        {"-7", "\x80\xFF", "\\200\\377", ""},
        {"-7", "\x7F\0\r\n\r\x1A\\"_b, "\x7F\0\r\n\r\x1A\\"_b, ""},
        // A backslash is never escaped, so escape text in the input passes.
        {"-7", "\\351\\x41", "\\351\\x41", ""},
    });
}

TEST(SevenBit, EveryByteValue)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    Result r = run({"-7"}, all + all);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, to_7bit(all + all));
    EXPECT_EQ(r.err, "");
}

TEST(EightBit, Escapes)
{
    check({
        {"-8", "", "", ""},
        {"-8", "caf\\351", "caf\xE9", ""},
        {"-8", "caf\\351 \\x41\n", "caf\xE9 A\n", converted(0x41)},
        {"-8", "\\101", "A", converted(0x41)},
        {"-8", "\\x41", "A", converted(0x41)},
        {"-8", "\\X41", "A", converted(0x41)},
        {"-8", "\\x4a\\x4A", "JJ", converted(0x4a) + converted(0x4a)},
        {"-8", "\\xe9\\xff\\xFf\\XFF", "\xE9\xFF\xFF\xFF", ""},
        {"-8", "\\x00", "\0"_b, converted(0)},
        {"-8", "\\000", "\0"_b, converted(0)},
        {"-8", "\\0a", "\0a"_b, ""},
        {"-8", "\\7", "\a", ""},
        {"-8", "\\12", "\n", ""},
        {"-8", "\\0\\12z", "\0\nz"_b, ""},
        {"-8", "\\77", "?", ""},
        {"-8", "\\177", "\x7F", converted(0x7f)},
        {"-8", "\\200", "\x80", ""},
        // Past 255 the byte is the low eight bits, and no warning: the test
        // is on the whole value.
        {"-8", "\\400\\501\\777", "\0A\xFF"_b, ""},
        {"-8", "\\1234", "S4", converted(0x53)},
        {"-8", "\\x414", "A4", converted(0x41)},
        {"-8", "\\3510",
         "\xE9"
         "0",
         ""},
    });
}

TEST(EightBit, FailedEscapesPassThroughInOrder)
{
    check({
        {"-8", "\\", "\\", ""},
        {"-8", "\\\\", "\\\\", ""},
        {"-8", "\\8\\9\\q", "\\8\\9\\q", ""},
        {"-8", "\\x", "\\x", ""},
        {"-8", "\\X", "\\X", ""},
        {"-8", "\\x4", "\\x4", ""},
        {"-8", "\\x4g", "\\x4g", ""},
        {"-8", "\\xg1", "\\xg1", ""},
        {"-8", "\\x\\101", "\\xA", converted(0x41)},
        {"-8", "\\x4\\101", "\\x4A", converted(0x41)},
        {"-8", "\\\\101", "\\A", converted(0x41)},
        {"-8", "\\\\\\", "\\\\\\", ""},
        {"-8", "\\x\\x41", "\\xA", converted(0x41)},
        {"-8", "\\x4\\x4\\x41", "\\x4\\x4A", converted(0x41)},
        {"-8", "\\1\\x4", "\x01\\x4", ""},
        {"-8", "\\12\\", "\n\\", ""},
        // Given-back bytes are ordinary input again, warnings included.
        {"-8", "\\\xE9", "\\\xE9", passing(0xe9)},
        {"-8", "\\x\xE9", "\\x\xE9", passing(0xe9)},
        {"-8", "\\x4\xE9", "\\x4\xE9", passing(0xe9)},
        {"-8", "\\1\xE9", "\x01\xE9", passing(0xe9)},
        {"-8", "\\12\xE9", "\n\xE9", passing(0xe9)},
    });
}

TEST(EightBit, WarnsAboutEveryAnomalyInOrder)
{
    check({
        {"-8", "\xE9", "\xE9", passing(0xe9)},
        {"-8", "\x80\xFF", "\x80\xFF", passing(0x80) + passing(0xff)},
        {"-8", "\xE9\\101\xE8\\x0a",
         "\xE9"
         "A\xE8\n",
         passing(0xe9) + converted(0x41) + passing(0xe8) + converted(0xa)},
        {"-8", "a\r\nb\rc\x1A\0d"_b, "a\r\nb\rc\x1A\0d"_b, ""},
    });
}

TEST(EightBit, EveryThreeDigitOctalEscape)
{
    std::string in, out, err;
    for (unsigned v = 0; v < 512; ++v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%03o", v);
        in += buf;
        out += static_cast<char>(v & 0xFF);
        if (v < 0x80)
            err += converted(v);
    }
    check({{"-8", in, out, err}});
}

TEST(EightBit, EveryHexEscapeInBothCases)
{
    for (const char *fmt : {"\\x%02x", "\\X%02X", "\\x%02X"}) {
        std::string in, out, err;
        for (unsigned v = 0; v < 256; ++v) {
            char buf[8];
            std::snprintf(buf, sizeof buf, fmt, v);
            in += buf;
            out += static_cast<char>(v);
            if (v < 0x80)
                err += converted(v);
        }
        check({{"-8", in, out, err}});
    }
}

TEST(Buffers, EscapesAcrossEveryBoundary)
{
    // Every fragment, behind every padding up to more than two scan blocks
    // (64 bytes) and two of the small copies' buffers, so that each of its
    // bytes comes at the end of a buffer and of a block somewhere.
    const std::vector<Case> fragments = {
        {"-8", "\\351", "\xE9", ""},
        {"-8", "\\101", "A", converted(0x41)},
        {"-8", "\\x41", "A", converted(0x41)},
        {"-8", "\\XE9", "\xE9", ""},
        {"-8", "\\1234", "S4", converted(0x53)},
        {"-8", "\\x414", "A4", converted(0x41)},
        {"-8", "\\x4g", "\\x4g", ""},
        {"-8", "\\xg1", "\\xg1", ""},
        {"-8", "\\x\\101", "\\xA", converted(0x41)},
        {"-8", "\\\\101", "\\A", converted(0x41)},
        {"-8", "\\x4\xE9", "\\x4\xE9", passing(0xe9)},
        {"-8", "\\0", "\0"_b, ""},
        {"-8", "\\12", "\n", ""},
        {"-8", "\xE9", "\xE9", passing(0xe9)},
        {"-8", "\\q", "\\q", ""},
    };
    // Endings that stop an escape at end of input instead.
    const std::vector<Case> endings = {
        {"-8", "\\", "\\", ""},      {"-8", "\\x", "\\x", ""},
        {"-8", "\\x4", "\\x4", ""},  {"-8", "\\12", "\n", ""},
        {"-8", "\\\\", "\\\\", ""},  {"-8", "\\x41", "A", converted(0x41)},
        {"-8", "\\777", "\xFF", ""}, {"-8", "\xE9", "\xE9", passing(0xe9)},
    };
    std::string body_in, body_out, body_err;
    for (const auto &f : fragments) {
        body_in += f.in + "z";
        body_out += f.out + "z";
        body_err += f.err;
    }
    for (int pad = 0; pad <= 140; ++pad) {
        const std::string lead(pad, '.');
        std::vector<Case> cases = {
            {"-8", lead + body_in, lead + body_out, body_err},
            {"-7", lead + "caf\xE9\\\xFF" + lead + "\x80", lead + "caf\\351\\\\377" + lead + "\\200", ""},
            // 8-bit bytes and three-digit escapes well inside the input,
            // where -8 takes them without the grammar.
            {"-8", lead + "caf\xE9\\351" + lead + "\\101\x80" + lead,
             lead + "caf\xE9\xE9" + lead + "A\x80" + lead, passing(0xe9) + converted(0x41) + passing(0x80)}};
        for (const auto &e : endings)
            cases.push_back({"-8", lead + e.in, lead + e.out, e.err});
        check(cases);
    }
}

TEST(Buffers, WarningsPrecedeTheBytesTheyConcern)
{
    // Output and warnings go to one file.  Output here holds only '.', 'A'
    // and 0xE9, none of which occur in a warning, so the two can be told
    // apart; each warning must be there before the byte that it concerns,
    // however the two streams are buffered.
    std::mt19937 gen(3);
    std::string in, out;
    std::size_t warnings = 0;
    while (in.size() < 400000) {
        switch (gen() % 4) {
        case 0:
            in += "\xE9";
            out += "\xE9";
            ++warnings;
            break;
        case 1:
            in += "\\101";
            out += "A";
            ++warnings;
            break;
        default:
            in += ".";
            out += ".";
            break;
        }
    }
    const std::string w8 = passing(0xe9), wc = converted(0x41);
    for (Options opt : variants()) {
        opt.sink = Sink::WithStderr;
        const std::string program = shown(opt);
        Result r = run({"-8"}, in, opt);
        EXPECT_EQ(r.status, 0) << program;
        std::string seen;
        std::size_t passings = 0, convs = 0, late = 0, e9 = 0, a = 0;
        for (std::size_t i = 0; i < r.err.size();) {
            if (r.err.compare(i, w8.size(), w8) == 0) {
                ++passings;
                i += w8.size();
            } else if (r.err.compare(i, wc.size(), wc) == 0) {
                ++convs;
                i += wc.size();
            } else {
                char c = r.err[i++];
                seen += c;
                late += (c == '\xE9' && ++e9 > passings) || (c == 'A' && ++a > convs);
            }
        }
        EXPECT_EQ(late, 0u) << program << ": bytes written before their warnings";
        EXPECT_EQ(passings + convs, warnings) << program;
        EXPECT_TRUE(seen == out) << program << ": output differs";
    }
}

std::string random_bytes(std::size_t n, unsigned seed, bool latin_text)
{
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(n);
    while (s.size() < n) {
        unsigned r = gen();
        unsigned char c;
        if (latin_text) {
            unsigned k = r % 100;
            c = k < 3 ? 0xC0 + (r >> 8) % 64 : k < 18 ? ' ' : k < 20 ? '\n' : 'a' + (r >> 8) % 26;
        } else {
            c = static_cast<unsigned char>(r);
        }
        if (c != '\\')
            s += static_cast<char>(c);
    }
    return s;
}

TEST(RoundTrip, EightAfterSevenRestoresInputWithoutBackslash)
{
    struct Gen {
        std::size_t size;
        bool latin;
    };
    unsigned seed = 1;
    for (Gen g : {Gen{1, false}, Gen{4096, false}, Gen{100000, true}, Gen{(3u << 20) + 17, false},
                  Gen{(5u << 20) + 3, true}}) {
        std::string in = random_bytes(g.size, seed++, g.latin);
        for (const Options &opt : variants()) {
            // Small reads make a large input slow; it adds nothing there.
            const std::string program = shown(opt);
            if (g.size > 200000 && program != OCTMEND_PATH)
                continue;
            Result seven = run({"-7"}, in, opt);
            ASSERT_EQ(seven.status, 0) << program;
            EXPECT_EQ(seven.err, "") << program;
            ASSERT_TRUE(seven.out == to_7bit(in)) << program << ": -7 differs for " << g.size << " bytes";
            Result eight = run({"-8"}, seven.out, opt);
            EXPECT_EQ(eight.status, 0) << program;
            EXPECT_EQ(eight.err, "") << program;
            EXPECT_TRUE(eight.out == in) << program << ": round trip differs for " << g.size << " bytes";
        }
    }
}

TEST(Failures, WriteErrorsFailTheRun)
{
    struct IoCase {
        const char *name;
        Sink sink;
        bool ignore_sigpipe;
        int status;
        std::string err;
    };
    const std::string in = random_bytes(300000, 7, true);
    for (const IoCase &c : {
             IoCase{"full device", Sink::DevFull, false, 2, write_failed(ENOSPC)},
             IoCase{"closed output", Sink::Closed, false, 2, write_failed(EBADF)},
             IoCase{"reader gone, SIGPIPE ignored", Sink::BrokenPipe, true, 2, write_failed(EPIPE)},
             IoCase{"reader gone", Sink::BrokenPipe, false, 128 + SIGPIPE, ""},
         }) {
        for (const char *arg : {"-7", "-8"}) {
            Options opt;
            opt.sink = c.sink;
            opt.ignore_sigpipe = c.ignore_sigpipe;
            Result r = run({arg}, arg[1] == '7' ? "a" : "a\\101", opt);
            EXPECT_EQ(r.status, c.status) << c.name << " " << arg;
            EXPECT_EQ(r.err, (arg[1] == '8' ? converted(0x41) : "") + c.err) << c.name << " " << arg;

            // Also when the failure shows in the middle of a large output.
            r = run({arg}, in, opt);
            EXPECT_EQ(r.status, c.status) << c.name << " " << arg << " large";
            if (arg[1] == '7')
                EXPECT_EQ(r.err, c.err) << c.name << " " << arg << " large";
            else
                EXPECT_TRUE(r.err.size() >= c.err.size() &&
                            r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
                    << c.name << " " << arg << " large: " << r.err.substr(0, 200);
        }
    }
}

TEST(Failures, ReadErrorEndsInputAndFailsTheRun)
{
    for (const char *arg : {"-7", "-8"}) {
        Options opt;
        opt.stdin_path = ".";
        Result r = run({arg}, "", opt);
        EXPECT_EQ(r.status, 2) << arg;
        EXPECT_EQ(r.out, "") << arg;
        EXPECT_EQ(r.err, std::string("error: cannot read standard input: ") + std::strerror(EISDIR) + "\n")
            << arg;
    }
}

TEST(Failures, ReaderThatGoesAwayEndsTheRunPromptly)
{
    // Like octmend -7 < large | head -c 10.
    const std::string in = random_bytes(20u << 20, 11, true);
    const std::string want = to_7bit(in);
    for (bool ignore : {false, true}) {
        Options opt;
        opt.sink = Sink::Head;
        opt.head = 10;
        opt.ignore_sigpipe = ignore;
        Result r = run({"-7"}, in, opt);
        EXPECT_EQ(r.out, want.substr(0, 10));
        EXPECT_EQ(r.status, ignore ? 2 : 128 + SIGPIPE);
        EXPECT_EQ(r.err, ignore ? write_failed(EPIPE) : "");
        EXPECT_LT(r.stdin_read, static_cast<off_t>(in.size() / 4)) << "went on reading after the reader left";
    }
}

TEST(Failures, ReadErrorKeepsWhatWasReadBeforeIt)
{
    // The shim makes read(2) on standard input fail with EIO once the given
    // number of bytes has been read.
    const std::string in = "caf\xE9 \\x41\\x4\\1234\\\\101 \\xe9\xFF tail";
    const std::string failed = std::string("error: cannot read standard input: ") + std::strerror(EIO) + "\n";
    for (const char *program : PROGRAMS) {
        for (const char *arg : {"-7", "-8"}) {
            for (std::size_t n : {std::size_t{0}, std::size_t{4}, std::size_t{9}, std::size_t{13},
                                  std::size_t{19}, in.size()}) {
                Options plain;
                plain.program = program;
                Result want = run({arg}, in.substr(0, n), plain);
                Options opt = plain;
                opt.extra_env = shim_env({"FAIL_READ_AFTER=" + std::to_string(n)});
                Result r = run({arg}, in, opt);
                std::string shown = std::string(program) + " " + arg + " failing after " + std::to_string(n);
                EXPECT_EQ(r.status, 2) << shown;
                EXPECT_EQ(r.out, want.out) << shown;
                EXPECT_EQ(r.err, want.err + failed) << shown;
            }
        }
    }
}

} // namespace
