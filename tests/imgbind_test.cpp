// qvimgbind end to end, with a fixture tree bound over /sys/class/block (and
// an empty one over /sys/block). The tool only reads: every run checks that
// the fixture is unchanged afterwards.
#include "case_name.hpp"
#include "sandbox.hpp"

#include <filesystem>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

using qv::test::Bind;
using qv::test::TempDir;

namespace {

// Tests qvimgbind end to end against a fixture sysfs tree. Sysfs builds
// class/<name>/loop/backing_file entries, and its run() snapshots the tree before and after each
// run, so any test that goes through it also checks that nothing was written. Mixed and
// mixed_table are shared by the table tests and the ImgbindAction suites. The cases pin down which
// names count as loop devices, the row order and the trimming of the backing file. They also fix
// the action precedence: find first, then detach, then list or all, then the device query. Each
// suite is a table of cases run on fresh fixtures.
QV_PRINT_CASES_BY_NAME()

using qv::test::snapshot;
using qv::test::Tree;

// "class/<name>/loop/backing_file" over /sys/class/block.
struct Sysfs : qv::test::BlockSysfs {
    // A directory with no loop/ subdirectory inside it; the tests treat such a device as unused,
    // so find picks it and the table shows an empty backing file.
    void device(const std::string& name) { dir.dir("class/" + name); }
    void backing(const std::string& name, const std::string& text) {
        // The text is written exactly as given, trailing newline included, so the tool's trimming
        // is what the expected rows check.
        dir.file("class/" + name + "/loop/backing_file", text);
    }
    // Runs the tool and checks that it changed nothing.
    qv::test::Outcome run(std::vector<std::string> args) const {
        // Taken before the run; comparing it with a second snapshot afterwards catches any change
        // the tool makes to the fixture.
        Tree before = snapshot(dir.path());
        auto result = qv::test::run_tool("qvimgbind", std::move(args), binds());
        // An EXPECT rather than an ASSERT, so the outcome is still returned and the caller's own
        // checks still run.
        EXPECT_EQ(snapshot(dir.path()), before);
        return result;
    }
};

// The name column is 13 characters wide including its separator: "/dev/loop0" (10) gets 3 spaces.
// Longer names such as "/dev/loop1000" (13) get a single space and push the later columns right.
const std::string header = "NAME         SIZELIMIT OFFSET   BACK-FILE\n";

// loop0 bound to /srv/disk.img, loop1 without a loop directory (unused),
// loop2 with an empty attribute, loop10 with white space only, and names
// that are not loop devices, some with attributes of their own.
struct Mixed : Sysfs {
    Mixed() {
        backing("loop0", "/srv/disk.img\n");
        device("loop1");
        backing("loop2", "");
        backing("loop10", " \t\n");
        // Each of these has a backing file, so if any of them were taken as a loop device, a row
        // ending in /not/a/loop/device would appear in mixed_table. They cover a partition suffix,
        // no digits, letters, another prefix, an upper-case L and a number one past the u32 range.
        for (auto name : {"loop0p1", "loop-control", "loop", "loop4294967296", "loopx", "vda",
                          "zram0", "Loop3"})
            backing(name, "/not/a/loop/device\n");
    }
};

// Rows come in byte order of the name, so loop10 sorts before loop2. SIZELIMIT and OFFSET are 0 on
// every row. The unused, empty and white-space-only devices all end in an empty BACK-FILE.
const std::string mixed_table = header + "/dev/loop0   0        0        /srv/disk.img\n"
                                         "/dev/loop1   0        0        \n"
                                         "/dev/loop10  0        0        \n"
                                         "/dev/loop2   0        0        \n";

// ---- the table ----

TEST(ImgbindTable, DefaultAndListShowTheSameRows) {
    QV_NEED_ROOT();
    Mixed sysfs;
    // The combined short flags -la must behave like either flag alone; the failure message names
    // args[0], which is "-la" for that case.
    for (auto args : std::vector<std::vector<std::string>>{{}, {"-l"}, {"--all"}, {"-la"}}) {
        auto result = sysfs.run(args);
        EXPECT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, mixed_table) << (args.empty() ? "" : args[0]);
    }
}

TEST(ImgbindTable, NumberRuleAndLongNames) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    // Leading zeros and a "+" still make a number; the largest u32 qualifies.
    sysfs.backing("loop007", "a b  c\n");
    // "+5" is accepted as a number, and the row keeps the name as written ("/dev/loop+5"), not a
    // normalised "loop5".
    sysfs.device("loop+5");
    sysfs.device("loop4294967295");
    // These three have no row in the expected table: a non-ASCII byte, a blank and a minus sign
    // all stop the name from counting as a number.
    sysfs.device("loop\xff");
    sysfs.device("loop 1");
    sysfs.device("loop-1");
    // Trimming takes Unicode white space too; blanks inside stay.
    sysfs.backing("loop1000", "\xc2\xa0/srv/big disk.img\xe3\x80\x80\xc2\x85");
    auto result = sysfs.run({});
    EXPECT_EQ(result.status, 0) << result;
    // Byte order again: '+' sorts before '0', so loop+5 comes first, then loop007, loop1000 and
    // loop4294967295.
    EXPECT_EQ(result.out, header + "/dev/loop+5  0        0        \n"
                                   "/dev/loop007 0        0        a b  c\n"
                                   "/dev/loop1000 0        0        /srv/big disk.img\n"
                                   "/dev/loop4294967295 0        0        \n");
}

TEST(ImgbindTable, UnreadableBackingFileIsEmpty) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    // A backing file that is not valid UTF-8 is shown as empty, not reported as an error, and the
    // exit status stays 0.
    sysfs.backing("loop0", "/srv/\xff.img\n");
    // Reading the attribute fails, yet the device is still listed with an empty BACK-FILE.
    sysfs.dir.dir("class/loop1/loop/backing_file"); // a directory cannot be read
    auto result = sysfs.run({});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, header + "/dev/loop0   0        0        \n"
                                   "/dev/loop1   0        0        \n");
}

TEST(ImgbindTable, NoDevices) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    sysfs.device("loop-control");
    sysfs.device("loop0p1");
    // With no qualifying device, the default table still prints its header line.
    auto plain = sysfs.run({});
    EXPECT_EQ(plain.status, 0) << plain;
    EXPECT_EQ(plain.out, header);
    // With -l or -a, an empty set prints nothing at all, not even the header.
    for (auto flag : {"-l", "-a"}) {
        auto listed = sysfs.run({flag});
        EXPECT_EQ(listed.status, 0) << listed;
        EXPECT_EQ(listed.out, "") << flag;
        EXPECT_EQ(listed.err, "");
    }
}

TEST(ImgbindTable, NoClassBlockDirectory) {
    QV_NEED_ROOT();
    TempDir empty;
    // Empty directories are bound over both /sys/block and /sys/class, so /sys/class/block does
    // not exist at all; the tool must treat that like an empty device list.
    std::vector<Bind> binds = {{empty.dir("block"), "/sys/block"},
                               {empty.dir("class"), "/sys/class"}};
    auto plain = qv::test::run_tool("qvimgbind", {}, binds);
    EXPECT_EQ(plain.status, 0) << plain;
    EXPECT_EQ(plain.out, header);
    auto listed = qv::test::run_tool("qvimgbind", {"--list"}, binds);
    EXPECT_EQ(listed.status, 0) << listed;
    EXPECT_EQ(listed.out, "");
    auto find = qv::test::run_tool("qvimgbind", {"-f"}, binds);
    EXPECT_EQ(find.status, 1) << find;
    EXPECT_EQ(find.out, "");
    // Find is the only action that fails here: exit status 1 and a message, because there is no
    // device to offer.
    EXPECT_EQ(find.err, "imgbind: cannot find an unused loop device\n");
}

// ---- actions by precedence, and the device query ----

struct ActionCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Fixture for the precedence and query suites; every case runs on a fresh Mixed tree.
class ImgbindAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ImgbindAction, OnMixedDevices) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Mixed sysfs;
    auto result = sysfs.run(c.args);
    EXPECT_EQ(result.status, c.status) << result;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

// Shared tail of every failed-query message; the message puts the argument, exactly as typed, in
// front of it.
const std::string no_backing = ": not a loop device or no backing file\n";

// Precedence, as shown by the cases: -f wins over everything, -d over the query and the table
// flags, and -l or --all ignore a DEVICE argument. Detach only prints a notice, so even a device
// that does not exist succeeds with status 0.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ImgbindAction,
    ::testing::Values(
        ActionCase{"find_first_unused", {"-f"}, 0, "/dev/loop1\n", ""},
        ActionCase{
            "find_wins_over_detach_and_device", {"-d", "-f", "-l", "loop0"}, 0, "/dev/loop1\n", ""},
        ActionCase{"detach_without_device",
                   {"-d", "-l"},
                   1,
                   "",
                   "imgbind: no device specified for detach\n"},
        ActionCase{"detach_announces_only",
                   {"--detach", "/dev/loop0"},
                   0,
                   "imgbind: detaching /dev/loop0\n",
                   ""},
        ActionCase{"detach_missing_device",
                   {"-d", "/no/such/device"},
                   0,
                   "imgbind: detaching /no/such/device\n",
                   ""},
        ActionCase{
            "detach_wins_over_query", {"-a", "-d", "loop0"}, 0, "imgbind: detaching loop0\n", ""},
        ActionCase{"list_ignores_device", {"-l", "loop0"}, 0, mixed_table, ""},
        ActionCase{"all_ignores_device", {"loop7", "--all"}, 0, mixed_table, ""}),
    qv::test::case_name);

// The query echoes its argument unchanged and prints the backing file after a fixed "[]: (0)". The
// tests expect the last path component to be looked up, with repeated slashes, "." parts and a
// trailing slash tolerated, even for names such as loop0p1 that the table skips. "", "/", ".",
// ".." and a path ending in ".." all fail.
INSTANTIATE_TEST_SUITE_P(
    Query, ImgbindAction,
    ::testing::Values(
        ActionCase{"bare_name", {"loop0"}, 0, "loop0: []: (0) /srv/disk.img\n", ""},
        ActionCase{"dev_path", {"/dev/loop0"}, 0, "/dev/loop0: []: (0) /srv/disk.img\n", ""},
        ActionCase{"trailing_slash_and_dot",
                   {"/dev//loop0/./"},
                   0,
                   "/dev//loop0/./: []: (0) /srv/disk.img\n",
                   ""},
        ActionCase{"not_a_number_still_looked_up",
                   {"/x/loop0p1"},
                   0,
                   "/x/loop0p1: []: (0) /not/a/loop/device\n",
                   ""},
        ActionCase{"unused_device", {"loop1"}, 1, "", "imgbind: loop1" + no_backing},
        ActionCase{"empty_attribute", {"loop2"}, 1, "", "imgbind: loop2" + no_backing},
        ActionCase{"white_space_attribute", {"loop10"}, 1, "", "imgbind: loop10" + no_backing},
        ActionCase{"a_file", {"/srv/disk.img"}, 1, "", "imgbind: /srv/disk.img" + no_backing},
        ActionCase{"empty", {""}, 1, "", "imgbind: " + no_backing},
        ActionCase{"root", {"/"}, 1, "", "imgbind: /" + no_backing},
        ActionCase{"dot", {"."}, 1, "", "imgbind: ." + no_backing},
        ActionCase{"dot_dot", {".."}, 1, "", "imgbind: .." + no_backing},
        ActionCase{
            "ends_in_dot_dot", {"/dev/loop0/.."}, 1, "", "imgbind: /dev/loop0/.." + no_backing}),
    qv::test::case_name);

// ---- find ----

struct FindCase {
    const char* name;
    // A value gives the backing text to write; nullopt creates the device directory with no loop/
    // entry.
    std::vector<std::pair<std::string, std::optional<std::string>>> devices; // backing or none
    int status;
    std::string out;
};

class ImgbindFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(ImgbindFind, FirstWithoutAttribute) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Sysfs sysfs;
    for (const auto& [name, backing] : c.devices) {
        if (backing)
            sysfs.backing(name, *backing);
        else
            sysfs.device(name);
    }
    auto result = sysfs.run({"--find"});
    EXPECT_EQ(result.status, c.status) << result;
    EXPECT_EQ(result.out, c.out);
    // The failure message is expected only on a non-zero status; a successful find writes nothing
    // to standard error.
    EXPECT_EQ(result.err, c.status == 0 ? "" : "imgbind: cannot find an unused loop device\n");
}

// Only a missing attribute makes a device unused. An empty or undecodable backing_file still
// counts as bound, although the table shows such devices with an empty BACK-FILE. The byte_order
// case picks loop10 over loop2, so the search follows byte order, not numeric order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImgbindFind,
    ::testing::Values(FindCase{"after_two_bound",
                               {{"loop0", "/a"}, {"loop1", "/b"}, {"loop2", std::nullopt}},
                               0,
                               "/dev/loop2\n"},
                      FindCase{"empty_attribute_is_bound",
                               {{"loop0", ""}, {"loop1", std::nullopt}},
                               0,
                               "/dev/loop1\n"},
                      FindCase{"unreadable_attribute_is_bound",
                               {{"loop0", "\xff"}, {"loop3", std::nullopt}},
                               0,
                               "/dev/loop3\n"},
                      FindCase{"byte_order",
                               {{"loop2", std::nullopt}, {"loop10", std::nullopt}},
                               0,
                               "/dev/loop10\n"},
                      FindCase{"partitions_and_control_are_skipped",
                               {{"loop-control", std::nullopt},
                                {"loop0p1", std::nullopt},
                                {"loop0", "/a"},
                                {"loop9", std::nullopt}},
                               0,
                               "/dev/loop9\n"},
                      FindCase{"all_bound", {{"loop0", "/a"}, {"loop1", ""}}, 1, ""},
                      FindCase{"none", {}, 1, ""}),
    qv::test::case_name);

// The status request follows symbolic links, as sysfs's own links are.
TEST(ImgbindFindLinks, DanglingAttributeLinkMeansUnused) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    sysfs.dir.dir("class/loop0/loop");
    // The link points nowhere; because the check follows links, the attribute counts as missing
    // and loop0 is unused.
    std::filesystem::create_symlink("/no/such/file", sysfs.dir.at("class/loop0/loop/backing_file"));
    sysfs.backing("real1", "/srv/one.img\n");
    // loop1 is a link to real1's directory; real1 is not a loop name and is never listed, but
    // through the link loop1 is bound to /srv/one.img.
    std::filesystem::create_directory_symlink(sysfs.dir.at("class/real1"),
                                              sysfs.dir.at("class/loop1"));
    auto find = sysfs.run({"-f"});
    EXPECT_EQ(find.status, 0) << find;
    // loop1 sorts after loop0 anyway, so this shows only that the dangling link makes loop0
    // unused.
    EXPECT_EQ(find.out, "/dev/loop0\n");
    auto query = sysfs.run({"/dev/loop1"});
    EXPECT_EQ(query.status, 0) << query;
    // The query follows the directory link and reads real1's attribute.
    EXPECT_EQ(query.out, "/dev/loop1: []: (0) /srv/one.img\n");
}

// The detach action opens nothing: a FIFO as DEVICE would block any open.
TEST(ImgbindDetach, OpensNothing) {
    QV_NEED_ROOT();
    Sysfs sysfs;
    TempDir elsewhere;
    std::string fifo = elsewhere.at("fifo");
    // The FIFO is created outside the sysfs fixture, so the snapshot comparison is not involved.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    qv::test::Run invocation;
    invocation.program = "qvimgbind";
    invocation.args = {"-d", fifo};
    invocation.binds = sysfs.binds();
    // If the tool opened the FIFO it would block with no writer; the timeout turns that hang into
    // timed_out instead of a stuck test.
    invocation.timeout_ms = 5000;
    auto result = qv::test::run(invocation);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "imgbind: detaching " + fifo + "\n");
}

TEST(ImgbindCommandLine, Help) {
    // Runs without QV_NEED_ROOT and without any binds, since help reads nothing from sysfs.
    auto result = qv::test::run_tool("qvimgbind", {"-h"});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "Set up and control loop devices\n"
                          "\n"
                          "Usage: qvimgbind [OPTIONS] [DEVICE]\n"
                          "\n"
                          "Arguments:\n"
                          "  [DEVICE]  Loop device or backing file\n"
                          "\n"
                          "Options:\n"
                          "  -l, --list    List all loop devices\n"
                          "  -f, --find    Find and print first unused loop device\n"
                          "  -d, --detach  Detach the loop device\n"
                          "  -a, --all     List all associated loop devices\n"
                          "  -h, --help    Print help\n");
}

} // namespace
