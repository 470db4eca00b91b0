// qvromimage: the 76-byte superblock and its volume name, the run's trace on
// both streams, the entry count, and the failures that leave no image.
#include "case_name.hpp"
#include "romimage_superblock.hpp"
#include "sandbox.hpp"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using qv::test::Outcome;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

// The image without a volume name, byte for byte.
const std::string blank_image =
    std::string("\x45\x3D\xCD\x28\x4C\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                "\x43\x6F\x6D\x70\x72\x65\x73\x73\x65\x64\x20\x52\x4F\x4D\x46\x53"
                "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00"
                "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                "\x6D\x41\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                76);

// The blank image with the 16 name bytes put in.
std::string named_image(const std::string& field) {
    std::string image = blank_image;
    // The name field starts at byte 48. Replacing `field.size()` bytes with the same count keeps
    // the image at 76 bytes. A field of at most 16 bytes leaves bytes 64 and up untouched.
    image.replace(48, field.size(), field);
    return image;
}

// Copies the image bytes into a string so they can be compared with `named_image` and shown on
// mismatch.
std::string as_string(const romimage::Image& image) {
    return {image.begin(), image.end()};
}

// ---------------------------------------------------------------------------
// The superblock and the volume-name rule.

struct NameCase {
    const char* name;
    std::string volume_name;
    std::string field; // bytes 48.. that differ from zero
};

class Superblock : public ::testing::TestWithParam<NameCase> {};

TEST_P(Superblock, BytesForTheName) {
    const NameCase& c = GetParam();
    auto image = romimage::build_superblock(c.volume_name);
    ASSERT_EQ(image.size(), 76u);
    EXPECT_EQ(as_string(image), named_image(c.field));
}

// The name is cut at 16 bytes, even inside a multi-byte UTF-8 character, and its leading bytes are
// kept. For example, 15 ASCII characters plus the two bytes C3 A9 make 17 bytes, so only C3 is
// stored. 14 ASCII characters plus a four-byte character keep the first two bytes, F0 9F.
INSTANTIATE_TEST_SUITE_P(
    Names, Superblock,
    ::testing::Values(
        NameCase{"none", "", ""}, NameCase{"abc", "abc", "abc"},
        NameCase{"sixteen_ascii", "0123456789abcdef", "0123456789abcdef"},
        NameCase{"twenty_ascii_cut", "0123456789abcdefWXYZ", "0123456789abcdef"},
        NameCase{"two_byte_char_fits", "01234567890123\xC3\xA9", "01234567890123\xC3\xA9"},
        NameCase{"two_byte_char_cut", "012345678901234\xC3\xA9", "012345678901234\xC3"},
        NameCase{"three_byte_char_cut", "01234567890123\xE2\x82\xAC!", "01234567890123\xE2\x82"},
        NameCase{"four_byte_char_cut", "0123456789abcd\xF0\x9F\x98\x80", "0123456789abcd\xF0\x9F"}),
    qv::test::case_name);

TEST(Superblock, FieldsByOffset) {
    auto image = romimage::build_superblock("x");
    // Reads four bytes at `at` as a little-endian 32-bit word.
    auto le32 = [&](size_t at) {
        return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
               uint32_t(image[at + 3]) << 24;
    };
    EXPECT_EQ(le32(0), 0x28CD3D45u); // magic
    EXPECT_EQ(le32(4), 76u);         // size
    EXPECT_EQ(le32(44), 1u);         // files: the root alone
    // The word at 64 holds the mode in its low 16 bits and the uid in its high 16 bits.
    EXPECT_EQ(le32(64) & 0xFFFF, 040555u);
    EXPECT_EQ(le32(64) >> 16, 0u); // uid
    EXPECT_EQ(le32(68), 0u);       // size and gid
    EXPECT_EQ(le32(72), 0u);       // name length and data offset
}

// ---------------------------------------------------------------------------
// End to end.

Outcome romimage(std::vector<std::string> args) {
    // Runs the tool directly, with no binds, as the current user.
    return qv::test::run_tool("qvromimage", std::move(args));
}

// Runs qvromimage as another user (through the confining helper).
Outcome romimage_as(int uid, std::vector<std::string> args) {
    // The helper receives the uid and the tool path, then the tool's own arguments in order.
    // `args` is taken by value, so its strings can be moved.
    qv::test::Run invocation;
    invocation.program = qv::test::helper_path("sigerase_confine");
    invocation.args = {"--uid", std::to_string(uid), qv::test::tool_path("qvromimage")};
    for (auto& a : args)
        invocation.args.push_back(std::move(a));
    return qv::test::run(invocation);
}

// Used as a non-root uid for the permission cases.
constexpr int nobody = 65534;

// Without -v, only the success line appears, on stdout. The file content never reaches the image,
// which stays the blank one.
TEST(RomimageRun, PlainRunPrintsOnlyTheSuccessLine) {
    TempDir fixture;
    std::string src = fixture.dir("src");
    fixture.file("src/a", "content never packed");
    std::string out = fixture.at("image");
    auto result = romimage({src, out});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "romimage: " + out + " successfully created from " + src + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(fixture.read("image"), blank_image);
}

struct VerboseCase {
    const char* name;
    std::vector<std::string> options;
    std::string name_line; // empty: none
    // The name bytes expected in the image, which may be shorter than the printed name.
    std::string field;
};

class RomimageVerbose : public ::testing::TestWithParam<VerboseCase> {};

// The trace is split across the two streams; each stream's lines come in
// step order.
TEST_P(RomimageVerbose, TraceOnEachStream) {
    const VerboseCase& c = GetParam();
    TempDir fixture;
    std::string src = fixture.dir("src");
    // With "sub" below, the five top-level entries are one, two, three, .hidden and sub. Hidden
    // names count; deeper ones do not.
    for (auto name : {"one", "two", "three", ".hidden"})
        fixture.file("src/" + std::string(name), "x");
    fixture.file("src/sub/deeper", "not counted");
    std::string out = fixture.at("image");
    auto args = c.options;
    args.push_back(src);
    args.push_back(out);
    auto result = romimage(args);
    EXPECT_EQ(result.status, 0) << result;
    // Stdout carries the creating line, then the name line only when the name is non-empty, then
    // the success line. The name line prints the full name, even when the image stores only 16
    // bytes of it.
    EXPECT_EQ(result.out, "romimage: creating cramfs from " + src + " to " + out + "\n" +
                              c.name_line + "romimage: " + out + " successfully created from " +
                              src + "\n");
    // Stderr carries the packing count (note the two spaces before "entries"), the size, the root
    // mode and the write, in that order.
    EXPECT_EQ(result.err, "romimage: packing " + src + " (5  entries) into " + out + "\n" +
                              "romimage: total size 76 bytes\n"
                              "romimage: root inode mode=0o40555\n"
                              "romimage: wrote 76 bytes to " +
                              out + "\n");
    EXPECT_EQ(fixture.read("image"), named_image(c.field));
}

// Covers the short, long, "--name=" and bundled "-vn" forms. An empty name prints no name line and
// leaves the field zero.
INSTANTIATE_TEST_SUITE_P(
    Names, RomimageVerbose,
    ::testing::Values(VerboseCase{"no_name", {"-v"}, "", ""},
                      VerboseCase{"empty_name", {"--verbose", "--name", ""}, "", ""},
                      VerboseCase{
                          "short_name", {"-v", "-n", "abc"}, "romimage: volume name: abc\n", "abc"},
                      VerboseCase{"long_name_printed_whole",
                                  {"-v", "--name=0123456789abcdefWXYZ"},
                                  "romimage: volume name: 0123456789abcdefWXYZ\n",
                                  "0123456789abcdef"},
                      VerboseCase{"cut_inside_a_character",
                                  {"-vn", "ROM image 12345\xC3\xA9"},
                                  "romimage: volume name: ROM image 12345\xC3\xA9\n",
                                  "ROM image 12345\xC3"}),
    qv::test::case_name);

// Returns the text between the first '(' on stderr and "  entries)"; for "(5  entries)" that is
// "5". If either is missing, it returns "?" so the mismatch stays readable.
std::string packing_count(const Outcome& result) {
    auto open = result.err.find('(');
    auto close = result.err.find("  entries)");
    if (open == std::string::npos || close == std::string::npos) return "?";
    return result.err.substr(open + 1, close - open - 1);
}

// An empty directory counts 0. Files, a hidden file, a subdirectory and a dangling symlink each
// count once at the top level.
TEST(RomimageCount, TopLevelEntriesOnly) {
    TempDir fixture;
    std::string empty = fixture.dir("empty");
    auto result = romimage({"-v", empty, fixture.at("a.img")});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(packing_count(result), "0");

    std::string several = fixture.dir("several");
    fixture.file("several/a", "");
    fixture.file("several/.b", "");
    fixture.file("several/c", "");
    fixture.file("several/d/e/f", "");
    ::symlink("/nonexistent", fixture.at("several/dangling").c_str());
    result = romimage({"-v", several, fixture.at("b.img")});
    EXPECT_EQ(packing_count(result), "5");
    EXPECT_EQ(fixture.read("b.img"), blank_image); // the content changes no byte
}

// The image is written after the count, so an output inside the source is
// counted only once it exists.
TEST(RomimageCount, OutputInsideTheSource) {
    TempDir fixture;
    std::string src = fixture.dir("src");
    fixture.file("src/a", "");
    std::string out = src + "/image.cramfs";
    // The first run counts only "a". The second counts "a" and the image left by the first run.
    auto first = romimage({"-v", src, out});
    EXPECT_EQ(first.status, 0) << first;
    EXPECT_EQ(packing_count(first), "1");
    EXPECT_EQ(fixture.read("src/image.cramfs"), blank_image);
    auto second = romimage({"-v", "-n", "again", src, out});
    EXPECT_EQ(second.status, 0) << second;
    EXPECT_EQ(packing_count(second), "2");
    EXPECT_EQ(fixture.read("src/image.cramfs"), named_image("again"));
}

// The source symlink is followed: the directory it points to is packed and its one entry is
// counted.
TEST(RomimageSource, SymlinkToDirectoryIsAccepted) {
    TempDir fixture;
    fixture.file("real/a", "");
    std::string link = fixture.at("link");
    ASSERT_EQ(::symlink(fixture.at("real").c_str(), link.c_str()), 0);
    auto result = romimage({"-v", link, fixture.at("img")});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(packing_count(result), "1");
    EXPECT_EQ(fixture.read("img"), blank_image);
}

// A source that fails the check: the message, status 1, and no output file
// created (nor an existing one truncated).
struct SourceCase {
    const char* name;
    std::vector<std::string> options;
    std::string source;              // relative to the fixture; "FILE" is a regular file
    std::string expected_out_prefix; // besides the creating line
    std::string error;               // {dir} is replaced by the source path
};

class RomimageBadSource : public ::testing::TestWithParam<SourceCase> {};

// Each case runs twice, first with no output file and then with one already present. This shows a
// failure neither creates the output nor truncates an existing one.
TEST_P(RomimageBadSource, FailsBeforeWriting) {
    const SourceCase& c = GetParam();
    TempDir fixture;
    fixture.file("file", "plain");
    ::symlink(fixture.at("file").c_str(), fixture.at("link-to-file").c_str());
    ::symlink(fixture.at("nowhere").c_str(), fixture.at("dangling").c_str());
    std::string source = fixture.at(c.source);
    for (bool existing : {false, true}) {
        if (existing) fixture.file("image", "old contents stay");
        std::string out = fixture.at("image");
        auto args = c.options;
        args.push_back(source);
        args.push_back(out);
        auto result = romimage(args);
        EXPECT_EQ(result.status, 1) << result;
        std::string error = c.error;
        // Only the first "{dir}" is replaced.
        if (auto at = error.find("{dir}"); at != std::string::npos) error.replace(at, 5, source);
        EXPECT_EQ(result.err, "romimage: " + error + "\n");
        std::string expected_out;
        // Every case with options includes -v, so the creating line comes first. Any name line is
        // printed before the source check fails.
        if (!c.options.empty())
            expected_out = "romimage: creating cramfs from " + source + " to " + out + "\n" +
                           c.expected_out_prefix;
        EXPECT_EQ(result.out, expected_out);
        if (existing)
            EXPECT_EQ(fixture.read("image"), "old contents stay");
        else
            EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Missing paths and dangling links report the failed lookup's OS error. A regular file, reached
// directly or through a link, is named in a "not a directory" message. A path below a file fails
// the lookup itself with OS error 20.
INSTANTIATE_TEST_SUITE_P(
    Sources, RomimageBadSource,
    ::testing::Values(
        SourceCase{"missing", {}, "missing", "", "No such file or directory (os error 2)"},
        SourceCase{"missing_verbose_named",
                   {"-v", "-n", "vol"},
                   "missing",
                   "romimage: volume name: vol\n",
                   "No such file or directory (os error 2)"},
        SourceCase{"dangling_link", {}, "dangling", "", "No such file or directory (os error 2)"},
        SourceCase{"regular_file", {}, "file", "", "{dir} is not a directory"},
        SourceCase{"link_to_file_verbose", {"-v"}, "link-to-file", "", "{dir} is not a directory"},
        SourceCase{"below_a_file", {}, "file/sub", "", "Not a directory (os error 20)"}),
    qv::test::case_name);

// A character device is rejected like a regular file. Without -v, stdout stays empty.
TEST(RomimageSource, CharacterDeviceIsNotADirectory) {
    TempDir fixture;
    auto result = romimage({"/dev/null", fixture.at("img")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "romimage: /dev/null is not a directory\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(fixture.at("img")));
}

// Permission cases need a user without root's rights.
TEST(RomimageSource, Permissions) {
    QV_NEED_ROOT();
    TempDir fixture;
    ::chmod(fixture.path().c_str(), 0755);
    std::string out_dir = fixture.dir("out");
    ::chmod(out_dir.c_str(), 0777);

    // Searchable but not readable: accepted, count 0.
    std::string blind = fixture.dir("blind");
    fixture.file("blind/a", "");
    ::chmod(blind.c_str(), 0711);
    auto result = romimage_as(nobody, {"-v", blind, out_dir + "/blind.img"});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(packing_count(result), "0");
    EXPECT_EQ(fixture.read("out/blind.img"), blank_image);

    // Below a directory that cannot be searched: the status query fails.
    fixture.file("closed/src/a", "");
    ::chmod(fixture.at("closed").c_str(), 0700);
    result = romimage_as(nobody, {fixture.at("closed/src"), out_dir + "/closed.img"});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, "romimage: Permission denied (os error 13)\n");
    EXPECT_FALSE(std::filesystem::exists(out_dir + "/closed.img"));

    // An output directory that cannot be written.
    std::string src = fixture.dir("src");
    // The fixture directory is 0755 and owned by root, so the other user cannot create "image"
    // there.
    result = romimage_as(nobody, {src, fixture.at("image")});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, "romimage: Permission denied (os error 13)\n");
    EXPECT_EQ(result.out, "");
}

// Output failures come at the write step, after the whole verbose trace up
// to it; the success line never follows.
struct OutputCase {
    const char* name;
    std::string output; // "{tmp}" is the fixture directory
    std::string error;
};

class RomimageBadOutput : public ::testing::TestWithParam<OutputCase> {};

// Stderr stops after the root-mode line, with no "wrote" line, and stdout has no success line. So
// the output is only checked when the write is tried.
TEST_P(RomimageBadOutput, FailsAtTheWrite) {
    const OutputCase& c = GetParam();
    TempDir fixture;
    std::string src = fixture.dir("src");
    fixture.file("src/one", "");
    fixture.dir("a-directory");
    std::string out = c.output;
    // The "{tmp}" marker is replaced by the fixture path; only the first occurrence is replaced.
    if (auto at = out.find("{tmp}"); at != std::string::npos) out.replace(at, 5, fixture.path());
    auto result = romimage({"-v", "-n", "vol", src, out});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.out, "romimage: creating cramfs from " + src + " to " + out +
                              "\nromimage: volume name: vol\n");
    EXPECT_EQ(result.err, "romimage: packing " + src + " (1  entries) into " + out + "\n" +
                              "romimage: total size 76 bytes\n"
                              "romimage: root inode mode=0o40555\n"
                              "romimage: " +
                              c.error + "\n");
}

// Writing to /dev/full fails with OS error 28. Naming the source directory or another directory
// gives error 21. A path below a regular file gives error 20.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RomimageBadOutput,
    ::testing::Values(
        OutputCase{"missing_parent", "{tmp}/no/such/dir/image",
                   "No such file or directory (os error 2)"},
        OutputCase{"is_a_directory", "{tmp}/a-directory", "Is a directory (os error 21)"},
        OutputCase{"source_itself", "{tmp}/src", "Is a directory (os error 21)"},
        OutputCase{"below_a_file", "{tmp}/src/one/image", "Not a directory (os error 20)"},
        OutputCase{"no_space", "/dev/full", "No space left on device (os error 28)"}),
    qv::test::case_name);

// A 10000-byte file is replaced by exactly the 76-byte image, so the old contents are truncated
// rather than overwritten in place.
TEST(RomimageOutput, ExistingFileIsReplaced) {
    TempDir fixture;
    std::string src = fixture.dir("src");
    std::string out = fixture.file("image", std::string(10000, 'z'));
    auto result = romimage({"-n", "abc", src, out});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(fixture.read("image"), named_image("abc"));
}

// A new image gets 0666 less the creation mask, which the tool inherits.
TEST(RomimageOutput, NewFileMode) {
    TempDir fixture;
    std::string src = fixture.dir("src");
    std::string out = fixture.at("image");
    // `umask` can only be read by setting it, so 022 is set briefly and the old mask is put back
    // before the run.
    mode_t mask = ::umask(022);
    ::umask(mask);
    auto result = romimage({src, out});
    ASSERT_EQ(result.status, 0) << result;
    struct stat status {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// Parser errors go to stderr with status 2 and an empty stdout. Help goes to stdout with status 0.
TEST(RomimageCommandLine, MissingPositionals) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{
             {{},
              "error: the following required arguments were not provided:\n  <DIRECTORY>\n  "
              "<OUTPUT>\n\n"
              "Usage: qvromimage <DIRECTORY> <OUTPUT>\n\nFor more information, try '--help'.\n"},
             {{"/tmp"},
              "error: the following required arguments were not provided:\n  <OUTPUT>\n\n"
              "Usage: qvromimage <DIRECTORY> <OUTPUT>\n\nFor more information, try '--help'.\n"}}) {
        auto result = romimage(c.args);
        EXPECT_EQ(result.status, 2) << result;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.error);
    }
    auto help = romimage({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "Make compressed ROM file system\n\n"
                        "Usage: qvromimage [OPTIONS] <DIRECTORY> <OUTPUT>\n\n"
                        "Arguments:\n"
                        "  <DIRECTORY>  Directory to pack into cramfs\n"
                        "  <OUTPUT>     Output image file\n\n"
                        "Options:\n"
                        "  -n, --name <NAME>  Name of the filesystem (up to 16 chars)\n"
                        "  -v, --verbose      Verbose output\n"
                        "  -h, --help         Print help\n");
}

} // namespace
