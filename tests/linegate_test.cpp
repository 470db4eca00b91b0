// qvlinegate end to end: a fixture /etc, a stand-in `login` first on PATH
// that records how it was started, and a real pseudo-terminal for the
// prompt. The escape expansion also has a unit test of its own.
#include "case_name.hpp"
#include "linegate_issue.hpp"
#include "sandbox.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs are described with designated initializers that leave the remaining
// fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using qv::test::Bind;
using qv::test::Outcome;
using qv::test::Stream;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

// The host name as the tool obtains it (ASCII on every test machine).
std::string host_name() {
    char buffer[256];
    // On failure the name is empty, so any "{host}" in an expectation becomes empty too.
    if (::gethostname(buffer, sizeof buffer) == -1) return {};
    // gethostname need not terminate a truncated name, so the last byte is forced to NUL.
    buffer[255] = '\0';
    return buffer;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes just past the inserted text, so a replacement that itself contains `from`
    // is never replaced again. Example: "{host} login" with "box": match at 0, which gives "box
    // login", and the next search starts at 3.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Expected output with "{host}" standing for this machine's host name.
std::string with_host(const std::string& text) {
    return replace_all(text, "{host}", host_name());
}

// What the stand-in records when started with "login" and `args`, with
// `input` left on its standard input.
std::string record(const std::vector<std::string>& args, std::string_view input = "") {
    // argv[0] comes first, recorded as "login"; each argument follows on its own "arg:[...]" line.
    std::string text = "arg:[login]\n";
    for (const auto& a : args)
        text += "arg:[" + a + "]\n";
    // Every expected record claims SIGPIPE at its default and TERM unset in the login program. The
    // input line holds whatever linegate left unread on standard input.
    return text + "sigpipe:default\nterm:unset\ninput:[" + std::string(input) + "]\n";
}

struct Issue {
    // The default kind, missing, creates no etc/issue at all.
    enum Kind { file, missing, directory, fifo } kind = missing;
    std::string content;
    static Issue text(std::string content) { return {file, std::move(content)}; }
};

struct Setup {
    // Passed after any helper arguments that run() puts in front.
    std::vector<std::string> args;
    std::string input;
    Issue issue;
    std::vector<std::string> env;    // added to PATH and the record file
    std::optional<std::string> path; // PATH; default: the stand-in's directory
    std::optional<std::string> host; // run under this host name
    Stream out = Stream::capture;
    // Milliseconds before the run is reported as timed out.
    int timeout_ms = 30000;
    // Started by a launcher that ignores exactly these signals; default:
    // started by the sandbox directly.
    std::optional<std::vector<int>> ignored;
};

struct Ran {
    Outcome outcome;
    // Filled only if the record file exists after the run.
    std::optional<std::string> record; // nullopt: no login program ran
};

// Owns the fixture tree: etc/ (bound over /etc), bin/login (the stand-in),
// empty/, noexec/login (a login that cannot be started) and script/login
// (executable, but with no interpreter line).
class Fixture {
  public:
    Fixture() {
        dir_.dir("etc");
        dir_.dir("bin");
        dir_.dir("empty");
        // Mode 0644: present but not executable, which gives "Permission denied" in the PATH
        // tests.
        dir_.file("noexec/login", "#!/bin/sh\nexit 0\n", 0644);
        // Executable but with no interpreter line; the PATH tests expect "Exec format error".
        dir_.file("script/login", "exit 0\n", 0755);
        std::string stand_in = qv::test::helper_path("linegate_login");
        // A symbolic link to the helper program; the constructor cannot use gtest assertions, so
        // any failure aborts the test binary.
        if (::symlink(stand_in.c_str(), dir_.at("bin/login").c_str()) != 0) std::abort();
    }

    std::string at(std::string_view relative) const { return dir_.at(relative); }
    const std::string& root() const { return dir_.path(); }

    // Called more than once per fixture in some tests: a file issue is rewritten each time, and a
    // missing issue leaves whatever an earlier call made.
    Ran run(const Setup& setup) const {
        switch (setup.issue.kind) {
        case Issue::file:
            dir_.file("etc/issue", setup.issue.content);
            break;
        case Issue::missing:
            break;
        case Issue::directory:
            dir_.dir("etc/issue");
            break;
        case Issue::fifo:
            // mkfifo fails if etc/issue already exists, so the fifo kind works only once per
            // fixture.
            if (::mkfifo(dir_.at("etc/issue").c_str(), 0644) != 0) std::abort();
            break;
        }
        qv::test::Run invocation;
        invocation.program = "qvlinegate";
        invocation.args = setup.args;
        // Each helper does its part, then execs the rest of its arguments.
        auto start_through = [&](std::string_view helper, std::string first) {
            // Only the first wrap turns the bare tool name into its path; later wraps see a helper
            // path already.
            std::string program = invocation.program == "qvlinegate"
                                      ? qv::test::tool_path("qvlinegate")
                                      : invocation.program;
            invocation.args.insert(invocation.args.begin(), {std::move(first), program});
            invocation.program = qv::test::helper_path(helper);
        };
        // The host name is set in a UTS namespace of the helper's own.
        if (setup.host) start_through("linegate_uts", *setup.host);
        if (setup.ignored) {
            std::string list;
            for (int signal : *setup.ignored)
                list += (list.empty() ? "" : ",") + std::to_string(signal);
            // An empty list still gives the helper an argument, "-".
            start_through("linegate_ignore", list.empty() ? "-" : list);
        }
        invocation.input = setup.input;
        invocation.env = {"PATH=" + setup.path.value_or(at("bin")),
                          "LINEGATE_LOGIN_RECORD=" + at("record")};
        invocation.env.insert(invocation.env.end(), setup.env.begin(), setup.env.end());
        // Only /etc is replaced; the tool sees the rest of the real file system.
        invocation.binds = {{at("etc"), "/etc"}};
        invocation.out = setup.out;
        invocation.timeout_ms = setup.timeout_ms;
        Ran ran{qv::test::run(invocation), std::nullopt};
        if (std::filesystem::exists(at("record"))) ran.record = dir_.read("record");
        return ran;
    }

  private:
    TempDir dir_;
};

// ---------------------------------------------------------------------------
// The escape expansion on its own: host names and ports that no machine here
// has.

struct ExpandCase {
    const char* name;
    std::string issue, host, port, expected;
};

class ExpandIssue : public ::testing::TestWithParam<ExpandCase> {};

// Needs no root: it calls the expansion directly, with host names and ports of its own.
TEST_P(ExpandIssue, FillsBothEscapes) {
    const auto& c = GetParam();
    EXPECT_EQ(linegate::expand_issue(c.issue, c.host, c.port), c.expected);
}

// Host escapes are replaced first, then port escapes over the result, so a "\l" in the host is
// expanded while a "\n" in the port is not. A doubled backslash protects nothing: in "\\n" the
// first backslash stays and "\n" still expands. Example: "\nl" with host "box\" becomes "box\l"
// after the host pass, and then "boxtty1" after the port pass.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExpandIssue,
    ::testing::Values(
        ExpandCase{"both", "Welcome to \\n on \\l\n", "box", "tty1", "Welcome to box on tty1\n"},
        ExpandCase{"repeated_and_adjacent", "\\n\\n\\l\\l", "h", "p", "hhpp"},
        ExpandCase{"other_escapes_stay", "\\s \\r \\d \\t \\m \\\n", "h", "p",
                   "\\s \\r \\d \\t \\m \\\n"},
        ExpandCase{"doubled_backslash_escapes_nothing", "\\\\n \\\\l", "h", "p", "\\h \\p"},
        ExpandCase{"backslash_at_end", "a\\", "h", "p", "a\\"},
        ExpandCase{"host_holding_port_escape", "[\\n]", "a\\lb", "tty9", "[atty9b]"},
        ExpandCase{"port_holding_host_escape_stays", "[\\l]", "h", "x\\ny", "[x\\ny]"},
        ExpandCase{"host_holding_host_escape_not_searched_again", "\\n", "a\\nb", "p", "a\\nb"},
        ExpandCase{"host_ending_in_backslash_meets_l", "\\nl", "box\\", "tty1", "boxtty1"},
        ExpandCase{"empty_values", "<\\n|\\l>", "", "", "<|>"},
        ExpandCase{"multibyte_around_escapes", "é\\nü\\l€", "ħ", "ŧ", "éħüŧ€"}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// Issue text and prompt, with a name typed at the prompt.

struct IssueCase {
    const char* name;
    Issue issue;
    std::vector<std::string> args;
    std::string expected_out; // "{host}" is this machine's host name
};

class IssueAndPrompt : public ::testing::TestWithParam<IssueCase> {};

TEST_P(IssueAndPrompt, ShowsIssueThenPromptsAndStartsLogin) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Fixture fixture;
    // Each case types "alice\n", and login is expected to receive -p alice.
    auto ran =
        fixture.run({.args = c.args, .input = "alice\n", .issue = c.issue, .timeout_ms = 10000});
    EXPECT_FALSE(ran.outcome.timed_out);
    EXPECT_EQ(ran.outcome.status, 0) << ran.outcome;
    EXPECT_EQ(ran.outcome.err, "");
    EXPECT_EQ(ran.outcome.out, with_host(c.expected_out));
    EXPECT_EQ(ran.record, record({"-p", "alice"}));
}

const std::string welcome = "Welcome to \\n on \\l\n";

// Without a PORT argument the port is tty1; a given port is shown as typed, even when empty. A
// last line without a newline runs into the prompt. An issue that is missing, not UTF-8 or a
// directory shows nothing, and the prompt still follows. -h leaves "\n" in the issue expanded but
// drops the host name from the prompt.
INSTANTIATE_TEST_SUITE_P(
    Cases, IssueAndPrompt,
    ::testing::Values(
        IssueCase{"escapes_without_port",
                  Issue::text(welcome),
                  {},
                  "Welcome to {host} on tty1\n{host} login: "},
        IssueCase{"port_shown_unchanged",
                  Issue::text(welcome),
                  {"/dev/ttyS0"},
                  "Welcome to {host} on /dev/ttyS0\n{host} login: "},
        IssueCase{
            "empty_port", Issue::text(welcome), {""}, "Welcome to {host} on \n{host} login: "},
        IssueCase{
            "port_holding_host_escape", Issue::text("\\l\n"), {"a\\nb"}, "a\\nb\n{host} login: "},
        IssueCase{"other_backslash_sequences_stay",
                  Issue::text("\\s \\r \\d \\t \\\\n\n"),
                  {},
                  "\\s \\r \\d \\t \\{host}\n{host} login: "},
        IssueCase{"no_final_newline_prompt_continues_line",
                  Issue::text("one\ntwo \\l"),
                  {},
                  "one\ntwo tty1{host} login: "},
        IssueCase{"crlf_kept_as_is", Issue::text("a\r\nb\r\n"), {}, "a\r\nb\r\n{host} login: "},
        IssueCase{"empty_issue", Issue::text(""), {}, "{host} login: "},
        IssueCase{"issue_missing", Issue{}, {}, "{host} login: "},
        IssueCase{"issue_not_utf8", Issue::text("caf\xe9 \\n\n"), {}, "{host} login: "},
        IssueCase{"issue_is_a_directory", Issue{Issue::directory, ""}, {}, "{host} login: "},
        // A FIFO would block any reader: -i must not open the file at all.
        IssueCase{"noissue_does_not_read", Issue{Issue::fifo, ""}, {"-i"}, "{host} login: "},
        IssueCase{"nohostname_prompt_alone", Issue::text("\\n\n"), {"-h"}, "{host}\nlogin: "},
        IssueCase{"noissue_and_nohostname", Issue::text(welcome), {"-ih"}, "login: "},
        IssueCase{"unused_speed_noreset_term",
                  Issue::text(welcome),
                  {"-s", "9600", "-J", "ttyS1", "vt100"},
                  "Welcome to {host} on ttyS1\n{host} login: "},
        IssueCase{"issue_larger_than_output_buffer",
                  Issue::text(std::string(3000, 'x') + "\n\\l"),
                  {},
                  std::string(3000, 'x') + "\ntty1{host} login: "}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// The name read at the prompt.

struct NameCase {
    const char* name;
    std::string input;
    std::optional<std::string> login_name; // nullopt: refused, no login started
    std::string left_for_login = "";       // the input the login program still finds
    std::string expected_err = "";
};

class PromptName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PromptName, ReachesLoginAsOneArgument) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Fixture fixture;
    // -i keeps the issue out, so the output is the prompt alone in every case.
    auto ran = fixture.run({.args = {"-i"}, .input = c.input});
    EXPECT_EQ(ran.outcome.out, with_host("{host} login: "));
    EXPECT_EQ(ran.outcome.err, c.expected_err);
    if (c.login_name) {
        EXPECT_EQ(ran.outcome.status, 0) << ran.outcome;
        EXPECT_EQ(ran.record, record({"-p", *c.login_name}, c.left_for_login));
    } else {
        EXPECT_EQ(ran.outcome.status, 1) << ran.outcome;
        EXPECT_EQ(ran.record, std::nullopt);
    }
}

const std::string nul_error = "linegate: nul byte found in provided data\n";

// A typed name is trimmed of white space at both ends and passed as one argument with inner blanks
// kept. End of input, a blank line and undecodable input all give an empty name, which is still
// passed on. Only the first line is consumed; the rest stays on standard input for login. A NUL
// byte or a name starting with "-" is refused before login starts.
INSTANTIATE_TEST_SUITE_P(
    Names, PromptName,
    ::testing::Values(
        NameCase{"trimmed_blanks_and_carriage_return", "  alice \r\n", "alice"},
        NameCase{"unicode_white_space_trimmed",
                 "\xc2\xa0\xe2\x80\x83"
                 "alice\xc2\x85\n",
                 "alice"},
        NameCase{"inner_blanks_kept_one_argument", " al ice  smith\t\n", "al ice  smith"},
        NameCase{"end_of_input_at_once", "", ""}, NameCase{"empty_line", "\n", ""},
        NameCase{"line_of_blanks", "   \t \n", ""},
        NameCase{"not_utf8_gives_empty_name", "al\xffice\n", ""},
        NameCase{"truncated_sequence_gives_empty_name", "alic\xc3\n", ""},
        NameCase{"last_line_without_newline", "alice", "alice"},
        NameCase{"only_first_line_taken_rest_left", "alice\nsecret\nmore", "alice", "secret\nmore"},
        NameCase{"non_ascii_name", "j\xc3\xb6rg\n", "j\xc3\xb6rg"},
        NameCase{"hyphen_inside_name", "a-b\n", "a-b"},
        NameCase{"long_line", std::string(100000, 'n') + "\nrest", std::string(100000, 'n'),
                 "rest"},
        // One argument beyond the system's limit: login cannot be started.
        NameCase{"line_too_long_for_an_argument", std::string(200000, 'n') + "\n", std::nullopt, "",
                 "linegate: Argument list too long (os error 7)\n"},
        NameCase{"nul_inside_name", std::string("ali\0ce\n", 7), std::nullopt, "", nul_error},
        NameCase{"nul_alone", std::string("\0\n", 2), std::nullopt, "", nul_error},
        // Undecodable input is an empty name before any NUL test.
        NameCase{"nul_in_undecodable_line", std::string("\xff\0\n", 3), ""},
        NameCase{"option_like_name_refused", "-f root\n", std::nullopt, "",
                 "linegate: invalid login name: -f root\n"},
        NameCase{"option_after_blanks_refused", "   -froot\n", std::nullopt, "",
                 "linegate: invalid login name: -froot\n"},
        NameCase{"lone_hyphen_refused", "-\n", std::nullopt, "",
                 "linegate: invalid login name: -\n"},
        NameCase{"double_hyphen_refused", "--\n", std::nullopt, "",
                 "linegate: invalid login name: --\n"}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// Automatic login: no prompt, standard input left alone.

struct AutologinCase {
    const char* name;
    std::vector<std::string> args;
    Issue issue;
    std::string expected_out;
    std::optional<std::string> login_name; // nullopt: refused
    std::string expected_err = "";
};

class Autologin : public ::testing::TestWithParam<AutologinCase> {};

TEST_P(Autologin, StartsLoginWithoutReading) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Fixture fixture;
    // Typed-ahead input that linegate must leave unread; the record's input line must show all of
    // it.
    const std::string input = "typed ahead\n";
    auto ran = fixture.run({.args = c.args, .input = input, .issue = c.issue});
    EXPECT_EQ(ran.outcome.out, with_host(c.expected_out));
    EXPECT_EQ(ran.outcome.err, c.expected_err);
    if (c.login_name) {
        EXPECT_EQ(ran.outcome.status, 0) << ran.outcome;
        // Automatic login passes -f instead of -p.
        EXPECT_EQ(ran.record, record({"-f", *c.login_name}, input));
    } else {
        EXPECT_EQ(ran.outcome.status, 1) << ran.outcome;
        EXPECT_EQ(ran.record, std::nullopt);
    }
}

// An --autologin value is passed on as given: empty names and surrounding blanks are kept, unlike
// a typed name. The port still reaches the issue, and -h changes nothing because no prompt is
// shown. A value starting with "-" is refused, and in the last case only after the issue has been
// written.
INSTANTIATE_TEST_SUITE_P(
    Cases, Autologin,
    ::testing::Values(
        AutologinCase{"short_option",
                      {"-a", "alice"},
                      Issue::text(welcome),
                      "Welcome to {host} on tty1\n",
                      "alice"},
        AutologinCase{"long_option_attached",
                      {"--autologin=alice", "ttyS2"},
                      Issue::text(welcome),
                      "Welcome to {host} on ttyS2\n",
                      "alice"},
        AutologinCase{"empty_name", {"-a", ""}, Issue{}, "", ""},
        AutologinCase{"name_with_blanks_kept_whole", {"-a", " al ice "}, Issue{}, "", " al ice "},
        AutologinCase{"nohostname_changes_nothing",
                      {"-h", "-aalice"},
                      Issue::text("\\n\n"),
                      "{host}\n",
                      "alice"},
        AutologinCase{"noissue_writes_nothing",
                      {"-i", "-a", "alice", "-h"},
                      Issue{Issue::fifo, ""},
                      "",
                      "alice"},
        AutologinCase{"option_like_value_refused",
                      {"--autologin=-f"},
                      Issue{},
                      "",
                      std::nullopt,
                      "linegate: invalid login name: -f\n"},
        AutologinCase{"glued_option_like_value_refused",
                      {"-a-proot"},
                      Issue{},
                      "",
                      std::nullopt,
                      "linegate: invalid login name: -proot\n"},
        AutologinCase{"refusal_after_issue",
                      {"-a", "-", "x"},
                      Issue::text("\\l\n"),
                      "x\n",
                      std::nullopt,
                      "linegate: invalid login name: -\n"}),
    qv::test::case_name);

// A last issue line without a newline waits in the output buffer: with the
// prompt it goes out before the login program starts, with automatic login
// only when linegate ends.
TEST(LinegateOutputOrder, PartialIssueLineAroundLogin) {
    QV_NEED_ROOT();
    Fixture fixture;
    const std::vector<std::string> say = {"LINEGATE_LOGIN_SAY=<login>\n"};
    auto prompted =
        fixture.run({.args = {}, .input = "bob\n", .issue = Issue::text("one\ntwo"), .env = say});
    EXPECT_EQ(prompted.outcome.status, 0) << prompted.outcome;
    // With the prompt, "two" and the prompt are written before login speaks.
    EXPECT_EQ(prompted.outcome.out, with_host("one\ntwo{host} login: <login>\n"));

    auto automatic =
        fixture.run({.args = {"-a", "bob"}, .issue = Issue::text("one\ntwo"), .env = say});
    EXPECT_EQ(automatic.outcome.status, 0) << automatic.outcome;
    // "two" appears after the login program's output, so linegate was still running, and flushed
    // its buffer, after login had ended.
    EXPECT_EQ(automatic.outcome.out, "one\n<login>\ntwo");
}

// ---------------------------------------------------------------------------
// The login program's way of ending becomes linegate's status.

struct EndingCase {
    const char* name;
    std::string env;
    int expected_status;
};

class LoginEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(LoginEnding, PassedOnOnBothRoads) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Fixture fixture;
    auto prompted = fixture.run({.args = {"-i"}, .input = "alice\n", .env = {c.env}});
    // The login program's exit code becomes linegate's own; linegate itself exits normally rather
    // than by a signal.
    EXPECT_EQ(prompted.outcome.status, c.expected_status) << prompted.outcome;
    EXPECT_EQ(prompted.outcome.signal, 0);
    EXPECT_EQ(prompted.outcome.err, "");
    EXPECT_EQ(prompted.record, record({"-p", "alice"}));

    auto automatic = fixture.run({.args = {"-i", "-a", "alice"}, .env = {c.env}});
    EXPECT_EQ(automatic.outcome.status, c.expected_status) << automatic.outcome;
    EXPECT_EQ(automatic.outcome.err, "");
    EXPECT_EQ(automatic.record, record({"-f", "alice"}));
}

// Exit 2 is passed on like any other code, distinct from the status 2 of a command-line error. A
// login killed by SIGKILL or SIGTERM leaves linegate with status 0.
INSTANTIATE_TEST_SUITE_P(
    Statuses, LoginEnding,
    ::testing::Values(EndingCase{"exit_0", "LINEGATE_LOGIN_EXIT=0", 0},
                      EndingCase{"exit_1", "LINEGATE_LOGIN_EXIT=1", 1},
                      EndingCase{"exit_3", "LINEGATE_LOGIN_EXIT=3", 3},
                      EndingCase{"exit_2_not_a_parse_error", "LINEGATE_LOGIN_EXIT=2", 2},
                      EndingCase{"exit_255", "LINEGATE_LOGIN_EXIT=255", 255},
                      EndingCase{"killed_by_sigkill", "LINEGATE_LOGIN_SIGNAL=9", 0},
                      EndingCase{"killed_by_sigterm", "LINEGATE_LOGIN_SIGNAL=15", 0}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// The login program starts with the signal dispositions linegate had, except
// SIGPIPE, which linegate ignores for itself. It reads the kernel's own view
// from its /proc/self/status, so signals that the C library hides (32 and 33)
// show too.

// The signals a mask line of /proc/<pid>/status names ("SigIgn:\t...": bit
// N-1 set for signal N).
std::vector<int> signals_in_mask(const std::string& status, std::string_view field) {
    // The leading newline anchors the label to the start of a line.
    std::string label = "\n" + std::string(field) + ":\t";
    size_t at = status.find(label);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << field << " line in:\n" << status;
        return {};
    }
    // The mask is 16 hex digits. Example: "0000000000001000" has bit 12 set, which is signal 13.
    unsigned long long mask = std::stoull(status.substr(at + label.size(), 16), nullptr, 16);
    std::vector<int> signals;
    // Covers signals 1 to 64, so the real-time signals the C library keeps for itself show as
    // well.
    for (int signal = 1; signal <= 64; ++signal)
        if (mask & (1ULL << (signal - 1))) signals.push_back(signal);
    return signals;
}

struct DispositionCase {
    const char* name;
    std::vector<int> ignored_by_launcher;
    std::vector<int> ignored_in_login;
};

class LoginDispositions : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(LoginDispositions, InheritedExceptBrokenPipe) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Fixture fixture;
    std::vector<std::string> env = {"LINEGATE_LOGIN_STATUS=" + fixture.at("status")};
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "automatic login" : "prompted login");
        // Removed before each road, so a file left by the prompted run cannot pass for the
        // automatic one.
        std::filesystem::remove(fixture.at("status"));
        auto ran =
            automatic
                ? fixture.run(
                      {.args = {"-i", "-a", "alice"}, .env = env, .ignored = c.ignored_by_launcher})
                : fixture.run({.args = {"-i"},
                               .input = "alice\n",
                               .env = env,
                               .ignored = c.ignored_by_launcher});
        EXPECT_EQ(ran.outcome.status, 0) << ran.outcome;
        EXPECT_EQ(ran.record, record({automatic ? "-f" : "-p", "alice"}));
        std::string status = qv::test::read_file(fixture.at("status"));
        EXPECT_EQ(signals_in_mask(status, "SigIgn"), c.ignored_in_login);
    }
}

// SIGPIPE is the only disposition reset on the way to login; every other ignored signal, real-time
// ones like 40 and 64 included, stays ignored.
INSTANTIATE_TEST_SUITE_P(
    Launchers, LoginDispositions,
    ::testing::Values(
        // Nothing ignored, 32 and 33 included.
        DispositionCase{"none_ignored", {}, {}},
        DispositionCase{"broken_pipe_back_to_default", {SIGPIPE}, {}},
        // nohup
        DispositionCase{"hangup_stays_ignored", {SIGHUP}, {SIGHUP}},
        // A shell's background job
        DispositionCase{"interrupt_and_quit_stay_ignored", {SIGINT, SIGQUIT}, {SIGINT, SIGQUIT}},
        DispositionCase{"all_kinds_but_broken_pipe_stay",
                        {SIGHUP, SIGUSR1, SIGPIPE, SIGTERM, 40, 64},
                        {SIGHUP, SIGUSR1, SIGTERM, 40, 64}}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// Finding `login` along PATH.

struct PathCase {
    const char* name;
    std::string path;  // relative fixture directories joined by ":"
    std::string error; // empty: the stand-in is found and runs
};

class LoginAlongPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LoginAlongPath, SearchedLikeTheShell) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Fixture fixture;
    // "@" stands for the fixture's root directory in the case's path.
    std::string path = replace_all(c.path, "@", fixture.root());
    auto prompted = fixture.run({.args = {"-i"}, .input = "alice\n", .path = path});
    auto automatic = fixture.run({.args = {"-i", "-a", "alice"}, .path = path});
    if (c.error.empty()) {
        EXPECT_EQ(prompted.outcome.status, 0) << prompted.outcome;
        EXPECT_EQ(prompted.record, record({"-p", "alice"}));
        EXPECT_EQ(automatic.outcome.status, 0) << automatic.outcome;
        EXPECT_EQ(automatic.record, record({"-f", "alice"}));
        return;
    }
    // On failure the prompted road has already shown its prompt and reports the bare error, while
    // automatic login prints nothing and puts "login: " before the error.
    EXPECT_EQ(prompted.outcome.status, 1);
    EXPECT_EQ(prompted.outcome.out, with_host("{host} login: "));
    EXPECT_EQ(prompted.outcome.err, "linegate: " + c.error + "\n");
    EXPECT_EQ(automatic.outcome.status, 1);
    EXPECT_EQ(automatic.outcome.out, "");
    EXPECT_EQ(automatic.outcome.err, "linegate: login: " + c.error + "\n");
    EXPECT_EQ(prompted.record, std::nullopt);
    EXPECT_EQ(automatic.record, std::nullopt);
}

// Entries without a login are skipped, and an entry whose login is not executable is passed over
// for a later one. A found script with no interpreter line ends the search with its error,
// although bin/ later in PATH has a working login.
INSTANTIATE_TEST_SUITE_P(
    Paths, LoginAlongPath,
    ::testing::Values(PathCase{"no_login_anywhere", "@/empty",
                               "No such file or directory (os error 2)"},
                      PathCase{"only_a_login_that_cannot_run", "@/empty:@/noexec",
                               "Permission denied (os error 13)"},
                      PathCase{"found_in_a_later_directory", "@/empty:@/noexec:@/bin", ""},
                      // A found program that cannot run ends the search; no
                      // shell is tried for it.
                      PathCase{"login_without_interpreter_line", "@/empty:@/script:@/bin",
                               "Exec format error (os error 8)"}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// Chosen host names, in a UTS namespace of their own.

struct HostCase {
    const char* name;
    std::string host;
    std::vector<std::string> args;
    std::string expected_out;
};

class ChosenHostName : public ::testing::TestWithParam<HostCase> {};

TEST_P(ChosenHostName, ShowsInIssueAndPrompt) {
    QV_NEED_ROOT();
    const auto& c = GetParam();
    Fixture fixture;
    auto ran = fixture.run(
        {.args = c.args, .input = "alice\n", .issue = Issue::text("[\\n] \\l\n"), .host = c.host});
    EXPECT_EQ(ran.outcome.status, 0) << ran.outcome;
    EXPECT_EQ(ran.outcome.err, "");
    EXPECT_EQ(ran.outcome.out, c.expected_out);
    EXPECT_EQ(ran.record, record({"-p", "alice"}));
}

// An empty host name leaves a blank before "login:" unless -h is given. A "\l" inside the host
// name is expanded in the issue but shown raw in the prompt. A byte that is not UTF-8 is replaced,
// in both the issue and the prompt. Sixty-four characters is the longest host name these cases
// use.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ChosenHostName,
    ::testing::Values(
        HostCase{"plain", "box", {}, "[box] tty1\nbox login: "},
        HostCase{
            "dots_kept", "box.example.org", {}, "[box.example.org] tty1\nbox.example.org login: "},
        HostCase{"empty_prompt_starts_with_blank", "", {}, "[] tty1\n login: "},
        HostCase{"empty_with_nohostname", "", {"-h"}, "[] tty1\nlogin: "},
        // The port pass runs over the host name too; the prompt is not expanded.
        HostCase{"host_holding_port_escape", "a\\lb", {"ttyS0"}, "[attyS0b] ttyS0\na\\lb login: "},
        HostCase{
            "not_utf8_replaced", "h\xffx", {}, "[h\xef\xbf\xbdx] tty1\nh\xef\xbf\xbdx login: "},
        HostCase{"longest_allowed",
                 std::string(64, 'h'),
                 {},
                 "[" + std::string(64, 'h') + "] tty1\n" + std::string(64, 'h') + " login: "}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// Command line: no help option; -h is the no-host-name flag.

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected_err;
};

class LinegateCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(LinegateCommandLine, RejectedWithoutHelpText) {
    // No root and no /etc bind: parsing fails before anything else is read.
    const auto& c = GetParam();
    Fixture fixture;
    qv::test::Run invocation;
    invocation.program = "qvlinegate";
    invocation.args = c.args;
    invocation.env = {"PATH=" + fixture.at("bin"), "LINEGATE_LOGIN_RECORD=" + fixture.at("record")};
    auto result = qv::test::run(invocation);
    EXPECT_EQ(result.status, 2) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.expected_err);
    // A parse error must leave the login program unstarted.
    EXPECT_FALSE(std::filesystem::exists(fixture.at("record")));
}

// The usage line that ends most parse errors; some messages end without it.
const std::string usage = "\nUsage: qvlinegate [OPTIONS] [PORT] [TERM]\n";

// --help is not declared, and after another flag the usage shows a different, contextual form. "-a
// -f" fails at parsing because "-f" is taken as an unknown option, while in "-a -h" the declared
// -h is taken as a flag and -a lacks its value. A non-UTF-8 argument is rejected before any name
// check.
INSTANTIATE_TEST_SUITE_P(
    Errors, LinegateCommandLine,
    ::testing::Values(
        CommandLineCase{"help_is_undeclared",
                        {"--help"},
                        "error: unexpected argument '--help' found\n\n"
                        "  tip: to pass '--help' as a value, use '-- --help'\n" +
                            usage},
        CommandLineCase{
            "help_after_a_flag_context_usage",
            {"-i", "--help"},
            "error: unexpected argument '--help' found\n\n"
            "  tip: to pass '--help' as a value, use '-- --help'\n\n"
            "Usage: qvlinegate <-s <SPEED>|-i|-h|--autologin <AUTOLOGIN>|-J|PORT|TERM>\n"},
        CommandLineCase{
            "h_twice", {"-hh"}, "error: the argument '-h' cannot be used multiple times\n" + usage},
        CommandLineCase{"third_positional",
                        {"tty1", "vt100", "extra"},
                        "error: unexpected argument 'extra' found\n" + usage},
        CommandLineCase{
            "autologin_without_value",
            {"-a"},
            "error: a value is required for '--autologin <AUTOLOGIN>' but none was supplied\n"},
        // The option-like name never gets as far as the login program.
        CommandLineCase{"autologin_value_looks_like_option",
                        {"-a", "-f"},
                        "error: unexpected argument '-f' found\n\n"
                        "  tip: to pass '-f' as a value, use '-- -f'\n" +
                            usage},
        CommandLineCase{
            "autologin_followed_by_declared_flag",
            {"-a", "-h"},
            "error: a value is required for '--autologin <AUTOLOGIN>' but none was supplied\n"},
        CommandLineCase{"speed_without_value",
                        {"-s"},
                        "error: a value is required for '-s <SPEED>' but none was supplied\n"},
        CommandLineCase{"long_noissue_undeclared",
                        {"--noissue"},
                        "error: unexpected argument '--noissue' found\n\n"
                        "  tip: to pass '--noissue' as a value, use '-- --noissue'\n" +
                            usage},
        CommandLineCase{"name_not_utf8",
                        {"-a", "al\xff"},
                        "error: invalid UTF-8 was detected in one or more arguments\n" + usage}),
    qv::test::case_name);

// ---------------------------------------------------------------------------
// Output stream failures.

TEST(LinegateBrokenOutput, PromptFlushFailureIgnored) {
    QV_NEED_ROOT();
    Fixture fixture;
    auto ran = fixture.run({.args = {"-i"},
                            .input = "alice\n",
                            .env = {"LINEGATE_LOGIN_EXIT=3"},
                            .out = Stream::broken_pipe});
    // A failure to flush the prompt is ignored: the name is still read, login starts, and its exit
    // code 3 comes back.
    EXPECT_EQ(ran.outcome.status, 3) << ran.outcome;
    EXPECT_EQ(ran.outcome.err, "");
    EXPECT_EQ(ran.record, record({"-p", "alice"}));
}

TEST(LinegateBrokenOutput, IssueLineWriteFailureIsInternal) {
    QV_NEED_ROOT();
    Fixture fixture;
    auto ran = fixture.run({.args = {},
                            .input = "alice\n",
                            .issue = Issue::text("hello\n"),
                            .out = Stream::broken_pipe});
    // Writing an issue line to the broken pipe ends linegate with status 101 and the message
    // shown, and no login starts.
    EXPECT_EQ(ran.outcome.status, 101) << ran.outcome;
    EXPECT_THAT(ran.outcome.err,
                ::testing::HasSubstr("failed printing to stdout: Broken pipe (os error 32)"));
    EXPECT_EQ(ran.record, std::nullopt);
}

// ---------------------------------------------------------------------------
// A real terminal: the prompt is on the screen while linegate waits for the
// name, and the login program gets the terminal as it was.

class PseudoTerminal {
  public:
    PseudoTerminal() {
        // O_NOCTTY keeps the test process from taking the terminal as its own controlling
        // terminal.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
        // Stored as a path so the child can open the other end after setsid.
        slave_path_ = ::ptsname(master_);
    }
    ~PseudoTerminal() { ::close(master_); }

    // Starts the program with the terminal's other end as its controlling
    // terminal and standard streams.
    pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        // The argument and environment arrays are built before fork, so the child only reads them
        // before execve.
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // The parent gets the child's pid back; the child carries on below.
        pid_t pid = ::fork();
        if (pid != 0) return pid;
        ::setsid();
        // After setsid, opening the other end without O_NOCTTY makes it the child's controlling
        // terminal; 126 reports a failed open.
        int slave = ::open(slave_path_.c_str(), O_RDWR);
        if (slave < 0) ::_exit(126);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(slave, fd);
        // The descriptor is closed only when it is not already one of the three standard streams.
        if (slave > 2) ::close(slave);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }

    // Reads until the screen ends with `until` or the other end is closed.
    std::string read_until(std::string_view until, int timeout_ms = 10000) {
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // An empty `until` reads until the other end closes or the deadline passes.
        while (until.empty() || !seen.ends_with(until)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) break;
            struct pollfd entry = {master_, POLLIN, 0};
            // Nothing ready, or poll interrupted: loop again, and the deadline check ends the
            // wait.
            if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break; // EIO: every holder of the other end has gone
            seen.append(buffer, static_cast<size_t>(n));
        }
        return seen;
    }

    void type(std::string_view text) {
        // Bytes written here reach the child as typed input, echoed back by the terminal.
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

  private:
    int master_ = -1;
    std::string slave_path_;
};

TEST(LinegateTerminal, PromptShownBeforeNameIsRead) {
    Fixture fixture;
    PseudoTerminal terminal;
    // -i keeps the real /etc/issue out, since this test binds nothing over /etc.
    pid_t pid = terminal.start({qv::test::tool_path("qvlinegate"), "-i", "ttyS3"},
                               {"PATH=" + fixture.at("bin"),
                                "LINEGATE_LOGIN_RECORD=" + fixture.at("record"),
                                "LINEGATE_LOGIN_SAY=<login>\n", "LINEGATE_LOGIN_EXIT=7"});
    ASSERT_GT(pid, 0);

    // Nothing typed yet: the whole prompt must already be on the screen.
    std::string prompt = host_name() + " login: ";
    EXPECT_EQ(terminal.read_until(prompt), prompt);
    int status = 0;
    // WNOHANG returns 0 while the child is still running, so linegate is waiting for a name with
    // the prompt already shown.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "linegate ended before a name was typed";
    EXPECT_FALSE(std::filesystem::exists(fixture.at("record")));

    terminal.type("  carol\n");
    // The terminal echoes the line; the login program then writes to the
    // same terminal.
    EXPECT_EQ(terminal.read_until(""), "  carol\r\n<login>\r\n");
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // Standard input is the terminal, so the stand-in records no input.
    EXPECT_EQ(qv::test::read_file(fixture.at("record")),
              "arg:[login]\narg:[-p]\narg:[carol]\nsigpipe:default\nterm:unset\n");
}

} // namespace
