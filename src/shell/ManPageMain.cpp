// Build-time tool: writes the manual page made from the same table as --help.
#include <cstdio>
#include <fstream>

#include "Usage.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.1\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << usage::ManPage();
    return out.good() ? 0 : 1;
}
