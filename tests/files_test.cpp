// The file layer every tool stands on: descriptor ownership, open, the
// whole writes and reads, attributes, directory listings and the line
// reader across its read boundary. Each test works in a directory of its own.
#include "case_name.hpp"
#include "files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

QV_PRINT_CASES_BY_NAME()

namespace files = qv::files;
using files::Descriptor;

// fcntl(F_GETFD) succeeds only on a descriptor that is open in this process, so a true result
// means the descriptor survived whatever the test did to its owner.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// errno is cleared first so that a stale EBADF left by an earlier call cannot make this report a
// descriptor as closed; both the failure and the EBADF code are required.
bool is_closed(int fd) {
    errno = 0;
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

std::string describe(const qv::Error& error) {
    return error.to_string();
}

// A fresh directory, removed with its contents at the end.
class TempDir {
  public:
    // mkdtemp replaces the XXXXXX in place; if it fails, path_ stays empty, SetUp turns that into
    // a test failure, and the destructor skips removal.
    TempDir() {
        char pattern[] = "/tmp/qv-files-test.XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    // The error_code overload of remove_all is used so that a failed cleanup cannot throw out of
    // the destructor.
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Only joins with a slash, so dir / "missing/f" names a path whose parent does not exist;
    // nothing is created.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

class Files : public ::testing::Test {
  protected:
    // An ASSERT in SetUp ends the test before its body runs, so no test writes into a path built
    // from an empty directory name.
    void SetUp() override { ASSERT_FALSE(dir.path().empty()) << "mkdtemp failed"; }

    // Writes in binary mode so NUL, CR and invalid UTF-8 bytes land as given; the temporary stream
    // is closed at the end of the statement, so the file is complete before the path is returned.
    std::string put(const std::string& name, const std::string& content) {
        std::string path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Reads back through the standard library rather than the files layer, so a check does not
    // depend on the code under test.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    TempDir dir;
};

// Returns the read end first and the write end second; if pipe2 fails, the EXPECT records it and
// both ends come back as -1.
std::pair<int, int> make_pipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    return {ends[0], ends[1]};
}

// --- Descriptor ----------------------------------------------------------

TEST(Descriptor, MoveLeavesTheSourceEmpty) {
    // keep owns the write end only so that it is closed when the test ends.
    auto [in, out] = make_pipe();
    Descriptor keep(out);
    Descriptor a(in);
    Descriptor b(std::move(a));
    // The moved-from Descriptor holds -1 and tests false, while the descriptor stays open because
    // b alone now owns it.
    EXPECT_EQ(a.get(), -1);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), in);
    EXPECT_TRUE(b);
    EXPECT_TRUE(is_open(in));
}

TEST(Descriptor, MoveAssignmentClosesTheOneHeld) {
    auto [in, out] = make_pipe();
    {
        Descriptor a(in);
        Descriptor b(out);
        // Move assignment must close the descriptor a held (in) before taking out, or in would
        // leak.
        a = std::move(b);
        EXPECT_TRUE(is_closed(in));
        EXPECT_EQ(a.get(), out);
        EXPECT_EQ(b.get(), -1);
        EXPECT_TRUE(is_open(out));

        // Self-move through a reference: the held descriptor must be kept and must not be closed.
        Descriptor& same = a;
        a = std::move(same);
        EXPECT_EQ(a.get(), out);
        EXPECT_TRUE(is_open(out));
    }
    // a's destructor closes out; b is empty and closes nothing, so out is closed exactly once.
    EXPECT_TRUE(is_closed(out));
}

TEST(Descriptor, ResetClosesAndReleaseDoesNot) {
    auto [in, out] = make_pipe();
    int released;
    {
        Descriptor a(in);
        a.reset(out);
        EXPECT_TRUE(is_closed(in));
        EXPECT_EQ(a.get(), out);
        // release hands the descriptor back without closing it, so a's destructor at the end of
        // the block leaves out open.
        released = a.release();
        EXPECT_EQ(a.get(), -1);
    }
    EXPECT_EQ(released, out);
    EXPECT_TRUE(is_open(out));
    // Takes ownership of the released descriptor so the test does not leak it.
    Descriptor cleanup(out);
}

// --- open ----------------------------------------------------------------

TEST_F(Files, OpenSetsCloseOnExec) {
    auto path = put("f", "x");
    // Every access mode, append included, must come back with FD_CLOEXEC set.
    for (int flags : {O_RDONLY, O_WRONLY, O_RDWR | O_APPEND}) {
        auto fd = files::open(path, flags);
        ASSERT_TRUE(fd) << describe(fd.error());
        EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0) << flags;
    }
}

TEST_F(Files, OpenMissingFileGivesTheOsError) {
    auto fd = files::open(dir / "missing", O_RDONLY);
    ASSERT_FALSE(fd);
    EXPECT_TRUE(fd.error().is_os());
    EXPECT_EQ(fd.error().os_code(), ENOENT);
    // The error text is the system message followed by "(os error N)" with the errno value.
    EXPECT_EQ(describe(fd.error()), "No such file or directory (os error 2)");
}

TEST_F(Files, OpenCreatesWithTheMode) {
    // A known umask makes the result predictable: 0640 & ~022 is still 0640, that is rw-r-----.
    // The umask is restored before any ASSERT can leave the test early.
    mode_t old = ::umask(022);
    auto fd = files::open(dir / "new", O_WRONLY | O_CREAT | O_EXCL, 0640);
    ::umask(old);
    ASSERT_TRUE(fd) << describe(fd.error());
    EXPECT_EQ(std::filesystem::status(dir / "new").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// --- writes --------------------------------------------------------------

TEST_F(Files, WriteAllAtWritesInPlaceAndLeavesThePosition) {
    auto path = put("f", "0123456789");
    auto fd = files::open(path, O_RDWR);
    ASSERT_TRUE(fd);
    // A positioned write of two bytes at offset 3 overwrites bytes 3 and 4 without changing the
    // length.
    ASSERT_TRUE(files::write_all_at(fd->get(), "ab", 3));
    EXPECT_EQ(contents(path), "012ab56789");
    // The position is still 0: a plain write lands at the start.
    ASSERT_TRUE(files::write_all(fd->get(), "X"));
    EXPECT_EQ(contents(path), "X12ab56789");
    // Offset 12 is past the end of the 10-byte file, so bytes 10 and 11 read back as NUL and the
    // file grows to 13 bytes.
    ASSERT_TRUE(files::write_all_at(fd->get(), "z", 12));
    EXPECT_EQ(contents(path), std::string("X12ab56789\0\0z", 13));
}

TEST_F(Files, WriteAllFailsWithTheOsError) {
    // The file is opened read-only, so both the plain write and the positioned write fail, and
    // each reports EBADF as its OS code.
    auto path = put("f", "");
    auto fd = files::open(path, O_RDONLY);
    ASSERT_TRUE(fd);
    auto written = files::write_all(fd->get(), "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_code(), EBADF);
    auto at = files::write_all_at(fd->get(), "x", 0);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().os_code(), EBADF);
}

// The handler does nothing; it is installed only so SIGUSR1 interrupts a blocked write instead of
// ending the process.
void ignore_signal(int) {}

// A signal that arrives while a write waits on a full pipe cuts it short
// (no SA_RESTART): the write goes on from where it stopped, and all of the
// data arrives once and in order.
TEST(WriteAll, ContinuesWritesCutShortBySignals) {
    auto [in, out] = make_pipe();
    Descriptor reader(in), writer(out);
    // sa_flags stays zero, so SA_RESTART is off and an interrupted write returns early instead of
    // being restarted by the kernel.
    struct sigaction action = {}, old = {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

    // One MiB is more than a pipe holds, so the write blocks. The bytes repeat every 251, which
    // does not divide the 4096-byte read size, so a lost or repeated chunk would not compare
    // equal.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 % 251);
    // Taken before the thread starts, so drain signals the thread that calls write_all.
    pthread_t writing_thread = ::pthread_self();
    std::string received;
    std::thread drain([&] {
        char chunk[4096];
        for (;;) {
            ::pthread_kill(writing_thread, SIGUSR1);
            ssize_t n = ::read(reader.get(), chunk, sizeof chunk);
            // read returns 0 only after every write end is closed, which ends the loop.
            if (n <= 0) break;
            received.append(chunk, static_cast<size_t>(n));
        }
    });
    auto written = files::write_all(writer.get(), data);
    // Closing the write end gives drain its end of file; joining before this would wait forever.
    writer.reset();
    drain.join();
    ::sigaction(SIGUSR1, &old, nullptr);

    ASSERT_TRUE(written) << describe(written.error());
    EXPECT_EQ(received.size(), data.size());
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both megabyte strings.
    EXPECT_TRUE(received == data);
}

TEST_F(Files, WriteFileCreatesAndTruncates) {
    auto path = dir / "f";
    // Writing the shorter content second checks truncation: "ab" must leave none of the old bytes
    // behind.
    ASSERT_TRUE(files::write_file(path, "a longer first content"));
    EXPECT_EQ(contents(path), "a longer first content");
    ASSERT_TRUE(files::write_file(path, "ab"));
    EXPECT_EQ(contents(path), "ab");
    ASSERT_TRUE(files::write_file(path, ""));
    EXPECT_EQ(contents(path), "");
}

TEST_F(Files, WriteFileWithFlagsOfItsOwn) {
    auto path = put("f", "ab");
    // With caller flags the defaults are replaced, so O_APPEND adds to the file instead of
    // truncating it.
    ASSERT_TRUE(files::write_file(path, "cd", O_WRONLY | O_APPEND));
    EXPECT_EQ(contents(path), "abcd");
    // O_EXCL on an existing file fails with EEXIST and leaves its contents untouched.
    auto exclusive = files::write_file(path, "x", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_FALSE(exclusive);
    EXPECT_EQ(exclusive.error().os_code(), EEXIST);
    EXPECT_EQ(contents(path), "abcd");
}

TEST_F(Files, WriteFileIntoMissingDirectoryFails) {
    // write_file does not create the missing parent directory; the open fails with ENOENT.
    auto written = files::write_file(dir / "missing/f", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(describe(written.error()), "No such file or directory (os error 2)");
}

// --- whole reads ---------------------------------------------------------

TEST_F(Files, ReadBytesTakesEveryByteAcrossReads) {
    // 20000 bytes cycle through all 256 values, NUL included, so read_bytes must treat the content
    // as bytes and not as a C string.
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 256);
    auto path = put("f", data);
    auto read = files::read_bytes(path);
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_TRUE(*read == data);
    auto empty = files::read_bytes(put("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST_F(Files, ReadBytesFailures) {
    auto missing = files::read_bytes(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(describe(missing.error()), "No such file or directory (os error 2)");
    // Opening a directory succeeds; the failure comes from reading it, as EISDIR.
    auto directory = files::read_bytes(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(describe(directory.error()), "Is a directory (os error 21)");
}

struct ReadTextCase {
    const char* name;
    std::string content;
    // nullopt means read_text must fail on this content.
    std::optional<std::string> text; // nullopt: not UTF-8
};

class ReadText : public Files, public ::testing::WithParamInterface<ReadTextCase> {};

TEST_P(ReadText, ChecksTheWholeContent) {
    const auto& c = GetParam();
    auto read = files::read_text(put("f", c.content));
    if (c.text) {
        ASSERT_TRUE(read) << describe(read.error());
        EXPECT_EQ(*read, *c.text);
    } else {
        ASSERT_FALSE(read);
        // An encoding failure is not an OS error, and it carries its own fixed message.
        EXPECT_FALSE(read.error().is_os());
        EXPECT_EQ(describe(read.error()), "stream did not contain valid UTF-8");
    }
}

// The 8191 and 9000 'a' prefixes put the two-byte character astride byte 8192 and the stray
// continuation byte after it; an incomplete sequence at the very end is rejected, and NUL counts
// as text.
INSTANTIATE_TEST_SUITE_P(
    Contents, ReadText,
    ::testing::Values(ReadTextCase{"empty", "", ""}, ReadTextCase{"ascii", "a b\n", "a b\n"},
                      ReadTextCase{"multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E",
                                   "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
                      ReadTextCase{"nul_is_text", std::string("a\0b", 3), std::string("a\0b", 3)},
                      ReadTextCase{"character_across_reads", std::string(8191, 'a') + "\xC3\xA9",
                                   std::string(8191, 'a') + "\xC3\xA9"},
                      ReadTextCase{"invalid_byte", "ok\xFF\n", std::nullopt},
                      ReadTextCase{"truncated_at_end", "ok\xE2\x82", std::nullopt},
                      ReadTextCase{"invalid_after_first_read", std::string(9000, 'a') + "\x80",
                                   std::nullopt}),
    qv::test::case_name);

// --- attributes ----------------------------------------------------------

struct AttributeCase {
    const char* name;
    // nullopt means no file is created at the path.
    std::optional<std::string> content; // nullopt: no file
    std::optional<std::string> value;
};

class ReadAttribute : public Files, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ReadAttribute, TrimmedText) {
    const auto& c = GetParam();
    // Without content the path is named but never created, which gives the missing case.
    std::string path = c.content ? put("attr", *c.content) : dir / "attr";
    EXPECT_EQ(files::read_attribute(path), c.value);
}

// Leading and trailing blanks, newlines and multibyte white space are trimmed while inner blanks
// stay; invalid UTF-8 and a missing file both yield nullopt rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Contents, ReadAttribute,
    ::testing::Values(AttributeCase{"number_with_newline", "4096\n", "4096"},
                      AttributeCase{"inner_blanks_kept", " \tlz4 [zstd]  \n", "lz4 [zstd]"},
                      AttributeCase{"unicode_white_space_trimmed", "\xC2\xA0x\xE3\x80\x80\n", "x"},
                      AttributeCase{"empty", "", ""}, AttributeCase{"only_newline", "\n", ""},
                      AttributeCase{"not_utf8", "\xFF\n", std::nullopt},
                      AttributeCase{"missing", std::nullopt, std::nullopt}),
    qv::test::case_name);

TEST_F(Files, ReadAttributeOfADirectoryIsNone) {
    // A directory gives nullopt, as a missing file does, rather than a reported error.
    EXPECT_EQ(files::read_attribute(dir.path()), std::nullopt);
}

TEST_F(Files, WriteExistingAttributeNeverCreates) {
    auto path = dir / "attr";
    // write_existing_attribute never creates the file: it fails with ENOENT and the path still
    // does not exist afterwards.
    auto written = files::write_existing_attribute(path, "1");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_code(), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Files, WriteExistingAttributeReplacesTheText) {
    auto path = put("attr", "an older longer value\n");
    // The shorter value replaces the old text completely, and no newline is added.
    ASSERT_TRUE(files::write_existing_attribute(path, "1"));
    EXPECT_EQ(contents(path), "1");
}

TEST_F(Files, WriteAttributeCreatesWithoutNewline) {
    auto path = dir / "attr";
    // Unlike write_existing_attribute, this creates the file, and it writes the text without a
    // trailing newline.
    ASSERT_TRUE(files::write_attribute(path, "lz4"));
    EXPECT_EQ(contents(path), "lz4");
}

// --- list_directory ------------------------------------------------------

TEST_F(Files, ListDirectoryNamesEveryEntryButDots) {
    put("a", "");
    put(".hidden", "");
    put("b", "");
    std::filesystem::create_directory(dir / "c");
    auto names = files::list_directory(dir.path());
    // Sorted first because the order of directory entries is not defined.
    std::sort(names.begin(), names.end());
    // Only "." and ".." are dropped; hidden names and subdirectories are listed.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "b", "c"}));
}

TEST_F(Files, ListDirectoryOfNothingIsEmpty) {
    // A missing path and a regular file both give an empty list, the same as an empty directory;
    // no error is reported.
    EXPECT_EQ(files::list_directory(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(files::list_directory(dir / "missing"), std::vector<std::string>{});
    EXPECT_EQ(files::list_directory(put("file", "x")), std::vector<std::string>{});
}

// --- LineReader ----------------------------------------------------------

struct LinesCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
};

// The 8191, 8192 and 8193 lengths sit around the 8192-byte boundary that the read cases cross. In
// many, line lengths vary with i % 37 and every third line ends in CRLF.
std::vector<LinesCase> line_cases() {
    const std::string a8191(8191, 'a'), a8192(8192, 'a'), a8193(8193, 'a');
    std::string many;
    std::vector<std::string> many_lines;
    for (int i = 0; i < 5000; ++i) {
        many_lines.push_back("line " + std::to_string(i) + std::string(i % 37, '.'));
        many += many_lines.back() + (i % 3 == 0 ? "\r\n" : "\n");
    }
    // The invalid byte sits 9000 bytes into a 10000-byte line, so the line spans reads and the
    // whole line must be skipped.
    std::string bad_long(10000, 'b');
    bad_long[9000] = '\xFF';
    // One CR before LF is removed and any other CR is kept; lines that are not valid UTF-8,
    // including a lone lead byte, are passed over rather than reported as errors.
    return {
        {"empty", "", {}},
        {"only_newlines", "\n\n\n", {"", "", ""}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"crlf_alone", "\r\n", {""}},
        {"one_cr_removed", "a\r\r\n", {"a\r"}},
        {"last_line_without_newline", "a\nb", {"a", "b"}},
        {"last_line_keeps_cr", "a\nb\r", {"a", "b\r"}},
        {"undecodable_lines_passed_over", "a\n\xFF\nb\n\xC3\n", {"a", "b"}},
        {"undecodable_last_line", "a\n\xFF", {"a"}},
        {"line_of_8191", a8191 + "\nnext\n", {a8191, "next"}},
        {"line_of_8192", a8192 + "\nnext\n", {a8192, "next"}},
        {"line_of_8193", a8193 + "\nnext\n", {a8193, "next"}},
        {"line_of_8192_without_newline", a8192, {a8192}},
        {"cr_and_newline_split_by_read", a8191 + "\r\nnext", {a8191, "next"}},
        {"character_split_by_read", a8191 + "\xC3\xA9\n", {a8191 + "\xC3\xA9"}},
        {"line_over_three_reads",
         std::string(20000, 'c') + "\nd\n",
         {std::string(20000, 'c'), "d"}},
        {"undecodable_long_line", "x\n" + bad_long + "\nok\n", {"x", "ok"}},
        {"many_lines", many, many_lines},
    };
}

// next gives an error, nullopt at the end, or a line; the loop stops on either of the first two,
// and one more call must still report the end.
std::vector<std::string> read_all(files::LineReader& reader) {
    std::vector<std::string> lines;
    for (;;) {
        auto line = reader.next();
        EXPECT_TRUE(line) << describe(line.error());
        if (!line || !*line) break;
        lines.emplace_back(**line);
    }
    auto after = reader.next();
    EXPECT_TRUE(after && !*after) << "a line after the end";
    return lines;
}

class LineReader : public Files, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(LineReader, FromAFile) {
    const auto& c = GetParam();
    auto reader = files::LineReader::open(put("f", c.content));
    ASSERT_TRUE(reader) << describe(reader.error());
    EXPECT_EQ(read_all(*reader), c.lines);
}

// Reads from a pipe end before the buffer is full: lines are put together
// from pieces of any size.
TEST_P(LineReader, FromAPipeInSmallPieces) {
    const auto& c = GetParam();
    auto [in, out] = make_pipe();
    Descriptor writer(out);
    // The reader takes ownership of the read end; feeding happens on another thread because a pipe
    // holds only so much.
    files::LineReader reader{Descriptor(in)};
    // Feeding seven bytes at a time splits CRLF pairs, multibyte characters and long lines across
    // many short reads.
    std::thread feed([&] {
        std::string_view rest = c.content;
        while (!rest.empty()) {
            auto piece = rest.substr(0, 7);
            auto written = files::write_all(writer.get(), piece);
            EXPECT_TRUE(written);
            if (!written) break;
            rest.remove_prefix(piece.size());
        }
        // Closing the write end is what lets read_all see end of file; writer is declared outside
        // the thread so it outlives it.
        writer.reset();
    });
    auto lines = read_all(reader);
    // read_all returns only at end of file, which comes after feed has closed the writer, so the
    // join does not block.
    feed.join();
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Contents, LineReader, ::testing::ValuesIn(line_cases()),
                         qv::test::case_name);

TEST_F(Files, LineReaderReportsAReadErrorOnce) {
    // Opening a directory read-only succeeds, so the error shows up on the first next() call
    // rather than from open.
    auto reader = files::LineReader::open(dir.path());
    ASSERT_TRUE(reader) << describe(reader.error());
    auto first = reader->next();
    ASSERT_FALSE(first);
    EXPECT_EQ(describe(first.error()), "Is a directory (os error 21)");
    // After a read error the reader reports the end, so the error is seen once and is not
    // repeated.
    auto second = reader->next();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, std::nullopt);
}

TEST_F(Files, LineReaderOfMissingFileFails) {
    auto reader = files::LineReader::open(dir / "missing");
    // A file that cannot be opened is reported by LineReader::open itself, before any next() call.
    ASSERT_FALSE(reader);
    EXPECT_EQ(describe(reader.error()), "No such file or directory (os error 2)");
}

} // namespace
