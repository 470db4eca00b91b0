// qvmountscan end to end, with fixtures over /proc/mounts.
#include "case_name.hpp"
#include "sandbox.hpp"

#include <algorithm>
#include <optional>
#include <sstream>
#include <utility>

using qv::test::Bind;
using qv::test::TempDir;

namespace {

// Runs qvmountscan against hand-written mount tables bound over /proc/mounts and compares its exit
// status, standard error and standard output byte for byte. Expected output is built with row(),
// which pads the columns by UTF-8 character count, so each case only states the four fields it
// expects to see. Parameterised suites cover target filtering, splitting lines on single blanks,
// and each non-blank white-space character. Separate tests cover very long lines, a missing or
// unreadable table, and the command line. The last tests parse a real kernel table with
// kernel_entries and derive the expected output from it through rows_of.
QV_PRINT_CASES_BY_NAME()

const std::string header =
    "TARGET                    SOURCE                    FSTYPE     OPTIONS\n";

// Counts UTF-8 characters by counting every byte that is not a continuation byte (10xxxxxx). For
// "/mnt/é", seven bytes of which one is a continuation byte, it returns 6. Malformed sequences are
// counted by the same rule, without any validation.
size_t characters(std::string_view s) {
    size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Pads on the right up to width characters and never truncates, so an over-long cell pushes the
// later columns right. For "/proc" at width 25 it adds 20 blanks; the separating blank in row()
// makes the 21 seen in the example_row case.
std::string cell(std::string_view s, size_t width) {
    size_t count = characters(s);
    // The comparison guards the subtraction, which would wrap around for an unsigned count greater
    // than width.
    return std::string(s) + std::string(count < width ? width - count : 0, ' ');
}

// Builds one expected output line in the tool's column order: mount point, source and type padded
// to 25, 25 and 10 characters, each followed by one blank, then the options unpadded and a
// newline. The parameters come target first, while mount lines list the source first.
std::string row(std::string_view target, std::string_view source, std::string_view fstype,
                std::string_view options) {
    return cell(target, 25) + " " + cell(source, 25) + " " + cell(fstype, 10) + " " +
           std::string(options) + "\n";
}

// Writes the table to a file named mounts in a fresh temporary directory and runs the tool with
// that file bound over /proc/mounts. The fixture stays alive until run_tool has returned.
qv::test::Outcome run_on(std::string_view mounts, std::vector<std::string> args) {
    TempDir fixture;
    return qv::test::run_tool("qvmountscan", std::move(args),
                              {{fixture.file("mounts", mounts), "/proc/mounts"}});
}

// Contains two lines that share the source tmpfs, one line whose source equals its mount point,
// and one mount point that keeps the kernel's \040 escape. Each filter rule below can therefore be
// checked against this single table.
const std::string table = "proc /proc proc rw,nosuid 0 0\n"
                          "sysfs /sys sysfs rw 0 0\n"
                          "tmpfs /run tmpfs rw,mode=755 0 0\n"
                          "tmpfs /tmp tmpfs rw 0 0\n"
                          "/dev/sda1 / ext4 rw,relatime 0 0\n"
                          "/dev/sda2 /dev/sda2 ext4 ro 0 0\n"
                          "/dev/sdb1 /mnt/my\\040disk vfat rw 0 0\n";

// The name becomes the test name through qv::test::case_name, so it must be unique within a suite.
// mounts is the fixture file's content, args are the tool's arguments, and expected is its exact
// standard output.
struct Case {
    std::string name;
    std::string mounts;
    std::vector<std::string> args;
    std::string expected;
};

// Holds no state of its own. Each of the four suites below instantiates its single test with a
// different list of cases.
class MountScan : public ::testing::TestWithParam<Case> {};

// Every case in every suite must exit with status 0 and print nothing on standard error; only the
// standard output differs between cases.
TEST_P(MountScan, PrintsTheTable) {
    QV_NEED_ROOT();
    const Case& c = GetParam();
    auto result = run_on(c.mounts, c.args);
    // Streaming result into the status check prints the whole outcome when the status is wrong.
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.expected);
}

// The expected output for the full shared table, in file order. The json cases reuse it with the
// header cut off.
const std::string whole_table =
    header + row("/proc", "proc", "proc", "rw,nosuid") + row("/sys", "sysfs", "sysfs", "rw") +
    row("/run", "tmpfs", "tmpfs", "rw,mode=755") + row("/tmp", "tmpfs", "tmpfs", "rw") +
    row("/", "/dev/sda1", "ext4", "rw,relatime") + row("/dev/sda2", "/dev/sda2", "ext4", "ro") +
    row("/mnt/my\\040disk", "/dev/sdb1", "vfat", "rw");

// A target matches only by exact, case-sensitive equality with the mount point or the source,
// compared against the escaped text. It never matches the type or the options, never matches as a
// prefix, and an empty target matches nothing. A line whose source and mount point are both equal
// to the target is printed once. -J and --json only drop the header row, while -l and -A leave the
// output unchanged.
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

// Each line is split into fields; it must yield at least four, and fields past the fourth are
// ignored. Lines with fewer fields, and lines that are not valid UTF-8, are skipped without
// stopping the scan. A "\r\n" ending loses its "\r", but a lone "\r" at the very end stays in the
// options. An empty table prints only the header, or nothing at all with -J.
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
        // Only single blanks separate: two leading blanks leave the source
        // and the mount point empty, a tab stays inside its field, and two
        // blanks in a row hold an empty field between them.
        Case{"runs_of_white_space_and_tabs",
             "  a\t\t/b   c \t d  \n"
             "a\t/b c  d\n",
             {},
             header + row("c", "a\t/b", "", "d")},
        // U+00A0 and U+3000 are characters of a field like any other: the
        // line has two fields.
        Case{"unicode_white_space_does_not_separate",
             "a\xC2\xA0/b\xE3\x80\x80"
             "c d\n",
             {},
             header},
        // U+0085, U+202F and U+2028 stay inside the fields and count as one
        // character each in the padding.
        Case{"unicode_white_space_between_other_characters",
             "\xC2\x85"
             "a\xC2\x85 /\xF0\x9F\x98\x80\xE2\x80\xAF"
             "c \xE2\x80\xA8"
             "d x\xC2\x85",
             {},
             header + row("/\xF0\x9F\x98\x80\xE2\x80\xAF"
                          "c",
                          "\xC2\x85"
                          "a\xC2\x85",
                          "\xE2\x80\xA8"
                          "d",
                          "x\xC2\x85")},
        // Characters, not bytes: "/mnt/é" is six characters in seven bytes.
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
        // A "\r" closing a last line stays, in the options.
        Case{"carriage_return_at_the_very_end",
             "a /b c d\r",
             {},
             header + row("/b", "a", "c", "d\r")},
        Case{"empty_table", "", {}, header}, Case{"empty_table_json", "", {"-J"}, ""}),
    qv::test::case_name);

// The kernel joins the fields with single blanks and escapes only blank,
// tab, newline and backslash, so a mount made with an empty source starts
// its line with a blank, and other white space stays in the fields.
const std::string with_empty_source = "tmpfs /run tmpfs rw 0 0\n"
                                      " /mnt/e tmpfs rw,relatime 0 0\n"
                                      "proc /proc proc rw 0 0\n";

// With single blanks as separators, an extra blank creates an empty field and shifts the fields
// after it. For "src /mnt  fs rw" the type is empty and the options become "fs". A line whose
// mount point is empty is dropped even when its source matches the target. Escapes stay undecoded,
// both when printed and when compared.
INSTANTIATE_TEST_SUITE_P(
    SingleBlanks, MountScan,
    ::testing::Values(
        Case{"empty_source_is_an_empty_cell",
             with_empty_source,
             {},
             header + row("/run", "tmpfs", "tmpfs", "rw") +
                 row("/mnt/e", "", "tmpfs", "rw,relatime") + row("/proc", "proc", "proc", "rw")},
        Case{"empty_source_found_by_its_mount_point",
             with_empty_source,
             {"/mnt/e"},
             header + row("/mnt/e", "", "tmpfs", "rw,relatime")},
        // The type of the empty-source mount is not its mount point.
        Case{"empty_source_type_is_no_target",
             with_empty_source,
             {"tmpfs"},
             header + row("/run", "tmpfs", "tmpfs", "rw")},
        Case{"empty_target_beside_empty_source", with_empty_source, {""}, header},
        Case{"empty_target_beside_empty_source_json", with_empty_source, {"-J", ""}, ""},
        Case{"two_blanks_leave_an_empty_mount_point", "src  /mnt fs rw 0 0\n", {}, header},
        Case{"two_blanks_leave_an_empty_type",
             "src /mnt  fs rw 0 0\n",
             {},
             header + row("/mnt", "src", "", "fs")},
        Case{"two_blanks_leave_empty_options",
             "src /mnt fs  rw 0 0\n",
             {},
             header + row("/mnt", "src", "fs", "")},
        Case{"empty_mount_point_skipped",
             "src  tmpfs rw 0 0\n"
             "a /b c d\n",
             {"src"},
             header},
        // Blanks alone give empty fields, every other white space is one
        // field's content.
        Case{"white_space_only_lines",
             "    \n"
             "   \n"
             "\t\v\f\r\n"
             " \t \n"
             "\xC2\xA0 \xE3\x80\x80 \xE2\x80\xA8 \xC2\x85\n",
             {},
             header + row("\xE3\x80\x80", "\xC2\xA0", "\xE2\x80\xA8", "\xC2\x85")},
        Case{"fewer_than_four_fields",
             "\n"
             "a\n"
             "a /b\n"
             "a /b c\n"
             " /b c\n"
             "a\t/b\tc\td\n"
             "a /b c \n",
             {},
             header + row("/b", "a", "c", "")},
        Case{"escapes_printed_as_written",
             "s\\040rc /mnt/a\\040b\\011c\\012d\\134e fs rw 0 0\n",
             {},
             header + row("/mnt/a\\040b\\011c\\012d\\134e", "s\\040rc", "fs", "rw")},
        Case{"escaped_source_matches_escaped_form",
             "s\\040rc /mnt fs rw 0 0\n",
             {"s\\040rc"},
             header + row("/mnt", "s\\040rc", "fs", "rw")}),
    qv::test::case_name);

// Every white-space character but the blank, inside a mount point and a
// source: the fields stay whole, and a filter matches the whole field only.
struct Space {
    // Becomes the prefix of the five generated case names.
    const char* name;
    // The UTF-8 encoding (plain ASCII for the first four) of one white-space character, placed
    // inside both fields.
    const char* bytes;
};

// The blank is absent because it is the only separator; every entry here must stay inside a field.
// The list has 23 entries, so the generator below yields 115 cases.
constexpr Space other_white_space[] = {
    {"tab", "\t"},
    {"vertical_tab", "\v"},
    {"form_feed", "\f"},
    {"carriage_return", "\r"},
    {"next_line", "\xC2\x85"},
    {"no_break_space", "\xC2\xA0"},
    {"ogham_space_mark", "\xE1\x9A\x80"},
    {"u2000", "\xE2\x80\x80"},
    {"u2001", "\xE2\x80\x81"},
    {"u2002", "\xE2\x80\x82"},
    {"u2003", "\xE2\x80\x83"},
    {"u2004", "\xE2\x80\x84"},
    {"u2005", "\xE2\x80\x85"},
    {"u2006", "\xE2\x80\x86"},
    {"u2007", "\xE2\x80\x87"},
    {"u2008", "\xE2\x80\x88"},
    {"u2009", "\xE2\x80\x89"},
    {"u200a", "\xE2\x80\x8A"},
    {"line_separator", "\xE2\x80\xA8"},
    {"paragraph_separator", "\xE2\x80\xA9"},
    {"narrow_no_break_space", "\xE2\x80\xAF"},
    {"medium_mathematical_space", "\xE2\x81\x9F"},
    {"ideographic_space", "\xE3\x80\x80"},
};

// For each character it builds a two-line table whose second line is src+ws as the source and
// /mnt/a+ws+b as the mount point. There are five cases per character. The first lists everything.
// The next two filter by the whole mount point and by the whole source, and each prints only that
// line. The last two filter by the cut forms "/mnt/a" and "src", and each must print only the
// header. Because the source ends in the white-space character, the cut-source case tells a whole
// field apart from a trimmed one.
std::vector<Case> white_space_cases() {
    std::vector<Case> cases;
    for (const Space& space : other_white_space) {
        std::string ws = space.bytes, point = "/mnt/a" + ws + "b", source = "src" + ws;
        std::string mounts = "proc /proc proc rw 0 0\n" + source + " " + point + " fs rw 0 0\n";
        // row() counts the multi-byte character as one character, so the padding matches what the
        // tool prints.
        std::string printed = row(point, source, "fs", "rw");
        std::string name = space.name;
        cases.push_back({name + "_in_fields",
                         mounts,
                         {},
                         header + row("/proc", "proc", "proc", "rw") + printed});
        cases.push_back({name + "_mount_point_as_target", mounts, {point}, header + printed});
        cases.push_back({name + "_source_as_target", mounts, {source}, header + printed});
        cases.push_back({name + "_cut_mount_point_matches_nothing", mounts, {"/mnt/a"}, header});
        cases.push_back({name + "_cut_source_matches_nothing", mounts, {"src"}, header});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(WhiteSpace, MountScan, ::testing::ValuesIn(white_space_cases()),
                         qv::test::case_name);

// Runs twice, once with a trailing newline and once without, so that a final line of this length
// is neither truncated nor lost at end of file.
TEST(MountScanLongLines, OneMebibyteMountPointIsPrintedWhole) {
    QV_NEED_ROOT();
    // Builds a mount point of 1,048,577 characters, far wider than 25, so its cell gets no padding
    // and is followed by just the separating blank.
    std::string point = "/" + std::string(1 << 20, 'm');
    for (std::string end : {"\n", ""}) {
        // Filtered by the source: an argument cannot be a mebibyte long.
        auto result = run_on("before /b c d\nsrc " + point + " fs rw 0 0" + end, {"src"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // "src" is 3 characters, so it gets 22 blanks of padding and then the separator. "fs" is
        // padded to 10 with 8 blanks.
        std::string expected =
            header + point + " src" + std::string(22, ' ') + " fs" + std::string(8, ' ') + " rw\n";
        // Not EXPECT_EQ: a mismatch would print two mebibytes.
        EXPECT_TRUE(result.out == expected) << "output of " << result.out.size() << " bytes";
    }
}

// The first line has 20,000 valid bytes followed by an invalid 0xFF, and the second has 30,000
// characters but only two fields. Both must be skipped without swallowing the short valid line
// that follows.
TEST(MountScanLongLines, LongUndecodableAndShortLinesAreSkipped) {
    QV_NEED_ROOT();
    std::string long_bad = "src /" + std::string(20000, 'x') + "\xFF t o\n";
    std::string long_short = std::string(30000, 'y') + " z\n";
    auto result = run_on(long_bad + long_short + "a /b c d\n", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, header + row("/b", "a", "c", "d"));
}

#ifdef QV_SANITIZE
// Set when the build defines QV_SANITIZE; NEED_NO_SANITIZER then skips the tests that replace
// /proc entirely.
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

// Runs once without arguments and once with -J and a target, so neither the output mode nor the
// filter may change how an open failure is reported. The tool must print nothing on standard
// output, not even the header, and must exit with status 1 and the error text for errno 2.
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

// Unlike a failed open, the header is already written when the read fails. Standard output
// therefore holds the header, and standard error holds the errno 21 text.
TEST(MountScanErrors, ReadErrorAfterOpenEndsWithStatus1) {
    QV_NEED_ROOT();
    NEED_NO_SANITIZER();
    TempDir fixture;
    // A directory opens for reading, but every read of it fails.
    fixture.dir("proc/mounts");
    // Binds the whole proc directory of the fixture, in which mounts is a subdirectory.
    auto result = qv::test::run_tool("qvmountscan", {}, {{fixture.at("proc"), "/proc"}});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.out, header);
    EXPECT_EQ(result.err, "mountscan: Is a directory (os error 21)\n");
}

// Takes no QV_NEED_ROOT and binds nothing. The exact help text pins down the one optional TARGET
// and the four flags.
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

// Exits with status 2 for a usage error, with the message on standard error and nothing on
// standard output.
TEST(MountScanCommandLine, SecondTargetIsRejected) {
    auto result = qv::test::run_tool("qvmountscan", {"/a", "/b"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: unexpected argument '/b' found\n\nUsage: qvmountscan [OPTIONS] "
                          "[TARGET]\n\nFor more information, try '--help'.\n");
}

// A mount table as the kernel writes it, read here apart from the tool:
// the fields lie between single blanks, and a line needs four of them and a
// mount point.
struct Entry {
    // Holds the fields in mount-line order (source first), not in printed-row order.
    std::string source, target, fstype, options;
};

// A reference parser independent of the tool. It splits on every single blank, so consecutive
// blanks yield empty fields and tabs or other white space stay inside a field. getline removes
// only the "\n", and the parser does no UTF-8 check.
std::vector<Entry> kernel_entries(const std::string& table) {
    std::vector<Entry> entries;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        // Starts with one empty field, so a leading blank leaves field 0, the source, empty.
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == ' ')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        // For example, " /mnt/e tmpfs rw,relatime 0 0" gives "", "/mnt/e", "tmpfs", "rw,relatime"
        // and is kept with an empty source. "a /b c" has three fields and is dropped.
        if (fields.size() >= 4 && !fields[1].empty())
            entries.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return entries;
}

// Renders the expected rows in table order, without a header, so the result can also be compared
// with -J output. With no target every entry is printed. An empty target prints nothing. Otherwise
// an entry is printed, once, when its mount point or its source equals the target.
std::string rows_of(const std::vector<Entry>& entries, std::optional<std::string> target = {}) {
    std::string rows;
    for (const auto& e : entries)
        if (!target || (!target->empty() && (e.target == *target || e.source == *target)))
            rows += row(e.target, e.source, e.fstype, e.options);
    return rows;
}

// This machine's own mount table, with the expected tables worked out here
// from the same file.
TEST(MountScanRealTable, MatchesTheRulesOnThisMachine) {
    // Needs no root and binds nothing. The test assumes the table does not change between this
    // read and the tool's run.
    auto entries = kernel_entries(qv::test::read_file("/proc/self/mounts"));
    // Stops the test on an empty table, because front() below needs at least one entry.
    ASSERT_FALSE(entries.empty());

    auto result = qv::test::run_tool("qvmountscan", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, header + rows_of(entries));

    // Filtered by the first line's source, which pseudo-filesystems share.
    std::string wanted = entries.front().source;
    // Uses JSON mode, so the expected rows carry no header.
    auto filtered = qv::test::run_tool("qvmountscan", {"-J", wanted});
    EXPECT_EQ(filtered.status, 0);
    EXPECT_EQ(filtered.out, rows_of(entries, wanted));
}

// Real mounts the old reading got wrong: a tmpfs made with an empty source
// and one on a mount point holding a no-break space, made in a private
// namespace where the tool then runs; its rows are compared with the
// kernel's table read in that same namespace.
TEST(MountScanRealTable, EmptySourceAndNoBreakSpaceMounts) {
    QV_NEED_ROOT();
    TempDir fixture;
    const std::string empty_point = fixture.dir("empty-source");
    // Split into two literals because "\xA0break" would be read as one hex escape, continuing with
    // the hex digit b.
    const std::string nbsp_point = fixture.dir("no\xC2\xA0"
                                               "break");
    // Contains no blank, so the kernel's blank-separated line keeps it as a single field.
    const std::string nbsp_source = "qv\xC2\xA0src";
    // The helper writes the namespace's mount table to this path. It is read after each run, so
    // every expectation comes from the table the tool itself saw.
    const std::string copy = fixture.at("mounts");

    auto run_in_namespace = [&](std::vector<std::string> args) {
        qv::test::Run run;
        run.program = qv::test::helper_path("mountscan_mounts");
        // Each --tmpfs takes a source and a mount point; the first uses an empty source. --copy
        // names the copy path and is followed by the tool, whose own arguments are appended.
        run.args = {"--tmpfs", "",          empty_point,
                    "--tmpfs", nbsp_source, nbsp_point,
                    "--copy",  copy,        qv::test::tool_path("qvmountscan")};
        run.args.insert(run.args.end(), args.begin(), args.end());
        auto outcome = qv::test::run(run);
        return std::pair{outcome, kernel_entries(qv::test::read_file(copy))};
    };

    {
        // The first run, without a target, requires both mounts to be present with the kernel's
        // fields as parsed here.
        auto [result, entries] = run_in_namespace({});
        ASSERT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.err, "");
        // The kernel's own fields for the two mounts, as read here.
        auto find = [&](const std::string& point) {
            return std::find_if(entries.begin(), entries.end(),
                                [&](const Entry& e) { return e.target == point; });
        };
        auto empty = find(empty_point), nbsp = find(nbsp_point);
        ASSERT_NE(empty, entries.end());
        ASSERT_NE(nbsp, entries.end());
        EXPECT_EQ(empty->source, "");
        EXPECT_EQ(empty->fstype, "tmpfs");
        EXPECT_EQ(nbsp->source, nbsp_source);
        EXPECT_EQ(nbsp->fstype, "tmpfs");
        // Prefixing "\n" makes the row match only at the start of an output line, never as the
        // tail of a longer row.
        EXPECT_NE(result.out.find("\n" + row(empty_point, "", "tmpfs", empty->options)),
                  std::string::npos);
        EXPECT_NE(result.out.find("\n" + row(nbsp_point, nbsp_source, "tmpfs", nbsp->options)),
                  std::string::npos);
        EXPECT_EQ(result.out, header + rows_of(entries));
    }
    // The targets are both mount points, the no-break source, the type "tmpfs" and the empty
    // string. The entries are re-read after every run.
    for (std::string target :
         {empty_point, nbsp_point, nbsp_source, std::string("tmpfs"), std::string("")}) {
        SCOPED_TRACE("TARGET '" + target + "'");
        auto [result, entries] = run_in_namespace({target});
        EXPECT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.out, header + rows_of(entries, target));
        // Each mount point and the no-break source names exactly one mount, so the output is the
        // header plus one row, two newlines in all. "tmpfs" may match several sources and ""
        // matches none, so both are excluded from this count.
        if (target != "tmpfs" && !target.empty()) {
            EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
        }
    }
}

} // namespace
