// Runs the built octmend on exact bytes and compares standard output,
// standard error and exit status byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "copies.h"
#include "reference.h"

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
    Append,     // stdout_path, opened to append to it
};

// Where standard error goes.
enum class Errors {
    File,     // a file of its own
    DevFull,  // every write fails with ENOSPC
    Closed,   // no descriptor 2 at all
    ReadOnly, // /dev/null open for reading only, as after 2</dev/null
    Head,     // a pipe whose reader takes the first head bytes and goes
};

struct Options {
    const char *program = OCTMEND_PATH;
    Sink sink = Sink::File;
    const char *stdin_path = nullptr;  // instead of the input bytes
    const char *stdout_path = nullptr; // for Sink::Append
    Errors errors = Errors::File;
    bool ignore_sigpipe = false;
    std::size_t head = 0;               // for Sink::Head and Errors::Head
    std::vector<std::string> extra_env; // NAME=value, added to the environment
    // A copy run in this process instead of the program, for the cases
    // where the process is not what is tested.
    const copies::Copy *copy = nullptr;
};

// OCTMEND_TEST_RUNNER, as "qemu-x86_64 -cpu Penryn", runs each program
// through that command, on a CPU that this machine is not; "" where the
// programs run as they are.
const char *runner()
{
    const char *r = std::getenv("OCTMEND_TEST_RUNNER");
    return r ? r : "";
}

// The shim is preloaded into a program that this machine runs itself; an
// emulator would take it for its own, or find a static program.
bool shim_works() { return *runner() == 0; }

// The preloaded shim; ASan, where it is built in, must not insist on
// coming first.
std::vector<std::string> shim_env(std::vector<std::string> settings)
{
    settings.push_back("LD_PRELOAD=" IO_SHIM_PATH);
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return settings;
}

// A way of running octmend that every behaviour must survive byte for byte.
struct Variant {
    std::string name;
    Options opt;
    std::size_t in_size; // the most that one read takes
};

// The real build as it is; the real build again with reads and writes that
// move a few bytes at a time, in sizes that cross the scan blocks, and that
// are interrupted now and then, as a slow pipe or a busy terminal does; and
// each copy, with its implementation and its small buffers.
std::vector<Variant> variants()
{
    constexpr std::size_t BUILD_IN_SIZE = 256 * 1024;
    static const std::vector<copies::Copy> copies = copies::all();
    std::vector<Variant> all;
    all.push_back({"build", {}, BUILD_IN_SIZE});
    Options slow;
    slow.extra_env = shim_env({"SHORT_IO=150", "EINTR_EVERY=3"});
    all.push_back({"build short interrupted io", slow, BUILD_IN_SIZE});
    for (const copies::Copy &c : copies) {
        Options opt;
        opt.copy = &c;
        all.push_back({c.name, opt, c.read_size});
    }
    return all;
}

// gtest names a variant by this, instead of its bytes.
void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

// The tests that every variant runs; one that this CPU cannot run is
// skipped, and says so.
class Each : public testing::TestWithParam<Variant> {
  protected:
    void SetUp() override
    {
        const copies::Copy *copy = GetParam().opt.copy;
        if (copy && !copy->runnable)
            GTEST_SKIP() << GetParam().name << ": this CPU cannot run it";
        if (!GetParam().opt.extra_env.empty() && !shim_works())
            GTEST_SKIP() << GetParam().name << ": the shim is not preloaded under " << runner();
    }
};

std::string test_name(const testing::TestParamInfo<Variant> &info)
{
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

struct Result {
    std::string out, err;
    int status = -1;             // exit status, or 128 + the signal that ended it
    off_t stdin_read = 0;        // how far standard input was read
    int pipe_size[2] = {-1, -1}; // of the pipes on standard input and output, after the run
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

// Starts the program with the given descriptors as its standard input,
// output and error (-1 for one that is not open), closing the others named;
// -1 if it could not be started.
pid_t spawn(const Options &opt, std::vector<std::string> args, const int fds[3],
            const std::vector<int> &close = {})
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd : close)
        posix_spawn_file_actions_addclose(&fa, fd);
    for (int i = 0; i < 3; ++i) {
        if (fds[i] >= 0)
            posix_spawn_file_actions_adddup2(&fa, fds[i], i);
        else
            posix_spawn_file_actions_addclose(&fa, i);
    }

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

    std::vector<std::string> words;
    {
        std::string w;
        for (const char *c = runner();; ++c) {
            if (*c == ' ' || *c == 0) {
                if (!w.empty())
                    words.push_back(w);
                w.clear();
                if (*c == 0)
                    break;
            } else {
                w += *c;
            }
        }
    }
    words.push_back(opt.program);
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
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
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
        return -1;
    }
    return pid;
}

// The exit status, or 128 + the signal that ended it.  A run that hangs is
// a failure of its own, not a hung test suite.
int wait_for(pid_t pid, const char *program)
{
    if (pid < 0)
        return -1;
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
        ADD_FAILURE() << program << " still ran after a minute";
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

Result run(std::vector<std::string> args, const std::string &input, Options opt = {})
{
    Result r;
    if (opt.copy) {
        copies::Outcome o = copies::run(*opt.copy, args.at(0).c_str(), input, opt.sink == Sink::WithStderr);
        r.status = o.status;
        r.out = o.out;
        r.err = o.err;
        return r;
    }
    int in_fd, out_fd = -1, err_fd = -1, err_pipe[2] = {-1, -1};
    std::string in_path = temp_file(in_fd), out_path, err_path;
    if (::write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "cannot write the input file";
    ::close(in_fd);
    in_fd = ::open(opt.stdin_path ? opt.stdin_path : in_path.c_str(), O_RDONLY);
    switch (opt.errors) {
    case Errors::File:
        err_path = temp_file(err_fd);
        break;
    case Errors::DevFull:
    case Errors::ReadOnly:
        err_fd =
            opt.errors == Errors::DevFull ? ::open("/dev/full", O_WRONLY) : ::open("/dev/null", O_RDONLY);
        break;
    case Errors::Closed:
        break;
    case Errors::Head:
        if (::pipe(err_pipe) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        err_fd = err_pipe[1];
        break;
    }

    std::vector<int> close;
    if (err_pipe[0] >= 0)
        close.push_back(err_pipe[0]);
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
    case Sink::Append:
        out_fd = ::open(opt.stdout_path, O_WRONLY | O_APPEND);
        break;
    case Sink::BrokenPipe:
    case Sink::Head:
        if (::pipe(pipe_fds) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        if (opt.sink == Sink::BrokenPipe)
            ::close(pipe_fds[0]);
        else
            close.push_back(pipe_fds[0]);
        out_fd = pipe_fds[1];
        break;
    }
    const int fds[3] = {in_fd, out_fd, err_fd};
    pid_t pid = spawn(opt, args, fds, close);
    // Like | head -c N: the first N bytes, and the reader is gone.
    auto head = [&](int &ours, int &reader, std::string &into) {
        ::close(ours);
        ours = -1;
        char buf[4096];
        while (into.size() < opt.head) {
            ssize_t k = ::read(reader, buf, std::min(sizeof buf, opt.head - into.size()));
            if (k <= 0)
                break;
            into.append(buf, static_cast<std::size_t>(k));
        }
        ::close(reader);
    };
    if (opt.sink == Sink::Head)
        head(out_fd, pipe_fds[0], r.out);
    if (opt.errors == Errors::Head)
        head(err_fd, err_pipe[0], r.err);
    r.status = wait_for(pid, opt.program);
    r.stdin_read = ::lseek(in_fd, 0, SEEK_CUR);
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0)
            ::close(fd);
    if (!err_path.empty())
        r.err = slurp(err_path);
    if (!out_path.empty())
        r.out = slurp(out_path);
    ::unlink(in_path.c_str());
    if (!err_path.empty())
        ::unlink(err_path.c_str());
    if (!out_path.empty())
        ::unlink(out_path.c_str());
    return r;
}

const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);

using reference::converted;
using reference::passing;
using reference::to_7bit;

std::string write_failed(int err)
{
    return std::string("octmend: error: cannot write standard output: ") + std::strerror(err) + "\n";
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

void check(const Variant &v, const std::vector<Case> &cases)
{
    for (const auto &c : cases) {
        Result r = run({c.arg}, c.in, v.opt);
        std::string what = v.name + " " + c.arg + " on [" + c.in.substr(0, 300) + "]";
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_TRUE(r.out == c.out) << what << ": output differs";
        EXPECT_EQ(r.err, c.err) << what;
    }
}

// Cases that the oracle gives the answers to.
Case oracle(const char *arg, const std::string &in)
{
    if (arg[1] == '7')
        return {arg, in, to_7bit(in), ""};
    reference::Output want = reference::to_8bit(in);
    return {arg, in, want.out, want.err};
}

TEST_P(Each, SevenBitEscapesHighBytesOnly)
{
    check(GetParam(), {
                          {"-7", "", "", ""},
                          {"-7", "caf\xE9", "caf\\351", ""},
                          {"-7", "\x80\xFF", "\\200\\377", ""},
                          {"-7", "\x7F\0\r\n\r\x1A\\"_b, "\x7F\0\r\n\r\x1A\\"_b, ""},
                          // A backslash is never escaped, so escape text in the input passes.
                          {"-7", "\\351\\x41", "\\351\\x41", ""},
                      });
}

TEST_P(Each, EveryByteValue)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    check(GetParam(), {oracle("-7", all + all), oracle("-8", all + all)});
}

TEST_P(Each, EightBitEscapes)
{
    check(GetParam(), {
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

TEST_P(Each, EightBitFailedEscapesPassThroughInOrder)
{
    check(GetParam(), {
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

TEST_P(Each, EightBitWarnsAboutEveryAnomalyInOrder)
{
    check(GetParam(), {
                          {"-8", "\xE9", "\xE9", passing(0xe9)},
                          {"-8", "\x80\xFF", "\x80\xFF", passing(0x80) + passing(0xff)},
                          {"-8", "\xE9\\101\xE8\\x0a",
                           "\xE9"
                           "A\xE8\n",
                           passing(0xe9) + converted(0x41) + passing(0xe8) + converted(0xa)},
                          {"-8", "a\r\nb\rc\x1A\0d"_b, "a\r\nb\rc\x1A\0d"_b, ""},
                      });
    // Long enough for whole blocks, each with 8-bit bytes on both sides of
    // its escapes and of a backslash that begins none.
    std::string in, out, err;
    for (int i = 0; i < 12; ++i) {
        in += "\xE9\\101\xE8\\q\\x0a";
        out += "\xE9"
               "A\xE8\\q\n";
        err += passing(0xe9) + converted(0x41) + passing(0xe8) + converted(0xa);
    }
    check(GetParam(), {{"-8", in, out, err}});
}

TEST_P(Each, EightBitEveryThreeDigitOctalEscape)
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
    check(GetParam(), {{"-8", in, out, err}});
}

TEST_P(Each, EightBitEveryHexEscapeInBothCases)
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
        check(GetParam(), {{"-8", in, out, err}});
    }
}

// Octal digits 0 to 7, with / and 8 beside them; decimal ones to 9, with :
// after; hex digits A to F and a to f, with @ G ` g beside them; and the
// markers x and X, with w y W Y.
const char DIGIT_EDGES[] = "/01789:@AFG`afgwxyWXY";

TEST_P(Each, EightBitEveryDigitEdgeInEveryPlace)
{
    // The bytes on either side of each digit class and of the hex markers,
    // and the first and last of each class, in each of the three places
    // after a backslash, followed by one more of them: the grammar and the
    // bulk loop's own digit tests must agree on every one.  Most lie well
    // inside the input, where the bulk loop takes them; the padding moves
    // each to other offsets in its block.
    const std::string edges = DIGIT_EDGES;
    std::string in;
    std::size_t k = 0;
    for (char a : edges)
        for (char b : edges)
            for (char c : edges) {
                in += std::string{'\\', a, b, c, edges[k % edges.size()]};
                in += std::string(1 + k % 5, '.');
                ++k;
            }
    check(GetParam(), {oracle("-8", in), oracle("-8", "." + in)});
}

TEST_P(Each, BuffersEscapesAcrossEveryBoundary)
{
    // Every fragment, behind every padding up to more than two scan blocks
    // (64 bytes) and two of the small copies' buffers, so that each of its
    // bytes comes at the end of a buffer and of a block somewhere.
    std::string body;
    for (const std::string &f : reference::FRAGMENTS)
        body += f + "z";
    for (int pad = 0; pad <= 140; ++pad) {
        const std::string lead(pad, '.');
        std::vector<Case> cases = {
            oracle("-8", lead + body),
            {"-7", lead + "caf\xE9\\\xFF" + lead + "\x80", lead + "caf\\351\\\\377" + lead + "\\200", ""},
            // 8-bit bytes and three-digit escapes well inside the input,
            // where -8 takes them without the grammar.
            {"-8", lead + "caf\xE9\\351" + lead + "\\101\x80" + lead,
             lead + "caf\xE9\xE9" + lead + "A\x80" + lead, passing(0xe9) + converted(0x41) + passing(0x80)}};
        // Each at the end of the input instead, which stops an escape: a
        // quarter of them behind each padding, so that each still ends the
        // input at every place of a block, in turn.
        for (std::size_t j = (4 - pad % 4) % 4; j < reference::FRAGMENTS.size(); j += 4)
            cases.push_back(oracle("-8", lead + reference::FRAGMENTS[j]));
        check(GetParam(), cases);
    }
}

TEST_P(Each, BuffersWarningsPrecedeTheBytesTheyConcern)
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
    {
        Options opt = GetParam().opt;
        opt.sink = Sink::WithStderr;
        const std::string &program = GetParam().name;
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

TEST_P(Each, RoundTripEightAfterSevenRestoresInputWithoutBackslash)
{
    struct Gen {
        std::size_t size;
        bool latin;
    };
    unsigned seed = 1;
    for (Gen g : {Gen{1, false}, Gen{4096, false}, Gen{100000, true}, Gen{(3u << 20) + 17, false},
                  Gen{(5u << 20) + 3, true}}) {
        std::string in = random_bytes(g.size, seed++, g.latin);
        {
            // Small buffers make a large input slow; it adds nothing there.
            const Options &opt = GetParam().opt;
            const std::string &program = GetParam().name;
            if (g.size > 200000 && program != "build")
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
        EXPECT_EQ(r.err,
                  std::string("octmend: error: cannot read standard input: ") + std::strerror(EISDIR) + "\n")
            << arg;
    }
}

TEST(Failures, ReaderThatGoesAwayEndsTheRunPromptly)
{
    // Like octmend -7 < large | head -c 10, and -8 on the 7-bit form.
    const std::string text = random_bytes(20u << 20, 11, true), seven = to_7bit(text);
    for (const char *arg : {"-7", "-8"}) {
        const std::string &in = arg[1] == '7' ? text : seven, &want = arg[1] == '7' ? seven : text;
        for (bool ignore : {false, true}) {
            Options opt;
            opt.sink = Sink::Head;
            opt.head = 10;
            opt.ignore_sigpipe = ignore;
            Result r = run({arg}, in, opt);
            EXPECT_EQ(r.out, want.substr(0, 10)) << arg;
            EXPECT_EQ(r.status, ignore ? 2 : 128 + SIGPIPE) << arg;
            EXPECT_EQ(r.err, ignore ? write_failed(EPIPE) : "") << arg;
            EXPECT_LT(r.stdin_read, static_cast<off_t>(in.size() / 4))
                << arg << ": went on reading after the reader left";
        }
    }
}

TEST(Failures, ReaderOfTheWarningsThatGoesAwayLosesOnlyTheWarnings)
{
    // Like octmend -8 < in 2>&1 >out | head -n 2, to glance at the first
    // warnings: the conversion goes on to its end, whatever SIGPIPE is set
    // to, and only the lost warnings make the run fail.
    std::string in;
    while (in.size() < 2000000)
        in += "caf\xE9 text \x41 line\n";
    for (bool ignore : {false, true}) {
        for (const char *arg : {"-7", "-8"}) {
            Options opt;
            opt.errors = Errors::Head;
            opt.head = 2 * converted(0x41).size();
            opt.ignore_sigpipe = ignore;
            Result r = run({arg}, in, opt);
            Case want = oracle(arg, in);
            std::string shown = std::string(arg) + (ignore ? ", SIGPIPE ignored" : "");
            EXPECT_EQ(r.status, arg[1] == '8' ? 2 : 0) << shown;
            EXPECT_TRUE(r.out == want.out) << shown << ": output differs, " << r.out.size() << " bytes";
            EXPECT_EQ(r.err, want.err.substr(0, opt.head)) << shown;
        }
    }
}

TEST(Failures, WarningsThatCannotBeWrittenFailTheRun)
{
    // A standard error that cannot take the warnings fails the run, and
    // conversion goes on all the same; only one that was never open, as
    // after 2>&-, lost nothing.  Without a warning to write, nothing is lost.
    const std::string in = "caf\xE9 \\101\n";
    struct ErrorCase {
        const char *name, *arg;
        Errors errors;
        std::string in;
        int status;
    };
    const std::vector<ErrorCase> cases = {
        {"a full standard error", "-8", Errors::DevFull, in, 2},
        {"a full standard error, many warnings", "-8", Errors::DevFull, random_bytes(300000, 3, false), 2},
        {"a standard error open for reading only", "-8", Errors::ReadOnly, in, 2},
        {"a full standard error, nothing to warn about", "-8", Errors::DevFull, "plain\n", 0},
        {"a full standard error, -7", "-7", Errors::DevFull, in, 0},
        {"a standard error open for reading only, -7", "-7", Errors::ReadOnly, in, 0},
        {"no standard error", "-8", Errors::Closed, in, 0},
    };
    for (const ErrorCase &c : cases) {
        Options opt;
        opt.errors = c.errors;
        Result r = run({c.arg}, c.in, opt);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.out == oracle(c.arg, c.in).out) << c.name << ": conversion goes on";
    }
}

TEST(Failures, InputThatIsAlsoTheOutputIsRefused)
{
    // octmend -7 < f >> f would read its own output back for ever.
    int fd;
    const std::string f = temp_file(fd), text = "caf\xE9\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        ADD_FAILURE() << "cannot write " << f;
    ::close(fd);
    Options opt;
    opt.stdin_path = f.c_str();
    opt.sink = Sink::Append;
    opt.stdout_path = f.c_str();
    for (const char *arg : {"-7", "-8"}) {
        Result r = run({arg}, "", opt);
        EXPECT_EQ(r.status, 2) << arg;
        EXPECT_EQ(r.err, "octmend: error: standard input is the file that standard output writes to\n")
            << arg;
        const std::string now = slurp(f);
        EXPECT_TRUE(now == text) << arg << ": the file changed, to " << now.size() << " bytes";
    }
    // Another file, appended to twice, and /dev/null take the output as ever.
    const std::string g = temp_file(fd);
    ::close(fd);
    opt.stdout_path = g.c_str();
    EXPECT_EQ(run({"-7"}, "", opt).status, 0);
    EXPECT_EQ(run({"-7"}, "", opt).status, 0);
    EXPECT_EQ(slurp(g), "caf\\351\ncaf\\351\n");
    opt.stdout_path = "/dev/null";
    EXPECT_EQ(run({"-7"}, "", opt).status, 0);
    // Two files on two file systems may have the same number; the shim
    // makes the output look like one.
    Result r;
    if (shim_works()) {
        opt.stdout_path = g.c_str();
        opt.extra_env = shim_env({"SAME_INODE=1"});
        r = run({"-7"}, "", opt);
        EXPECT_EQ(r.status, 0) << "the same inode number on another device";
        EXPECT_EQ(r.err, "");
        opt.extra_env.clear();
    }
    // A file with nothing left to read gives nothing back to itself, as
    // after octmend -7 < f > f, where the shell has emptied f.
    ASSERT_EQ(::truncate(f.c_str(), 0), 0);
    opt.stdout_path = f.c_str();
    r = run({"-7"}, "", opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ::unlink(f.c_str());
    ::unlink(g.c_str());
}

TEST(Failures, InputThatTheWarningsGoToIsRefused)
{
    // octmend -8 < f 2>> f would read its own warnings back into its
    // output; -7 gives no warnings to read back.  Where standard error
    // writes to the input's file at an offset of its own, as after 2<> f
    // or 2>&0 of a file opened for both, even the refusal would overwrite
    // the bytes that it is there to keep, so nothing at all is written
    // there; appended, the refusal comes after them.
    int fd;
    const std::string f = temp_file(fd), text = "caf\xE9\n";
    ::close(fd);
    const std::string out = "octmend: error: standard input is the file that standard output writes to\n";
    const std::string err = "octmend: error: standard input is the file that standard error writes to\n";
    struct Form {
        const char *redirections; // F stands for the file
        int status;
        std::string after; // what the file holds beyond its own bytes
    };
    const std::vector<Form> cases = {
        {"-8 < F 2>> F > /dev/null", 2, err},
        {"-7 < F 2>> F > /dev/null", 0, ""},
        {"-7 < F >> F 2>> F", 2, out},
        {"-8 < F 2<> F", 2, ""},
        {"-8 <> F 2>&0", 2, ""},
        {"-7 <> F >&0 2>&0", 2, ""},
        {"-7 < F 1<> F 2<> F", 2, ""},
        {"-7 < F 1<> F 2>&1", 2, ""},
        {"-8 < F >> F 2<> F", 2, ""},
        // -7 writes no warnings, and runs; a failure's message would go over
        // the input as well, and the status alone tells of it.
        {"-7 < F 2<> F > /dev/null", 0, ""},
        {"-7 < F 2<> F > /dev/full", 2, ""},
    };
    const std::string program = std::string(runner()) + " " + OCTMEND_PATH + " ";
    for (const Form &c : cases) {
        std::FILE *w = std::fopen(f.c_str(), "wb");
        ASSERT_NE(w, nullptr) << f;
        std::fwrite(text.data(), 1, text.size(), w);
        ASSERT_EQ(std::fclose(w), 0) << f;
        std::string cmd = program;
        for (const char *r = c.redirections; *r; ++r)
            cmd += *r == 'F' ? f : std::string(1, *r);
        const int ws = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == c.status)
            << c.redirections << ": status " << ws << ", want " << c.status;
        const std::string now = slurp(f);
        EXPECT_TRUE(now == text + c.after) << c.redirections << ": the file holds " << now.size()
                                           << " bytes, want " << text.size() << " + " << c.after.size();
    }
    ::unlink(f.c_str());
}

TEST(Failures, DescriptorThatCannotBeWaitedOnFailsTheRun)
{
    // The shim has the descriptor ask to be waited on for ever, and poll
    // answer with an error for it.
    if (!shim_works())
        GTEST_SKIP() << "the shim is not preloaded under " << runner();
    const std::string again = std::strerror(EAGAIN);
    for (const char *answer : {"8", "32"}) {
        for (int fd : {0, 1}) {
            Options opt;
            opt.extra_env =
                shim_env({"NEVER_READY=" + std::to_string(fd), std::string("POLL_ANSWER=") + answer});
            Result r = run({"-7"}, "caf\xE9\n", opt);
            std::string shown = std::string("descriptor ") + std::to_string(fd) + ", revents " + answer;
            EXPECT_EQ(r.status, 2) << shown;
            EXPECT_EQ(r.err, std::string(fd == 0 ? "octmend: error: cannot read standard input: "
                                                 : "octmend: error: cannot write standard output: ") +
                                 again + "\n")
                << shown;
        }
    }
}

// How run_through_pipes feeds and drains the program's pipes.
struct Pipes {
    bool nonblocking[3] = {false, false, false}; // the program's ends
    std::size_t chunk = 65536;                   // the most moved at once
    useconds_t pause = 0;                        // after each move
    std::vector<std::string> extra_env;          // NAME=value, added to the environment
};

// Runs the program with a pipe on each standard descriptor, as in a
// pipeline: this side writes the input into one and reads the output and
// the warnings from the others.
Result run_through_pipes(std::vector<std::string> args, const std::string &input, const Pipes &how)
{
    int p[3][2];
    for (auto &fds : p)
        if (::pipe(fds) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
    const int child[3] = {p[0][0], p[1][1], p[2][1]}, ours[3] = {p[0][1], p[1][0], p[2][0]};
    for (int i = 0; i < 3; ++i) {
        if (how.nonblocking[i])
            ::fcntl(child[i], F_SETFL, ::fcntl(child[i], F_GETFL) | O_NONBLOCK);
        // Ours never wait, so that neither side waits for the other.
        ::fcntl(ours[i], F_SETFL, ::fcntl(ours[i], F_GETFL) | O_NONBLOCK);
    }
    Options opt;
    opt.extra_env = how.extra_env;
    pid_t pid = spawn(opt, args, child, {ours[0], ours[1], ours[2]});
    // Read ends of the two pipes, kept to ask their size once the program
    // is done; a read end kept open holds back no end of input.
    const int watch[2] = {::dup(child[0]), ::dup(ours[1])};
    for (int fd : child)
        ::close(fd);
    Result r;
    std::string *into[3] = {nullptr, &r.out, &r.err};
    pollfd fds[3];
    std::size_t sent = 0;
    bool open[3] = {true, true, true};
    std::vector<char> buf(how.chunk);
    for (int idle_ms = 0; (open[0] || open[1] || open[2]) && idle_ms < 60000;) {
        if (open[0] && sent == input.size()) {
            ::close(ours[0]);
            open[0] = false;
        }
        for (int i = 0; i < 3; ++i)
            fds[i] = {open[i] ? ours[i] : -1, static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
        int n = ::poll(fds, 3, 100);
        idle_ms = n == 0 ? idle_ms + 100 : 0;
        for (int i = 0; i < 3 && n > 0; ++i) {
            if (fds[i].revents == 0)
                continue;
            ssize_t k = i == 0
                            ? ::write(ours[0], input.data() + sent, std::min(how.chunk, input.size() - sent))
                            : ::read(ours[i], buf.data(), how.chunk);
            if (k > 0 && i == 0)
                sent += static_cast<std::size_t>(k);
            else if (k > 0)
                into[i]->append(buf.data(), static_cast<std::size_t>(k));
            else if (k == 0 || errno != EAGAIN) {
                ::close(ours[i]);
                open[i] = false;
            }
            if (how.pause)
                ::usleep(how.pause);
        }
    }
    for (int i = 0; i < 3; ++i)
        if (open[i])
            ::close(ours[i]);
    r.status = wait_for(pid, opt.program);
    for (int i = 0; i < 2; ++i) {
        r.pipe_size[i] = ::fcntl(watch[i], F_GETPIPE_SZ);
        ::close(watch[i]);
    }
    return r;
}

TEST(NonBlocking, NothingIsLostOnAnyDescriptor)
{
    // A parent may hand down its pipes in non-blocking mode; the program must
    // wait for a slow reader or writer, not give up.
    struct PipeCase {
        const char *name, *arg;
        int descriptor;
        std::string in;
    };
    const std::vector<PipeCase> cases = {
        {"standard error read slowly", "-8", 2, std::string(200000, '\xE9')},
        {"standard output read slowly", "-7", 1, std::string(1000000, '\xE9')},
        {"standard input written slowly", "-7", 0, random_bytes(300000, 4, true)},
    };
    for (const PipeCase &c : cases) {
        Pipes how;
        how.nonblocking[c.descriptor] = true;
        how.chunk = 4096;
        how.pause = 200;
        Result r = run_through_pipes({c.arg}, c.in, how);
        Case want = oracle(c.arg, c.in);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_TRUE(r.out == want.out) << c.name << ": output differs, " << r.out.size() << " bytes";
        EXPECT_TRUE(r.err == want.err)
            << c.name << ": warnings differ, " << r.err.size() << " bytes, " << r.err.substr(0, 200);
    }
}

// The size that the program gets for a pipe that it enlarges: the most it
// asks for, 1 MiB, unless an unprivileged user's limit is below it, and
// then the largest half of it that fits.
int enlarged_pipe_size(int default_size)
{
    long most = 0;
    if (FILE *f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (std::fscanf(f, "%ld", &most) != 1)
            most = 0;
        std::fclose(f);
    }
    int size = 1 << 20;
    while (::geteuid() != 0 && size > most && size > default_size)
        size /= 2;
    return std::max(size, default_size);
}

TEST(Pipes, EnlargedWhereTheSystemAllowsAndExactWhereItRefuses)
{
#ifndef F_GETPIPE_SZ
    GTEST_SKIP() << "this system cannot size a pipe";
#else
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int default_size = ::fcntl(fds[0], F_GETPIPE_SZ);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string text = random_bytes(600000, 6, true);
    struct Refusal {
        const char *name;
        std::vector<std::string> env;
        int size; // of both pipes after the run
    };
    std::vector<Refusal> refusals = {{"allowed", {}, enlarged_pipe_size(default_size)}};
    // EPERM past an unprivileged user's limit, EBUSY where the pipe holds
    // more than would fit; either leaves the pipe as it was.
    if (shim_works()) {
        refusals.push_back({"EPERM", shim_env({"PIPE_SIZE_REFUSED=1"}), default_size});
        refusals.push_back({"EBUSY", shim_env({"PIPE_SIZE_REFUSED=16"}), default_size});
    }
    for (const Refusal &refusal : refusals) {
        for (const char *arg : {"-7", "-8"}) {
            const std::string in = arg[1] == '7' ? text : to_7bit(text);
            Pipes how;
            how.extra_env = refusal.env;
            Result r = run_through_pipes({arg}, in, how);
            Case want = oracle(arg, in);
            EXPECT_EQ(r.status, 0) << refusal.name << " " << arg;
            EXPECT_TRUE(r.out == want.out) << refusal.name << " " << arg << ": output differs";
            EXPECT_EQ(r.err, want.err) << refusal.name << " " << arg;
            EXPECT_EQ(r.pipe_size[0], refusal.size) << refusal.name << " " << arg << ": standard input";
            EXPECT_EQ(r.pipe_size[1], refusal.size) << refusal.name << " " << arg << ": standard output";
        }
    }
#endif
}

TEST(Streaming, EachLineComesOutBeforeTheInputEnds)
{
    // As with (printf 'caf\351\n'; sleep 2) | octmend -7: the line must not
    // wait for the end of the input.
    struct Line {
        const char *arg;
        std::string in, out;
    };
    for (const Line &l : {Line{"-7", "caf\xE9\n", "caf\\351\n"}, Line{"-8", "caf\\351\n", "caf\xE9\n"}}) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        int err = ::open("/dev/null", O_WRONLY);
        const int child[3] = {in[0], out[1], err};
        Options opt;
        pid_t pid = spawn(opt, {l.arg}, child, {in[1], out[0]});
        ::close(in[0]);
        ::close(out[1]);
        ::close(err);
        if (::write(in[1], l.in.data(), l.in.size()) != static_cast<ssize_t>(l.in.size()))
            ADD_FAILURE() << "cannot write to the program";
        std::string got;
        pollfd ready = {out[0], POLLIN, 0};
        while (got.size() < l.out.size() && ::poll(&ready, 1, 10000) == 1) {
            char buf[64];
            ssize_t k = ::read(out[0], buf, sizeof buf);
            if (k <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(k));
        }
        EXPECT_EQ(got, l.out) << l.arg << ": the line did not come out while the input was open";
        ::close(in[1]);
        char buf[64];
        while (::read(out[0], buf, sizeof buf) > 0) {
        }
        ::close(out[0]);
        EXPECT_EQ(wait_for(pid, opt.program), 0) << l.arg;
    }
}

TEST_P(Each, FailuresReadErrorKeepsWhatWasReadBeforeIt)
{
    // The shim makes read(2) on standard input fail with EIO once the given
    // number of bytes has been read.
    const std::string in = "caf\xE9 \\x41\\x4\\1234\\\\101 \\xe9\xFF tail";
    const std::string failed =
        std::string("octmend: error: cannot read standard input: ") + std::strerror(EIO) + "\n";
    if (!shim_works())
        GTEST_SKIP() << "the shim is not preloaded under " << runner();
    if (GetParam().opt.copy)
        GTEST_SKIP() << "the shim fails the reads of a process of the program's own, not of a copy";
    for (const char *arg : {"-7", "-8"}) {
        for (std::size_t n :
             {std::size_t{0}, std::size_t{4}, std::size_t{9}, std::size_t{13}, std::size_t{19}, in.size()}) {
            Result want = run({arg}, in.substr(0, n), GetParam().opt);
            Options opt = GetParam().opt;
            if (opt.extra_env.empty())
                opt.extra_env = shim_env({});
            opt.extra_env.push_back("FAIL_READ_AFTER=" + std::to_string(n));
            Result r = run({arg}, in, opt);
            std::string shown = GetParam().name + " " + arg + " failing after " + std::to_string(n);
            EXPECT_EQ(r.status, 2) << shown;
            EXPECT_EQ(r.out, want.out) << shown;
            EXPECT_EQ(r.err, want.err + failed) << shown;
        }
    }
}

// Text in UTF-8 of the kind where most bytes are 8-bit: two-byte letters in
// words, with a blank or a line feed between them and now and then a short
// run of ASCII, so that blocks come dense and sparse.
std::string dense_text(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        unsigned r = gen();
        if (r % 9 == 0) {
            s.append(r / 9 % 24, 'a' + static_cast<char>(r % 26));
        } else {
            for (unsigned k = 2 + r % 7; k > 0; --k) {
                unsigned letter = 0x430 + gen() % 32;
                s += static_cast<char>(0xC0 | letter >> 6);
                s += static_cast<char>(0x80 | (letter & 0x3F));
            }
        }
        s += r % 11 == 0 ? '\n' : ' ';
    }
    s.resize(n);
    return s;
}

TEST_P(Each, DenseBlocksWithEverythingElseAtEveryOffset)
{
    // The -7 form of dense text is nearly all escapes, which the dense
    // kernels take whole; each of these makes its block go the general
    // way, and the dense text between them puts each at another offset
    // in its block, as the padding before them does.
    const std::string dense = to_7bit(dense_text(4000, 5));
    std::string body;
    std::size_t at = 0;
    for (const std::string &o : reference::FRAGMENTS) {
        std::size_t n = 37 + 19 * (at / 37 % 5);
        body += dense.substr(at, n) + o;
        at += n;
    }
    body += dense.substr(at, 300);
    const std::string text = dense_text(3000, 6);
    for (std::size_t pad = 0; pad <= 140; ++pad) {
        const std::string lead = dense.substr(0, pad);
        check(GetParam(), {oracle("-8", lead + body), oracle("-8", lead + body + dense.substr(0, pad)),
                           oracle("-7", text.substr(0, pad) + text), oracle("-8", lead + text)});
    }
}

TEST_P(Each, EightBitDigitEdgesAmongEscapes)
{
    // The digit edges again, between runs of the 7-bit form of dense text of
    // every length, so that the dense kernels meet each of them, those
    // that begin no escape and those that do, in every place of a block.
    const std::string edges = DIGIT_EDGES, dense = to_7bit(dense_text(4000, 9));
    std::string in;
    std::size_t k = 0;
    for (char a : edges)
        for (char b : edges)
            for (char c : edges) {
                in += std::string{'\\', a, b, c} + dense.substr(k * 53 % 3000, k * 37 % 90);
                ++k;
            }
    check(GetParam(), {oracle("-8", in)});
}

TEST_P(Each, LongRunsOfEightBitBytes)
{
    // Each byte becomes four: an output buffer fills many times over.  A
    // block of them after a plain block gives a kernel the most to write
    // where the output so far leaves it the least room.
    const std::string run80(40000, '\x80'), text = dense_text(100000, 7);
    std::string blocks;
    for (int i = 0; i < 300; ++i)
        blocks += std::string(64, 'a') + std::string(64, static_cast<char>(0x80 + i % 128));
    check(GetParam(), {oracle("-7", run80), oracle("-8", run80), oracle("-8", to_7bit(run80)),
                       oracle("-7", text), oracle("-8", to_7bit(text)), oracle("-8", text),
                       oracle("-7", blocks), oracle("-8", to_7bit(blocks))});
}

TEST_P(Each, InputEndingNearABufferEnd)
{
    // Escapes and 8-bit bytes in the last bytes of an input that ends a few
    // bytes before or after one or two buffers of the program's.
    const std::string dense = to_7bit(dense_text(3 * GetParam().in_size + 64, 8));
    std::vector<Case> cases;
    for (std::size_t buffers : {1, 2}) {
        const std::size_t last = buffers * GetParam().in_size + 4;
        for (std::size_t n = last < 8 ? 0 : last - 8; n <= last; ++n) {
            // A third of the fragments at each length, each in turn.
            for (std::size_t j = n % 3; j < reference::FRAGMENTS.size(); j += 3) {
                const std::string &t = reference::FRAGMENTS[j];
                if (n < t.size())
                    continue;
                std::string in = dense.substr(0, n - t.size()) + t;
                cases.push_back(oracle("-7", reference::to_8bit(in).out));
                cases.push_back(oracle("-8", in));
            }
        }
    }
    check(GetParam(), cases);
}

INSTANTIATE_TEST_SUITE_P(Variants, Each, testing::ValuesIn(variants()), test_name);

} // namespace
