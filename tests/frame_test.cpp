// What every tool inherits from the frame: closed and broken standard
// streams, the internal-failure diagnostic, flushing before an error exit,
// and the statuses of help and parse errors whose output cannot be written.
#include "sandbox.hpp"

#include <csignal>

using qv::test::Run;
using qv::test::Stream;

namespace {

// Runs the frame_probe helper with the given mode arguments; out, err and in are captured unless a
// case asks for a closed or broken stream.
qv::test::Outcome probe(std::vector<std::string> args, Stream out = Stream::capture,
                        Stream err = Stream::capture, Stream in = Stream::capture) {
    qv::test::Run invocation;
    invocation.program = qv::test::helper_path("frame_probe");
    invocation.args = std::move(args);
    invocation.out = out;
    invocation.err = err;
    invocation.in = in;
    return qv::test::run(invocation);
}

TEST(Frame, BrokenPipeIsAnInternalFailureNotASignal) {
    // With stdout as a broken pipe, the probe must not die of SIGPIPE; the failed write must
    // instead become an internal failure with status 101 and the EPIPE message.
    auto result = probe({"lines", "3"}, Stream::broken_pipe);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 101) << result;
    EXPECT_NE(result.err.find("failed printing to stdout: Broken pipe (os error 32)\n"),
              std::string::npos)
        << result.err;
    // The failure names the main thread and the probe's source file as its place.
    EXPECT_NE(result.err.find("thread 'main' panicked at tests/helpers/frame_probe.cpp:"),
              std::string::npos)
        << result.err;
}

TEST(Frame, NothingPrintedIntoBrokenPipeEndsNormally) {
    // If nothing is printed, or only text without a newline, a broken stdout ends with status 0
    // and nothing on stderr.
    for (const char* mode : {"nothing", "partial"}) {
        auto result = probe({mode}, Stream::broken_pipe);
        EXPECT_EQ(result.status, 0) << mode << result;
        EXPECT_EQ(result.err, "") << mode;
    }
}

TEST(Frame, ClosedStdoutGoesToDevNull) {
    // 5000 lines into a closed stdout must end with status 0 and no diagnostic.
    auto result = probe({"lines", "5000"}, Stream::closed);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
}

TEST(Frame, ClosedDescriptorsAreReopened) {
    // stdout and stdin start closed; "ooo" shows that descriptors 0, 1 and 2 are all open by the
    // time the probe checks them.
    auto result = probe({"fds"}, Stream::closed, Stream::capture, Stream::closed);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "ooo\n");
}

TEST(Frame, ErrorExitDeliversEarlierOutputFirst) {
    // The unfinished line written before the error must reach stdout before the process exits with
    // status 1.
    auto result = probe({"fail"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "first\nsecond, unfinished");
    EXPECT_EQ(result.err, "probe: something failed: No such file or directory (os error 2)\n");
}

TEST(Frame, LineBufferingHandsOnCompleteLines) {
    // 300 lines must all arrive, whole and in order.
    auto result = probe({"lines", "300"});
    EXPECT_EQ(result.status, 0);
    std::string expected;
    for (int i = 1; i <= 300; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(result.out, expected);
}

TEST(Frame, InternalFailuresNameThreadMainAndPlace) {
    // An internal failure gives status 101, then the location, the message on its own line, and a
    // line starting with "note: ".
    auto panic = probe({"panic"});
    EXPECT_EQ(panic.status, 101);
    EXPECT_NE(panic.err.find("thread 'main' panicked at tests/helpers/frame_probe.cpp:"),
              std::string::npos)
        << panic.err;
    EXPECT_NE(panic.err.find(":\nan invariant was broken\nnote: "), std::string::npos) << panic.err;

    // An uncaught exception is reported as an internal failure too, with its message text
    // included.
    auto thrown = probe({"throw"});
    EXPECT_EQ(thrown.status, 101);
    EXPECT_NE(thrown.err.find("thread 'main' panicked at "), std::string::npos) << thrown.err;
    EXPECT_NE(thrown.err.find("thrown and not caught"), std::string::npos) << thrown.err;
}

#ifndef QV_SANITIZE
// Left out of sanitizer builds. The probe asks for 2^62 bytes, and the message must give that
// count before the process aborts.
TEST(Frame, MemoryExhaustionAborts) {
    auto result = probe({"allocate"});
    EXPECT_EQ(result.signal, SIGABRT) << result;
    EXPECT_EQ(result.err, "memory allocation of 4611686018427387904 bytes failed\n");
}

// The probe recurses with 4 KiB frames until the stack runs out; the report must come before
// SIGABRT.
TEST(Frame, StackOverflowIsReportedThenAborts) {
    auto result = probe({"overflow"});
    EXPECT_EQ(result.signal, SIGABRT) << result;
    EXPECT_NE(result.err.find("thread 'main' has overflowed its stack"), std::string::npos)
        << result.err;
}
#endif

TEST(Frame, SigpipeIsIgnored) {
    EXPECT_EQ(probe({"sigpipe"}).out, "ignored\n");
}

// Help and parse errors keep their statuses when they cannot be written.
TEST(Frame, ParserOutputThatCannotBeWrittenKeepsItsStatus) {
    // Runs the real tool: help written into a broken pipe still exits with status 0 and prints no
    // diagnostic.
    qv::test::Run help;
    help.program = "qvramranges";
    help.args = {"--help"};
    help.out = Stream::broken_pipe;
    auto result = qv::test::run(help);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");

    // A parse error keeps status 2 whether stderr is closed or a broken pipe.
    qv::test::Run error;
    error.program = "qvramranges";
    error.args = {"--bogus"};
    error.err = Stream::closed;
    EXPECT_EQ(qv::test::run(error).status, 2);

    error.err = Stream::broken_pipe;
    EXPECT_EQ(qv::test::run(error).status, 2);
}

TEST(Frame, ToolRunsWithStdoutClosed) {
    qv::test::Run invocation;
    invocation.program = "qvramranges";
    invocation.out = Stream::closed;
    auto result = qv::test::run(invocation);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
}

} // namespace

namespace {

// The colour decision is made for the stream that is written.
TEST(ParserColour, FollowsTheEnvironmentOfTheRun) {
    // Colour is detected by the ESC byte. CLICOLOR_FORCE colours only the stream that gets written
    // (stdout for help, stderr for an error), NO_COLOR overrides it, and captured output is not a
    // terminal.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool coloured_out;
        bool coloured_err;
    };
    for (const auto& c : std::vector<Case>{
             {{"--help"}, {"CLICOLOR_FORCE=1"}, true, false},
             {{"--help"}, {"CLICOLOR_FORCE=1", "NO_COLOR=1"}, false, false},
             {{"--help"}, {"TERM=xterm", "CI=true"}, false, false}, // not a terminal
             {{"--bogus"}, {"CLICOLOR_FORCE=1"}, false, true},
             {{"--bogus"}, {}, false, false},
         }) {
        qv::test::Run invocation;
        invocation.program = "qvramranges";
        invocation.args = c.args;
        invocation.env = c.env;
        auto result = qv::test::run(invocation);
        EXPECT_EQ(result.out.find('\x1b') != std::string::npos, c.coloured_out)
            << c.args[0] << result;
        EXPECT_EQ(result.err.find('\x1b') != std::string::npos, c.coloured_err)
            << c.args[0] << result;
    }
}

} // namespace

namespace {

// The usage line names the program as it was started, or the tool itself
// when that name is unusable.
TEST(UsageName, ComesFromTheProgramPath) {
    // The usage line takes the last part of argv[0]; an invalid byte, an empty name or a ".."
    // ending falls back to "ramranges".
    struct Case {
        std::string argv0;
        std::string usage;
    };
    for (const auto& c : std::vector<Case>{{"/usr/local/bin/memory-ranges", "memory-ranges"},
                                           {"/opt/qv\xff", "ramranges"},
                                           {"", "ramranges"},
                                           {"bin/..", "ramranges"}}) {
        qv::test::Run request;
        request.program = "qvramranges";
        request.argv0 = c.argv0;
        request.args = {"-x"};
        auto result = qv::test::run(request);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "error: unexpected argument '-x' found\n\nUsage: " + c.usage +
                                  " [OPTIONS]\n\nFor more information, try '--help'.\n");
    }
}

} // namespace
