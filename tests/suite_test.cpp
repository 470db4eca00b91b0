// Every tool under the conditions the frame promises to survive: stdout
// into a pipe whose reader has gone or onto a full device, stdout closed,
// all three standard descriptors closed, help into a broken pipe, and a
// parse error with stderr closed.
#include "case_name.hpp"
#include "sandbox.hpp"

#include <filesystem>
#include <functional>
#include <regex>

using qv::test::Stream;
using qv::test::TempDir;

namespace {

// A run of one tool that prints at least one complete line on stdout.
struct ToolCase {
    // Name given to tool_run and used as the test name; with its first two letters dropped it is
    // the source stem, so "qvcmemadm" in "disk-utils" must be reported as
    // disk-utils/src/bin/cmemadm.cpp or .hpp.
    const char* tool;
    const char* folder; // the tool's source is <folder>/src/bin/<name without qv>.cpp
    // False keeps the case out of tools_with_help, and so out of the help test.
    bool has_help;
    // Builds the run inside the given TempDir, writing any fixture files there, so the TempDir has
    // to outlive the run it returns.
    std::function<qv::test::Run(const TempDir&)> printing_run;
};

// Lets gtest print a parameter as its tool name alone in failure messages, instead of the raw
// bytes of the struct and its std::function.
void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.tool;
}

// PATH leads nowhere unless a case sets its own, so that no run can ever
// start the machine's real login program.
qv::test::Run tool_run(const char* tool, std::vector<std::string> args) {
    qv::test::Run invocation;
    invocation.program = tool;
    invocation.args = std::move(args);
    // env is replaced as a whole, not merged, so a case that needs another PATH must set every
    // variable it wants, as qvlinegate's does.
    invocation.env = {"PATH=/nonexistent"};
    return invocation;
}

const std::vector<ToolCase>& cases() {
    // A function-local static built on first call, so the instantiations and tools_with_help all
    // read one vector.
    static const std::vector<ToolCase> all = {
        {"qvcmemadm", "disk-utils", true,
         [](const TempDir& f) {
             // f.at("class") and f.at("block") are bound over /sys/class/block and /sys/block
             // below, so the tool sees one zram0 device with these values and none of the host's.
             f.file("class/zram0", "");
             f.file("block/zram0/disksize", "1073741824\n");
             f.file("block/zram0/comp_algorithm", "lzo [lz4] zstd\n");
             auto invocation = tool_run("qvcmemadm", {"--list"});
             invocation.binds = {{f.at("class"), "/sys/class/block"},
                                 {f.at("block"), "/sys/block"}};
             return invocation;
         }},
        {"qvimgbind", "disk-utils", true,
         [](const TempDir& f) {
             f.file("class/loop0", "");
             f.file("block/loop0/loop/backing_file", "/srv/disk.img\n");
             auto invocation = tool_run("qvimgbind", {});
             invocation.binds = {{f.at("class"), "/sys/class/block"},
                                 {f.at("block"), "/sys/block"}};
             return invocation;
         }},
        {"qvslicetab", "disk-utils", true,
         [](const TempDir&) {
             // Needs no fixture; this run also prints a status line, as noted above
             // StatusLineCase.
             return tool_run("qvslicetab", {"-a", "/dev/null"});
         }},
        {"qvsigerase", "misc-utils", true,
         [](const TempDir& f) {
             // f.file returns the path it wrote, here a 4096-byte image of zero bytes, which
             // becomes the tool's argument.
             return tool_run("qvsigerase", {f.file("disk.img", std::string(4096, '\0'))});
         }},
        {"qvromimage", "disk-utils", true,
         [](const TempDir& f) {
             // Only the source directory exists; the image path is left for the tool to create.
             f.dir("source");
             return tool_run("qvromimage", {f.at("source"), f.at("image")});
         }},
        {"qvmountscan", "misc-utils", true,
         [](const TempDir& f) {
             auto invocation = tool_run("qvmountscan", {});
             invocation.binds = {{f.file("mounts", "proc /proc proc rw 0 0\n"), "/proc/mounts"}};
             return invocation;
         }},
        {"qvramranges", "sys-utils", true,
         [](const TempDir& f) {
             auto invocation = tool_run("qvramranges", {});
             invocation.binds = {{f.file("meminfo", "MemTotal: 1024 kB\n"), "/proc/meminfo"}};
             return invocation;
         }},
        {"qvcoretally", "sys-utils", true,
         [](const TempDir& f) {
             auto invocation = tool_run("qvcoretally", {});
             invocation.binds = {
                 {f.file("cpuinfo", "processor\t: 0\nvendor_id\t: Test\n"), "/proc/cpuinfo"}};
             return invocation;
         }},
        {"qvsysvlist", "sys-utils", true,
         [](const TempDir&) {
             auto invocation = tool_run("qvsysvlist", {});
             // The listing runs in a private IPC namespace, so its output depends only on what
             // that namespace holds, not on the host's objects.
             invocation.private_ipc = true;
             return invocation;
         }},
        {"qvsysvdrop", "sys-utils", true,
         [](const TempDir&) {
             // A real segment to remove, so that a result line is printed.
             qv::test::Run invocation;
             // Not started through tool_run, so PATH is left unset and both programs are named by
             // full path. The helper makes a 4096-byte segment and prints its id; && skips the
             // tool if that fails, and exec makes the tool itself the process whose status and
             // signal are checked.
             invocation.program = "/bin/sh";
             invocation.args = {"-c", "id=$(" + qv::test::helper_path("sysv_objects") +
                                          " shm 4096) && exec " +
                                          qv::test::tool_path("qvsysvdrop") + " -m \"$id\""};
             // The segment is made and removed inside this namespace, so the host's objects are
             // never reached.
             invocation.private_ipc = true;
             return invocation;
         }},
        {"qvacctlist", "sys-utils", true,
         [](const TempDir& f) {
             auto invocation = tool_run("qvacctlist", {});
             invocation.binds = {
                 {f.file("passwd", "root:x:0:0:root:/root:/bin/sh\n"), "/etc/passwd"}};
             return invocation;
         }},
        {"qvlinegate", "sys-utils", false,
         [](const TempDir& f) {
             f.file("etc/issue", "Welcome\n");
             f.dir("bin");
             // With PATH pointing at this bin directory, the helper copied to bin/login is the
             // only login the tool can find.
             std::filesystem::copy_file(qv::test::helper_path("linegate_login"), f.at("bin/login"));
             auto invocation = tool_run("qvlinegate", {"--autologin", "someone"});
             invocation.binds = {{f.at("etc"), "/etc"}};
             // Overwrites tool_run's PATH=/nonexistent; the second variable hands the helper a
             // path inside the fixture.
             invocation.env = {"PATH=" + f.at("bin"), "LINEGATE_LOGIN_RECORD=" + f.at("record")};
             return invocation;
         }},
        {"qvidforge", "misc-utils", true,
         [](const TempDir&) {
             auto invocation = tool_run("qvidforge", {"--random"});
             invocation.private_run = true;
             return invocation;
         }},
    };
    return all;
}

class EveryTool : public ::testing::TestWithParam<ToolCase> {
  protected:
    // Runs before every EveryTool test, the parse-error test included.
    void SetUp() override { QV_NEED_ROOT(); }

    // The status of the same run with every stream captured.
    int usual_status() {
        TempDir fixture;
        auto result = qv::test::run(GetParam().printing_run(fixture));
        EXPECT_NE(result.out.find('\n'), std::string::npos) << "the run prints no line\n" << result;
        return result.status;
    }
};

// A vanished reader must end the tool with status 101 and a message, not a SIGPIPE death, which
// would show as a nonzero signal.
TEST_P(EveryTool, BrokenPipeEndsWithStatus101) {
    TempDir fixture;
    auto invocation = GetParam().printing_run(fixture);
    invocation.out = Stream::broken_pipe;
    auto result = qv::test::run(invocation);
    EXPECT_EQ(result.signal, 0) << result;
    EXPECT_EQ(result.status, 101) << result;
    EXPECT_NE(result.err.find("failed printing to stdout: Broken pipe (os error 32)"),
              std::string::npos)
        << result.err;
}

// A failed print names the tool's own source, the place that called the
// frame (its .cpp or the header beside it), never the frame's code.
void expect_failed_print_in_own_source(const qv::test::Outcome& result, const char* folder,
                                       std::string_view tool) {
    // Expects the same status 101 as a broken pipe, with the error on a line of its own.
    EXPECT_EQ(result.signal, 0) << result;
    EXPECT_EQ(result.status, 101) << result;
    EXPECT_NE(
        result.err.find("\nfailed printing to stdout: No space left on device (os error 28)\n"),
        std::string::npos)
        << result.err;
    std::smatch place;
    // With no multiline flag, ^ anchors at the very start of err, so stderr must begin with a
    // blank line followed by the panic line. ASSERT returns from this function on no match, so
    // place[1] is never read unmatched.
    ASSERT_TRUE(std::regex_search(
        result.err, place, std::regex("^\nthread 'main' panicked at ([^:]+):[0-9]+:[0-9]+:\n")))
        << result.err;
    // Example: tool "qvsigerase" with folder "misc-utils" gives the stem
    // misc-utils/src/bin/sigerase.
    std::string stem = std::string(folder) + "/src/bin/" + std::string(tool.substr(2));
    EXPECT_TRUE(place[1] == stem + ".cpp" || place[1] == stem + ".hpp")
        << "named " << place[1] << ", not " << stem << ".cpp";
}

TEST_P(EveryTool, FullStdoutNamesTheToolsOwnSource) {
    TempDir fixture;
    auto invocation = GetParam().printing_run(fixture);
    invocation.out = Stream::full;
    expect_failed_print_in_own_source(qv::test::run(invocation), GetParam().folder,
                                      GetParam().tool);
}

// Closing stdout must neither change the exit status nor produce any complaint on stderr.
TEST_P(EveryTool, ClosedStdoutKeepsTheUsualStatus) {
    int usual = usual_status();
    TempDir fixture;
    auto invocation = GetParam().printing_run(fixture);
    invocation.out = Stream::closed;
    auto result = qv::test::run(invocation);
    EXPECT_EQ(result.status, usual) << result;
    EXPECT_EQ(result.err, "");
}

// Only the status can be checked here, since no stream is captured.
TEST_P(EveryTool, AllStandardDescriptorsClosedKeepTheUsualStatus) {
    int usual = usual_status();
    TempDir fixture;
    auto invocation = GetParam().printing_run(fixture);
    invocation.in = Stream::closed;
    invocation.out = Stream::closed;
    invocation.err = Stream::closed;
    EXPECT_EQ(qv::test::run(invocation).status, usual);
}

// qvlinegate has no help option.
std::vector<ToolCase> tools_with_help() {
    std::vector<ToolCase> with_help;
    for (const auto& c : cases())
        if (c.has_help) with_help.push_back(c);
    return with_help;
}

// No SetUp here, so unlike EveryTool these runs do not call QV_NEED_ROOT.
class EveryToolWithHelp : public ::testing::TestWithParam<ToolCase> {};

// Needs no fixture: --help must still end with status 0, no signal and nothing on stderr when its
// output cannot be delivered.
TEST_P(EveryToolWithHelp, HelpIntoBrokenPipeEndsWithStatus0) {
    auto invocation = tool_run(GetParam().tool, {"--help"});
    invocation.out = Stream::broken_pipe;
    auto result = qv::test::run(invocation);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, "");
}

// Also runs without a fixture; with stderr closed the usage error can only show in the status,
// which must be 2, and nothing may leak onto stdout.
TEST_P(EveryTool, ParseErrorIntoClosedStderrEndsWithStatus2) {
    auto invocation = tool_run(GetParam().tool, {"--no-such-option-anywhere"});
    invocation.err = Stream::closed;
    auto result = qv::test::run(invocation);
    EXPECT_EQ(result.status, 2) << result;
    EXPECT_EQ(result.out, "");
}

// Runs whose first line on stdout is a status line in the tool's message
// form, printed through the frame's `say`. (qvslicetab's run above, "-a
// /dev/null", is one as well.)
struct StatusLineCase {
    const char* name;
    const char* tool;
    const char* folder;
    // When set, the test is skipped unless find_program locates this program.
    const char* needs; // a program the fixture is made with, or null
    std::function<qv::test::Run(const TempDir&)> run;
};

QV_PRINT_CASES_BY_NAME()

const std::vector<StatusLineCase>& status_line_cases() {
    static const std::vector<StatusLineCase> all = {
        // Detaching names the device without looking it up.
        {"imgbind_detach", "qvimgbind", "disk-utils", nullptr,
         [](const TempDir&) {
             return tool_run("qvimgbind", {"-d", "/dev/loop0"});
         }},
        {"romimage_verbose", "qvromimage", "disk-utils", nullptr,
         [](const TempDir& f) {
             f.file("source/a", "hello\n");
             return tool_run("qvromimage", {"-v", f.at("source"), f.at("image")});
         }},
        {"sigerase_announce", "qvsigerase", "misc-utils", "mkfs.ext4",
         [](const TempDir& f) {
             std::string image = f.at("ext4.img");
             // EXPECT rather than ASSERT, since the lambda returns a Run; a failed mkfs is
             // reported and the run still goes ahead.
             auto made =
                 qv::test::shell("truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image);
             EXPECT_EQ(made.status, 0) << made;
             return tool_run("qvsigerase", {"-a", "-n", image});
         }},
    };
    return all;
}

class StatusLine : public ::testing::TestWithParam<StatusLineCase> {};

TEST_P(StatusLine, IntoFullStdoutNamesTheToolsOwnSource) {
    const auto& c = GetParam();
    // An empty result from find_program means the program is not installed.
    if (c.needs && qv::test::find_program(c.needs).empty())
        GTEST_SKIP() << c.needs << " not installed";
    TempDir fixture;
    auto invocation = c.run(fixture);
    invocation.out = Stream::full;
    expect_failed_print_in_own_source(qv::test::run(invocation), c.folder, c.tool);
}

// StatusLine tests are named through case_name, the other two suites by tool name.
INSTANTIATE_TEST_SUITE_P(Tools, StatusLine, ::testing::ValuesIn(status_line_cases()),
                         qv::test::case_name);
INSTANTIATE_TEST_SUITE_P(Tools, EveryTool, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.tool); });
INSTANTIATE_TEST_SUITE_P(Tools, EveryToolWithHelp, ::testing::ValuesIn(tools_with_help()),
                         [](const auto& info) { return std::string(info.param.tool); });

} // namespace
