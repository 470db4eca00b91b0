// Every tool under the conditions the frame promises to survive: stdout
// into a pipe whose reader has gone, stdout closed, all three standard
// descriptors closed, help into a broken pipe, and a parse error with
// stderr closed.
#include "sandbox.hpp"

#include <filesystem>
#include <functional>

using qv::test::Stream;
using qv::test::TempDir;

namespace {

// A run of one tool that prints at least one complete line on stdout.
struct ToolCase {
    const char* tool;
    bool has_help;
    std::function<qv::test::Run(const TempDir&)> printing_run;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.tool; }

// PATH leads nowhere unless a case sets its own, so that no run can ever
// start the machine's real login program.
qv::test::Run tool_run(const char* tool, std::vector<std::string> args) {
    qv::test::Run spec;
    spec.program = tool;
    spec.args = std::move(args);
    spec.env = {"PATH=/nonexistent"};
    return spec;
}

const std::vector<ToolCase>& cases() {
    static const std::vector<ToolCase> all = {
        {"qvcmemadm", true,
         [](const TempDir& f) {
             f.file("class/zram0", "");
             f.file("block/zram0/disksize", "1073741824\n");
             f.file("block/zram0/comp_algorithm", "lzo [lz4] zstd\n");
             auto spec = tool_run("qvcmemadm", {"--list"});
             spec.binds = {{f.at("class"), "/sys/class/block"}, {f.at("block"), "/sys/block"}};
             return spec;
         }},
        {"qvimgbind", true,
         [](const TempDir& f) {
             f.file("class/loop0", "");
             f.file("block/loop0/loop/backing_file", "/srv/disk.img\n");
             auto spec = tool_run("qvimgbind", {});
             spec.binds = {{f.at("class"), "/sys/class/block"}, {f.at("block"), "/sys/block"}};
             return spec;
         }},
        {"qvslicetab", true, [](const TempDir&) { return tool_run("qvslicetab", {"-a", "/dev/null"}); }},
        {"qvsigerase", true,
         [](const TempDir& f) { return tool_run("qvsigerase", {f.file("disk.img", std::string(4096, '\0'))}); }},
        {"qvromimage", true,
         [](const TempDir& f) {
             f.dir("source");
             return tool_run("qvromimage", {f.at("source"), f.at("image")});
         }},
        {"qvmountscan", true,
         [](const TempDir& f) {
             auto spec = tool_run("qvmountscan", {});
             spec.binds = {{f.file("mounts", "proc /proc proc rw 0 0\n"), "/proc/mounts"}};
             return spec;
         }},
        {"qvramranges", true,
         [](const TempDir& f) {
             auto spec = tool_run("qvramranges", {});
             spec.binds = {{f.file("meminfo", "MemTotal: 1024 kB\n"), "/proc/meminfo"}};
             return spec;
         }},
        {"qvcoretally", true,
         [](const TempDir& f) {
             auto spec = tool_run("qvcoretally", {});
             spec.binds = {{f.file("cpuinfo", "processor\t: 0\nvendor_id\t: Test\n"), "/proc/cpuinfo"}};
             return spec;
         }},
        {"qvsysvlist", true,
         [](const TempDir&) {
             auto spec = tool_run("qvsysvlist", {});
             spec.private_ipc = true;
             return spec;
         }},
        {"qvsysvdrop", true,
         [](const TempDir&) {
             // A real segment to remove, so that a result line is printed.
             qv::test::Run spec;
             spec.program = "/bin/sh";
             spec.args = {"-c", "id=$(" + qv::test::helper_path("sysv_objects") + " shm 4096) && exec " +
                                    qv::test::tool_path("qvsysvdrop") + " -m \"$id\""};
             spec.private_ipc = true;
             return spec;
         }},
        {"qvacctlist", true,
         [](const TempDir& f) {
             auto spec = tool_run("qvacctlist", {});
             spec.binds = {{f.file("passwd", "root:x:0:0:root:/root:/bin/sh\n"), "/etc/passwd"}};
             return spec;
         }},
        {"qvlinegate", false,
         [](const TempDir& f) {
             f.file("etc/issue", "Welcome\n");
             f.dir("bin");
             std::filesystem::copy_file(qv::test::helper_path("linegate_login"), f.at("bin/login"));
             auto spec = tool_run("qvlinegate", {"--autologin", "someone"});
             spec.binds = {{f.at("etc"), "/etc"}};
             spec.env = {"PATH=" + f.at("bin"), "LINEGATE_LOGIN_RECORD=" + f.at("record")};
             return spec;
         }},
        {"qvidforge", true,
         [](const TempDir&) {
             auto spec = tool_run("qvidforge", {"--random"});
             spec.private_run = true;
             return spec;
         }},
    };
    return all;
}

class EveryTool : public ::testing::TestWithParam<ToolCase> {
  protected:
    void SetUp() override { QV_NEED_ROOT(); }

    // The status of the same run with every stream captured.
    int usual_status() {
        TempDir fixture;
        auto result = qv::test::run(GetParam().printing_run(fixture));
        EXPECT_NE(result.out.find('\n'), std::string::npos) << "the run prints no line\n" << result;
        return result.status;
    }
};

TEST_P(EveryTool, BrokenPipeEndsWithStatus101) {
    TempDir fixture;
    auto spec = GetParam().printing_run(fixture);
    spec.out = Stream::broken_pipe;
    auto result = qv::test::run(spec);
    EXPECT_EQ(result.signal, 0) << result;
    EXPECT_EQ(result.status, 101) << result;
    EXPECT_NE(result.err.find("failed printing to stdout: Broken pipe (os error 32)"), std::string::npos)
        << result.err;
}

TEST_P(EveryTool, ClosedStdoutKeepsTheUsualStatus) {
    int usual = usual_status();
    TempDir fixture;
    auto spec = GetParam().printing_run(fixture);
    spec.out = Stream::closed;
    auto result = qv::test::run(spec);
    EXPECT_EQ(result.status, usual) << result;
    EXPECT_EQ(result.err, "");
}

TEST_P(EveryTool, AllStandardDescriptorsClosedKeepTheUsualStatus) {
    int usual = usual_status();
    TempDir fixture;
    auto spec = GetParam().printing_run(fixture);
    spec.in = Stream::closed;
    spec.out = Stream::closed;
    spec.err = Stream::closed;
    EXPECT_EQ(qv::test::run(spec).status, usual);
}

// qvlinegate has no help option.
std::vector<ToolCase> tools_with_help() {
    std::vector<ToolCase> with_help;
    for (const auto& c : cases())
        if (c.has_help) with_help.push_back(c);
    return with_help;
}

class EveryToolWithHelp : public ::testing::TestWithParam<ToolCase> {};

TEST_P(EveryToolWithHelp, HelpIntoBrokenPipeEndsWithStatus0) {
    auto spec = tool_run(GetParam().tool, {"--help"});
    spec.out = Stream::broken_pipe;
    auto result = qv::test::run(spec);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, "");
}

TEST_P(EveryTool, ParseErrorIntoClosedStderrEndsWithStatus2) {
    auto spec = tool_run(GetParam().tool, {"--no-such-option-anywhere"});
    spec.err = Stream::closed;
    auto result = qv::test::run(spec);
    EXPECT_EQ(result.status, 2) << result;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryTool, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.tool); });
INSTANTIATE_TEST_SUITE_P(Tools, EveryToolWithHelp, ::testing::ValuesIn(tools_with_help()),
                         [](const auto& info) { return std::string(info.param.tool); });

} // namespace
