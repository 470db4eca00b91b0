// qvmountscan end to end, with fixtures over /proc/mounts.
#include "case_name.hpp"
#include "sandbox.hpp"

#include <fstream>
#include <sstream>

using qv::test::Bind;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

const std::string header =
    "TARGET                    SOURCE                    FSTYPE     OPTIONS\n";

size_t characters(std::string_view s) {
    size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string cell(std::string_view s, size_t width) {
    size_t count = characters(s);
    return std::string(s) + std::string(count < width ? width - count : 0, ' ');
}

std::string row(std::string_view target, std::string_view source, std::string_view fstype,
                std::string_view options) {
    return cell(target, 25) + " " + cell(source, 25) + " " + cell(fstype, 10) + " " +
           std::string(options) + "\n";
}

qv::test::Outcome run_on(std::string_view mounts, std::vector<std::string> args) {
    TempDir fixture;
    return qv::test::run_tool("qvmountscan", std::move(args),
                              {{fixture.file("mounts", mounts), "/proc/mounts"}});
}

const std::string table = "proc /proc proc rw,nosuid 0 0\n"
                          "sysfs /sys sysfs rw 0 0\n"
                          "tmpfs /run tmpfs rw,mode=755 0 0\n"
                          "tmpfs /tmp tmpfs rw 0 0\n"
                          "/dev/sda1 / ext4 rw,relatime 0 0\n"
                          "/dev/sda2 /dev/sda2 ext4 ro 0 0\n"
                          "/dev/sdb1 /mnt/my\\040disk vfat rw 0 0\n";

struct Case {
    const char* name;
    std::string mounts;
    std::vector<std::string> args;
    std::string expected;
};

class MountScan : public ::testing::TestWithParam<Case> {};

TEST_P(MountScan, PrintsTheTable) {
    QV_NEED_ROOT();
    const Case& c = GetParam();
    auto result = run_on(c.mounts, c.args);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.expected);
}

const std::string whole_table =
    header + row("/proc", "proc", "proc", "rw,nosuid") + row("/sys", "sysfs", "sysfs", "rw") +
    row("/run", "tmpfs", "tmpfs", "rw,mode=755") + row("/tmp", "tmpfs", "tmpfs", "rw") +
    row("/", "/dev/sda1", "ext4", "rw,relatime") + row("/dev/sda2", "/dev/sda2", "ext4", "ro") +
    row("/mnt/my\\040disk", "/dev/sdb1", "vfat", "rw");

INSTANTIATE_TEST_SUITE_P(
    Filters, MountScan,
    ::testing::Values(
        Case{"whole_table_in_file_order", table, {}, whole_table},
        Case{"target_by_mount_point",
             table,
             {"/proc"},
             header + row("/proc", "proc", "proc", "rw,nosuid")},
        Case{"no_prefix_or_trailing_slash_match", table, {"/proc/"}, header},
        // "proc" is not the mount point /proc, but it is that line's source.
        Case{"target_by_source",
             table,
             {"proc"},
             header + row("/proc", "proc", "proc", "rw,nosuid")},
        Case{"shared_source_lists_every_mount",
             table,
             {"tmpfs"},
             header + row("/run", "tmpfs", "tmpfs", "rw,mode=755") +
                 row("/tmp", "tmpfs", "tmpfs", "rw")},
        Case{"equal_target_and_source_printed_once",
             table,
             {"/dev/sda2"},
             header + row("/dev/sda2", "/dev/sda2", "ext4", "ro")},
        Case{"type_and_options_never_compared", table, {"ext4"}, header},
        Case{"empty_target_matches_nothing", table, {""}, header},
        Case{"case_is_significant", table, {"/PROC"}, header},
        Case{"escaped_mount_point_matches_escaped_form",
             table,
             {"/mnt/my\\040disk"},
             header + row("/mnt/my\\040disk", "/dev/sdb1", "vfat", "rw")},
        Case{"escape_is_not_decoded", table, {"/mnt/my disk"}, header},
        Case{"json_drops_the_header", table, {"--json"}, whole_table.substr(header.size())},
        Case{"json_with_target", table, {"-J", "/sys"}, row("/sys", "sysfs", "sysfs", "rw")},
        Case{"json_nothing_matches", table, {"-J", "nothing"}, ""},
        Case{"list_and_all_change_nothing", table, {"-l", "--all"}, whole_table},
        Case{
            "grouped_flags", table, {"-lA", "/tmp"}, header + row("/tmp", "tmpfs", "tmpfs", "rw")}),
    qv::test::case_name);

INSTANTIATE_TEST_SUITE_P(
    Lines, MountScan,
    ::testing::Values(
        // The example row: cells padded to 25, 25 and 10 characters.
        Case{"example_row",
             "proc /proc proc rw 0 0\n",
             {},
             header + "/proc" + std::string(21, ' ') + "proc" + std::string(22, ' ') + "proc" +
                 std::string(7, ' ') + "rw\n"},
        Case{"exactly_four_fields", "a /b c d\n", {}, header + row("/b", "a", "c", "d")},
        Case{"three_fields_and_empty_lines_skipped",
             "a /b c\n\n   \nx /y z w\n",
             {},
             header + row("/y", "x", "z", "w")},
        Case{"fields_after_the_fourth_unused",
             "a /b c d e f g\n",
             {},
             header + row("/b", "a", "c", "d")},
        Case{"runs_of_white_space_and_tabs",
             "  a\t\t/b   c \t d  \n",
             {},
             header + row("/b", "a", "c", "d")},
        // U+00A0 and U+3000 separate fields like a blank.
        Case{"unicode_white_space_separates",
             "a\xC2\xA0/b\xE3\x80\x80"
             "c d\n",
             {},
             header + row("/b", "a", "c", "d")},
        // Characters, not bytes: "/mnt/é" is six characters in seven bytes.
        // U+0085 is white space too; a four-byte character is not.
        Case{"unicode_white_space_between_other_characters",
             "\xC2\x85"
             "a\xC2\x85/\xF0\x9F\x98\x80\xE2\x80\xAF"
             "c\xE2\x80\xA8"
             "d\xC2\x85",
             {},
             header + row("/\xF0\x9F\x98\x80", "a", "c", "d")},
        Case{"padding_counts_characters",
             "src /mnt/\xC3\xA9 t o\n",
             {},
             header + "/mnt/\xC3\xA9" + std::string(19, ' ') + " src" + std::string(22, ' ') +
                 " t" + std::string(9, ' ') + " o\n"},
        Case{"long_cells_push_the_row_right",
             "a-source-name-longer-than-25 /a/mount/point/longer/than/25 fstype-long opts\n",
             {},
             header +
                 "/a/mount/point/longer/than/25 a-source-name-longer-than-25 fstype-long opts\n"},
        Case{"exactly_25_characters",
             "s /aaaaaaaaaaaaaaaaaaaaaaaa t o\n",
             {},
             header + "/aaaaaaaaaaaaaaaaaaaaaaaa s" + std::string(24, ' ') + " t" +
                 std::string(9, ' ') + " o\n"},
        Case{"undecodable_line_skipped",
             "a /b c d\nx /\xFF\xFE y z\ne /f g h\n",
             {},
             header + row("/b", "a", "c", "d") + row("/f", "e", "g", "h")},
        Case{"crlf_line_ends",
             "a /b c d\r\ne /f g h\r\n",
             {},
             header + row("/b", "a", "c", "d") + row("/f", "e", "g", "h")},
        Case{"last_line_without_newline",
             "a /b c d\ne /f g h",
             {},
             header + row("/b", "a", "c", "d") + row("/f", "e", "g", "h")},
        // A "\r" closing a last line stays, but it is white space and so
        // separates fields.
        Case{
            "carriage_return_at_the_very_end", "a /b c d\r", {}, header + row("/b", "a", "c", "d")},
        Case{"empty_table", "", {}, header}, Case{"empty_table_json", "", {"-J"}, ""}),
    qv::test::case_name);

TEST(MountScanLongLines, OneMebibyteMountPointIsPrintedWhole) {
    QV_NEED_ROOT();
    std::string point = "/" + std::string(1 << 20, 'm');
    for (std::string end : {"\n", ""}) {
        // Filtered by the source: an argument cannot be a mebibyte long.
        auto result = run_on("before /b c d\nsrc " + point + " fs rw 0 0" + end, {"src"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        std::string expected =
            header + point + " src" + std::string(22, ' ') + " fs" + std::string(8, ' ') + " rw\n";
        // Not EXPECT_EQ: a mismatch would print two mebibytes.
        EXPECT_TRUE(result.out == expected) << "output of " << result.out.size() << " bytes";
    }
}

TEST(MountScanLongLines, LongUndecodableAndShortLinesAreSkipped) {
    QV_NEED_ROOT();
    std::string long_bad = "src /" + std::string(20000, 'x') + "\xFF t o\n";
    std::string long_short = std::string(30000, 'y') + " z\n";
    auto result = run_on(long_bad + long_short + "a /b c d\n", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, header + row("/b", "a", "c", "d"));
}

#ifdef QV_SANITIZE
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Only an empty /proc lacks the mount table; the sanitizers cannot run
// without the real one.
#define NEED_NO_SANITIZER()                                                                        \
    do {                                                                                           \
        if (sanitized) GTEST_SKIP() << "the sanitizers need the real /proc";                       \
    } while (0)

TEST(MountScanErrors, MissingTableEndsWithStatus1AndNoOutput) {
    QV_NEED_ROOT();
    NEED_NO_SANITIZER();
    TempDir fixture;
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-J", "/proc"}}) {
        // An empty directory in place of /proc: no mount table at all.
        auto result = qv::test::run_tool("qvmountscan", args, {{fixture.dir("proc"), "/proc"}});
        EXPECT_EQ(result.status, 1) << result;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "mountscan: No such file or directory (os error 2)\n");
    }
}

TEST(MountScanErrors, ReadErrorAfterOpenEndsWithStatus1) {
    QV_NEED_ROOT();
    NEED_NO_SANITIZER();
    TempDir fixture;
    // A directory opens for reading, but every read of it fails.
    fixture.dir("proc/mounts");
    auto result = qv::test::run_tool("qvmountscan", {}, {{fixture.at("proc"), "/proc"}});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.out, header);
    EXPECT_EQ(result.err, "mountscan: Is a directory (os error 21)\n");
}

TEST(MountScanCommandLine, HelpListsTheDeclaredArguments) {
    auto result = qv::test::run_tool("qvmountscan", {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Find a filesystem\n"
                          "\n"
                          "Usage: qvmountscan [OPTIONS] [TARGET]\n"
                          "\n"
                          "Arguments:\n"
                          "  [TARGET]  Target mountpoint or device\n"
                          "\n"
                          "Options:\n"
                          "  -l, --list  List mode\n"
                          "  -J, --json  JSON output\n"
                          "  -A, --all   Show all filesystems\n"
                          "  -h, --help  Print help\n");
}

TEST(MountScanCommandLine, SecondTargetIsRejected) {
    auto result = qv::test::run_tool("qvmountscan", {"/a", "/b"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: unexpected argument '/b' found\n\nUsage: qvmountscan [OPTIONS] "
                          "[TARGET]\n\nFor more information, try '--help'.\n");
}

// This machine's own mount table, with the expected tables worked out here
// from the same file: split at blanks, keep lines of four fields or more.
TEST(MountScanRealTable, MatchesTheRulesOnThisMachine) {
    struct Entry {
        std::string source, target, fstype, options;
    };
    std::vector<Entry> entries;
    std::ifstream file("/proc/self/mounts");
    ASSERT_TRUE(file.good());
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        Entry e;
        if (fields >> e.source >> e.target >> e.fstype >> e.options) entries.push_back(e);
    }
    ASSERT_FALSE(entries.empty());

    std::string expected = header;
    for (const auto& e : entries)
        expected += row(e.target, e.source, e.fstype, e.options);
    auto result = qv::test::run_tool("qvmountscan", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected);

    // Filtered by the first line's source, which pseudo-filesystems share.
    std::string wanted = entries.front().source, expected_rows;
    for (const auto& e : entries)
        if (e.target == wanted || e.source == wanted)
            expected_rows += row(e.target, e.source, e.fstype, e.options);
    auto filtered = qv::test::run_tool("qvmountscan", {"-J", wanted});
    EXPECT_EQ(filtered.status, 0);
    EXPECT_EQ(filtered.out, expected_rows);
}

} // namespace
