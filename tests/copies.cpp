// The copies of tests/copies.h.  A read of one byte puts every escape across
// a buffer's end somewhere; one of 67, just over a scan block and its
// look-ahead, makes the bulk paths run too and end in their tails at every
// offset; one of 4096 converts many blocks a read.  The output buffer is
// the smallest that the program takes, one block's room, so that it fills
// many times between reads and every kernel's bounds are tried.
#define OCTMEND_BUFFER_SIZE 4096
#define OCTMEND_OUT_SIZE 1
#define main octmend_main
#include "../src/octmend.cpp"
#undef main

#include "copies.h"
#include "in_process.h"

namespace {

// The rows of the table, and after them the portable implementation's
// other way.
const Implementation &row_of(std::size_t row)
{
    return row < std::size(IMPLEMENTATIONS) ? IMPLEMENTATIONS[row] : in_process::PORTABLE_OTHER_WAY;
}

} // namespace

std::vector<copies::Copy> copies::all()
{
    std::vector<Copy> all = {{"chosen in4096", CHOSEN, 4096, true}};
    for (std::size_t row = 0; row <= std::size(IMPLEMENTATIONS); ++row)
        for (std::size_t size : {1, 67, 4096})
            all.push_back({std::string(row_of(row).name) + " in" + std::to_string(size), row, size,
                           row_of(row).runs()});
    return all;
}

copies::Outcome copies::run(const Copy &copy, const char *arg, const std::string &input, bool err_to_out)
{
    const Implementation *chosen = copy.row == CHOSEN ? nullptr : &row_of(copy.row);
    in_process::Outcome r = in_process::run_main(arg, input, chosen, copy.read_size, err_to_out);
    return {r.status, r.out, r.err};
}
