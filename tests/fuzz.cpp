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
// Each input goes through every implementation of the table that the CPU
// runs, and the portable one's other way to take dense blocks.  The
// program is compiled in, with an input buffer of 500 bytes, so that
// inputs cross its end and fill whole scan blocks, and the smallest output
// buffer, which fills several times for each read.
#define OCTMEND_BUFFER_SIZE 500
#define OCTMEND_OUT_SIZE 1
#define main octmend_main
#include "../src/octmend.cpp"
#undef main

#include "in_process.h"
#include "reference.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using in_process::Outcome;

const Implementation *tried;

Outcome run(const char *arg, const std::string &input) { return in_process::run_main(arg, input, tried); }

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "property broken in %s: %s\n", tried->name, what);
        std::abort();
    }
}

void check(const std::string &input)
{
    Outcome seven = run("-7", input);
    require(seven.status == 0, "-7 exits 0");
    require(seven.err.empty(), "-7 writes no message");
    for (unsigned char c : seven.out)
        require(c < 0x80, "-7 writes only bytes below 0x80");
    require(seven.out == reference::to_7bit(input), "-7 escapes exactly the bytes 0x80 to 0xFF");

    Outcome eight = run("-8", input);
    reference::Output want = reference::to_8bit(input);
    require(eight.status == 0, "-8 exits 0");
    require(eight.out == want.out, "-8 output is the notation read plainly");
    require(eight.err == want.err, "-8 warnings are the notation read plainly");

    if (input.find('\\') == std::string::npos) {
        Outcome back = run("-8", seven.out);
        require(back.status == 0 && back.err.empty(), "-8 after -7 is silent");
        require(back.out == input, "-8 after -7 restores the input");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (const Implementation &i : IMPLEMENTATIONS)
        std::fprintf(stderr, "%s: %s\n", i.name, i.runs() ? "tried" : "not tried, this CPU cannot run it");
    std::fprintf(stderr, "%s: tried\n", in_process::PORTABLE_OTHER_WAY.name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (const Implementation &i : IMPLEMENTATIONS) {
        if (!i.runs())
            continue;
        tried = &i;
        check(input);
    }
    tried = &in_process::PORTABLE_OTHER_WAY;
    check(input);
    return 0;
}
