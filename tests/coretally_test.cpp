// qvcoretally end to end, with fixtures over /proc (cpuinfo and the
// architecture name) and over the topology directory of CPU 0.
#include "sandbox.hpp"

#include <fstream>

using qv::test::Bind;
using qv::test::TempDir;

namespace {

struct Report {
    std::string arch, cpus, vendor, model, mhz, threads, cores, sockets;
};

std::string render(const Report& r) {
    return "Architecture:        " + r.arch + "\nCPU(s):              " + r.cpus +
           "\nVendor ID:           " + r.vendor + "\nModel name:          " + r.model +
           "\nCPU MHz:             " + r.mhz + "\nThread(s) per core:  " + r.threads +
           "\nCore(s) per socket:  " + r.cores + "\nSocket(s):           " + r.sockets + "\n";
}

// Files left as nullopt are missing.
struct Files {
    std::optional<std::string> cpuinfo;
    std::optional<std::string> arch;
    std::optional<std::string> threads;
    std::optional<std::string> cores;
};

qv::test::Outcome run_on(const Files& files, std::vector<std::string> args = {}) {
    TempDir fixture;
    fixture.dir("proc/sys/kernel");
    fixture.dir("topology");
    if (files.cpuinfo) fixture.file("proc/cpuinfo", *files.cpuinfo);
    if (files.arch) fixture.file("proc/sys/kernel/arch", *files.arch);
    if (files.threads) fixture.file("topology/thread_siblings_list", *files.threads);
    if (files.cores) fixture.file("topology/core_siblings_list", *files.cores);
    std::vector<Bind> binds = {{fixture.at("topology"), "/sys/devices/system/cpu/cpu0/topology"}};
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
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

std::string processors(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "processor\t: " + std::to_string(i) + "\n\n";
    return text;
}

const std::string x86_cpu = "processor\t: 0\n"
                            "vendor_id\t: GenuineIntel\n"
                            "cpu family\t: 6\n"
                            "model\t\t: 85\n"
                            "model name\t: Intel(R) Xeon(R) CPU @ 2.00GHz\n"
                            "cpu MHz\t\t: 2000.170\n"
                            "flags\t\t: fpu vme de\n"
                            "\n";

struct Case {
    const char* name;
    Files files;
    Report expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CoreTally : public ::testing::TestWithParam<Case> {};

TEST_P(CoreTally, PrintsTheEightLines) {
    QV_NEED_ROOT();
    const Case& c = GetParam();
    if (sanitized && !c.files.cpuinfo) GTEST_SKIP() << "the sanitizers need the real /proc";
    auto result = run_on(c.files);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, render(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    CpuInfo, CoreTally,
    ::testing::Values(
        Case{"x86_two_cpus",
             {x86_cpu + x86_cpu, "x86_64\n", "0-1\n", "0-3\n"},
             {"x86_64", "2", "GenuineIntel", "Intel(R) Xeon(R) CPU @ 2.00GHz", "2000.170", "1", "1",
              "2"}},
        Case{"processors_without_other_keys",
             {processors(4), std::nullopt, "0\n", "0-3\n"},
             {"aarch64", "4", "", "", "", "1", "1", "4"}},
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
    [](const auto& info) { return std::string(info.param.name); });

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
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Topology, CoreTally,
                         ::testing::Values(Case{"pieces_are_not_expanded",
                                                {processors(8), "x", "0-1\n", "0,1,2,3\n"},
                                                {"x", "8", "", "", "", "1", "4", "2"}},
                                           Case{"two_divisions_in_order",
                                                {processors(12), "x", "0,4", "0-1,2-3,4-5\n"},
                                                {"x", "12", "", "", "", "2", "3", "2"}},
                                           Case{"quotient_below_one_gives_one_socket",
                                                {processors(3), "x", "0", "0,1,2,3"},
                                                {"x", "3", "", "", "", "1", "4", "1"}},
                                           // Empty pieces count as threads but not as cores.
                                           Case{"empty_pieces",
                                                {processors(12), "x", "0,,1", "0,,1"},
                                                {"x", "12", "", "", "", "3", "2", "2"}},
                                           Case{"trailing_comma",
                                                {processors(4), "x", "0,", "0,"},
                                                {"x", "4", "", "", "", "2", "1", "2"}},
                                           Case{"empty_lists",
                                                {processors(4), "x", "\n", " "},
                                                {"x", "4", "", "", "", "1", "1", "4"}},
                                           Case{"only_commas",
                                                {processors(4), "x", ",,,", ",,,"},
                                                {"x", "4", "", "", "", "4", "1", "1"}},
                                           Case{"missing_lists",
                                                {processors(6), "x", std::nullopt, std::nullopt},
                                                {"x", "6", "", "", "", "1", "1", "6"}},
                                           Case{"undecodable_lists_count_as_empty",
                                                {processors(6), "x", "0,\xFF", "0,\xFF"},
                                                {"x", "6", "", "", "", "1", "1", "6"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoreTallyOptions, FlagsChangeNothing) {
    QV_NEED_ROOT();
    Files files{x86_cpu, "x86_64\n", "0,1", "0-3,4-7"};
    auto plain = run_on(files);
    ASSERT_EQ(plain.status, 0);
    for (auto args :
         std::vector<std::vector<std::string>>{{"-J"}, {"-e"}, {"--json", "--extended"}, {"-eJ"}}) {
        auto result = run_on(files, args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, plain.out) << args[0];
    }
}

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
    const char* blanks = " \t\r\n\v\f";
    s.erase(0, s.find_first_not_of(blanks));
    s.erase(s.find_last_not_of(blanks) + 1);
    return s;
}

std::string slurp(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(CoreTallyRealFiles, MatchesTheRulesOnThisMachine) {
    Report r;
    unsigned cpus = 0;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, colon)), value = trimmed(line.substr(colon + 1));
        if (key == "processor") ++cpus;
        if (key == "vendor_id" && r.vendor.empty()) r.vendor = value;
        if (key == "model name" && r.model.empty()) r.model = value;
        if (key == "cpu MHz" && r.mhz.empty()) r.mhz = value;
    }
    r.cpus = std::to_string(cpus);
    r.arch = trimmed(slurp("/proc/sys/kernel/arch"));
    if (r.arch.empty()) r.arch = "aarch64";
    std::string threads =
        trimmed(slurp("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list"));
    std::string cores = trimmed(slurp("/sys/devices/system/cpu/cpu0/topology/core_siblings_list"));
    unsigned thread_count = 1, core_count = 0;
    for (char c : threads)
        thread_count += c == ',';
    for (size_t at = 0; at <= cores.size();) {
        size_t comma = std::min(cores.find(',', at), cores.size());
        if (comma > at) ++core_count;
        at = comma + 1;
    }
    core_count = std::max(core_count, 1u);
    r.threads = std::to_string(thread_count);
    r.cores = std::to_string(core_count);
    r.sockets = std::to_string(std::max(cpus / core_count / thread_count, 1u));

    auto result = qv::test::run_tool("qvcoretally", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, render(r));
}

} // namespace
