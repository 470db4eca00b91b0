// qvsigerase: the signature table and scan, the three modes end to end, the
// failures that must not stop the next device, a FIFO as device and a path
// swapped between the scan and the erase, the bounded read of an endless
// source, and images made by the file systems' own tools.
#include "case_name.hpp"
#include "sandbox.hpp"
#include "sigerase.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qv::test::Bind;
using qv::test::find_program;
using qv::test::Outcome;
using qv::test::shell;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

// ---------------------------------------------------------------------------
// Fixture building and expected texts.

struct Placed {
    size_t offset;
    std::string bytes;
};

// `length` bytes of filler with each magic placed; a non-zero filler shows
// that an erase writes zeros only where it must.
std::string image(size_t length, const std::vector<Placed>& placed, char filler = 'x') {
    std::string data(length, filler);
    for (const auto& p : placed)
        data.replace(p.offset, p.bytes.size(), p.bytes);
    return data;
}

const std::string ext_magic("\x53\xEF", 2);
const std::string iso_magic = std::string("\x01", 1) + "CD001";
const std::string luks_magic = "LUKS\xBA\xBE";

const std::string header = "DEVICE               OFFSET     TYPE                 UUID\n";

std::string pad(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string list_row(const std::string& device, const char* offset10, const std::string& type) {
    return pad(device, 20) + " " + offset10 + " " + pad(type, 20) + " -\n";
}

const char* const path_env = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Runs qvsigerase with the fixture directory bound over /mnt, so that the
// device arguments are short enough to show the column padding.
Outcome sigerase_at_mnt(const TempDir& fixture, std::vector<std::string> args) {
    return qv::test::run_tool("qvsigerase", std::move(args), {{fixture.path(), "/mnt"}});
}

// Runs a tool through the confining helper: some directories read-only
// and/or another user.
Outcome confined(std::vector<std::string> confine_args, std::vector<std::string> tool_args) {
    qv::test::Run invocation;
    invocation.program = qv::test::helper_path("sigerase_confine");
    invocation.args = std::move(confine_args);
    invocation.args.push_back(qv::test::tool_path("qvsigerase"));
    for (auto& a : tool_args)
        invocation.args.push_back(std::move(a));
    return qv::test::run(invocation);
}

constexpr int nobody = 65534;

// ---------------------------------------------------------------------------
// The table itself: the rows in scan order, their exact bytes.

TEST(SignatureTable, RowsInScanOrder) {
    struct Row {
        std::string magic;
        const char* type;
        uint64_t offset;
    };
    const std::vector<Row> expected = {
        {ext_magic, "ext2/ext3/ext4", 0x438},
        {"XFSB", "xfs", 0},
        {"_BHRfS_M", "btrfs", 0x10040},
        {"FAT", "vfat", 0x36},
        {"FAT32", "vfat", 0x52},
        {"NTFS", "ntfs", 3},
        {"SWAPSPACE2", "swap", 0xff6},
        {"LVM2 001", "LVM2_member", 0x218},
        {luks_magic, "crypto_LUKS", 0},
        {iso_magic, "iso9660", 0x8000},
        {"EFI PART", "gpt", 0x200},
        {"\x68\x73\x71\x73", "squashfs", 0},
    };
    ASSERT_EQ(sigerase::KNOWN_SIGNATURES.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& row = sigerase::KNOWN_SIGNATURES[i];
        EXPECT_EQ(row.magic, expected[i].magic) << "row " << i + 1;
        EXPECT_EQ(row.type_name, expected[i].type) << "row " << i + 1;
        EXPECT_EQ(row.offset, expected[i].offset) << "row " << i + 1;
        EXPECT_LE(row.offset + row.magic.size(), sigerase::SCAN_LIMIT);
    }
    EXPECT_EQ(sigerase::SCAN_LIMIT, 65609u);
}

// ---------------------------------------------------------------------------
// The scan: each row, the boundary lengths, several rows in table order.

struct ScanCase {
    const char* name;
    std::string data;
    std::vector<size_t> rows; // 1-based table rows, in the expected order
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, FindsTheRows) {
    const ScanCase& c = GetParam();
    auto found = sigerase::find_signatures(c.data);
    std::vector<size_t> rows;
    for (const auto* row : found) {
        // The result refers to the table's own rows.
        ASSERT_GE(row, sigerase::KNOWN_SIGNATURES.data());
        ASSERT_LT(row, sigerase::KNOWN_SIGNATURES.data() + sigerase::KNOWN_SIGNATURES.size());
        rows.push_back(static_cast<size_t>(row - sigerase::KNOWN_SIGNATURES.data()) + 1);
    }
    EXPECT_EQ(rows, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Scan,
    ::testing::Values(
        ScanCase{"empty", "", {}}, ScanCase{"shorter_than_any_offset", "XF", {}},
        ScanCase{"ext_cut_after_first_byte", image(1081, {{1080, "\x53"}}), {}},
        ScanCase{"ext_exactly_long_enough", image(1082, {{1080, ext_magic}}), {1}},
        ScanCase{"ext_bytes_swapped", image(2048, {{1080, "\xEF\x53"}}), {}},
        ScanCase{"xfs", image(512, {{0, "XFSB"}}), {2}},
        ScanCase{"xfs_alone_is_four_bytes", "XFSB", {2}},
        ScanCase{"btrfs_one_byte_short", image(65607, {{65600, "_BHRfS_"}}), {}},
        ScanCase{"btrfs_exactly_long_enough", image(65608, {{65600, "_BHRfS_M"}}), {3}},
        ScanCase{"btrfs_in_a_long_device", image(65609, {{65600, "_BHRfS_M"}}), {3}},
        ScanCase{"fat16_type_field", image(512, {{54, "FAT16   "}}), {4}},
        ScanCase{"fat32_type_field", image(512, {{82, "FAT32   "}}), {5}},
        ScanCase{"fat_at_both_fields", image(512, {{54, "FAT"}, {82, "FAT32"}}), {4, 5}},
        ScanCase{"fat_at_oem_name_is_not_fat", image(512, {{3, "FAT"}}), {}},
        ScanCase{"fat32_needs_all_five", image(512, {{82, "FAT3"}}), {}},
        ScanCase{"ntfs", image(512, {{3, "NTFS    "}}), {6}},
        ScanCase{"swap", image(4096, {{4086, "SWAPSPACE2"}}), {7}},
        ScanCase{"swap_cut_at_the_end", image(4095, {{4086, "SWAPSPACE"}}), {}},
        ScanCase{"lvm", image(1024, {{536, "LVM2 001"}}), {8}},
        ScanCase{"luks", image(4096, {{0, luks_magic}}), {9}},
        ScanCase{"luks_without_tail_bytes", image(4096, {{0, "LUKS"}}), {}},
        ScanCase{"iso_one_byte_short",
                 image(32773, {{32768, "\x01"
                                       "CD00"}}),
                 {}},
        ScanCase{"iso_exactly_long_enough", image(32774, {{32768, iso_magic}}), {10}},
        ScanCase{"iso_needs_the_type_byte", image(40000, {{32769, "CD001"}}), {}},
        ScanCase{"iso_magic_elsewhere", image(40000, {{32767, iso_magic}}), {}},
        ScanCase{"gpt", image(1024, {{512, "EFI PART"}}), {11}},
        ScanCase{"squashfs", image(4096, {{0, "hsqs"}}), {12}},
        ScanCase{"old_squashfs_bytes_are_nothing",
                 image(4096, {{0, std::string("\x53\xEF\x01\x00", 4)}}),
                 {}},
        ScanCase{"gpt_lvm_ext_in_table_order",
                 image(4096, {{512, "EFI PART"}, {536, "LVM2 001"}, {1080, ext_magic}}),
                 {1, 8, 11}},
        ScanCase{"many_rows_at_once",
                 image(65609, {{0, "hsqs"},
                               {54, "FAT"},
                               {1080, ext_magic},
                               {4086, "SWAPSPACE2"},
                               {32768, iso_magic},
                               {65600, "_BHRfS_M"}}),
                 {1, 3, 4, 7, 10, 12}}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// Reading the head of a device.

TEST(ReadDeviceHead, StopsAtTheLimitOnAnEndlessSource) {
    auto head = sigerase::read_device_head("/dev/zero");
    ASSERT_TRUE(head) << head.error().to_string();
    EXPECT_EQ(head->bytes, std::string(sigerase::SCAN_LIMIT, '\0'));
}

TEST(ReadDeviceHead, ReadsShortFilesWhole) {
    TempDir fixture;
    std::string content = image(100, {{0, "XFSB"}});
    auto head = sigerase::read_device_head(fixture.file("short", content));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->bytes, content);
    auto empty = sigerase::read_device_head(fixture.file("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bytes, "");
}

// A pipe hands the data over in pieces: every short read is followed by
// the next one, and the write end closing is the end of data.
TEST(ReadDeviceHead, JoinsShortReads) {
    TempDir fixture;
    std::string fifo = fixture.at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string content = image(70000, {{1080, ext_magic}, {65600, "_BHRfS_M"}}, 'y');
    // The reader stops at the limit and closes: the writer then meets a
    // broken pipe, which must not end the test.
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        for (size_t at = 0; at < content.size(); at += 777) {
            size_t n = std::min<size_t>(777, content.size() - at);
            if (::write(fd, content.data() + at, n) < 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ::close(fd);
    });
    auto head = sigerase::read_device_head(fifo);
    writer.join();
    ::signal(SIGPIPE, old_pipe);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->bytes, content.substr(0, sigerase::SCAN_LIMIT));
}

// The scan names the file it read, through a link as well, so that an erase
// can tell whether the path still names it.
TEST(ReadDeviceHead, NamesTheFileItRead) {
    TempDir fixture;
    std::string first = fixture.file("first", "XFSB");
    std::string second = fixture.file("second", "XFSB");
    std::string link = fixture.at("link");
    ASSERT_EQ(::symlink(first.c_str(), link.c_str()), 0);
    auto id_of = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return sigerase::file_id(status);
    };
    auto through_link = sigerase::read_device_head(link);
    ASSERT_TRUE(through_link);
    EXPECT_EQ(through_link->file, id_of(first));
    EXPECT_NE(through_link->file, id_of(second));
    auto device = sigerase::read_device_head("/dev/null");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->file, id_of("/dev/null"));
}

TEST(ReadDeviceHead, GivesTheOsError) {
    TempDir fixture;
    auto missing = sigerase::read_device_head(fixture.at("missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code(), ENOENT);
    auto directory = sigerase::read_device_head(fixture.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().os_code(), EISDIR);
}

// ---------------------------------------------------------------------------
// The command line.

TEST(SigeraseCommandLine, DevicesAreRequired) {
    // The usage line names the options already recognised.
    struct Case {
        std::vector<std::string> args;
        std::string usage;
    };
    for (const auto& c :
         std::vector<Case>{{{}, "qvsigerase"},
                           {{"-a"}, "qvsigerase --all"},
                           {{"-a", "-n", "-q", "-f", "-b"},
                            "qvsigerase --all --no-act --quiet --force --backup"}}) {
        auto result = qv::test::run_tool("qvsigerase", c.args);
        EXPECT_EQ(result.status, 2) << result;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: the following required arguments were not provided:\n"
                              "  <DEVICES>...\n\nUsage: " +
                                  c.usage +
                                  " <DEVICES>...\n\n"
                                  "For more information, try '--help'.\n");
    }
}

TEST(SigeraseCommandLine, Help) {
    auto result = qv::test::run_tool("qvsigerase", {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Wipe a signature from a device\n\n"
                          "Usage: qvsigerase [OPTIONS] <DEVICES>...\n\n"
                          "Arguments:\n"
                          "  <DEVICES>...  Device(s)\n\n"
                          "Options:\n"
                          "  -a, --all     Erase all signatures\n"
                          "  -n, --no-act  Don't erase, just list\n"
                          "  -f, --force   Force erasure (even if device is mounted)\n"
                          "  -b, --backup  Output in backup-file format\n"
                          "  -q, --quiet   Quiet mode\n"
                          "  -h, --help    Print help\n");
}

// ---------------------------------------------------------------------------
// The modes, on one device with three signatures and one with none.

const std::string multi = image(4096, {{512, "EFI PART"}, {536, "LVM2 001"}, {1080, ext_magic}});

std::string multi_erased() {
    std::string data = multi;
    data.replace(1080, 2, std::string(2, '\0'));
    data.replace(536, 8, std::string(8, '\0'));
    data.replace(512, 8, std::string(8, '\0'));
    return data;
}

const std::string multi_list = header + list_row("/mnt/multi", "0x00000438", "ext2/ext3/ext4") +
                               list_row("/mnt/multi", "0x00000218", "LVM2_member") +
                               list_row("/mnt/multi", "0x00000200", "gpt");
const std::string plain_none = "/mnt/plain: no signature found\n";
const std::string multi_announce =
    "sigerase: would erase ext2/ext3/ext4 signature at 0x438 on /mnt/multi\n"
    "sigerase: would erase LVM2_member signature at 0x218 on /mnt/multi\n"
    "sigerase: would erase gpt signature at 0x200 on /mnt/multi\n";
const std::string multi_erase = "/mnt/multi: ext2/ext3/ext4 signature erased at offset 0x438\n"
                                "/mnt/multi: LVM2_member signature erased at offset 0x218\n"
                                "/mnt/multi: gpt signature erased at offset 0x200\n";

struct ModeCase {
    const char* name;
    std::vector<std::string> options;
    std::string out;
    bool erases;
};

class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, PrintAndChangeExactly) {
    QV_NEED_ROOT();
    const ModeCase& c = GetParam();
    TempDir fixture;
    fixture.file("multi", multi);
    std::string plain_bytes = image(70000, {{3, "FAT"}}); // no row matches
    fixture.file("plain", plain_bytes);
    auto args = c.options;
    args.push_back("/mnt/multi");
    args.push_back("/mnt/plain");
    auto result = sigerase_at_mnt(fixture, args);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(fixture.read("multi"), c.erases ? multi_erased() : multi);
    EXPECT_EQ(fixture.read("plain"), plain_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Modes,
    ::testing::Values(
        ModeCase{"list", {}, multi_list + plain_none, false},
        ModeCase{"no_act_alone_lists", {"-n"}, multi_list + plain_none, false},
        ModeCase{
            "force_and_backup_change_nothing", {"-f", "--backup"}, multi_list + plain_none, false},
        ModeCase{"quiet_list_keeps_the_table", {"-q"}, multi_list, false},
        ModeCase{"announce", {"-a", "-n"}, multi_announce + plain_none, false},
        ModeCase{"announce_long_names", {"--no-act", "--all"}, multi_announce + plain_none, false},
        ModeCase{"quiet_announce", {"-anq"}, multi_announce, false},
        ModeCase{"erase", {"-a"}, multi_erase + plain_none, true},
        ModeCase{"erase_forced_backup", {"-afb"}, multi_erase + plain_none, true},
        ModeCase{"quiet_erase", {"-a", "--quiet"}, "", true}),
    qv::test::case_name);

// Columns: cells shorter than their width are filled, longer ones push the
// line to the right; the header comes again before each further device.
TEST(SigeraseList, ColumnsAndRepeatedHeader) {
    QV_NEED_ROOT();
    TempDir fixture;
    fixture.file("a", image(2048, {{1080, ext_magic}}));
    fixture.file("exactly-15-char", image(100, {{0, "XFSB"}}));            // /mnt/ + 15 = 20
    fixture.file("sixteen-char-dev", image(5000, {{4086, "SWAPSPACE2"}})); // 21 characters
    auto result =
        sigerase_at_mnt(fixture, {"/mnt/a", "/mnt/exactly-15-char", "/mnt/sixteen-char-dev"});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "DEVICE               OFFSET     TYPE                 UUID\n"
                          "/mnt/a               0x00000438 ext2/ext3/ext4       -\n"
                          "DEVICE               OFFSET     TYPE                 UUID\n"
                          "/mnt/exactly-15-char 0x00000000 xfs                  -\n"
                          "DEVICE               OFFSET     TYPE                 UUID\n"
                          "/mnt/sixteen-char-dev 0x00000ff6 swap                 -\n");
}

// Failed devices are reported in turn and never stop the next one.
TEST(SigeraseList, FailuresDoNotStopTheNextDevice) {
    QV_NEED_ROOT();
    TempDir fixture;
    fixture.file("ext", image(2048, {{1080, ext_magic}}));
    fixture.file("tiny", "X");
    fixture.file("empty", "");
    fixture.dir("subdir");
    fixture.file("iso", image(32774, {{32768, iso_magic}}));
    for (bool quiet : {false, true}) {
        std::vector<std::string> args = {"/mnt/missing", "/mnt/ext",  "/mnt/subdir", "/mnt/tiny",
                                         "/mnt/empty",   "/dev/null", "/mnt/iso",    "/mnt/ext"};
        if (quiet) args.insert(args.begin(), "-q");
        auto result = sigerase_at_mnt(fixture, args);
        EXPECT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.err, "sigerase: /mnt/missing: No such file or directory (os error 2)\n"
                              "sigerase: /mnt/subdir: Is a directory (os error 21)\n");
        std::string ext_rows = header + list_row("/mnt/ext", "0x00000438", "ext2/ext3/ext4");
        std::string none = quiet ? ""
                                 : "/mnt/tiny: no signature found\n"
                                   "/mnt/empty: no signature found\n"
                                   "/dev/null: no signature found\n";
        EXPECT_EQ(result.out, ext_rows + none + header +
                                  list_row("/mnt/iso", "0x00008000", "iso9660") + ext_rows)
            << "quiet " << quiet;
    }
}

// ---------------------------------------------------------------------------
// Erasing: exactly the magic's bytes, then nothing is found.

TEST(SigeraseErase, ThenRescanFindsNothing) {
    TempDir fixture;
    std::string original = image(65609,
                                 {{0, "XFSB"},
                                  {54, "FAT"},
                                  {82, "FAT32"},
                                  {512, "EFI PART"},
                                  {1080, ext_magic},
                                  {32768, iso_magic},
                                  {65600, "_BHRfS_M"}},
                                 '\xff');
    std::string path = fixture.file("disk", original + "tail beyond the scan window");
    auto erased = qv::test::run_tool("qvsigerase", {"-a", path});
    EXPECT_EQ(erased.status, 0) << erased;
    EXPECT_EQ(erased.err, "");
    EXPECT_EQ(erased.out, path + ": ext2/ext3/ext4 signature erased at offset 0x438\n" + path +
                              ": xfs signature erased at offset 0x0\n" + path +
                              ": btrfs signature erased at offset 0x10040\n" + path +
                              ": vfat signature erased at offset 0x36\n" + path +
                              ": vfat signature erased at offset 0x52\n" + path +
                              ": iso9660 signature erased at offset 0x8000\n" + path +
                              ": gpt signature erased at offset 0x200\n");
    std::string expected = original + "tail beyond the scan window";
    for (auto [offset, length] : std::vector<std::pair<size_t, size_t>>{
             {0, 4}, {54, 3}, {82, 5}, {512, 8}, {1080, 2}, {32768, 6}, {65600, 8}})
        expected.replace(offset, length, std::string(length, '\0'));
    EXPECT_EQ(fixture.read("disk"), expected);

    auto again = qv::test::run_tool("qvsigerase", {"-a", path});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, path + ": no signature found\n");
    auto listed = qv::test::run_tool("qvsigerase", {path});
    EXPECT_EQ(listed.out, path + ": no signature found\n");
}

TEST(SigeraseErase, SamePathTwice) {
    TempDir fixture;
    std::string path = fixture.file("swap", image(8192, {{4086, "SWAPSPACE2"}}));
    auto result = qv::test::run_tool("qvsigerase", {"-a", path, path});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out,
              path + ": swap signature erased at offset 0xff6\n" + path + ": no signature found\n");
    EXPECT_EQ(fixture.read("swap"), image(8192, {{4086, std::string(10, '\0')}}));
}

// The magic sits at the very end of the file: the erase must not grow it.
TEST(SigeraseErase, KeepsTheLengthWhenTheMagicEndsTheFile) {
    TempDir fixture;
    std::string path = fixture.file("ext", image(1082, {{1080, ext_magic}}));
    auto result = qv::test::run_tool("qvsigerase", {"-a", "-q", path});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(fixture.read("ext"), image(1082, {{1080, std::string(2, '\0')}}));
}

// A file that can be read but not written: one "cannot erase" line per
// match, even with -q, and the next device is still erased.
TEST(SigeraseErase, ReadOnlyMount) {
    QV_NEED_ROOT();
    TempDir fixture;
    std::string ro = fixture.dir("ro");
    std::string locked = fixture.file("ro/multi", multi);
    std::string free = fixture.file("free", image(100, {{0, "hsqs"}}));
    for (bool quiet : {false, true}) {
        std::vector<std::string> args = {"-a", locked, free};
        if (quiet) args.insert(args.begin(), "-q");
        auto result = confined({"--ro", ro}, args);
        EXPECT_EQ(result.status, 0) << result;
        const std::string why = ": Read-only file system (os error 30)\n";
        EXPECT_EQ(result.err, "sigerase: " + locked + ": cannot erase ext2/ext3/ext4" + why +
                                  "sigerase: " + locked + ": cannot erase LVM2_member" + why +
                                  "sigerase: " + locked + ": cannot erase gpt" + why);
        EXPECT_EQ(result.out, quiet ? "" : free + ": squashfs signature erased at offset 0x0\n");
        EXPECT_EQ(fixture.read("ro/multi"), multi);
        fixture.file("free", image(100, {{0, "hsqs"}}));
    }
}

TEST(SigeraseErase, WithoutRights) {
    QV_NEED_ROOT();
    TempDir fixture;
    ::chmod(fixture.path().c_str(), 0755);
    std::string readable =
        fixture.file("readable", image(600, {{0, "XFSB"}, {512, "EFI PART"}}), 0644);
    std::string secret = fixture.file("secret", image(600, {{0, "XFSB"}}), 0600);
    std::string open = fixture.file("open", image(600, {{3, "NTFS"}}), 0666);
    auto result = confined({"--uid", std::to_string(nobody)}, {"-a", secret, readable, open});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "sigerase: " + secret + ": Permission denied (os error 13)\n" +
                              "sigerase: " + readable +
                              ": cannot erase xfs: Permission denied (os error 13)\n" +
                              "sigerase: " + readable +
                              ": cannot erase gpt: Permission denied (os error 13)\n");
    EXPECT_EQ(result.out, open + ": ntfs signature erased at offset 0x3\n");
    EXPECT_EQ(fixture.read("readable"), image(600, {{0, "XFSB"}, {512, "EFI PART"}}));
    EXPECT_EQ(fixture.read("open"), image(600, {{3, std::string(4, '\0')}}));
}

// ---------------------------------------------------------------------------
// A FIFO as device, fed by a helper that writes the scan data and closes.
// With a swap, the writer renames a symbolic link over the path before it
// closes: the erases that follow the scan meet the link's target, a file
// that was never scanned, and must leave it alone. Without one, the erase
// meets a FIFO that nobody reads, which must fail rather than wait.

struct FedCase {
    const char* name;
    std::vector<std::string> options;
    std::optional<std::string> swapped_in; // the link target's bytes
    // The standard output, given the FIFO's path and the next device's.
    std::string (*out)(const std::string& fifo, const std::string& next);
    std::string err; // FIFO stands for the FIFO's path
    bool erases_next;
};

std::string with_fifo(std::string text, const std::string& fifo) {
    for (size_t at = 0; (at = text.find("FIFO", at)) != std::string::npos; at += fifo.size())
        text.replace(at, 4, fifo);
    return text;
}

const std::string fed_bytes = image(1024, {{0, "XFSB"}, {512, "EFI PART"}});
const std::string next_bytes = image(100, {{0, "hsqs"}});
const std::string changed = ": device changed since it was scanned\n";

std::string next_erased(const std::string&, const std::string& next) {
    return next + ": squashfs signature erased at offset 0x0\n";
}

class FedFifo : public ::testing::TestWithParam<FedCase> {};

TEST_P(FedFifo, ErasesOnlyTheScannedFile) {
    const FedCase& c = GetParam();
    TempDir fixture;
    std::string fifo = fixture.at("dev");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string content = fixture.file("content", fed_bytes);
    std::string victim = c.swapped_in ? fixture.file("victim", *c.swapped_in) : "";
    // A device after the FIFO shows that the run goes on and still erases.
    std::string next = fixture.file("next", next_bytes);

    qv::test::Run invocation;
    invocation.program = qv::test::helper_path("sigerase_feed");
    if (c.swapped_in) invocation.args = {"--swap", victim};
    for (const auto& a : {fifo, content, qv::test::tool_path("qvsigerase")})
        invocation.args.push_back(a);
    for (const auto& a : c.options)
        invocation.args.push_back(a);
    invocation.args.push_back(fifo);
    invocation.args.push_back(next);
    // Only a guard: an erase that waits on the FIFO would wait forever.
    invocation.timeout_ms = 20000;
    auto result = qv::test::run(invocation);

    ASSERT_FALSE(result.timed_out) << result;
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, with_fifo(c.err, fifo));
    EXPECT_EQ(result.out, c.out(fifo, next));
    if (c.swapped_in) {
        EXPECT_TRUE(std::filesystem::is_symlink(fifo)) << "the fixture did not swap the path";
        EXPECT_EQ(fixture.read("victim"), *c.swapped_in);
    }
    EXPECT_EQ(fixture.read("next"),
              c.erases_next ? image(100, {{0, std::string(4, '\0')}}) : next_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FedFifo,
    ::testing::Values(
        // The scan of a FIFO is unchanged: it reads until the writer closes.
        FedCase{"list",
                {},
                std::nullopt,
                [](const std::string& fifo, const std::string& next) {
                    return header + list_row(fifo, "0x00000000", "xfs") +
                           list_row(fifo, "0x00000200", "gpt") + header +
                           list_row(next, "0x00000000", "squashfs");
                },
                "",
                false},
        FedCase{"erase_without_a_reader_fails_at_once",
                {"-a"},
                std::nullopt,
                next_erased,
                "sigerase: FIFO: cannot erase xfs: No such device or address (os error 6)\n"
                "sigerase: FIFO: cannot erase gpt: No such device or address (os error 6)\n",
                true},
        // Unchecked, the erase zeroed the swapped-in file's own signatures...
        FedCase{"swapped_for_a_file_with_the_same_signatures",
                {"-a"},
                fed_bytes,
                next_erased,
                "sigerase: FIFO: cannot erase xfs" + changed + "sigerase: FIFO: cannot erase gpt" +
                    changed,
                true},
        // ... and grew a shorter one up to the offset.
        FedCase{"swapped_for_a_shorter_file_quietly",
                {"-a", "-q"},
                std::string(100, 'v'),
                [](const std::string&, const std::string&) { return std::string(); },
                "sigerase: FIFO: cannot erase xfs" + changed + "sigerase: FIFO: cannot erase gpt" +
                    changed,
                true},
        // Announcing opens nothing for writing, swapped or not.
        FedCase{"announce_after_a_swap",
                {"-a", "-n"},
                fed_bytes,
                [](const std::string& fifo, const std::string& next) {
                    return "sigerase: would erase xfs signature at 0x0 on " + fifo +
                           "\nsigerase: would erase gpt signature at 0x200 on " + fifo +
                           "\nsigerase: would erase squashfs signature at 0x0 on " + next + "\n";
                },
                "",
                false}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// An endless source: the run ends, and no more than the limit is read.

TEST(SigeraseEndless, ReadsNoMoreThanTheLimit) {
    std::string strace = find_program("strace");
    if (strace.empty()) GTEST_SKIP() << "strace not installed (Debian package strace)";
    TempDir fixture;
    std::string trace = fixture.at("trace");
    qv::test::Run invocation;
    invocation.program = strace;
    invocation.args = {"-o",
                       trace,
                       "-e",
                       "trace=open,openat,read,pread64,readv,close",
                       qv::test::tool_path("qvsigerase"),
                       "/dev/zero"};
    // The leak checker of a sanitizer build cannot run under a tracer.
    invocation.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    auto result = qv::test::run(invocation);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "/dev/zero: no signature found\n");

    // Sum what the reads on the descriptor of /dev/zero returned, from its
    // open to its close.
    std::ifstream lines(trace);
    std::string line;
    std::regex opened(R"(^open(at)?\(.*"/dev/zero".*\) = (\d+)$)");
    std::regex read_call(R"(^(read|pread64|readv)\((\d+),.*\) = (\d+)$)");
    std::string fd;
    int opens = 0, calls = 0;
    uint64_t total = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, opened)) {
            fd = m[2];
            ++opens;
        } else if (!fd.empty() && line.starts_with("close(" + fd + ")")) {
            fd.clear();
        } else if (!fd.empty() && std::regex_match(line, m, read_call) && m[2] == fd) {
            total += std::stoull(m[3]);
            ++calls;
        }
    }
    EXPECT_EQ(opens, 1) << "opens of /dev/zero in the trace";
    EXPECT_GE(calls, 1);
    EXPECT_EQ(total, sigerase::SCAN_LIMIT);
}

// ---------------------------------------------------------------------------
// Images made by the file systems' own tools. Each lists what the tool
// finds, checks the bytes where the format keeps its magic, erases, and asks
// the format's own checking tool whether it still recognises the image.

struct Found {
    uint64_t offset;
    const char* offset10;
    const char* type;
    std::string magic; // the format's own bytes at that offset
};

struct RealImage {
    const char* name;
    std::vector<const char*> programs; // creating and checking tools
    const char* package;               // null where every Debian system has them
    std::string create;                // shell; IMG stands for the image path
    std::vector<Found> found;
    std::string check; // shell; empty when no checking tool reads the field
    std::string recognised;
    std::string refused;
};

std::string with_image(std::string command, const std::string& path) {
    for (size_t at; (at = command.find("IMG")) != std::string::npos;)
        command.replace(at, 3, path);
    return command;
}

std::string read_range(const std::string& path, uint64_t offset, size_t length) {
    std::ifstream stream(path, std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<size_t>(stream.gcount()));
    return bytes;
}

// A digest of everything after the scan window, which no erase may touch.
uint64_t tail_digest(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(sigerase::SCAN_LIMIT));
    uint64_t hash = 1469598103934665603ull;
    std::vector<char> chunk(1 << 20);
    while (stream) {
        stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        for (std::streamsize i = 0; i < stream.gcount(); ++i)
            hash = (hash ^ static_cast<unsigned char>(chunk[static_cast<size_t>(i)])) *
                   1099511628211ull;
    }
    return hash;
}

class RealImages : public ::testing::TestWithParam<RealImage> {};

TEST_P(RealImages, ListEraseAndCheck) {
    const RealImage& c = GetParam();
    for (const char* program : c.programs)
        if (find_program(program).empty())
            GTEST_SKIP() << program << " not installed"
                         << (c.package ? std::string(" (Debian package ") + c.package + ")" : "");
    TempDir fixture;
    std::string path = fixture.at(std::string(c.name) + ".img");
    auto created = shell(with_image(c.create, path));
    ASSERT_EQ(created.status, 0) << created;

    std::string listed = header;
    std::string erased;
    for (const auto& f : c.found) {
        EXPECT_EQ(read_range(path, f.offset, f.magic.size()), f.magic) << f.type << " magic";
        listed += list_row(path, f.offset10, f.type);
        char offset[32];
        std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(f.offset));
        erased += path + ": " + f.type + " signature erased at offset " + offset + "\n";
    }
    auto list = qv::test::run_tool("qvsigerase", {path});
    EXPECT_EQ(list.status, 0) << list;
    EXPECT_EQ(list.out, listed);
    EXPECT_EQ(list.err, "");

    if (!c.check.empty()) {
        auto before = shell(with_image(c.check, path));
        EXPECT_NE(before.out.find(c.recognised), std::string::npos) << before;
        EXPECT_EQ(before.out.find(c.refused), std::string::npos) << before;
    }

    std::string head_before = read_range(path, 0, sigerase::SCAN_LIMIT);
    uint64_t tail_before = tail_digest(path);
    auto size_before = std::filesystem::file_size(path);

    auto erase = qv::test::run_tool("qvsigerase", {"--all", path});
    EXPECT_EQ(erase.status, 0) << erase;
    EXPECT_EQ(erase.err, "");
    EXPECT_EQ(erase.out, erased);

    std::string head_expected = head_before;
    for (const auto& f : c.found)
        head_expected.replace(f.offset, f.magic.size(), std::string(f.magic.size(), '\0'));
    EXPECT_EQ(read_range(path, 0, sigerase::SCAN_LIMIT), head_expected);
    EXPECT_EQ(tail_digest(path), tail_before);
    EXPECT_EQ(std::filesystem::file_size(path), size_before);

    auto rescan = qv::test::run_tool("qvsigerase", {path});
    EXPECT_EQ(rescan.out, path + ": no signature found\n");

    if (!c.check.empty()) {
        auto after = shell(with_image(c.check, path));
        EXPECT_NE(after.out.find(c.refused), std::string::npos) << after;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, RealImages,
    ::testing::Values(
        RealImage{"ext4",
                  {"mkfs.ext4", "dumpe2fs"},
                  "e2fsprogs",
                  "truncate -s 8M IMG && mkfs.ext4 -q -F IMG",
                  {{1080, "0x00000438", "ext2/ext3/ext4", ext_magic}},
                  "dumpe2fs -h IMG",
                  "Filesystem magic number:  0xEF53",
                  "Bad magic number in super-block"},
        RealImage{"xfs",
                  {"mkfs.xfs", "xfs_db"},
                  "xfsprogs",
                  // 300 MiB is the smallest file system mkfs.xfs makes; the
                  // file stays sparse.
                  "truncate -s 300M IMG && mkfs.xfs -q IMG",
                  {{0, "0x00000000", "xfs", "XFSB"}},
                  "xfs_db -r -c 'sb 0' -c 'p magicnum' IMG",
                  "magicnum = 0x58465342",
                  "is not a valid XFS filesystem"},
        RealImage{"btrfs",
                  {"mkfs.btrfs", "btrfs"},
                  "btrfs-progs",
                  "truncate -s 128M IMG && mkfs.btrfs -q IMG",
                  {{65600, "0x00010040", "btrfs", "_BHRfS_M"}},
                  "btrfs inspect-internal dump-super IMG",
                  "_BHRfS_M [match]",
                  "bad magic on superblock"},
        // fsck.fat finds a FAT12/16 volume by its layout, not by the type
        // field, so only the bytes and the rescan show the erase there.
        RealImage{"fat12",
                  {"mkfs.vfat"},
                  "dosfstools",
                  "truncate -s 8M IMG && mkfs.vfat -F 12 IMG",
                  {{54, "0x00000036", "vfat", "FAT"}},
                  "",
                  "",
                  ""},
        RealImage{"fat16",
                  {"mkfs.vfat"},
                  "dosfstools",
                  "truncate -s 16M IMG && mkfs.vfat -F 16 IMG",
                  {{54, "0x00000036", "vfat", "FAT"}},
                  "",
                  "",
                  ""},
        // FAT32 keeps a backup boot sector: fsck.fat shows the erased type
        // field as the only difference from it.
        RealImage{"fat32",
                  {"mkfs.vfat", "fsck.vfat"},
                  "dosfstools",
                  "truncate -s 40M IMG && mkfs.vfat -F 32 IMG",
                  {{82, "0x00000052", "vfat", "FAT32"}},
                  "fsck.vfat -n IMG",
                  "0 files, 1/",
                  "82:00/46, 83:00/41, 84:00/54, 85:00/33, 86:00/32"},
        RealImage{"swap",
                  {"mkswap"},
                  nullptr,
                  "truncate -s 1M IMG && mkswap IMG",
                  {{4086, "0x00000ff6", "swap", "SWAPSPACE2"}},
                  "",
                  "",
                  ""},
        RealImage{"squashfs",
                  {"mksquashfs", "unsquashfs"},
                  "squashfs-tools",
                  "mkdir -p IMG.d && echo hello > IMG.d/a && mksquashfs IMG.d IMG -quiet -noappend",
                  {{0, "0x00000000", "squashfs", "hsqs"}},
                  "unsquashfs -s IMG",
                  "Found a valid SQUASHFS 4:0 superblock",
                  "Can't find a valid SQUASHFS superblock"},
        RealImage{"iso9660",
                  {"xorriso"},
                  "xorriso",
                  "mkdir -p IMG.d && echo hello > IMG.d/a && xorriso -outdev IMG -map IMG.d /",
                  {{32768, "0x00008000", "iso9660", iso_magic}},
                  "xorriso -indev IMG -toc",
                  "ISO session",
                  "No ISO 9660 image at LBA 0"},
        // The backup header at the disk's end lies far beyond the scan
        // window: sgdisk notices that the main header is gone.
        RealImage{"gpt",
                  {"sgdisk"},
                  "gdisk",
                  "truncate -s 4M IMG && sgdisk -o IMG",
                  {{512, "0x00000200", "gpt", "EFI PART"}},
                  "sgdisk -v IMG",
                  "No problems found",
                  "invalid main GPT header"},
        // LUKS1 has one header; LUKS2 keeps a second copy at 16 KiB, which
        // cryptsetup would still find.
        RealImage{"luks1",
                  {"cryptsetup"},
                  "cryptsetup-bin",
                  "truncate -s 20M IMG && printf pw | cryptsetup luksFormat --type luks1 -q "
                  "--pbkdf-force-iterations 1000 IMG -",
                  {{0, "0x00000000", "crypto_LUKS", luks_magic}},
                  "cryptsetup isLuks IMG && echo is-luks || echo not-luks",
                  "is-luks",
                  "not-luks"}),
    qv::test::case_name);

} // namespace
