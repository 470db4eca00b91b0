// format_size over the worked examples and the rules at unit boundaries.
#include "format_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Whole multiples of a unit print without a decimal (1024 gives 1K, 10240 gives 10K), while any
// other value gets one decimal, even when it rounds to .0, as 1025 gives 1.0K and 2047 gives 2.0K.
TEST(FormatSize, WorkedExamples) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{
             {0, "0B"},
             {1023, "1023B"},
             {1024, "1K"},
             {1025, "1.0K"},
             {1280, "1.2K"}, // 1.25: a tie, rounded to even
             {1536, "1.5K"},
             {1792, "1.8K"}, // 1.75: a tie, rounded to even
             {2047, "2.0K"},
             {1000000, "976.6K"},
             {1048575, "1024.0K"},
             {1048576, "1M"},
             {134217728, "128M"},
             {1610612736, "1.5G"},
             {8589934592, "8G"},
             {10240, "10K"},
             {16106127360, "15G"},
             {uint64_t{1} << 40, "1T"},
             {uint64_t{1} << 50, "1P"},
             {uint64_t{1} << 59, "512P"},
             {uint64_t{1} << 60, "1.0E"},
             {(uint64_t{1} << 60) - 1, "1.0E"},
             {std::numeric_limits<uint64_t>::max(), "16.0E"},
             {(uint64_t{1} << 50) * 1023 + (uint64_t{1} << 49), "1023.5P"},
             {(uint64_t{1} << 30) + 1, "1.0G"},
         }) {
        EXPECT_EQ(nerla::format_size(c.bytes), c.text) << c.bytes;
    }
}

// Checks every count from 0 to 1023 for the plain "NB" form; ASSERT stops at the first mismatch
// instead of reporting up to a thousand failures.
TEST(FormatSize, EveryCountBelow1024IsWholeBytes) {
    for (uint64_t bytes = 0; bytes < 1024; ++bytes)
        ASSERT_EQ(nerla::format_size(bytes), std::to_string(bytes) + "B");
}

} // namespace
