// Copies of the program, compiled into the test with small buffers by
// tests/copies.cpp and run in this process: each implementation of the
// table, with reads of a few sizes, so that each meets every case with
// escapes across the ends of its buffers at every offset.
#ifndef OCTMEND_COPIES_H
#define OCTMEND_COPIES_H

#include <cstddef>
#include <string>
#include <vector>

namespace copies {

// The row of a copy that takes the implementation that the program
// chooses on this CPU, as the real build does.
constexpr std::size_t CHOSEN = ~std::size_t{0};

struct Copy {
    std::string name;      // the implementation and the size of its reads, as "avx2 in67"
    std::size_t row;       // the implementation's row in the table, or CHOSEN
    std::size_t read_size; // the most that one read takes
    bool runnable;         // whether this CPU runs the implementation
};

std::vector<Copy> all();

struct Outcome {
    int status;
    std::string out, err;
};

// The whole program on input with arg as its one argument; with err_to_out,
// standard error is the same file as standard output, and both are in err.
Outcome run(const Copy &copy, const char *arg, const std::string &input, bool err_to_out);

} // namespace copies

#endif
