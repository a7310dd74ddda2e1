// Runs the fuzz entry over seeds and deterministic mutations of them, so every build checks
// what the fuzzer checks, without clang.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/TempDir.h"

// Declared by hand, so the signature and C linkage must stay the same as in the fuzz entry's
// definition.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(FuzzProfile, SeedsAndMutationsLoadAndRoundTrip) {
    std::vector<std::vector<uint8_t>> seeds = {
        testsupport::Utf16File("[DIY]\r\ncount=1\r\n0=0100000041000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000042\r\n"
                               "[DIYPath]\r\n0=/tmp\r\n[HotKey]\r\ncount=2\r\n0=100E0000610000007F\r\n1=110E00007400060099\r\n"
                               "[Config]\r\nVolume=76\r\nTopMost=0\r\nEnableHotKey=1\r\n"),
        {},
        {0xFF, 0xFE},
    };
    // A fixed seed makes a build repeat the same mutations on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    for (const auto& seed : seeds) {
        // Each seed runs unchanged first. A broken round trip traps inside the entry and ends the
        // process, rather than returning a nonzero value.
        ASSERT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> m = seed;
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                const unsigned op = rng() % 3;
                // Overwrites, inserts or erases one byte. The empty checks keep the remainder from
                // dividing by zero; on empty data only an insert has an effect.
                if (op == 0 && !m.empty()) m[rng() % m.size()] = static_cast<uint8_t>(rng());
                else if (op == 1) m.insert(m.begin() + static_cast<long>(m.empty() ? 0 : rng() % m.size()), static_cast<uint8_t>(rng()));
                else if (!m.empty()) m.erase(m.begin() + static_cast<long>(rng() % m.size()));
            }
            ASSERT_EQ(LLVMFuzzerTestOneInput(m.data(), m.size()), 0);
        }
    }
}

}  // namespace
