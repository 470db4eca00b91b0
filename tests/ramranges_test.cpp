// qvramranges end to end, with fixtures over /proc/meminfo and the memory
// block size.
#include "case_name.hpp"
#include "sandbox.hpp"

using qv::test::Bind;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

const std::string header = "RANGE                        SIZE    STATE\n";

// One fixture: the text bound over /proc/meminfo, the optional block_size_bytes text, and the
// whole expected stdout.
struct Case {
    const char* name;
    std::string meminfo;
    std::optional<std::string> block_size; // nullopt: the file is missing
    std::string expected;
};

// Builds the exact stdout for one range covering all memory. The size is right-aligned in a
// 12-character column, so "8G" gets 10 spaces. `total` must be at most 12 characters, because `12
// - total.size()` is unsigned. The end address is the total byte count in 16 hex digits: 8388608
// kB × 1024 = 0x200000000, shown as "0000000200000000" and "8G".
std::string report(std::string_view end_hex, std::string_view total, std::string_view block) {
    std::string size_cell(12 - total.size(), ' ');
    return header + "0x0000000000000000-0x" + std::string(end_hex) + " " + size_cell +
           std::string(total) + "   online\n\nMemory block size:   " + std::string(block) +
           "\nTotal online memory: " + std::string(total) + "\n";
}

class RamRanges : public ::testing::TestWithParam<Case> {};

TEST_P(RamRanges, PrintsTheReport) {
    QV_NEED_ROOT();
    const Case& c = GetParam();
    TempDir fixture;
    // Both files sit in directories bound over the real ones, so that a
    // missing file can be shown too.
    fixture.dir("memory");
    fixture.dir("proc");
    // An empty `block_size` still creates an empty file. Only `nullopt` leaves the file out.
    if (c.block_size) fixture.file("memory/block_size_bytes", *c.block_size);
    std::vector<Bind> binds = {{fixture.at("memory"), "/sys/devices/system/memory"}};
    // `fixture.file` writes the meminfo text and returns its path, which becomes the source of the
    // bind over /proc/meminfo.
    binds.push_back({fixture.file("meminfo", c.meminfo), "/proc/meminfo"});
    auto result = qv::test::run_tool("qvramranges", {}, binds);
    // Every case exits 0 with nothing on stderr, whatever the files hold.
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.expected);
}

// The block size is read as hex: "8000000" is 0x8000000 = 128M and "40000000" is 1G. An empty,
// 0x-prefixed or non-UTF-8 value, or a missing file, falls back to 128M, while "0" prints "0B".
// MemTotal counts kB even without the unit: 1024 gives 0x100000 = 1M. The last MemTotal line wins,
// even one with no number. 18014398509481984 kB × 1024 is 2^64, which wraps to 0.
INSTANTIATE_TEST_SUITE_P(
    Files, RamRanges,
    ::testing::Values(
        Case{"eight_gib", "MemTotal:        8388608 kB\nMemFree: 1 kB\n", "8000000",
             report("0000000200000000", "8G", "128M")},
        Case{"second_memtotal_wins", "MemTotal: 1024 kB\nMemTotal: 2048 kB\n", "8000000\n",
             report("0000000000200000", "2M", "128M")},
        Case{"last_memtotal_without_number", "MemTotal: 1024 kB\nMemTotal: kB\n", "8000000",
             report("0000000000000000", "0B", "128M")},
        Case{"one_mebibyte", "MemTotal: 1024\n", "40000000\n",
             report("0000000000100000", "1M", "1G")},
        Case{"block_size_missing", "MemTotal: 1024 kB\r\n", std::nullopt,
             report("0000000000100000", "1M", "128M")},
        Case{"block_size_empty", "MemTotal: 1024 kB", "", report("0000000000100000", "1M", "128M")},
        Case{"block_size_with_prefix", "MemTotal: 1024 kB", "0x8000000",
             report("0000000000100000", "1M", "128M")},
        Case{"block_size_zero", "MemTotal: 1024 kB", "0", report("0000000000100000", "1M", "0B")},
        Case{"block_size_not_utf8", "MemTotal: 1024 kB", "8\xff",
             report("0000000000100000", "1M", "128M")},
        Case{"label_must_start_the_line", " MemTotal: 1024 kB\nmemtotal: 5 kB\n", "8000000",
             report("0000000000000000", "0B", "128M")},
        Case{"label_glued_to_number", "MemTotal:1024 kB\n", "8000000",
             report("0000000000000000", "0B", "128M")},
        Case{"total_wraps_modulo_2_64", "MemTotal: 18014398509481984 kB\n", "8000000",
             report("0000000000000000", "0B", "128M")}),
    qv::test::case_name);

// A meminfo that cannot be read as text, or that is absent, gives a zero total but still exits 0.
TEST(RamRangesUnreadableMeminfo, TotalIsZero) {
    QV_NEED_ROOT();
    TempDir fixture;
    fixture.file("memory/block_size_bytes", "8000000\n");
    // Each entry is a full set of binds for one run; the memory bind is added to each set inside
    // the loop below.
    std::vector<std::vector<Bind>> cases = {
        // Not UTF-8: unreadable as text.
        {{fixture.file("meminfo", "MemTotal: 1024 kB\n\xff\n"), "/proc/meminfo"}},
    };
#ifndef QV_SANITIZE
    // Missing: a directory without meminfo in place of /proc (the sanitizer
    // runtime needs the real /proc, so only the plain build runs this).
    cases.push_back({{fixture.dir("proc"), "/proc"}});
#endif
    // `binds` is taken by reference, so the memory bind is added once to each stored case.
    for (auto& binds : cases) {
        binds.push_back({fixture.at("memory"), "/sys/devices/system/memory"});
        auto result = qv::test::run_tool("qvramranges", {}, binds);
        EXPECT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.out, report("0000000000000000", "0B", "128M"));
    }
}

// The listed flags are accepted, and each one prints byte for byte what a run with no flags
// prints.
TEST(RamRangesOptions, FlagsChangeNothing) {
    QV_NEED_ROOT();
    TempDir fixture;
    fixture.file("memory/block_size_bytes", "8000000\n");
    std::vector<Bind> binds = {
        {fixture.at("memory"), "/sys/devices/system/memory"},
        {fixture.file("meminfo", "MemTotal: 8388608 kB\n"), "/proc/meminfo"}};
    // The flag-free run is only the reference here; its status is not checked.
    auto plain = qv::test::run_tool("qvramranges", {}, binds);
    for (auto args :
         std::vector<std::vector<std::string>>{{"-a"}, {"-J"}, {"--all", "--json"}, {"-aJ"}}) {
        auto result = qv::test::run_tool("qvramranges", args, binds);
        EXPECT_EQ(result.status, 0);
        // Streams the first argument so a failure shows which flag set differs.
        EXPECT_EQ(result.out, plain.out) << args[0];
    }
}

} // namespace
