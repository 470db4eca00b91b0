// qvslicetab end to end: the device check, the range rules, the action
// lines, and the device kind from a file-status query (a block-device node
// made in a fixture, a link to it, and other kinds of file).
#include "case_name.hpp"
#include "sandbox.hpp"

#include <filesystem>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

class Slicetab : public ::testing::TestWithParam<Case> {};

// Runs the tool once with the case's arguments and compares exit status, standard output and
// standard error exactly; the whole result is streamed only when the status differs, to help
// diagnosis.
TEST_P(Slicetab, Prints) {
    const auto& c = GetParam();
    auto result = qv::test::run_tool("qvslicetab", c.args);
    EXPECT_EQ(result.status, c.status) << result;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

// Message for a missing device; every DeviceCheck case expects it with status 1 and empty standard
// output.
const std::string no_device = "slicetab: no device specified\n";
// Echoes the range exactly as typed, so invalid(" 1") keeps the blank: "slicetab: invalid
// partition range:  1\n" with two spaces.
std::string invalid(std::string_view nr) {
    return "slicetab: invalid partition range: " + std::string(nr) + "\n";
}

// The device check comes before range validation: "invalid_range_only" passes the bad range "x"
// yet still gets no_device, and an action or verbose flag alone is not enough.
INSTANTIATE_TEST_SUITE_P(DeviceCheck, Slicetab,
                         ::testing::Values(Case{"nothing", {}, 1, "", no_device},
                                           Case{"range_only", {"-n", "1:3"}, 1, "", no_device},
                                           Case{
                                               "invalid_range_only", {"-n", "x"}, 1, "", no_device},
                                           Case{"action_only", {"-a", "-v"}, 1, "", no_device}),
                         qv::test::case_name);

// Action priority is add over delete over update, and with no action the read line shows the range
// as typed while action lines normalise it ("+1:03" becomes "1-3"). Equal ends or a single number
// give the singular "partition 3", and reversed ends stay reversed ("3-1"). Both 0 and 4294967295
// (2^32-1) are accepted. The device is only echoed, so "/", ".." and "" all succeed, the empty one
// leaving two spaces after "slicetab:".
INSTANTIATE_TEST_SUITE_P(
    Actions, Slicetab,
    ::testing::Values(
        Case{"add_range",
             {"--add", "--nr", "2:4", "/dev/sdb"},
             0,
             "slicetab: /dev/sdb adding partitions 2-4\n",
             ""},
        Case{"delete_wins_over_update",
             {"-u", "-d", "-n", "3", "x"},
             0,
             "slicetab: x deleting partition 3\n",
             ""},
        Case{"add_wins_over_all",
             {"-d", "-u", "-a", "x"},
             0,
             "slicetab: x adding all partitions\n",
             ""},
        Case{"update_all",
             {"--update", "/dev/sdc"},
             0,
             "slicetab: /dev/sdc updating all partitions\n",
             ""},
        Case{"read_all",
             {"/dev/sdb"},
             0,
             "slicetab: /dev/sdb reading partition table (range: all)\n",
             ""},
        Case{"read_shows_range_as_typed",
             {"-n", "+1:03", "/dev/sdb"},
             0,
             "slicetab: /dev/sdb reading partition table (range: +1:03)\n",
             ""},
        Case{"label_normalises_numbers",
             {"-a", "-n", "+1:03", "d"},
             0,
             "slicetab: d adding partitions 1-3\n",
             ""},
        Case{"same_ends", {"-a", "-n", "3:3", "d"}, 0, "slicetab: d adding partition 3\n", ""},
        Case{"reversed", {"-a", "-n", "3:1", "d"}, 0, "slicetab: d adding partitions 3-1\n", ""},
        Case{"zero", {"-a", "-n", "0", "d"}, 0, "slicetab: d adding partition 0\n", ""},
        Case{"largest",
             {"-a", "-n=4294967295", "d"},
             0,
             "slicetab: d adding partition 4294967295\n",
             ""},
        Case{"odd_devices_are_just_text",
             {"-d", "/"},
             0,
             "slicetab: / deleting all partitions\n",
             ""},
        Case{"empty_device", {"-u", ""}, 0, "slicetab:  updating all partitions\n", ""},
        Case{"dot_dot_device",
             {".."},
             0,
             "slicetab: .. reading partition table (range: all)\n",
             ""}),
    qv::test::case_name);

// Every rejected range exits 1 with nothing on standard output. 4294967296 is one past the largest
// accepted value. The second bound in "beyond_u64" is past the 64-bit range, so only the second
// bound is out of range there. A single leading plus passes but "++1" fails, and blanks or a hex
// prefix fail anywhere. With -v the range is still rejected and no verbose line appears.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Slicetab,
    ::testing::Values(Case{"second_colon", {"-a", "-n", "1:2:3", "d"}, 1, "", invalid("1:2:3")},
                      Case{"empty_first", {"-a", "-n", ":3", "d"}, 1, "", invalid(":3")},
                      Case{"empty_last", {"-n", "3:", "d"}, 1, "", invalid("3:")},
                      Case{"lone_colon", {"-n", ":", "d"}, 1, "", invalid(":")},
                      Case{"empty", {"--nr=", "d"}, 1, "", invalid("")},
                      Case{"negative", {"--nr=-1", "d"}, 1, "", invalid("-1")},
                      Case{"beyond_u32", {"-n", "4294967296", "d"}, 1, "", invalid("4294967296")},
                      Case{"beyond_u64",
                           {"-n", "1:18446744073709551617", "d"},
                           1,
                           "",
                           invalid("1:18446744073709551617")},
                      Case{"leading_blank", {"-n", " 1", "d"}, 1, "", invalid(" 1")},
                      Case{"blank_after_colon", {"-n", "1: 2", "d"}, 1, "", invalid("1: 2")},
                      Case{"double_plus", {"-n", "++1", "d"}, 1, "", invalid("++1")},
                      Case{"hex", {"-v", "-n", "0x1", "d"}, 1, "", invalid("0x1")}),
    qv::test::case_name);

// ---- verbose: the device kind ----

struct KindCase {
    const char* name;
    std::string device; // relative to the fixture, or absolute
    // Whether the expected kind line says "block device" rather than "regular file or unknown".
    bool block;
};

class SlicetabKind : public ::testing::TestWithParam<KindCase> {};

// Needs root for mknod. The block node has major 7, minor 7. The link chain, dangling link, plain
// file, directory and FIFO are built in a fresh fixture for each case. A verbose update of
// partition 2 must then print the action line followed by the kind line.
TEST_P(SlicetabKind, FromFileStatus) {
    QV_NEED_ROOT(); // mknod of a block device
    const auto& c = GetParam();
    TempDir fixture;
    std::string node = fixture.at("loop7");
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 7)), 0);
    std::filesystem::create_symlink(node, fixture.at("to-node"));
    // The relative target "to-node" resolves against the link's own directory, so link_to_link
    // checks that a chain of two links is followed to the block node.
    std::filesystem::create_symlink("to-node", fixture.at("to-link"));
    // The target is never created, so the status query fails; the expected output counts that as
    // "regular file or unknown", the same as the "missing" case.
    std::filesystem::create_symlink(fixture.at("missing"), fixture.at("dangling"));
    fixture.file("plain", "not a device\n");
    fixture.dir("directory");
    // A FIFO would hang any open of the device; the status query alone must not.
    ASSERT_EQ(::mkfifo(fixture.at("fifo").c_str(), 0600), 0);

    // Absolute names such as /dev/null and / are used as they stand; anything else is placed
    // inside the fixture.
    std::string device = c.device.starts_with("/") ? c.device : fixture.at(c.device);
    qv::test::Run invocation;
    invocation.program = "qvslicetab";
    invocation.args = {"-v", "-u", "-n", "2", device};
    // A 5000 ms limit with the timed_out check turns a blocking open of the FIFO into a test
    // failure rather than a stuck run.
    invocation.timeout_ms = 5000;
    auto result = qv::test::run(invocation);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    // A character device, a directory and the root directory all get the non-block wording, as
    // does anything that is not a block device.
    EXPECT_EQ(result.out, "slicetab: " + device + " updating partition 2\nslicetab: " + device +
                              " is a " + (c.block ? "block device" : "regular file or unknown") +
                              "\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlicetabKind,
                         ::testing::Values(KindCase{"block_node", "loop7", true},
                                           KindCase{"link_to_block_node", "to-node", true},
                                           KindCase{"link_to_link", "to-link", true},
                                           KindCase{"dangling_link", "dangling", false},
                                           KindCase{"missing", "missing", false},
                                           KindCase{"regular_file", "plain", false},
                                           KindCase{"directory", "directory", false},
                                           KindCase{"fifo", "fifo", false},
                                           KindCase{"character_device", "/dev/null", false},
                                           KindCase{"root", "/", false}),
                         qv::test::case_name);

// With a path that does not exist, verbose mode still exits 0. It prints the read line first and
// then the kind line. An empty device name behaves the same, with two spaces after "slicetab:".
TEST(SlicetabVerbose, ReadLineThenKind) {
    auto result = qv::test::run_tool("qvslicetab", {"--verbose", "/no/such/disk"});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "slicetab: /no/such/disk reading partition table (range: all)\n"
                          "slicetab: /no/such/disk is a regular file or unknown\n");
    auto empty = qv::test::run_tool("qvslicetab", {"-v", ""});
    EXPECT_EQ(empty.status, 0) << empty;
    EXPECT_EQ(empty.out, "slicetab:  reading partition table (range: all)\n"
                         "slicetab:  is a regular file or unknown\n");
}

// Help goes to standard output with status 0. The text is compared in full, so any change to
// option wording or spacing must be mirrored here.
TEST(SlicetabCommandLine, Help) {
    auto result = qv::test::run_tool("qvslicetab", {"--help"});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "Tell the kernel about the presence and numbering of on-disk partitions\n"
                          "\n"
                          "Usage: qvslicetab [OPTIONS] [DEVICE]\n"
                          "\n"
                          "Arguments:\n"
                          "  [DEVICE]  Device\n"
                          "\n"
                          "Options:\n"
                          "  -a, --add      Add specified partitions\n"
                          "  -d, --delete   Delete specified partitions\n"
                          "  -u, --update   Update specified partitions\n"
                          "  -n, --nr <NR>  Specify the range of partitions (e.g., \"1:3\")\n"
                          "  -v, --verbose  Verbose output\n"
                          "  -h, --help     Print help\n");
}

} // namespace
