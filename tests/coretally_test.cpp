// qvcoretally end to end, with fixtures over /proc (cpuinfo and the
// architecture name) and over the topology directory of CPU 0.
#include "case_name.hpp"
#include "coretally_topology.hpp"
#include "sandbox.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

using qv::test::Bind;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

struct Report {
    // Each field holds the exact text the tool prints after its label. Counts are kept as decimal
    // strings, and an empty string stands for a value the tool leaves blank.
    std::string arch, cpus, vendor, model, mhz, threads, cores, sockets;
};

// Builds the expected standard output: eight labelled lines in a fixed order, each label padded so
// its value starts in column 22, ending in a newline. Tests compare the whole output to this
// string, so any change in order, padding or spacing fails every case.
std::string render(const Report& r) {
    return "Architecture:        " + r.arch + "\nCPU(s):              " + r.cpus +
           "\nVendor ID:           " + r.vendor + "\nModel name:          " + r.model +
           "\nCPU MHz:             " + r.mhz + "\nThread(s) per core:  " + r.threads +
           "\nCore(s) per socket:  " + r.cores + "\nSocket(s):           " + r.sockets + "\n";
}

// Files left as nullopt are missing.
struct Files {
    // Each member is the whole text of one fixture file, written as given with no newline added. A
    // case therefore controls trailing newlines, carriage returns and invalid UTF-8 itself.
    std::optional<std::string> cpuinfo;
    std::optional<std::string> arch;
    std::optional<std::string> threads;
    std::optional<std::string> cores;
};

// Runs the tool once with its inputs replaced by the given files and returns its status and
// output. Each call makes a fresh TempDir, so cases never see each other's fixtures.
qv::test::Outcome run_on(const Files& files, std::vector<std::string> args = {}) {
    TempDir fixture;
    // Both directories are made even when no file goes in them, so the binds below always have a
    // source. An unset member leaves only an absent file inside.
    fixture.dir("proc/sys/kernel");
    fixture.dir("topology");
    if (files.cpuinfo) fixture.file("proc/cpuinfo", *files.cpuinfo);
    if (files.arch) fixture.file("proc/sys/kernel/arch", *files.arch);
    if (files.threads) fixture.file("topology/thread_siblings_list", *files.threads);
    if (files.cores) fixture.file("topology/core_siblings_list", *files.cores);
    // The topology directory is bound in every case, so this machine's own sibling lists are never
    // read. With both list members unset, the tool sees an empty directory.
    std::vector<Bind> binds = {{fixture.at("topology"), "/sys/devices/system/cpu/cpu0/topology"}};
    // With cpuinfo given, only that file and the kernel directory are covered, and the rest of the
    // real /proc stays visible. Without it, the fixture's proc replaces /proc; the arch file still
    // lies under proc/sys/kernel there, so the architecture member applies in both branches.
    if (files.cpuinfo) {
        binds.push_back({fixture.at("proc/cpuinfo"), "/proc/cpuinfo"});
        binds.push_back({fixture.at("proc/sys/kernel"), "/proc/sys/kernel"});
    } else {
        // Only an empty /proc lacks cpuinfo; the sanitizers cannot run without
        // the real one.
        binds.push_back({fixture.at("proc"), "/proc"});
    }
    return qv::test::run_tool("qvcoretally", std::move(args), binds);
}

#ifdef QV_SANITIZE
// The parameterised test reads this to skip cases whose cpuinfo is missing, since those replace
// the whole /proc.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Produces count cpuinfo blocks that each hold only a processor line, numbered from 0.
// processors(3) yields three such blocks, so the tool counts 3 CPUs and finds no vendor, model or
// MHz. A count of 0 gives an empty file.
std::string processors(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "processor\t: " + std::to_string(i) + "\n\n";
    return text;
}

// One full x86 processor block ending in a blank line. Two copies concatenated make two
// processors, and the tool takes the first vendor, model and MHz it meets.
const std::string x86_cpu = "processor\t: 0\n"
                            "vendor_id\t: GenuineIntel\n"
                            "cpu family\t: 6\n"
                            "model\t\t: 85\n"
                            "model name\t: Intel(R) Xeon(R) CPU @ 2.00GHz\n"
                            "cpu MHz\t\t: 2000.170\n"
                            "flags\t\t: fpu vme de\n"
                            "\n";

// The suites pass qv::test::case_name to INSTANTIATE_TEST_SUITE_P as the name generator for these
// cases.
struct Case {
    const char* name;
    Files files;
    Report expected;
};

class CoreTally : public ::testing::TestWithParam<Case> {};

TEST_P(CoreTally, PrintsTheEightLines) {
    QV_NEED_ROOT();
    const Case& c = GetParam();
    // Cases with missing cpuinfo run against an empty /proc, which the sanitizers cannot work
    // with. They are skipped in sanitized builds rather than failing.
    if (sanitized && !c.files.cpuinfo) GTEST_SKIP() << "the sanitizers need the real /proc";
    auto result = run_on(c.files);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, render(c.expected));
}

// Sockets are CPUs divided by cores, then by threads, floored and raised to at least 1. In
// x86_two_cpus, threads "0-1" give 2, cores "0-3" give 4/2 = 2, and 2/2/2 = 0 becomes 1. In
// processor_needs_a_colon, three lines count: " processor : 7", "processor:" and the line padded
// with non-breaking and em spaces. "Processor" and "processors" do not match, so 3 CPUs with 1
// thread and 1 core give 3 sockets.
INSTANTIATE_TEST_SUITE_P(
    CpuInfo, CoreTally,
    ::testing::Values(
        Case{"x86_two_cpus",
             {x86_cpu + x86_cpu, "x86_64\n", "0-1\n", "0-3\n"},
             {"x86_64", "2", "GenuineIntel", "Intel(R) Xeon(R) CPU @ 2.00GHz", "2000.170", "2", "2",
              "1"}},
        Case{"processors_without_other_keys",
             {processors(4), std::nullopt, "0\n", "0-3\n"},
             {"aarch64", "4", "", "", "", "1", "4", "1"}},
        Case{"first_non_empty_value_wins",
             {"vendor_id\t:\nvendor_id : X\nvendor_id : Y\nmodel name:  \nmodel name: M1\n"
              "model name: M2\ncpu MHz :\t1.5\ncpu MHz : 9\n",
              "arm64", "0", "0"},
             {"arm64", "0", "X", "M1", "1.5", "1", "1", "1"}},
        // Only a line with ":" has a key; keys are trimmed, then compared exactly.
        Case{"processor_needs_a_colon",
             {"processor\nprocessor 1\n processor : 7\nprocessor:\nProcessor : 2\nprocessors : 3\n"
              "\xC2\xA0processor\xE2\x80\x83: 9\n",
              "x", "0", "0"},
             {"x", "3", "", "", "", "1", "1", "3"}},
        Case{"value_keeps_later_colons",
             {"model name : a:b : c\nvendor_id::x\n", "x", "0", "0"},
             {"x", "0", ":x", "a:b : c", "", "1", "1", "1"}},
        Case{"crlf_and_carriage_return_at_the_end",
             {"processor : 0\r\nvendor_id : V\r\ncpu MHz : 3.0\r", "x", "0", "0"},
             {"x", "1", "V", "", "3.0", "1", "1", "1"}},
        Case{"empty_cpuinfo", {"", "x", "0", "0"}, {"x", "0", "", "", "", "1", "1", "1"}},
        Case{"missing_cpuinfo",
             {std::nullopt, "x", "0", "0"},
             {"x", "0", "", "", "", "1", "1", "1"}},
        // A file read whole that is not UTF-8 counts as unreadable.
        Case{"undecodable_cpuinfo_counts_as_empty",
             {processors(2) + "vendor_id : \xFF\n", "x", "0", "0"},
             {"x", "0", "", "", "", "1", "1", "1"}},
        Case{"no_trailing_newline",
             {"processor : 0\nmodel name : last", "x", "0", "0"},
             {"x", "1", "", "last", "", "1", "1", "1"}}),
    qv::test::case_name);

// The architecture text is trimmed of white space, including the blank second line. When it ends
// up empty, is not UTF-8 or is absent, the tool reports aarch64. cpuinfo is empty here, so CPUs
// are 0 and sockets floor to 1.
INSTANTIATE_TEST_SUITE_P(Architecture, CoreTally,
                         ::testing::Values(Case{"trimmed",
                                                {"", " \triscv64 \n\n", "0", "0"},
                                                {"riscv64", "0", "", "", "", "1", "1", "1"}},
                                           Case{"empty_gives_default",
                                                {"", " \n", "0", "0"},
                                                {"aarch64", "0", "", "", "", "1", "1", "1"}},
                                           Case{"undecodable_gives_default",
                                                {"", "x86\xFF", "0", "0"},
                                                {"aarch64", "0", "", "", "", "1", "1", "1"}},
                                           Case{"missing_gives_default",
                                                {"", std::nullopt, "0", "0"},
                                                {"aarch64", "0", "", "", "", "1", "1", "1"}}),
                         qv::test::case_name);

// Threads per core is the thread list's count, at least 1; cores per socket is the core list's
// count divided by that, at least 1. In two_sockets_of_hyperthreaded_cores, "0,8" gives 2 threads,
// "0-3,8-11" gives 8/2 = 4 cores, and 16/4/2 = 2 sockets. In odd_pieces_count_one, "x,0-3,7-5,0-
// 1" counts 1+4+1+1 = 7 cores. In core_list_shorter_than_thread_list, 2/4 floors to 0 and is
// raised to 1, so 8/1/4 gives 2 sockets.
INSTANTIATE_TEST_SUITE_P(
    Topology, CoreTally,
    ::testing::Values(
        Case{"ranges_and_single_cpus",
             {processors(8), "x", "0-1\n", "0,1,2,3\n"},
             {"x", "8", "", "", "", "2", "2", "2"}},
        Case{"eight_cpus_one_socket",
             {processors(8), "x", "0\n", "0-7\n"},
             {"x", "8", "", "", "", "1", "8", "1"}},
        Case{"two_sockets_of_hyperthreaded_cores",
             {processors(16), "x", "0,8\n", "0-3,8-11\n"},
             {"x", "16", "", "", "", "2", "4", "2"}},
        Case{"two_threads_per_core",
             {processors(4), "x", "0-1\n", "0-3\n"},
             {"x", "4", "", "", "", "2", "2", "1"}},
        // Fewer core siblings than threads still
        // leaves one core.
        Case{"core_list_shorter_than_thread_list",
             {processors(8), "x", "0-3", "0-1"},
             {"x", "8", "", "", "", "4", "1", "2"}},
        Case{"odd_pieces_count_one",
             {processors(12), "x", "1-0", "x,0-3,7-5,0- 1"},
             {"x", "12", "", "", "", "1", "7", "1"}},
        Case{"huge_lists_saturate",
             {processors(4), "x", "0", "0-18446744073709551615,0-7"},
             {"x", "4", "", "", "", "1", "4294967295", "1"}},
        Case{"huge_thread_list_leaves_one_core",
             {processors(4), "x", "0-4294967295", "0-99999999999"},
             {"x", "4", "", "", "", "4294967295", "1", "1"}},
        Case{"two_divisions_in_order",
             {processors(12), "x", "0,4", "0-1,2-3,4-5\n"},
             {"x", "12", "", "", "", "2", "3", "2"}},
        Case{"quotient_below_one_gives_one_socket",
             {processors(3), "x", "0", "0,1,2,3"},
             {"x", "3", "", "", "", "1", "4", "1"}},
        // Empty pieces name no CPU in either list.
        Case{"empty_pieces",
             {processors(12), "x", "0,,1", "0,,1"},
             {"x", "12", "", "", "", "2", "1", "6"}},
        Case{"trailing_comma",
             {processors(4), "x", "0,", "0,"},
             {"x", "4", "", "", "", "1", "1", "4"}},
        Case{"empty_lists", {processors(4), "x", "\n", " "}, {"x", "4", "", "", "", "1", "1", "4"}},
        Case{"only_commas",
             {processors(4), "x", ",,,", ",,,"},
             {"x", "4", "", "", "", "1", "1", "4"}},
        Case{"missing_lists",
             {processors(6), "x", std::nullopt, std::nullopt},
             {"x", "6", "", "", "", "1", "1", "6"}},
        Case{"undecodable_lists_count_as_empty",
             {processors(6), "x", "0,\xFF", "0,\xFF"},
             {"x", "6", "", "", "", "1", "1", "6"}}),
    qv::test::case_name);

struct ListCase {
    const char* list;
    uint32_t cpus;
};

// count_cpu_list is called directly in this process, so unlike the suites above it takes no
// fixture and no root check.
TEST(CoreTallyCpuList, CountsTheCpusNamed) {
    // A piece counts as a range only if it is one unsigned number (optionally with a leading plus)
    // or two joined by a hyphen, the first not above the last. Anything else counts one, including
    // hex, inner spaces and a bound past the 64-bit range. So "0-3,9-2,x" gives 4+1+1 = 6, and
    // "+2-+5" gives 4. Totals stop at 4294967295: "0-2147483647,0-2147483646" sums 2147483648 +
    // 2147483647 to exactly that.
    const ListCase cases[] = {
        {"", 0},
        {" \n", 0},
        {"0", 1},
        {"+7", 1},
        {"0-7", 8},
        {"3-3", 1},
        {"0,8", 2},
        {"0-3,8-11", 8},
        {"+2-+5", 4},
        // Pieces and the whole list are trimmed of Unicode white space.
        {" 0-3 , 5 \n", 5},
        {"\xC2\xA0"
         "0-3\xE2\x80\x83,4",
         5},
        // Empty pieces name nothing.
        {"0,,1", 2},
        {"0,", 1},
        {",0", 1},
        {",,,", 0},
        {", ,", 0},
        // A piece of neither form counts one, whatever range it seems to hold.
        {"7-0", 1},
        {"x", 1},
        {"a-b", 1},
        {"1-2-3", 1},
        {"-3", 1},
        {"3-", 1},
        {"-", 1},
        {"0- 3", 1},
        {"0 -3", 1},
        {"0x0-0x3", 1},
        {"0-18446744073709551616", 1},
        {"0-3,9-2,x", 6},
        // Saturation at the 32-bit maximum, by one piece or by the sum.
        {"0-4294967294", 4294967295u},
        {"1-4294967295", 4294967295u},
        {"0-4294967295", 4294967295u},
        {"0-18446744073709551615", 4294967295u},
        {"0-2147483647,0-2147483646", 4294967295u},
        {"0-2147483647,0-2147483647", 4294967295u},
        {"0-4294967294,5,6", 4294967295u},
    };
    // The list is printed in quotes on failure, so empty and blank inputs stay visible.
    for (const auto& c : cases)
        EXPECT_EQ(coretally::count_cpu_list(c.list), c.cpus) << '"' << c.list << '"';
}

// The unflagged run is the reference that every flagged run must equal.
TEST(CoreTallyOptions, FlagsChangeNothing) {
    QV_NEED_ROOT();
    Files files{x86_cpu, "x86_64\n", "0,1", "0-3,4-7"};
    auto plain = run_on(files);
    ASSERT_EQ(plain.status, 0);
    // Short, long and combined forms of -J and -e must each exit 0 and leave stdout byte for byte
    // as without them. Only args[0] labels a failure.
    for (auto args :
         std::vector<std::vector<std::string>>{{"-J"}, {"-e"}, {"--json", "--extended"}, {"-eJ"}}) {
        auto result = run_on(files, args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, plain.out) << args[0];
    }
}

// -h runs with no binds and no root check. The help text is compared whole, so any change to the
// description, usage line or option columns breaks it.
TEST(CoreTallyCommandLine, HelpListsTheDeclaredOptions) {
    auto result = qv::test::run_tool("qvcoretally", {"-h"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Display information about the CPU architecture\n"
                          "\n"
                          "Usage: qvcoretally [OPTIONS]\n"
                          "\n"
                          "Options:\n"
                          "  -J, --json      JSON output\n"
                          "  -e, --extended  Extended output\n"
                          "  -h, --help      Print help\n");
}

// The real files of this machine, with the report worked out here from them.
std::string trimmed(std::string s) {
    // Only ASCII white space is trimmed here, unlike the Unicode trimming the fixture cases expect
    // of the tool.
    const char* blanks = " \t\r\n\v\f";
    // For an all-blank string find_first_not_of gives npos, which erases everything.
    // find_last_not_of then also gives npos, and npos + 1 wraps to 0, so the second erase leaves
    // the string empty.
    s.erase(0, s.find_first_not_of(blanks));
    s.erase(s.find_last_not_of(blanks) + 1);
    return s;
}

std::string slurp(const std::string& path) {
    std::ifstream file(path);
    // A file that cannot be opened yields an empty string, which the code below treats like an
    // empty file.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Reads the live /proc and sysfs with no binds and applies the fixture cases' rules to predict the
// report. It then runs the tool and compares, passing only where both readings agree on this
// machine.
TEST(CoreTallyRealFiles, MatchesTheRulesOnThisMachine) {
    Report r;
    unsigned cpus = 0;
    std::ifstream cpuinfo("/proc/cpuinfo");
    // Lines without a colon are skipped. The rest are split at the first colon, and the key and
    // value are trimmed. Processor keys are counted, and the first non-empty vendor, model and MHz
    // are kept.
    for (std::string line; std::getline(cpuinfo, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Taking the value from just past the first colon keeps any later colons in it, as
        // value_keeps_later_colons expects.
        std::string key = trimmed(line.substr(0, colon)), value = trimmed(line.substr(colon + 1));
        if (key == "processor") ++cpus;
        if (key == "vendor_id" && r.vendor.empty()) r.vendor = value;
        if (key == "model name" && r.model.empty()) r.model = value;
        if (key == "cpu MHz" && r.mhz.empty()) r.mhz = value;
    }
    r.cpus = std::to_string(cpus);
    r.arch = trimmed(slurp("/proc/sys/kernel/arch"));
    // An empty or missing arch file falls back to aarch64, as the Architecture cases check.
    if (r.arch.empty()) r.arch = "aarch64";
    std::string threads =
        trimmed(slurp("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list"));
    std::string cores = trimmed(slurp("/sys/devices/system/cpu/cpu0/topology/core_siblings_list"));
    // The kernel writes these lists well formed, so a plain reading serves.
    auto cpus_named = [](const std::string& list) {
        unsigned total = 0;
        std::istringstream pieces(list);
        for (std::string piece; std::getline(pieces, piece, ',');) {
            if (piece.empty()) continue;
            unsigned first = 0, last = 0;
            // sscanf returns 2 only when both numbers parse. A range then adds last - first + 1,
            // and anything else adds 1; for example, "0-3" adds 4.
            total += std::sscanf(piece.c_str(), "%u-%u", &first, &last) == 2 ? last - first + 1 : 1;
        }
        return total;
    };
    // Threads and cores are raised to at least 1 before being used as divisors, so an empty list
    // cannot divide by zero.
    unsigned thread_count = std::max(cpus_named(threads), 1u);
    unsigned core_count = std::max(cpus_named(cores) / thread_count, 1u);
    r.threads = std::to_string(thread_count);
    r.cores = std::to_string(core_count);
    // Divides by cores, then by threads, and floors at 1, as the fixture cases do.
    r.sockets = std::to_string(std::max(cpus / core_count / thread_count, 1u));

    // No binds are given, so the tool reads the same real files as the prediction above.
    auto result = qv::test::run_tool("qvcoretally", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, render(r));
}

} // namespace
