// qvidforge end to end: the one-shot roads, the kill road and the daemon
// serving real socket clients.
//
// Daemon tests run a shell script as the first program of a fresh PID
// namespace (helper idforge_pidns) inside the sandbox's private mount
// namespace with its own tmpfs on /run: the script starts daemons, talks to
// them with the idforge_client helper and stops them, and whatever it leaves
// running dies with the namespace, so no daemon outlives a test.
#include "case_name.hpp"
#include "sandbox.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <sstream>

using qv::test::Bind;
using qv::test::Outcome;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

const std::string path_env = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The uid the $AS helper runs a caller as. The scripts expect this user to be refused a bind in
// /run and refused a signal to the daemon that root started.
const std::string nobody = "65534";

// Shell functions shared by the scripts.
const std::string prelude = R"(
D="$IDFORGE"; C="$CLIENT"
# The pid in the pid file once it differs from $1 (waits up to 10 s).
daemon_pid() {
    i=0
    while [ $i -lt 1000 ]; do
        p=$(cat /run/idforge.pid 2>/dev/null)
        if [ -n "$p" ] && [ "$p" != "${1:-}" ]; then echo "$p"; return; fi
        sleep 0.01; i=$((i+1))
    done
    echo none
}
# Waits (up to 10 s) until process $1 has ended and been reaped.
wait_gone() {
    i=0
    while [ -e /proc/$1 ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done
    if [ -e /proc/$1 ]; then echo "still running: $1"; fi
}
# "served" when a client with these options gets 16 bytes and then the end.
answer() {
    r=$($C "$@")
    if echo "$r" | grep -q '^hex=[0-9a-f]\{32\} end=eof$'; then echo served; else echo "not served: $r"; fi
}
)";

// Runs command as PROGRAM of the idforge_pidns helper, so whatever it leaves running dies with the
// PID namespace. Scripts pass private_run as true and start with an empty /run of their own. The
// kill and bind tests pass false and bind a fixture directory on /run instead.
Outcome run_in_pid_namespace(std::vector<std::string> command, std::vector<Bind> binds,
                             bool private_run, int timeout_ms = 30000) {
    qv::test::Run invocation;
    invocation.timeout_ms = timeout_ms;
    invocation.program = qv::test::helper_path("idforge_pidns");
    invocation.args = std::move(command);
    invocation.binds = std::move(binds);
    invocation.private_run = private_run;
    // The environment is replaced, not extended: PATH, plus the paths that the prelude and the
    // scripts read as $IDFORGE, $CLIENT, $AS, $IDLE and $NOFILE.
    invocation.env = {path_env,
                      "IDFORGE=" + qv::test::tool_path("qvidforge"),
                      "CLIENT=" + qv::test::helper_path("idforge_client"),
                      "AS=" + qv::test::helper_path("idforge_as"),
                      "IDLE=" + qv::test::helper_path("idforge_idle"),
                      "NOFILE=" + qv::test::helper_path("idforge_nofile")};
    return qv::test::run(invocation);
}

// The prelude goes first, so daemon_pid, wait_gone and answer are defined before the script's own
// lines run under /bin/sh -c.
Outcome run_script(const std::string& script, int timeout_ms = 30000) {
    return run_in_pid_namespace({"/bin/sh", "-c", prelude + script}, {}, true, timeout_ms);
}

// getline drops each newline, and a final newline yields no empty last line, so "a\nb\n" gives two
// lines. The line counts asserted below depend on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Picks the layout is_uuid checks: time for version 1, with the node and clock checks added, and
// random for version 4.
enum class Version { time, random };

// The 60-bit timestamp of a time-based UUID in hex digits.
uint64_t timestamp_of(const std::string& hex) {
    // Rebuilds the timestamp from three fields of the 32-digit form. Digits 13-15 (after version
    // digit 12) are the high 12 bits, digits 8-11 the middle 16 and digits 0-7 the low 32. For
    // example, "1d2c3b4a", "5e6f", version "1" and "789" give 0x7895e6f1d2c3b4a.
    return (std::stoull(hex.substr(13, 3), nullptr, 16) << 48) |
           (std::stoull(hex.substr(8, 4), nullptr, 16) << 32) |
           std::stoull(hex.substr(0, 8), nullptr, 16);
}

// 32 lower-case hex digits laid out as the given version; a time-based one
// must also carry a random node (multicast bit set) and a timestamp close to
// the test's clock.
::testing::AssertionResult is_uuid(const std::string& hex, Version version) {
    // This is checked before any substr, so the fixed positions used below always exist.
    // Upper-case digits fail here.
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return ::testing::AssertionFailure() << "not 32 lower-case hex digits: " << hex;
    if (version == Version::random) {
        // Digit 12 holds the version, and digit 16 must be 8, 9, a or b: the variant whose top two
        // bits are 10.
        if (hex[12] != '4' || std::string("89ab").find(hex[16]) == std::string::npos)
            return ::testing::AssertionFailure() << "not version 4: " << hex;
        return ::testing::AssertionSuccess();
    }
    if (hex[12] != '1' || std::string("89ab").find(hex[16]) == std::string::npos)
        return ::testing::AssertionFailure() << "not version 1: " << hex;
    // Digits 20-21 are the first byte of the node, and the lowest bit of that byte is the
    // multicast bit.
    if ((std::stoul(hex.substr(20, 2), nullptr, 16) & 0x01) == 0)
        return ::testing::AssertionFailure() << "node without the multicast bit: " << hex;
    uint64_t t = timestamp_of(hex);
    // The timestamp counts 100 ns ticks from the UUID epoch, which lies 122192928000000000 ticks
    // before the Unix epoch. Subtracting that and dividing by 10^7 gives Unix seconds.
    auto unix_seconds = static_cast<int64_t>((t - 122192928000000000ULL) / 10000000);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The window is 120 seconds either side of the test's clock, and a failure message shows both
    // values.
    if (unix_seconds < now - 120 || unix_seconds > now + 120)
        return ::testing::AssertionFailure()
               << "timestamp " << unix_seconds << " is not now (" << now << "): " << hex;
    return ::testing::AssertionSuccess();
}

// The 32 digits of a text form with its dashes in place, or "" when malformed.
std::string digits_of_text_form(const std::string& text) {
    // Dashes must sit at positions 8, 13, 18 and 23, the 8-4-4-4-12 layout. Any other text gives
    // "", which is_uuid rejects as not 32 digits.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return "";
    std::string digits;
    for (char c : text)
        if (c != '-') digits += c;
    return digits;
}

// --- one-shot roads --------------------------------------------------------

struct OneShotCase {
    const char* name;
    std::vector<std::string> args;
    Version version;
};

class OneShot : public ::testing::TestWithParam<OneShotCase> {};

// Runs the tool directly, outside any PID namespace, with only path_env and a private run. A
// one-shot answer is the 36-character text form plus a newline, with nothing on standard error.
TEST_P(OneShot, PrintsOneUuidLine) {
    QV_NEED_ROOT();
    const OneShotCase& c = GetParam();
    qv::test::Run invocation;
    invocation.program = "qvidforge";
    invocation.args = c.args;
    invocation.env = {path_env};
    invocation.private_run = true;
    auto result = qv::test::run(invocation);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    // 36 characters plus the newline. Asserting here stops the test before substr and back() work
    // on a short or empty output.
    ASSERT_EQ(result.out.size(), 37u) << result;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_TRUE(is_uuid(digits_of_text_form(result.out.substr(0, 36)), c.version)) << result.out;
}

// The cases fix the precedence the tool is held to. -r beats -t, either one-shot flag beats -k,
// and -F changes nothing for a one-shot run. Clustered short flags count like separate ones, so
// -Fktr gives a random UUID.
INSTANTIATE_TEST_SUITE_P(
    Precedence, OneShot,
    ::testing::Values(OneShotCase{"random", {"-r"}, Version::random},
                      OneShotCase{"random_long", {"--random"}, Version::random},
                      OneShotCase{"time", {"-t"}, Version::time},
                      OneShotCase{"time_long", {"--time"}, Version::time},
                      OneShotCase{"random_wins_over_time", {"-t", "-r"}, Version::random},
                      OneShotCase{"random_wins_clustered", {"-tr"}, Version::random},
                      OneShotCase{"random_wins_over_kill", {"-k", "-r"}, Version::random},
                      OneShotCase{"time_wins_over_kill", {"--kill", "--time"}, Version::time},
                      OneShotCase{"foreground_ignored", {"-F", "-t"}, Version::time},
                      OneShotCase{"all_four", {"-Fktr"}, Version::random}),
    qv::test::case_name);

// Two runs of each flag must print different UUIDs, for -t as much as for -r.
TEST(OneShotFresh, EveryRunMakesANewUuid) {
    QV_NEED_ROOT();
    for (const char* flag : {"-r", "-t"}) {
        auto first = qv::test::run_tool("qvidforge", {flag});
        auto second = qv::test::run_tool("qvidforge", {flag});
        EXPECT_EQ(first.status, 0);
        EXPECT_NE(first.out, second.out) << flag;
    }
}

// substr(20) is the 12-digit node. Three runs must give three different nodes, one drawn by each
// process.
TEST(OneShotFresh, EveryProcessDrawsItsOwnNode) {
    QV_NEED_ROOT();
    std::set<std::string> nodes;
    for (int run = 0; run < 3; ++run) {
        auto result = qv::test::run_tool("qvidforge", {"-t"});
        ASSERT_EQ(result.status, 0) << result;
        std::string digits = digits_of_text_form(result.out.substr(0, 36));
        ASSERT_TRUE(is_uuid(digits, Version::time)) << result.out;
        nodes.insert(digits.substr(20));
    }
    EXPECT_EQ(nodes.size(), 3u);
}

// The help text is compared byte for byte, so any change in its wording, order or spacing fails
// here.
TEST(Help, ListsTheFourFlags) {
    auto result = qv::test::run_tool("qvidforge", {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "UUID generation daemon\n"
                          "\n"
                          "Usage: qvidforge [OPTIONS]\n"
                          "\n"
                          "Options:\n"
                          "  -F, --foreground  Keep running in the foreground\n"
                          "  -k, --kill        Kill the currently running daemon\n"
                          "  -r, --random      Generate a single random UUID and exit\n"
                          "  -t, --time        Generate a single time-based UUID and exit\n"
                          "  -h, --help        Print help\n");
}

// --- kill road: pid files that name no process -----------------------------

struct KillFileCase {
    const char* name;
    std::optional<std::string> pid_file; // nullopt: missing
    // The complete standard error expected from qvidforge -k.
    std::string err;
};

class KillRoadRefuses : public ::testing::TestWithParam<KillFileCase> {};

// A regular file sits at the socket path, and the pid file holds the case's text or is absent. -k
// must fail with status 1, print nothing on standard output and leave both files exactly as
// written.
TEST_P(KillRoadRefuses, LeavesBothFiles) {
    QV_NEED_ROOT();
    const KillFileCase& c = GetParam();
    TempDir fixture;
    fixture.file("run/idforge.socket", "socket stand-in");
    if (c.pid_file) fixture.file("run/idforge.pid", *c.pid_file);
    // Inside a PID namespace a broken parse could at worst signal the test's
    // own namespace, never the machine.
    auto result = run_in_pid_namespace({qv::test::tool_path("qvidforge"), "-k"},
                                       {{fixture.at("run"), "/run"}}, false);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(fixture.read("run/idforge.socket"), "socket stand-in");
    if (c.pid_file) {
        EXPECT_EQ(fixture.read("run/idforge.pid"), *c.pid_file);
    }
}

// Shared by every case whose pid file can be read but does not parse to a usable pid.
const std::string invalid = "idforge: kill: invalid pid file\n";

// All of these must be refused: zero, a minus sign or two signs, hex, trailing text, two numbers,
// and 2147483648, one past the largest signed 32-bit value. Bytes that are not UTF-8 fail while
// the file is read, before any parsing. Accepted forms are covered by the kill road scripts.
INSTANTIATE_TEST_SUITE_P(
    PidFiles, KillRoadRefuses,
    ::testing::Values(
        KillFileCase{"missing", std::nullopt,
                     "idforge: kill: No such file or directory (os error 2)\n"},
        KillFileCase{"not_utf8", "12\xff\n", "idforge: kill: stream did not contain valid UTF-8\n"},
        KillFileCase{"empty", "", invalid}, KillFileCase{"white_space_only", " \t\n", invalid},
        KillFileCase{"zero", "0\n", invalid}, KillFileCase{"negative", "-1234\n", invalid},
        KillFileCase{"minus_one", "-1", invalid},
        KillFileCase{"beyond_32_bits", "2147483648\n", invalid},
        KillFileCase{"letters", "abc\n", invalid},
        KillFileCase{"trailing_junk", "1234x\n", invalid},
        KillFileCase{"two_numbers", "12 34\n", invalid}, KillFileCase{"hex", "0x10\n", invalid},
        KillFileCase{"two_signs", "+-5\n", invalid},
        // Above the pid range: parses, but names no process.
        KillFileCase{"no_such_process", "2147483647\n",
                     "idforge: kill: No such process (os error 3)\n"}),
    qv::test::case_name);

// The pid path is a directory, so reading it fails with EISDIR (os error 21) and the status is 1.
TEST(KillRoadRefusesDirectory, ReportsTheReadError) {
    QV_NEED_ROOT();
    TempDir fixture;
    fixture.dir("run/idforge.pid");
    auto result = run_in_pid_namespace({qv::test::tool_path("qvidforge"), "-k"},
                                       {{fixture.at("run"), "/run"}}, false);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.err, "idforge: kill: Is a directory (os error 21)\n");
}

// --- scripts with deterministic output --------------------------------------

struct ScriptCase {
    const char* name;
    std::string script;
    std::string out;
    std::string err;
};

class Daemon : public ::testing::TestWithParam<ScriptCase> {};

// Standard output and standard error must match the case in full, and the script must finish
// within run_script's default 30 seconds.
TEST_P(Daemon, Script) {
    QV_NEED_ROOT();
    const ScriptCase& c = GetParam();
    auto result = run_script(c.script);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

// Kills a real detached daemon whose pid file was rewritten in a given form.
ScriptCase kill_with_pid_form(const char* name, const std::string& form) {
    // Starts a detached daemon and rewrites its pid file with printf, where %s takes the pid. With
    // form "+%s" and pid 42, the file holds "+42" with no newline. -k must kill the daemon and
    // remove both files. The second -k then finds no pid file, which gives the only expected
    // standard error.
    return {name,
            "$D; pid=$(daemon_pid)\n"
            "printf '" +
                form +
                "' \"$pid\" > /run/idforge.pid\n"
                "$D -k; echo \"status $?\"\n"
                "wait_gone $pid; echo \"left: $(ls /run)\"\n"
                "$D -k; echo \"again $?\"\n",
            "idforge daemon killed\nstatus 0\nleft: \nagain 1\n",
            "idforge: kill: No such file or directory (os error 2)\n"};
}

const std::string esrch = "idforge: kill: No such process (os error 3)\n";

// A pid that names a live process other than the daemon gives ESRCH and keeps both files and that
// process, even when the caller runs under the name sleep. A reaped pid also gives ESRCH. The
// daemon is still killed when started through a link under another name, from a copy at another
// path, or after its socket file is gone. A caller without the right to signal gets EPERM. -k with
// a one-shot flag prints a UUID and kills nothing. 143 is the shell's 128 plus SIGTERM's 15.
INSTANTIATE_TEST_SUITE_P(
    KillRoad, Daemon,
    ::testing::Values(
        kill_with_pid_form("pid_and_newline", "%s\\n"),
        kill_with_pid_form("blanks_and_tabs_around", " \\t%s \\t\\n"),
        kill_with_pid_form("plus_sign", "+%s"),
        kill_with_pid_form("empty_lines_around", "\\n%s\\n\\n"),
        ScriptCase{
            "pid_of_another_program",
            "sleep 30 & s=$!\n"
            "echo $s > /run/idforge.pid; : > /run/idforge.socket\n"
            "$D -k; echo \"status $?\"\n"
            "kill -0 $s && echo \"sleep still runs\"; echo \"left: $(ls /run | tr '\\n' ' ')\"\n"
            "kill $s\n",
            "status 1\nsleep still runs\nleft: idforge.pid idforge.socket \n", esrch},
        // The caller's own name says nothing about the target.
        ScriptCase{"caller_linked_as_the_target_name",
                   "mkdir /run/bin; ln -s \"$D\" /run/bin/sleep\n"
                   "sleep 30 & s=$!\n"
                   "echo $s > /run/idforge.pid; : > /run/idforge.socket\n"
                   "/run/bin/sleep -k; echo \"status $?\"\n"
                   "kill -0 $s && echo \"sleep still runs\"\n"
                   "ls /run/idforge.*; kill $s\n",
                   "status 1\nsleep still runs\n/run/idforge.pid\n/run/idforge.socket\n", esrch},
        ScriptCase{"caller_copied_as_the_target_name",
                   "mkdir /run/bin; cp \"$D\" /run/bin/sleep\n"
                   "sleep 30 & s=$!\n"
                   "echo $s > /run/idforge.pid; : > /run/idforge.socket\n"
                   "/run/bin/sleep -k; echo \"status $?\"\n"
                   "kill -0 $s && echo \"sleep still runs\"\n"
                   "ls /run/idforge.*; kill $s\n",
                   "status 1\nsleep still runs\n/run/idforge.pid\n/run/idforge.socket\n", esrch},
        ScriptCase{"dead_pid",
                   "sh -c 'exit 0' & p=$!; wait $p\n"
                   "echo $p > /run/idforge.pid; : > /run/idforge.socket\n"
                   "$D -k; echo \"status $?\"; echo \"left: $(ls /run | tr '\\n' ' ')\"\n",
                   "status 1\nleft: idforge.pid idforge.socket \n", esrch},
        ScriptCase{"socket_file_already_gone",
                   "$D; pid=$(daemon_pid); rm /run/idforge.socket\n"
                   "$D -k; echo \"status $?\"; wait_gone $pid; echo \"left: $(ls /run)\"\n",
                   "idforge daemon killed\nstatus 0\nleft: \n", ""},
        // The same executable under another command name.
        ScriptCase{"same_file_other_name",
                   "mkdir /run/bin; ln -s \"$D\" /run/bin/uuid-server\n"
                   "/run/bin/uuid-server -F & f=$!; pid=$(daemon_pid)\n"
                   "[ \"$pid\" = \"$f\" ] && echo \"named $(cat /proc/$f/comm)\"\n"
                   "$D -k; echo \"status $?\"; wait $f 2>/dev/null; echo \"daemon ended $?\"\n",
                   "named uuid-server\nidforge daemon killed\nstatus 0\ndaemon ended 143\n", ""},
        // Another copy of the program: a different file with the same name.
        ScriptCase{"same_name_other_file",
                   "mkdir /run/bin; cp \"$D\" /run/bin/qvidforge\n"
                   "/run/bin/qvidforge -F & f=$!; pid=$(daemon_pid)\n"
                   "$D -k; echo \"status $?\"; wait $f 2>/dev/null; echo \"daemon ended $?\"\n",
                   "idforge daemon killed\nstatus 0\ndaemon ended 143\n", ""},
        ScriptCase{"caller_not_allowed_to_signal",
                   "$D; pid=$(daemon_pid)\n"
                   "$AS " +
                       nobody +
                       " \"$D\" -k; echo \"status $?\"\n"
                       "kill -0 $pid && echo \"daemon still runs\"; echo \"left: $(ls /run | tr "
                       "'\\n' ' ')\"\n"
                       "$D -k\n",
                   "status 1\ndaemon still runs\nleft: idforge.pid idforge.socket \nidforge daemon "
                   "killed\n",
                   "idforge: kill: Operation not permitted (os error 1)\n"},
        ScriptCase{
            "one_shot_flags_win_over_kill",
            "$D; pid=$(daemon_pid)\n"
            "$D -k -t > /dev/null; echo \"status $?\"\n"
            "kill -0 $pid && echo \"daemon still runs\"; echo \"left: $(ls /run | tr '\\n' ' ')\"\n"
            "$D -F -k; wait_gone $pid\n",
            "status 0\ndaemon still runs\nleft: idforge.pid idforge.socket \nidforge daemon "
            "killed\n",
            ""}),
    qv::test::case_name);

// detached_start expects several things. The starter returns 0, and the pid file (mode 666 under
// umask 0) names another process. Field 6 of /proc/PID/stat, the session, equals the pid, and
// descriptors 0 to 2 lead to /dev/null. A daemon killed with SIGKILL leaves both files, and
// connections to it are refused. The next start replaces a stale socket, or a regular file, at the
// socket path. daemon_pid with an old pid waits for a different one. Under a limit of 4
// descriptors, clients wait queued until idforge_nofile raises the soft limit to 5.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, Daemon,
    ::testing::Values(
        ScriptCase{"detached_start",
                   "umask 0\n"
                   "$D & starter=$!; wait $starter; echo \"returned $?\"\n"
                   "pid=$(daemon_pid)\n"
                   "[ \"$pid\" != \"$starter\" ] && echo \"pid file names the child\"\n"
                   "printf '%s\\n' \"$pid\" | cmp -s - /run/idforge.pid && echo \"pid file is the "
                   "pid and a newline\"\n"
                   "echo \"pid file mode $(stat -c %a /run/idforge.pid)\"\n"
                   "[ \"$(cut -d' ' -f6 /proc/$pid/stat)\" = \"$pid\" ] && echo \"own session\"\n"
                   "for n in 0 1 2; do readlink /proc/$pid/fd/$n; done\n"
                   "answer --send 01\n"
                   "$D -k; wait_gone $pid; echo \"left: $(ls /run)\"\n",
                   "returned 0\npid file names the child\npid file is the pid and a newline\n"
                   "pid file mode 666\nown session\n/dev/null\n/dev/null\n/dev/null\nserved\n"
                   "idforge daemon killed\nleft: \n",
                   ""},
        ScriptCase{"foreground_keeps_its_process",
                   "$D -F & f=$!; pid=$(daemon_pid)\n"
                   "[ \"$pid\" = \"$f\" ] && echo \"pid file names the started process\"\n"
                   "answer --send 00\n"
                   "kill -0 $f && echo \"still serving\"\n"
                   "$D -k; wait $f 2>/dev/null; echo \"ended by signal $(($? - 128))\"; echo "
                   "\"left: $(ls /run)\"\n",
                   "pid file names the started process\nserved\nstill serving\n"
                   "idforge daemon killed\nended by signal 15\nleft: \n",
                   ""},
        ScriptCase{"stale_socket_removed_before_bind",
                   "$D -F & f=$!; old=$(daemon_pid); kill -9 $f; wait $f 2>/dev/null\n"
                   "echo \"left: $(ls /run | tr '\\n' ' ')\"\n"
                   "$C --send 01\n"
                   "$D; echo \"returned $?\"; answer --send 01\n"
                   "pid=$(daemon_pid $old); $D -k; wait_gone $pid\n"
                   "echo 'not a socket' > /run/idforge.socket\n"
                   "$D; echo \"returned $?\"; answer --send 02\n"
                   "pid=$(daemon_pid $pid); $D -k; wait_gone $pid\n",
                   "left: idforge.pid idforge.socket \nconnect: Connection refused\n"
                   "returned 0\nserved\nidforge daemon killed\n"
                   "returned 0\nserved\nidforge daemon killed\n",
                   ""},
        ScriptCase{"bind_refused_without_write_access",
                   "$AS " + nobody + " \"$D\"; echo \"status $?\"; echo \"left: $(ls /run)\"\n",
                   "status 1\nleft: \n",
                   "idforge: bind /run/idforge.socket: Permission denied (os error 13)\n"},
        // With no descriptor left for a connection, every accept fails: the
        // daemon keeps its files and its queue, and serves the waiting client
        // once the limit leaves room.
        ScriptCase{"accept_failure_for_want_of_descriptors_waits",
                   // No room for the pid file either: the socket shows the start.
                   "(ulimit -S -n 4; exec \"$D\" -F) & f=$!\n"
                   "i=0; while [ ! -S /run/idforge.socket ] && [ $i -lt 1000 ]; do sleep 0.01; "
                   "i=$((i+1)); done\n"
                   "$C --send 01 > /run/queued.out & c=$!\n"
                   "sleep 0.3\n"
                   "kill -0 $c && echo \"client waits\"\n"
                   "kill -0 $f && echo \"still serving\"\n"
                   "ls /run/idforge.*\n"
                   "$NOFILE $f 5\n"
                   "wait $c; grep -q '^hex=[0-9a-f]\\{32\\} end=eof$' /run/queued.out && echo "
                   "served\n"
                   "answer --send 00\n"
                   "kill $f; wait $f 2>/dev/null; echo \"ended by signal $(($? - 128))\"\n",
                   "client waits\nstill serving\n/run/idforge.socket\nserved\nserved\n"
                   "ended by signal 15\n",
                   ""},
        // Five descriptors leave room for one connection: an idle one holds
        // the next client in the queue only until it is closed, by the
        // daemon's bound or by the client itself.
        ScriptCase{
            "one_connection_of_room",
            "(ulimit -n 5; exec \"$D\" -F) & f=$!; pid=$(daemon_pid)\n"
            "$C --timeout-ms 4000 > /run/idle.out & idle=$!\n"
            "sleep 0.2; answer --send 01\n"
            "wait $idle; echo \"idle $(cat /run/idle.out)\"\n"
            "$C --hold-ms 300 --no-read > /dev/null & sleep 0.2\n"
            "answer --send 00\n"
            "kill -0 $f && echo \"still serving\"\n"
            "$D -k > /dev/null; wait $f 2>/dev/null; echo \"ended by signal $(($? - 128))\"\n",
            "served\nidle hex= end=eof\nserved\nstill serving\nended by signal 15\n", ""}),
    qv::test::case_name);

// --- bind failure on a socket path that cannot be removed --------------------

struct BindCase {
    const char* name;
    std::vector<std::string> args;
};

class BindFails : public ::testing::TestWithParam<BindCase> {};

// A directory at the socket path cannot be removed before bind. Bind therefore fails with
// EADDRINUSE, and the tool ends with status 1, whether detached or in the foreground.
TEST_P(BindFails, WhenTheSocketPathIsADirectory) {
    QV_NEED_ROOT();
    TempDir fixture;
    fixture.dir("run/idforge.socket");
    std::vector<std::string> command = {qv::test::tool_path("qvidforge")};
    for (const auto& arg : GetParam().args)
        command.push_back(arg);
    auto result = run_in_pid_namespace(command, {{fixture.at("run"), "/run"}}, false);
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "idforge: bind /run/idforge.socket: Address already in use (os error 98)\n");
    // The test takes an empty read as the absence of a pid file, because no pid file may be
    // written before bind succeeds.
    EXPECT_EQ(qv::test::read_file(fixture.at("run/idforge.pid")), "") << "no pid file expected";
}

INSTANTIATE_TEST_SUITE_P(Modes, BindFails,
                         ::testing::Values(BindCase{"detached", {}},
                                           BindCase{"foreground", {"--foreground"}}),
                         qv::test::case_name);

// --- serving real clients ----------------------------------------------------

TEST(Serving, AnswersEachRequestByte) {
    QV_NEED_ROOT();
    // Only the first byte decides the kind: 01 gives a time-based UUID, and 00, 02 and ff give
    // random ones. A second byte stays unread. Twenty clients that send and leave without reading
    // must not stop the daemon, as after-gone and the kill -0 line show.
    auto result = run_script(
        "$D; pid=$(daemon_pid)\n"
        "echo \"01 $($C --send 01)\"\n"
        "echo \"00 $($C --send 00)\"\n"
        "echo \"02 $($C --send 02)\"\n"
        "echo \"ff $($C --send ff)\"\n"
        "echo \"0100 $($C --send 0100)\"\n"
        "echo \"0001 $($C --send 0001)\"\n"
        "echo \"silent $($C --no-read)\"\n"
        "echo \"after-silent $($C --send 01)\"\n"
        "i=0; while [ $i -lt 20 ]; do $C --send 00 --no-read > /dev/null; i=$((i+1)); done\n"
        "echo \"after-gone $($C --send ff)\"\n"
        "kill -0 $pid && echo \"daemon still runs\"\n"
        "$D -k > /dev/null; wait_gone $pid\n");
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    auto lines = lines_of(result.out);
    // Nine echo lines plus "daemon still runs"; the loop's output goes to /dev/null.
    ASSERT_EQ(lines.size(), 10u) << result;
    struct Expectation {
        std::string label;
        Version version;
    };
    std::vector<std::pair<size_t, Expectation>> answers = {
        {0, {"01", Version::time}},           {1, {"00", Version::random}},
        {2, {"02", Version::random}},         {3, {"ff", Version::random}},
        {4, {"0100", Version::time}},         {5, {"0001", Version::random}},
        {7, {"after-silent", Version::time}}, {8, {"after-gone", Version::random}}};
    for (const auto& [index, expected] : answers) {
        const std::string& line = lines[index];
        std::string prefix = expected.label + " hex=";
        ASSERT_TRUE(line.starts_with(prefix)) << line;
        // Exactly 16 bytes, then the daemon closes the connection; a byte
        // left unread makes the kernel report that close as a reset.
        bool unread = expected.label == "0100" || expected.label == "0001";
        std::string end = unread ? " end=reset" : " end=eof";
        ASSERT_TRUE(line.ends_with(end)) << line;
        // Takes the digits between the prefix and the end marker. For "01 hex=" (7 characters) and
        // " end=eof" (8 characters), a 47-character line leaves 32 digits.
        std::string hex = line.substr(prefix.size(), line.size() - prefix.size() - end.size());
        EXPECT_TRUE(is_uuid(hex, expected.version)) << line;
    }
    EXPECT_EQ(lines[6], "silent sent");
    EXPECT_EQ(lines[9], "daemon still runs");
}

TEST(Serving, IdleClientIsDroppedWithinTheBound) {
    QV_NEED_ROOT();
    // The idle client sends nothing and would wait 4 s; the next one comes
    // 0.2 s later and waits at most 3 s. Both ends are reached only if the
    // daemon gives up on the idle client after its bound of one second.
    auto result = run_script("$D; pid=$(daemon_pid)\n"
                             "$C --timeout-ms 4000 > /run/idle.out & idle=$!\n"
                             "sleep 0.2\n"
                             "echo \"next $($C --send 01 --timeout-ms 3000)\"\n"
                             "wait $idle; echo \"idle $(cat /run/idle.out)\"\n"
                             "$D -k > /dev/null; wait_gone $pid\n");
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u) << result;
    // "next hex=" is 9 characters long, so the 32 digits start at index 9.
    ASSERT_TRUE(lines[0].starts_with("next hex=") && lines[0].ends_with(" end=eof")) << lines[0];
    EXPECT_TRUE(is_uuid(lines[0].substr(9, 32), Version::time)) << lines[0];
    // The idle client read no bytes and saw an orderly close before its own 4 s timeout.
    EXPECT_EQ(lines[1], "idle hex= end=eof");
}

// The request starts only once idle.out shows that all 100 connects have returned, after polling
// for up to 5 s. It must then be answered within 500 ms.
TEST(Serving, IdleClientsDelayNoOther) {
    QV_NEED_ROOT();
    // One thread watching one connection at a time would keep the request
    // waiting a second for each idle client before it.
    auto result = run_script("$D; pid=$(daemon_pid)\n"
                             "$IDLE 100 > /run/idle.out & idle=$!\n"
                             "i=0; while ! grep -qs connected /run/idle.out && [ $i -lt 500 ]; do "
                             "sleep 0.01; i=$((i+1)); done\n"
                             "echo \"next $($C --send 01 --timeout-ms 500)\"\n"
                             "wait $idle; cat /run/idle.out\n"
                             "kill -0 $pid && echo \"daemon still runs\"\n"
                             "$D -k > /dev/null; wait_gone $pid\n");
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u) << result;
    ASSERT_TRUE(lines[0].starts_with("next hex=") && lines[0].ends_with(" end=eof")) << lines[0];
    EXPECT_TRUE(is_uuid(lines[0].substr(9, 32), Version::time)) << lines[0];
    EXPECT_EQ(lines[1], "connected 100");
    // Each dropped on its own bound, all within the helper's five seconds.
    EXPECT_EQ(lines[2], "closed 100 of 100 without an answer");
    EXPECT_EQ(lines[3], "daemon still runs");
}

// ulimit -n 4096 applies to the shell, and so to the daemon and the idle helper it starts. The
// 1100 idle clients get 10 s, because those past the first 1024 are accepted only as earlier ones
// are dropped.
TEST(Serving, AtMost1024ConnectionsOpen) {
    QV_NEED_ROOT();
    // Room for far more descriptors than that; those beyond wait in the
    // queue and are taken up as the first ones are dropped.
    auto result =
        run_script("ulimit -n 4096\n"
                   "$D; pid=$(daemon_pid)\n"
                   "$IDLE 1100 --timeout-ms 10000 > /run/idle.out & idle=$!\n"
                   "i=0; while ! grep -qs connected /run/idle.out && [ $i -lt 500 ]; do "
                   "sleep 0.01; i=$((i+1)); done\n"
                   // The most sockets seen at once, sampled until 30 samples
                   // after the first 1025 (or 10 s), whatever the load.
                   "sockets() { ls -l /proc/$pid/fd 2>/dev/null | grep -c socket:; }\n"
                   "most=0; after=0; i=0\n"
                   "while [ $after -lt 30 ] && [ $i -lt 1000 ]; do n=$(sockets); "
                   "[ $n -gt $most ] && most=$n; [ $most -ge 1025 ] && after=$((after+1)); "
                   "sleep 0.01; i=$((i+1)); done\n"
                   "echo \"sockets $most\"\n"
                   "wait $idle; cat /run/idle.out\n"
                   "answer --send 00\n"
                   "echo \"sockets $(sockets)\"\n"
                   "$D -k > /dev/null; wait_gone $pid\n");
    EXPECT_EQ(result.status, 0) << result;
    // At the peak, "sockets 1025" is 1024 connections plus the listening socket. Once every idle
    // connection has gone, only the listening socket is left.
    EXPECT_EQ(result.err, "");
    // The listening socket beside the connections.
    EXPECT_EQ(result.out, "sockets 1025\nconnected 1100\n"
                          "closed 1100 of 1100 without an answer\nserved\nsockets 1\n");
}

// One client process makes 100000 connections in a row, so run_script gets 110 s instead of its
// default 30 s.
TEST(Serving, TimeBasedAnswersOfOneDaemonStrictlyIncrease) {
    QV_NEED_ROOT();
    constexpr size_t count = 100000;
    auto result = run_script("$D; pid=$(daemon_pid)\n"
                             "$C --send 01 --count " +
                                 std::to_string(count) +
                                 "\n"
                                 "$D -k > /dev/null; wait_gone $pid\n",
                             110000);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), count);
    std::set<std::string> seen;
    std::string node_and_sequence;
    uint64_t previous = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // 44 characters: "hex=" (4), 32 digits and " end=eof" (8).
        ASSERT_TRUE(line.starts_with("hex=") && line.ends_with(" end=eof") && line.size() == 44)
            << i << ": " << line;
        std::string hex = line.substr(4, 32);
        ASSERT_TRUE(is_uuid(hex, Version::time)) << i;
        // One process: one node and one clock sequence throughout.
        if (i == 0) node_and_sequence = hex.substr(16);
        // substr(16) covers the clock sequence (digits 16-19) and the node (digits 20-31).
        ASSERT_EQ(hex.substr(16), node_and_sequence) << i;
        uint64_t t = timestamp_of(hex);
        if (i > 0) {
            // Strictly greater: two answers within one clock tick must still carry different,
            // increasing timestamps.
            ASSERT_GT(t, previous) << "answer " << i << ": " << hex;
        }
        previous = t;
        seen.insert(hex);
    }
    // Every one of the answers must be distinct, so the set holds exactly count entries.
    EXPECT_EQ(seen.size(), count);
}

} // namespace
