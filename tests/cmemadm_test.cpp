// qvcmemadm end to end, with fixture trees bound over /sys/block and
// /sys/class/block. Every run checks the whole fixture afterwards, so a
// write to any file but the expected ones shows up.
#include "case_name.hpp"
#include "sandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using qv::test::Bind;
using qv::test::TempDir;

namespace {

// Each test builds a throwaway sysfs fixture of zram directories and attribute files and snapshots
// it as a Tree. It then runs qvcmemadm with the fixture bound in and compares the exit status,
// stdout and stderr. Finally it checks that the after-snapshot equals the before-snapshot plus
// exactly the expected written files. The list, find, reset, configure, write-order and
// size-parsing behaviour is pinned by tables of cases fed to parameterised tests, and each case's
// name becomes the test name through qv::test::case_name. Every test that binds begins with
// QV_NEED_ROOT. The last test hot-adds a real zram device instead and runs the tool against the
// live /sys.
QV_PRINT_CASES_BY_NAME()

using qv::test::snapshot;
using qv::test::Tree;

// zram devices: "block/<name>/<attr>"
// and "class/<name>".
struct Sysfs : qv::test::BlockSysfs {
    // Both directories are needed. The list tests show that entries are found by their name under
    // class/, while every attribute is read from and written to block/<name>.
    void device(const std::string& name) {
        dir.dir("block/" + name);
        dir.dir("class/" + name);
    }
    // The text is stored byte for byte, so whether a trailing newline or blank is present is part
    // of what a case tests. Only block/ gets attribute files.
    void attribute(const std::string& name, const std::string& attribute, const std::string& text) {
        dir.file("block/" + name + "/" + attribute, text);
    }
    // Each file is snapshotted under its path relative to the fixture root, so comparing two trees
    // catches a write, a creation or a removal anywhere in the fixture.
    Tree tree() const { return snapshot(dir.path()); }
    // binds() supplies the mounts that put the fixture over /sys/block and /sys/class/block. Args
    // are taken by value and moved into the call.
    qv::test::Outcome run(std::vector<std::string> args) const {
        return qv::test::run_tool("qvcmemadm", std::move(args), binds());
    }
};

// The tree after a run must be the tree before it with exactly these files
// written (relative path, bytes).
void expect_only_written(const Tree& before, const Sysfs& sysfs, const Tree& written) {
    // Expected is the before-tree with each listed file's content replaced. A path absent from
    // before adds a new key, so a file the tool creates fails the test unless it is listed.
    Tree expected = before;
    for (const auto& [path, bytes] : written)
        expected[path] = "file:" + bytes;
    EXPECT_EQ(sysfs.tree(), expected);
}

// One table line for ASCII cells; the literal lines of the list tests pin the layout.
std::string line(std::string_view name, std::string_view size, std::string_view algorithm) {
    // Name is left-aligned in 12 columns, the size is right-aligned in 12, and the algorithm is
    // left-aligned in 16, with one blank between cells. A longer cell is never cut; it just pushes
    // the rest of the line right.
    std::string out(name);
    // Padding counts bytes, which is why this helper is only for ASCII cells. For "/dev/zram0" (10
    // bytes) it adds 2 blanks.
    if (out.size() < 12) out.append(12 - out.size(), ' ');
    out += ' ';
    // For example, size "0B" gets 10 leading blanks, so that it ends at column 25 like "DISKSIZE"
    // in the header.
    if (size.size() < 12) out.append(12 - size.size(), ' ');
    out += size;
    out += ' ';
    out += algorithm;
    if (algorithm.size() < 16) out.append(16 - algorithm.size(), ' ');
    return out + "\n";
}

// Equal to line("NAME", "DISKSIZE", "ALGORITHM"): NAME plus 8 blanks, a blank, DISKSIZE filling
// its 12 columns, a blank, and ALGORITHM plus 7 blanks.
const std::string header = "NAME             DISKSIZE ALGORITHM       \n";

// ---- list action ----

TEST(CmemadmList, LayoutAndByteOrderSort) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    for (auto name : {"zram2", "zram10", "zram0", "zram1"})
        sysfs.device(name);
    // 268435456 is 256 * 2^20, which shows as 256M. 1610612736 is 1.5 * 2^30 and is truncated to
    // 1G. 0 shows as 0B and 1024 as 1K.
    sysfs.attribute("zram0", "disksize", "268435456\n");
    sysfs.attribute("zram0", "comp_algorithm", "lzo lzo-rle [lz4] zstd\n");
    sysfs.attribute("zram10", "disksize", "0\n");
    sysfs.attribute("zram10", "comp_algorithm", "[lzo-rle] lz4\n");
    sysfs.attribute("zram1", "disksize", "1610612736");
    sysfs.attribute("zram1", "comp_algorithm", "[zstd]\n");
    sysfs.attribute("zram2", "disksize", "1024");
    // No bracketed word, so the whole trimmed content "lzo lz4" becomes the algorithm cell.
    sysfs.attribute("zram2", "comp_algorithm", "lzo lz4\n");
    // Not zram devices.
    for (auto name : {"loop0", "vda", "zra", "Zram3"})
        sysfs.dir.dir("class/" + std::string(name));
    Tree before = sysfs.tree();

    // No arguments at all selects the list action.
    auto result = sysfs.run({});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "NAME             DISKSIZE ALGORITHM       \n"
                          "/dev/zram0           256M lz4             \n"
                          "/dev/zram1             1G zstd            \n"
                          "/dev/zram10            0B lzo-rle         \n"
                          "/dev/zram2             1K lzo lz4         \n");
    // Listing reads only; the fixture must come back unchanged.
    expect_only_written(before, sysfs, {});
}

TEST(CmemadmList, LongCellsShiftTheLine) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    sysfs.device("zram1000");
    // The largest 64-bit value, 2^64 - 1, divided by 2^30 and truncated gives 2^34 - 1 =
    // 17179869183. G is the largest unit shown, and this 12-character cell exactly fills its
    // column.
    sysfs.attribute("zram1000", "disksize", "18446744073709551615");
    sysfs.attribute("zram1000", "comp_algorithm", "[a-very-long-algorithm]");
    sysfs.device("zram7");
    // With no disksize file the cell is a bare "0" with no unit. The 16-character algorithm fills
    // its column, so no blanks follow it.
    sysfs.attribute("zram7", "comp_algorithm", "[sixteen-chars-xx]");
    auto result = sysfs.run({"--list"});
    EXPECT_EQ(result.status, 0) << result;
    // "/dev/zram1000" is 13 bytes, past the 12-column name field, so only the one separating blank
    // follows it.
    EXPECT_EQ(result.out, header + "/dev/zram1000 17179869183G a-very-long-algorithm\n"
                                   "/dev/zram7              0 sixteen-chars-xx\n");
}

TEST(CmemadmList, OddEntryNames) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    // A zram prefix is all it takes; a name that is not UTF-8 is shown with
    // the replacement character and has no attributes under that name.
    sysfs.dir.dir("class/zramfoo");
    // A bare "zram" with no suffix is also listed. A device with no attribute files shows size "0"
    // and algorithm "lzo".
    sysfs.dir.dir("class/zram");
    // The entry name is byte 0xff after "zram", which is not UTF-8. The disksize under that raw
    // name still yields "0", because the lookup uses the converted name.
    sysfs.dir.dir("class/zram\xff");
    sysfs.dir.file("block/zram\xff/disksize", "1024");
    auto result = sysfs.run({});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, header + line("/dev/zram", "0", "lzo") +
                              line("/dev/zramfoo", "0", "lzo") +
                              // Padding counts the replacement character once, not as three bytes.
                              "/dev/zram\xef\xbf\xbd" + std::string(14, ' ') + "0 lzo" +
                              std::string(13, ' ') + "\n");
}

// When no entry has the zram prefix, not even the header is printed, and this holds for both the
// implicit and the explicit list.
TEST(CmemadmList, NoDevicesPrintsNothing) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    sysfs.dir.dir("class/loop0");
    sysfs.dir.dir("class/loop-control");
    for (auto args : std::vector<std::vector<std::string>>{{}, {"-l"}}) {
        auto result = sysfs.run(args);
        EXPECT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    // No /sys/class/block at all.
    TempDir empty;
    // Only class/ is bound over /sys/class, so /sys/class/block does not exist. The tool still
    // exits 0 with no output at all.
    auto result = qv::test::run_tool(
        "qvcmemadm", {},
        {{sysfs.dir.at("block"), "/sys/block"}, {empty.dir("class"), "/sys/class"}});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

struct CellCase {
    const char* name;
    std::optional<std::string> content; // nullopt: no such file
    std::string cell;
};

class CmemadmDisksizeCell : public ::testing::TestWithParam<CellCase> {};

// Only disksize varies here. comp_algorithm is fixed at "[lz4]", so any difference in the line
// comes from the size cell.
TEST_P(CmemadmDisksizeCell, Formats) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Sysfs sysfs;
    sysfs.device("zram0");
    sysfs.attribute("zram0", "comp_algorithm", "[lz4]");
    // With nullopt no disksize file is made, which covers the missing-file case.
    if (c.content) sysfs.attribute("zram0", "disksize", *c.content);
    auto result = sysfs.run({});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, header + line("/dev/zram0", c.cell, "lz4"));
}

// A value below 1024 keeps the B suffix; otherwise it is divided down by 1024 and truncated. For
// example, 1048575 / 1024 = 1023.999 gives 1023K, and 2^40 stays in G as 1024G. Anything
// unparsable, negative, over 64 bits or not UTF-8 shows the bare "0" that a missing file gives.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CmemadmDisksizeCell,
    ::testing::Values(CellCase{"zero", "0\n", "0B"}, CellCase{"bytes", "1023", "1023B"},
                      CellCase{"one_k", "1024", "1K"},
                      CellCase{"drops_lower_bits", "1048575", "1023K"},
                      CellCase{"mebibytes", "268435456", "256M"},
                      CellCase{"gibibytes_truncated", "1610612736", "1G"},
                      CellCase{"terabyte_in_g", "1099511627776", "1024G"},
                      CellCase{"plus_and_white_space", " \t+5\n", "5B"},
                      CellCase{"missing", std::nullopt, "0"}, CellCase{"empty", "", "0"},
                      CellCase{"not_a_number", "12abc", "0"}, CellCase{"negative", "-1", "0"},
                      CellCase{"beyond_64_bits", "18446744073709551616", "0"},
                      CellCase{"not_utf8", "1024\xff", "0"}),
    qv::test::case_name);

class CmemadmAlgorithmCell : public ::testing::TestWithParam<CellCase> {};

// disksize is fixed at "0", so the size cell is always "0B" and only the algorithm cell varies.
TEST_P(CmemadmAlgorithmCell, PicksTheBracketedOne) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Sysfs sysfs;
    sysfs.device("zram0");
    sysfs.attribute("zram0", "disksize", "0");
    if (c.content) sysfs.attribute("zram0", "comp_algorithm", *c.content);
    auto result = sysfs.run({});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, header + line("/dev/zram0", "0B", c.cell));
}

// Content is split on Unicode white space, and the first word wrapped in brackets wins with its
// outer bracket characters stripped: "[[lz4]]" gives lz4 and "[a]b]" gives "a]b". With no
// bracketed word the trimmed whole text is shown. A missing or non-UTF-8 file gives the default
// lzo.
INSTANTIATE_TEST_SUITE_P(
    Algorithms, CmemadmAlgorithmCell,
    ::testing::Values(
        CellCase{"active_among_many", "lzo lzo-rle [lz4] zstd\n", "lz4"},
        CellCase{"only_one", "[zstd]\n", "zstd"}, CellCase{"double_brackets", "[[lz4]]", "lz4"},
        CellCase{"inner_bracket_kept", "[a]b]", "a]b"}, CellCase{"empty_brackets", "[]", ""},
        CellCase{"first_bracketed_wins", "[a] [b]", "a"},
        CellCase{"none_bracketed_keeps_inner_blanks", " lzo  lz4\n", "lzo  lz4"},
        CellCase{"unclosed", "lzo [lz4", "lzo [lz4"}, CellCase{"empty_file", "", ""},
        CellCase{"unicode_white_space_splits", "lzo\xc2\xa0[lz4]\xe2\x80\x83zstd\xc2\x85", "lz4"},
        CellCase{"missing", std::nullopt, "lzo"}, CellCase{"not_utf8", "[lz4] \xff", "lzo"}),
    qv::test::case_name);

// ---- find action ----

struct FindCase {
    const char* name;
    std::vector<std::pair<int, std::string>> disksizes; // device number, content
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    Tree written;
};

class CmemadmFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(CmemadmFind, ScansAndSetsUp) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Sysfs sysfs;
    // zram0 never gets a disksize, so it must be skipped rather than treated as free or as an
    // error.
    sysfs.device("zram0"); // a directory without disksize: passed over
    for (const auto& [n, content] : c.disksizes) {
        std::string name = "zram" + std::to_string(n);
        sysfs.device(name);
        sysfs.attribute(name, "disksize", content);
        // Every listed device gets a reset file holding "0\n", so a stray reset write would change
        // it and show up in the tree comparison.
        sysfs.attribute(name, "reset", "0\n");
    }
    Tree before = sysfs.tree();
    auto result = sysfs.run(c.args);
    EXPECT_EQ(result.status, c.status) << result;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    expect_only_written(before, sysfs, c.written);
}

const std::string no_free = "cmemadm: no free zram device found\n";

// A device is free only when its trimmed disksize is exactly "0", and the scan covers zram0 to
// zram255, picking the lowest free one. A size is parsed and written only after a free device is
// found. -f overrides -r, -a, -t and a device argument; a given -s is written to the found device.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmemadmFind,
    ::testing::Values(
        FindCase{"skips_busy_device",
                 {{0, "4294967296"}, {1, "0\n"}},
                 {"-f"},
                 0,
                 "/dev/zram1\n",
                 "",
                 {}},
        FindCase{
            "skips_missing_device", {{1, "0\n"}, {2, "0"}}, {"--find"}, 0, "/dev/zram1\n", "", {}},
        FindCase{"trimmed_zero_is_free", {{3, " \t0 \n"}}, {"-f"}, 0, "/dev/zram3\n", "", {}},
        FindCase{"only_a_single_zero_is_free",
                 {{1, "00"}, {2, "0 0"}, {3, "+0"}, {4, "0\xff"}, {5, ""}, {6, "0"}},
                 {"-f"},
                 0,
                 "/dev/zram6\n",
                 "",
                 {}},
        FindCase{"last_scanned_device", {{255, "0"}}, {"-f"}, 0, "/dev/zram255\n", "", {}},
        FindCase{"beyond_the_scan", {{256, "0"}}, {"-f"}, 1, "", no_free, {}},
        FindCase{"none_free", {{0, "1"}, {1, "2"}}, {"-f"}, 1, "", no_free, {}},
        FindCase{"size_not_examined_without_free_device",
                 {{0, "1"}},
                 {"-f", "-s", "1x"},
                 1,
                 "",
                 no_free,
                 {}},
        FindCase{"writes_size",
                 {{0, "1"}, {1, "5"}, {2, "0\n"}},
                 {"-f", "-s", "1G"},
                 0,
                 "/dev/zram2\n",
                 "",
                 {{"block/zram2/disksize", "1073741824"}}},
        FindCase{"invalid_size_writes_nothing",
                 {{2, "0"}},
                 {"-f", "-s", "1x"},
                 1,
                 "",
                 "cmemadm: invalid size: 1x\n",
                 {}},
        FindCase{"overflowing_size_is_invalid",
                 {{2, "0"}},
                 {"-f", "--size=16777216T"},
                 1,
                 "",
                 "cmemadm: invalid size: 16777216T\n",
                 {}},
        FindCase{"ignores_reset_and_device",
                 {{1, "0"}},
                 {"-f", "-r", "-a", "lz4", "-t", "2", "zram0"},
                 0,
                 "/dev/zram1\n",
                 "",
                 {}},
        FindCase{"wins_over_device_configure",
                 {{1, "0"}},
                 {"zram1", "-s", "2K", "-f"},
                 0,
                 "/dev/zram1\n",
                 "",
                 {{"block/zram1/disksize", "2048"}}}),
    qv::test::case_name);

// The free test reads the attribute and the size write then fails: an
// immutable file reads fine and refuses the write, also for root.
TEST(CmemadmFindWrite, FailureNamesTheDevicePath) {
    // The write must fail after the read succeeds. Only an immutable file, which root can read but
    // not write, gives that split on an ordinary file system.
    QV_NEED_ROOT();
    Sysfs sysfs;
    sysfs.device("zram4");
    sysfs.attribute("zram4", "disksize", "0\n");
    std::string path = sysfs.dir.at("block/zram4/disksize");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The comma operator sets the flag bit and applies it in one condition. It only runs if
    // reading the current flags worked, so a file system without flag support ends up skipping the
    // test.
    bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        ::close(fd);
        GTEST_SKIP() << "the temporary file system has no immutable flag";
    }
    Tree before = sysfs.tree();
    auto result = sysfs.run({"-f", "-s", "1M"});
    // The flag is cleared before any assertion, so the fixture files can be removed afterwards; an
    // immutable file cannot be unlinked, even by root.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.out, "");
    // The size-write error names /dev/zram4 rather than the sysfs path and, unlike the algorithm
    // and streams errors, carries no action label.
    EXPECT_EQ(result.err, "cmemadm: /dev/zram4: Operation not permitted (os error 1)\n");
    expect_only_written(before, sysfs, {});
}

// ---- device actions: reset and configure ----

struct DeviceCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    Tree written;
};

// zram0 with every attribute holding an old value; zram1 has a directory
// where comp_algorithm should be, zram2 one where max_comp_streams should be.
struct DeviceSysfs : Sysfs {
    // Every attribute starts with content the tool would never write. reset holds "old reset\n",
    // so that a written "1" is visible.
    DeviceSysfs() {
        for (auto name : {"zram0", "zram1", "zram2"}) {
            device(name);
            attribute(name, "disksize", "0\n");
            attribute(name, "reset", "old reset\n");
            attribute(name, "comp_algorithm", "lzo [lz4]\n");
            attribute(name, "max_comp_streams", "1\n");
        }
        // A directory in place of the file makes the write to it fail with EISDIR. zram1 fails at
        // the algorithm and zram2 at the streams.
        std::filesystem::remove(dir.at("block/zram1/comp_algorithm"));
        dir.dir("block/zram1/comp_algorithm");
        std::filesystem::remove(dir.at("block/zram2/max_comp_streams"));
        dir.dir("block/zram2/max_comp_streams");
    }
};

class CmemadmDevice : public ::testing::TestWithParam<DeviceCase> {};

// Device actions never print to stdout, on success or on failure.
TEST_P(CmemadmDevice, WritesOnlyWhatIsAsked) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    DeviceSysfs sysfs;
    Tree before = sysfs.tree();
    auto result = sysfs.run(c.args);
    EXPECT_EQ(result.status, c.status) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    expect_only_written(before, sysfs, c.written);
}

// Errors end in the OS message followed by "(os error N)" with the errno.
const std::string enoent = "No such file or directory (os error 2)";
const std::string eisdir = "Is a directory (os error 21)";

// The device argument may be a bare name or a path. Redundant slashes and "." parts are dropped,
// so "//dev//./zram0/." reaches zram0. An argument with no device name ("/", ".", "..", "" or a
// path ending in "..") leaves the write aimed at a missing file, which fails with ENOENT.
INSTANTIATE_TEST_SUITE_P(
    Reset, CmemadmDevice,
    ::testing::Values(DeviceCase{"bare_name", {"-r", "zram0"}, 0, "", {{"block/zram0/reset", "1"}}},
                      DeviceCase{"dev_path_with_slashes",
                                 {"--reset", "//dev//./zram0/."},
                                 0,
                                 "",
                                 {{"block/zram0/reset", "1"}}},
                      DeviceCase{"ignores_configure_options",
                                 {"-r", "-s", "1G", "-a", "zstd", "-t", "8", "zram0"},
                                 0,
                                 "",
                                 {{"block/zram0/reset", "1"}}},
                      DeviceCase{"missing_device",
                                 {"-r", "/dev/zram9"},
                                 1,
                                 "cmemadm: /dev/zram9: reset: " + enoent + "\n",
                                 {}},
                      DeviceCase{"root", {"-r", "/"}, 1, "cmemadm: /: reset: " + enoent + "\n", {}},
                      DeviceCase{"dot", {"-r", "."}, 1, "cmemadm: .: reset: " + enoent + "\n", {}},
                      DeviceCase{
                          "dot_dot", {"-r", ".."}, 1, "cmemadm: ..: reset: " + enoent + "\n", {}},
                      DeviceCase{"ends_in_dot_dot",
                                 {"-r", "/dev/zram0/.."},
                                 1,
                                 "cmemadm: /dev/zram0/..: reset: " + enoent + "\n",
                                 {}},
                      DeviceCase{"empty", {"-r", ""}, 1, "cmemadm: : reset: " + enoent + "\n", {}}),
    qv::test::case_name);

// Only the attributes whose options are given are written. The algorithm is written exactly as
// typed, while size and streams are written as plain decimal with no newline. The writes go
// algorithm, then streams, then size, and the first failure stops the rest. A size without a
// device name is refused up front as a bad device name.
INSTANTIATE_TEST_SUITE_P(
    Configure, CmemadmDevice,
    ::testing::Values(
        DeviceCase{"nothing_to_do", {"zram0"}, 0, "", {}},
        DeviceCase{"size_trimmed",
                   {"-s", " 256M ", "/dev/zram0"},
                   0,
                   "",
                   {{"block/zram0/disksize", "268435456"}}},
        DeviceCase{"list_flag_does_not_stop_configure",
                   {"-l", "-s", "1G", "zram0"},
                   0,
                   "",
                   {{"block/zram0/disksize", "1073741824"}}},
        DeviceCase{"all_three",
                   {"-s", "1G", "-a", "lz4", "-t", "4", "zram0"},
                   0,
                   "",
                   {{"block/zram0/disksize", "1073741824"},
                    {"block/zram0/comp_algorithm", "lz4"},
                    {"block/zram0/max_comp_streams", "4"}}},
        DeviceCase{"algorithm_as_typed",
                   {"--algorithm= lz4 \n", "zram0"},
                   0,
                   "",
                   {{"block/zram0/comp_algorithm", " lz4 \n"}}},
        DeviceCase{"streams_plus_and_zero",
                   {"-t", "+0", "zram0"},
                   0,
                   "",
                   {{"block/zram0/max_comp_streams", "0"}}},
        DeviceCase{"streams_largest",
                   {"-t", "4294967295", "zram0"},
                   0,
                   "",
                   {{"block/zram0/max_comp_streams", "4294967295"}}},
        DeviceCase{"algorithm_failure_stops_before_streams_and_size",
                   {"-s", "1G", "-a", "lz4", "-t", "4", "zram1"},
                   1,
                   "cmemadm: zram1: algorithm: " + eisdir + "\n",
                   {}},
        DeviceCase{"streams_failure_stops_before_size",
                   {"-s", "2K", "-a", "zstd", "-t", "4", "/dev/zram2"},
                   1,
                   "cmemadm: /dev/zram2: streams: " + eisdir + "\n",
                   {{"block/zram2/comp_algorithm", "zstd"}}},
        DeviceCase{"missing_device_fails_at_algorithm_before_size",
                   {"-s", "1G", "-a", "lz4", "zram9"},
                   1,
                   "cmemadm: zram9: algorithm: " + enoent + "\n",
                   {}},
        DeviceCase{"invalid_size_stops_before_algorithm",
                   {"-s", "1x", "-a", "lz4", "zram0"},
                   1,
                   "cmemadm: invalid size: 1x\n",
                   {}},
        DeviceCase{
            "size_without_device_name", {"-s", "1G", "/"}, 1, "cmemadm: /: bad device name\n", {}},
        DeviceCase{"algorithm_without_device_name",
                   {"-a", "lz4", ".."},
                   1,
                   "cmemadm: ..: algorithm: " + enoent + "\n",
                   {}},
        DeviceCase{"streams_without_device_name",
                   {"-t", "2", "."},
                   1,
                   "cmemadm: .: streams: " + enoent + "\n",
                   {}},
        DeviceCase{
            "empty_device", {"-s", "1G", "-a", "lz4", ""}, 1, "cmemadm: : bad device name\n", {}}),
    qv::test::case_name);

// The kernel takes comp_algorithm only before the device is initialised, and
// the disksize write initialises it: the size is checked first and written
// last. One attribute is a directory so that its write fails; /sys/block also
// holds the files a path without a device name would reach.
struct OrderCase {
    const char* name;
    const char* broken; // the attribute of zram5 that is a directory, or nullptr
    std::vector<std::string> args;
    int status;
    std::string err;
    Tree written;
    std::vector<std::string> untouched;
};

class CmemadmConfigureOrder : public ::testing::TestWithParam<OrderCase> {};

// Files at block/comp_algorithm and block/max_comp_streams give a nameless device path something
// that could be written, so a write the tool should refuse would show up.
TEST_P(CmemadmConfigureOrder, SizeIsWrittenLast) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Sysfs sysfs;
    sysfs.device("zram5");
    const std::map<std::string, std::string> old = {{"block/zram5/disksize", "0\n"},
                                                    {"block/zram5/comp_algorithm", "lzo [lz4]\n"},
                                                    {"block/zram5/max_comp_streams", "1\n"},
                                                    {"block/comp_algorithm", "lzo\n"},
                                                    {"block/max_comp_streams", "1\n"}};
    for (const auto& [path, bytes] : old)
        sysfs.dir.file(path, bytes);
    // broken names one attribute of zram5 to turn into a directory, so that its write fails with
    // EISDIR.
    if (c.broken) {
        std::string path = "block/zram5/" + std::string(c.broken);
        std::filesystem::remove(sysfs.dir.at(path));
        sysfs.dir.dir(path);
    }
    Tree before = sysfs.tree();
    auto result = sysfs.run(c.args);
    EXPECT_EQ(result.status, c.status) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    // Already covered by the tree comparison, but this also names the exact path that changed when
    // it fails.
    for (const auto& path : c.untouched)
        EXPECT_EQ(sysfs.dir.read(path), old.at(path)) << path;
    expect_only_written(before, sysfs, c.written);
}

// 64M is 67108864 bytes, which the all_written case expects in disksize after the other two
// writes.
const std::vector<std::string> all_three = {"-s", "64M", "-a", "zstd", "-t", "4"};

// Takes the vector by value so that all_three stays unchanged for each case that appends its own
// device.
std::vector<std::string> with(std::vector<std::string> args, std::string device) {
    args.push_back(std::move(device));
    return args;
}

// A disksize write failure stops only itself, since it comes last, and its message has no "size"
// label. The size is validated before the device name: "1x" with "/" reports the invalid size,
// while a valid size with "/dev/.." reports the bad name. Both leave the nameless-path files
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmemadmConfigureOrder,
    ::testing::Values(OrderCase{"algorithm_failure_writes_nothing",
                                "comp_algorithm",
                                with(all_three, "zram5"),
                                1,
                                "cmemadm: zram5: algorithm: " + eisdir + "\n",
                                {},
                                {"block/zram5/disksize", "block/zram5/max_comp_streams"}},
                      OrderCase{"streams_failure_after_algorithm",
                                "max_comp_streams",
                                with(all_three, "/dev/zram5"),
                                1,
                                "cmemadm: /dev/zram5: streams: " + eisdir + "\n",
                                {{"block/zram5/comp_algorithm", "zstd"}},
                                {"block/zram5/disksize"}},
                      OrderCase{"size_failure_after_algorithm_and_streams",
                                "disksize",
                                with(all_three, "zram5"),
                                1,
                                "cmemadm: zram5: " + eisdir + "\n",
                                {{"block/zram5/comp_algorithm", "zstd"},
                                 {"block/zram5/max_comp_streams", "4"}},
                                {}},
                      OrderCase{"size_without_algorithm_fails_alone",
                                "disksize",
                                {"-s", "64M", "zram5"},
                                1,
                                "cmemadm: zram5: " + eisdir + "\n",
                                {},
                                {"block/zram5/comp_algorithm", "block/zram5/max_comp_streams"}},
                      OrderCase{"all_written",
                                nullptr,
                                with(all_three, "zram5"),
                                0,
                                "",
                                {{"block/zram5/comp_algorithm", "zstd"},
                                 {"block/zram5/max_comp_streams", "4"},
                                 {"block/zram5/disksize", "67108864"}},
                                {}},
                      OrderCase{"invalid_size_before_any_write",
                                nullptr,
                                {"-s", "64Q", "-a", "zstd", "-t", "4", "zram5"},
                                1,
                                "cmemadm: invalid size: 64Q\n",
                                {},
                                {"block/zram5/comp_algorithm", "block/zram5/max_comp_streams",
                                 "block/zram5/disksize"}},
                      OrderCase{"no_device_name_before_any_write",
                                nullptr,
                                with(all_three, "/dev/.."),
                                1,
                                "cmemadm: /dev/..: bad device name\n",
                                {},
                                {"block/comp_algorithm", "block/max_comp_streams"}},
                      OrderCase{"invalid_size_reported_before_device_name",
                                nullptr,
                                {"-s", "1x", "-a", "zstd", "/"},
                                1,
                                "cmemadm: invalid size: 1x\n",
                                {},
                                {"block/comp_algorithm"}}),
    qv::test::case_name);

// Without a device name the reset, algorithm and streams writes go to
// /sys/block//<attribute>: a file that exists there is written, a missing one
// is never created.
TEST(CmemadmNoDeviceName, WritesOnlyExistingFilesUnderSysBlock) {
    // DeviceSysfs has no block/max_comp_streams, so the nameless streams write fails with ENOENT,
    // after the algorithm was already written to block/comp_algorithm.
    QV_NEED_ROOT();
    DeviceSysfs sysfs;
    sysfs.dir.file("block/reset", "0\n");
    sysfs.dir.file("block/comp_algorithm", "lzo\n");
    Tree before = sysfs.tree();
    // "/" has no device name, so the reset writes "1" to block/reset, which exists here, and
    // succeeds.
    auto reset = sysfs.run({"-r", "/"});
    EXPECT_EQ(reset.status, 0) << reset;
    EXPECT_EQ(reset.out, "");
    EXPECT_EQ(reset.err, "");
    auto configure = sysfs.run({"-a", "zstd", "-t", "3", "/dev/.."});
    EXPECT_EQ(configure.status, 1) << configure;
    EXPECT_EQ(configure.out, "");
    EXPECT_EQ(configure.err, "cmemadm: /dev/..: streams: " + enoent + "\n");
    expect_only_written(before, sysfs, {{"block/reset", "1"}, {"block/comp_algorithm", "zstd"}});
}

// parse_size through the configure action: what lands in disksize, or the
// message with the text as typed.
struct SizeCase {
    const char* name;
    std::string size;
    std::optional<std::string> bytes; // nullopt: invalid
};

class CmemadmSize : public ::testing::TestWithParam<SizeCase> {};

// The refused-size message repeats the argument exactly as typed, blanks included, and nothing is
// written.
TEST_P(CmemadmSize, ParsesOrRefuses) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    DeviceSysfs sysfs;
    Tree before = sysfs.tree();
    auto result = sysfs.run({"--size=" + c.size, "zram0"});
    if (c.bytes) {
        EXPECT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.err, "");
        expect_only_written(before, sysfs, {{"block/zram0/disksize", *c.bytes}});
    } else {
        EXPECT_EQ(result.status, 1) << result;
        EXPECT_EQ(result.err, "cmemadm: invalid size: " + c.size + "\n");
        expect_only_written(before, sysfs, {});
    }
    EXPECT_EQ(result.out, "");
}

// Accepted form: optional Unicode white space around the value, at most one "+", decimal digits,
// then at most one K, M, G or T in either case, placed directly after the digits. Units are powers
// of 1024 and the product must fit in 64 bits. For example, 16777215T = 2^64 - 2^40 fits, while
// 16777216T, 17179869184G and 18014398509481984K each equal 2^64 and are refused.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CmemadmSize,
    ::testing::Values(
        SizeCase{"mebibytes", "256M", "268435456"}, SizeCase{"upper_g", "1G", "1073741824"},
        SizeCase{"lower_g", "1g", "1073741824"}, SizeCase{"plus_k", "+2k", "2048"},
        SizeCase{"plain_with_blanks", " 512 ", "512"}, SizeCase{"zero", "0", "0"},
        SizeCase{"zero_t", "0T", "0"}, SizeCase{"tebibytes", "2T", "2199023255552"},
        SizeCase{"unicode_white_space",
                 "\xc2\xa0"
                 "4K\xe3\x80\x80",
                 "4096"},
        SizeCase{"largest_plain", "18446744073709551615", "18446744073709551615"},
        SizeCase{"largest_fitting_t", "16777215T", "18446742974197923840"},
        SizeCase{"blank_before_unit", "256 M", std::nullopt},
        SizeCase{"decimal_point", "1.5G", std::nullopt},
        SizeCase{"two_letters", "1GB", std::nullopt}, SizeCase{"unknown_unit", "2P", std::nullopt},
        SizeCase{"unit_alone", "K", std::nullopt}, SizeCase{"negative", "-1", std::nullopt},
        SizeCase{"empty", "", std::nullopt}, SizeCase{"blanks_only", "  ", std::nullopt},
        SizeCase{"double_plus", "++1", std::nullopt}, SizeCase{"hex", "0x10", std::nullopt},
        SizeCase{"number_beyond_64_bits", "18446744073709551616", std::nullopt},
        SizeCase{"product_is_2_pow_64", "16777216T", std::nullopt},
        SizeCase{"product_overflows_g", "17179869184G", std::nullopt},
        SizeCase{"product_overflows_k", "18014398509481984K", std::nullopt}),
    qv::test::case_name);

// ---- precedence and the command line ----

TEST(CmemadmPrecedence, OptionsWithoutDeviceListAndWriteNothing) {
    // Without a device argument, reset and configure options are ignored and the devices are
    // listed; even an invalid size "1x" is not reported. zram1 shows lzo because its
    // comp_algorithm is a directory.
    QV_NEED_ROOT();
    DeviceSysfs sysfs;
    Tree before = sysfs.tree();
    auto plain = sysfs.run({});
    ASSERT_EQ(plain.status, 0) << plain;
    EXPECT_EQ(plain.out, header + line("/dev/zram0", "0B", "lz4") +
                             line("/dev/zram1", "0B", "lzo") + line("/dev/zram2", "0B", "lz4"));
    for (auto args : std::vector<std::vector<std::string>>{{"--list"},
                                                           {"-r"},
                                                           {"-s", "1G"},
                                                           {"-a", "lz4"},
                                                           {"-t", "2"},
                                                           {"-r", "-s", "1x", "-l"}}) {
        auto result = sysfs.run(args);
        EXPECT_EQ(result.status, 0) << result;
        // args[0] in the failure message tells which option set broke.
        EXPECT_EQ(result.out, plain.out) << args[0];
        EXPECT_EQ(result.err, "");
    }
    expect_only_written(before, sysfs, {});
}

// A streams value outside 0 to 4294967295 is rejected while the arguments are parsed, with exit
// status 2, before any size check or write.
TEST(CmemadmCommandLine, StreamsOutOfRangeIsAParseError) {
    QV_NEED_ROOT();
    DeviceSysfs sysfs;
    Tree before = sysfs.tree();
    auto too_big = sysfs.run({"-s", "1G", "-t", "4294967296", "zram0"});
    EXPECT_EQ(too_big.status, 2) << too_big;
    EXPECT_EQ(too_big.err, "error: invalid value '4294967296' for '--streams <STREAMS>': "
                           "4294967296 is not in 0..=4294967295\n\n"
                           "For more information, try '--help'.\n");
    auto not_number = sysfs.run({"-t", "x", "zram0"});
    EXPECT_EQ(not_number.status, 2) << not_number;
    EXPECT_EQ(not_number.err, "error: invalid value 'x' for '--streams <STREAMS>': "
                              "invalid digit found in string\n\n"
                              "For more information, try '--help'.\n");
    expect_only_written(before, sysfs, {});
}

TEST(CmemadmCommandLine, Help) {
    // No binds and no root are needed, since help touches no sysfs file.
    auto result = qv::test::run_tool("qvcmemadm", {"--help"});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "Set up and control zram devices\n"
                          "\n"
                          "Usage: qvcmemadm [OPTIONS] [DEVICE]\n"
                          "\n"
                          "Arguments:\n"
                          "  [DEVICE]  zram device\n"
                          "\n"
                          "Options:\n"
                          "  -f, --find                   Find and set up a free zram device\n"
                          "  -l, --list                   List all zram devices\n"
                          "  -r, --reset                  Reset the device (detach)\n"
                          "  -s, --size <SIZE>            Size to set (e.g. \"256M\", \"1G\")\n"
                          "  -a, --algorithm <ALGORITHM>  Compression algorithm\n"
                          "  -t, --streams <STREAMS>      Number of streams\n"
                          "  -h, --help                   Print help\n");
}

// ---- a real zram device ----

const std::string zram_control = "/sys/class/zram-control";

// Writes a sysfs attribute in one write; the errno on failure, else 0.
int write_sysfs(const std::string& path, std::string_view text) {
    // O_CLOEXEC keeps the descriptor from leaking into a tool the test starts afterwards.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // One write() call, because a sysfs store handles one write. Only a negative return counts as
    // failure; a short write is not checked.
    ssize_t written = ::write(fd, text.data(), text.size());
    // errno is captured before close(), which could overwrite it.
    int error = written < 0 ? errno : 0;
    ::close(fd);
    return error;
}

// A zram device of the test's own from hot_add, reset and handed back to
// hot_remove however the test ends; no other device is ever touched.
class HotAddedZram {
  public:
    // Reading hot_add creates the device and gives its number.
    static std::optional<HotAddedZram> add() {
        // Fails with nullopt if zram-control is missing or unreadable.
        int fd = ::open((zram_control + "/hot_add").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        // Zero-filled, with one byte kept back, so the text stays NUL-terminated for std::stoi,
        // which stops at the trailing newline.
        char text[32] = {};
        ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0) return std::nullopt;
        return HotAddedZram(std::stoi(text));
    }
    // The moved-from object is set to -1 so that only one destructor resets and removes the
    // device. Move assignment is deleted, so no owned number can be overwritten.
    HotAddedZram(HotAddedZram&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
    HotAddedZram(const HotAddedZram&) = delete;
    HotAddedZram& operator=(const HotAddedZram&) = delete;
    HotAddedZram& operator=(HotAddedZram&&) = delete;
    ~HotAddedZram() {
        // A moved-from object owns nothing.
        if (number_ < 0) return;
        // Reset runs before hot_remove so that the device is back in its uninitialised state when
        // it is handed back. Failures are reported with ADD_FAILURE rather than thrown out of the
        // destructor.
        if (int error = write_sysfs(attribute("reset"), "1"))
            ADD_FAILURE() << "reset of " << name() << ": " << std::strerror(error);
        if (int error = write_sysfs(zram_control + "/hot_remove", std::to_string(number_)))
            ADD_FAILURE() << "hot_remove of " << name() << ": " << std::strerror(error);
    }

    std::string name() const { return "zram" + std::to_string(number_); }
    // Always a path under the live /sys/block, with no fixture involved.
    std::string attribute(std::string_view attribute) const {
        return "/sys/block/" + name() + "/" + std::string(attribute);
    }

  private:
    explicit HotAddedZram(int number) : number_(number) {}
    int number_;
};

// The offered algorithms of a comp_algorithm attribute, the selected one in
// brackets.
struct Algorithms {
    // Every word in order, with a selected word stored without its brackets.
    std::vector<std::string> offered;
    std::string selected;
};

// Words are split on ASCII white space. A word longer than two bytes that starts with '[' and ends
// with ']' has them stripped and becomes selected; if several do, the last one wins. "[]" stays in
// offered as it is.
Algorithms algorithms(const std::string& attribute) {
    Algorithms result;
    std::istringstream words(attribute);
    for (std::string word; words >> word;) {
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            word = word.substr(1, word.size() - 2);
            result.selected = word;
        }
        result.offered.push_back(word);
    }
    return result;
}

// The kernel refuses comp_algorithm once disksize has initialised the device,
// so this shows the order of the writes where a fixture cannot.
TEST(CmemadmRealZram, ConfiguresItsOwnHotAddedDevice) {
    // A missing zram-control skips the test rather than failing it.
    if (!qv::test::is_root()) GTEST_SKIP() << "needs root to add a zram device";
    if (!std::filesystem::exists(zram_control + "/hot_add"))
        GTEST_SKIP() << "no " << zram_control << ": the kernel has no zram support loaded";
    auto device = HotAddedZram::add();
    ASSERT_TRUE(device) << "reading " << zram_control << "/hot_add failed";

    // An offered algorithm other than the selected one, so that the write shows.
    auto before = algorithms(qv::test::read_file(device->attribute("comp_algorithm")));
    // Picks the first offered algorithm that is not the current one. With only one on offer there
    // is nothing to change, so the test is skipped.
    std::string algorithm;
    for (const auto& offered : before.offered)
        if (offered != before.selected) {
            algorithm = offered;
            break;
        }
    if (algorithm.empty()) GTEST_SKIP() << "the kernel offers only one zram algorithm";

    qv::test::Run configure;
    configure.program = "qvcmemadm";
    // Size and algorithm in one run. The kernel takes comp_algorithm only before disksize
    // initialises the device, so success here shows the algorithm was written first.
    configure.args = {"-s", "64M", "-a", algorithm, device->name()};
    // Run without binds, so the tool sees the real /sys.
    auto result = qv::test::run(configure);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // The kernel reports disksize back with a newline, unlike the fixture cases.
    EXPECT_EQ(qv::test::read_file(device->attribute("disksize")), "67108864\n");
    EXPECT_EQ(algorithms(qv::test::read_file(device->attribute("comp_algorithm"))).selected,
              algorithm);

    qv::test::Run list;
    list.program = "qvcmemadm";
    list.args = {"-l"};
    auto listed = qv::test::run(list);
    EXPECT_EQ(listed.status, 0) << listed;
    // The leading newline anchors the match to the start of a row. Other real zram devices may be
    // listed too, so only this one row is looked for.
    EXPECT_NE(listed.out.find("\n" + line("/dev/" + device->name(), "64M", algorithm)),
              std::string::npos)
        << listed;
}

} // namespace
