// qvsysvdrop end to end. Every run has a private IPC namespace, so no
// removal can reach the host's objects: real objects are made in it by a
// helper, and fixture tables over /proc/sysvipc drive --all.
#include "case_name.hpp"
#include "sandbox.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using qv::test::Bind;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

qv::test::Outcome drop(std::vector<std::string> args, std::vector<Bind> binds = {}) {
    // Unlike the suite's tool_run, no env is set here. Every run gets a private IPC namespace, so
    // it starts with no objects, and binds let a test lay fixture tables over /proc/sysvipc.
    qv::test::Run run;
    run.program = "qvsysvdrop";
    run.args = std::move(args);
    run.binds = std::move(binds);
    run.private_ipc = true;
    return qv::test::run(run);
}

// Runs a shell script in one private IPC namespace, so that the objects it
// makes, the tool runs and the final look at the kernel see the same
// objects. $H is the object helper, $BIN the tools' directory and $D a
// directory for the script's findings; `step NAME CMD...` keeps a command's
// output, error output and status in $D/NAME.{out,err,status}.
struct IpcScript {
    // Holds the files that `step` writes; it lives as long as the IpcScript, so read works after
    // the script has ended.
    TempDir dir;
    qv::test::Outcome outcome;

    // The script runs here in the constructor, so outcome and the findings are ready as soon as
    // the object exists.
    explicit IpcScript(const std::string& body) {
        std::string helper = qv::test::helper_path("sysv_objects");
        // With its last character dropped, the path built for an empty tool name serves as $BIN.
        std::string bin = qv::test::tool_path("");
        bin.pop_back();
        // The three variables are set and `step` defined ahead of the body. A step's status file
        // holds echo's output, so reads of it compare against "0\n" or "2\n".
        std::string script =
            "H='" + helper + "'; BIN='" + bin + "'; D='" + dir.path() + "'\n" +
            "step() { n=$1; shift; \"$@\" >$D/$n.out 2>$D/$n.err; echo $? >$D/$n.status; }\n" +
            body;
        qv::test::Run run;
        run.program = "/bin/sh";
        run.args = {"-c", script};
        run.private_ipc = true;
        outcome = qv::test::run(run);
    }
    std::string read(const std::string& name) const { return dir.read(name); }
    // The words of the ids file, in order.
    std::vector<std::string> ids() const {
        // Splits on any whitespace, so one line of space-separated ids yields one word per id, in
        // the order the script echoed them.
        std::istringstream in(read("ids"));
        std::vector<std::string> words;
        for (std::string word; in >> word;)
            words.push_back(word);
        return words;
    }
};

// Suffix of every refusal line expected when an id names nothing in the namespace.
const std::string einval = ": Invalid argument (os error 22)\n";

TEST(SysvDropNothingNamed, SaysSoWithStatusOne) {
    QV_NEED_ROOT();
    // No id and no --all: status 1 and a hint on stderr, nothing on stdout.
    auto result = drop({});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "sysvdrop: no resource specified (use -m, -s, -q, or --all)\n");
}

struct IdCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected_err;
};

class SysvDropUnknownIds : public ::testing::TestWithParam<IdCase> {};

// The namespace is empty, so every removal is refused: one failure line per
// id, in kind order, and still status 0.
TEST_P(SysvDropUnknownIds, FailEachWithStatusZero) {
    QV_NEED_ROOT();
    const IdCase& c = GetParam();
    // The empty namespace means no id exists, so each removal fails with EINVAL.
    auto result = drop(c.args);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.expected_err);
}

// Failures come in kind order, shared memory, semaphore, message queue, whatever the argument
// order: -q 3 -m 4 -s 5 gives shm 4, sem 5, msg 3. Within a kind the command-line order stays and
// duplicates repeat. Attached values such as -m-1, a leading +, and both ends of the 32-bit signed
// range are accepted. With --all, the explicit -m 5 and -q 6 produce nothing.
INSTANTIATE_TEST_SUITE_P(
    Args, SysvDropUnknownIds,
    ::testing::Values(
        IdCase{"one_of_each_in_kind_order",
               {"-q", "3", "-m", "4", "-s", "5"},
               "sysvdrop: shared memory 4" + einval + "sysvdrop: semaphore 5" + einval +
                   "sysvdrop: message queue 3" + einval},
        IdCase{"duplicates_kept_in_order",
               {"-s", "9", "-m", "5", "-s", "1", "-m", "5"},
               "sysvdrop: shared memory 5" + einval + "sysvdrop: shared memory 5" + einval +
                   "sysvdrop: semaphore 9" + einval + "sysvdrop: semaphore 1" + einval},
        IdCase{"negative_attached",
               {"-m-1", "--queue-id=-2147483648"},
               "sysvdrop: shared memory -1" + einval + "sysvdrop: message queue -2147483648" +
                   einval},
        IdCase{"long_names_and_plus",
               {"--semaphore-id", "+7", "--shmem-id=2147483647"},
               "sysvdrop: shared memory 2147483647" + einval + "sysvdrop: semaphore 7" + einval},
        IdCase{"all_ignores_explicit_ids", {"-m", "5", "--all", "-q", "6"}, ""}),
    qv::test::case_name);

// A rejected command line removes nothing, not even the ids before the bad one.
TEST(SysvDropParseErrors, RemoveNothing) {
    QV_NEED_ROOT();
    // Each entry is rejected on its own: abc and x are no numbers, 2147483648 is one past the
    // 32-bit signed maximum, -1 as a separate word is refused while -m-1 above is accepted, stray
    // is a positional word, and the final -q lacks its value. The leading -m $shm names a real
    // segment each time.
    const std::vector<std::string> bad = {"-m $shm -m abc", "-m $shm -m 2147483648",
                                          "-m $shm -m -1",  "--all -m x",
                                          "-m $shm stray",  "-m $shm -q"};
    // exit 9 makes the outcome status nonzero, so the ASSERT below catches a failed setup.
    std::string body = "shm=$($H shm 4096) || exit 9\necho $shm > $D/ids\n";
    for (size_t i = 0; i < bad.size(); ++i)
        body += "step bad" + std::to_string(i) + " $BIN/qvsysvdrop " + bad[i] + "\n";
    // The helper's list of what remains in the namespace after all six runs.
    body += "step left $H list\n";
    IpcScript script(body);
    ASSERT_EQ(script.outcome.status, 0) << script.outcome;
    for (size_t i = 0; i < bad.size(); ++i) {
        std::string n = "bad" + std::to_string(i);
        // step records the status through echo, hence the newline.
        EXPECT_EQ(script.read(n + ".status"), "2\n") << bad[i];
        EXPECT_EQ(script.read(n + ".out"), "") << bad[i];
        EXPECT_NE(script.read(n + ".err"), "") << bad[i];
    }
    // The one segment must survive every rejected command line.
    EXPECT_EQ(script.read("left.out"), "shm " + script.ids()[0] + "\n");
}

TEST(SysvDropKernel, RemovesByIdInKindOrder) {
    QV_NEED_ROOT();
    // set -e aborts the script if any object cannot be made; set +e lets the tool runs fail
    // without ending it. The second run names shm2 twice and msg, already gone after the first
    // run, so shm2 is removed once and then refused, msg is refused, and sem2 is removed; only
    // msg2 is never named.
    IpcScript script(R"(
        set -e
        shm=$($H shm 4096); shm2=$($H shm 4096)
        sem=$($H sem 2); sem2=$($H sem 1)
        msg=$($H msg 10); msg2=$($H msg 0)
        echo $shm $shm2 $sem $sem2 $msg $msg2 > $D/ids
        set +e
        step drop $BIN/qvsysvdrop -q $msg -s $sem -m $shm
        $BIN/qvsysvdrop -m $shm2 -m $shm2 -q $msg -s $sem2 > $D/both 2>&1
        echo $? > $D/both.status
        step left $H list
    )");
    ASSERT_EQ(script.outcome.status, 0) << script.outcome;
    // Order of id: shm, shm2, sem, sem2, msg, msg2, as echoed.
    auto id = script.ids();
    ASSERT_EQ(id.size(), 6u) << script.outcome;
    EXPECT_EQ(script.read("drop.status"), "0\n");
    // The first run gives -q first, yet the lines come shared memory, semaphore, message queue.
    EXPECT_EQ(script.read("drop.out"), "shared memory removed: " + id[0] + "\nsemaphore removed: " +
                                           id[2] + "\nmessage queue removed: " + id[4] + "\n");
    EXPECT_EQ(script.read("drop.err"), "");
    // Both streams into one file: the lines come in the order of the removals.
    EXPECT_EQ(script.read("both"),
              "shared memory removed: " + id[1] + "\nsysvdrop: shared memory " + id[1] + einval +
                  "semaphore removed: " + id[3] + "\nsysvdrop: message queue " + id[4] + einval);
    EXPECT_EQ(script.read("both.status"), "0\n");
    EXPECT_EQ(script.read("left.out"), "msg " + id[5] + "\n");
}

TEST(SysvDropKernel, RefusedRemovalsStillEndWithZero) {
    QV_NEED_ROOT();
    // Each tool run goes through `$H as 4321`, and each removal must be refused with EPERM, one
    // line per kind, while the status stays 0.
    IpcScript script(R"(
        set -e
        shm=$($H shm 4096); sem=$($H sem 1); msg=$($H msg 0)
        echo $shm $sem $msg > $D/ids
        set +e
        step refused $H as 4321 $BIN/qvsysvdrop -m $shm -s $sem -q $msg
        step left $H list
    )");
    ASSERT_EQ(script.outcome.status, 0) << script.outcome;
    auto id = script.ids();
    ASSERT_EQ(id.size(), 3u) << script.outcome;
    const std::string eperm = ": Operation not permitted (os error 1)\n";
    EXPECT_EQ(script.read("refused.status"), "0\n");
    EXPECT_EQ(script.read("refused.out"), "");
    EXPECT_EQ(script.read("refused.err"), "sysvdrop: shared memory " + id[0] + eperm +
                                              "sysvdrop: semaphore " + id[1] + eperm +
                                              "sysvdrop: message queue " + id[2] + eperm);
    // All three objects are still there afterwards.
    EXPECT_EQ(script.read("left.out"), "shm " + id[0] + "\nsem " + id[1] + "\nmsg " + id[2] + "\n");
}

TEST(SysvDropKernel, AllRemovesWhatTheCallerOwns) {
    QV_NEED_ROOT();
    // b, c and f are given to uid 4321. The root run names b with --all, but the explicit id is
    // ignored and only a, d and e go. Run through `$H as 4321`, --all then takes b, c and f, and
    // the third run finds nothing left.
    IpcScript script(R"(
        set -e
        a=$($H shm 4096); b=$($H shm 8192); c=$($H sem 1); d=$($H sem 2); e=$($H msg 5); f=$($H msg 0)
        $H chown shm $b 4321; $H chown sem $c 4321; $H chown msg $f 4321
        echo $a $b $c $d $e $f > $D/ids
        set +e
        step root $BIN/qvsysvdrop --all -m $b
        step root_left $H list
        step user $H as 4321 $BIN/qvsysvdrop --all
        step user_left $H list
        step again $H as 4321 $BIN/qvsysvdrop --all
    )");
    ASSERT_EQ(script.outcome.status, 0) << script.outcome;
    auto id = script.ids();
    ASSERT_EQ(id.size(), 6u) << script.outcome;
    EXPECT_EQ(script.read("root.status"), "0\n");
    EXPECT_EQ(script.read("root.out"), "shared memory removed: " + id[0] + "\nsemaphore removed: " +
                                           id[3] + "\nmessage queue removed: " + id[4] + "\n");
    EXPECT_EQ(script.read("root.err"), "");
    EXPECT_EQ(script.read("root_left.out"),
              "shm " + id[1] + "\nsem " + id[2] + "\nmsg " + id[5] + "\n");
    EXPECT_EQ(script.read("user.status"), "0\n");
    EXPECT_EQ(script.read("user.out"), "shared memory removed: " + id[1] + "\nsemaphore removed: " +
                                           id[2] + "\nmessage queue removed: " + id[5] + "\n");
    EXPECT_EQ(script.read("user.err"), "");
    // The helper lists nothing, so the namespace is empty.
    EXPECT_EQ(script.read("user_left.out"), "");
    // Nothing owned any more: no output at all.
    EXPECT_EQ(script.read("again.status"), "0\n");
    EXPECT_EQ(script.read("again.out"), "");
    EXPECT_EQ(script.read("again.err"), "");
}

struct TableCase {
    const char* name;
    std::optional<std::string> shm, sem, msg; // nullopt: the file is missing
    // One line per picked row, shared memory rows first, then semaphores, then message queues,
    // each in table order.
    std::string expected_err;
};

class SysvDropOwnedRows : public ::testing::TestWithParam<TableCase> {};

// The ids picked from fixture tables name nothing in the empty namespace, so
// each picked row shows up as one failure line, in table and kind order.
TEST_P(SysvDropOwnedRows, PicksRowsOfTheCaller) {
    QV_NEED_ROOT();
    const TableCase& c = GetParam();
    TempDir fixture;
    // sysvipc is made even when no table is, so the bind source exists in the no_tables case.
    fixture.dir("sysvipc");
    if (c.shm) fixture.file("sysvipc/shm", *c.shm);
    if (c.sem) fixture.file("sysvipc/sem", *c.sem);
    if (c.msg) fixture.file("sysvipc/msg", *c.msg);
    auto result = drop({"--all"}, {{fixture.at("sysvipc"), "/proc/sysvipc"}});
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.expected_err);
}

// Never parsed: the first line of each table is dropped whatever it holds, as
// first_line_dropped_whatever_it_is shows with data rows 10, 20 and 30.
const std::string header = "key id perms ...\n";

// too_few_fields: rows short of the needed field, blank and whitespace-only lines are skipped; a
// last line without newline and a trailing \r still count. bad_ids_skipped: abc, 2147483648, 1x,
// 0x10 and -2147483649 are skipped, while -7, +8 (printed as 8) and -2147483648 are kept.
// bad_owners_skipped: only 00 and +0 count as owner 0; -0, -1, root, 0.0, 4294967295 and larger
// values do not. A missing shm table, or a sem table with an invalid byte, yields no rows yet
// leaves the other tables in use.
INSTANTIATE_TEST_SUITE_P(
    Tables, SysvDropOwnedRows,
    ::testing::Values(
        TableCase{"owner_fields_per_kind",
                  header + "0 10 600 1 1 1 1 0\n0 11 600 1 0 0 0 1000\n0 12 600 1 1 1 1 0 0 0 0\n",
                  header + "0 20 600 1 0\n0 21 600 1 1000 0 0 0\n0 22 600 1 0 0 0 0\n",
                  header + "0 30 600 1 1 1 1 0\n0 31 600 1 1 1 1 1000\n",
                  "sysvdrop: shared memory 10" + einval + "sysvdrop: shared memory 12" + einval +
                      "sysvdrop: semaphore 20" + einval + "sysvdrop: semaphore 22" + einval +
                      "sysvdrop: message queue 30" + einval},
        TableCase{"too_few_fields", header + "0 10 0 0 0 0 0\n\n   \n0 11 600 1 1 1 1 0",
                  header + "0 20 600 0\n\t\n0 21 600 1 0\r\n",
                  header + "0 30 0 0 0 0 0\n0 31 600 1 1 1 1 0\r\n",
                  "sysvdrop: shared memory 11" + einval + "sysvdrop: semaphore 21" + einval +
                      "sysvdrop: message queue 31" + einval},
        TableCase{"bad_ids_skipped",
                  header + "0 abc 600 1 1 1 1 0\n0 2147483648 600 1 1 1 1 0\n0 1x 600 1 1 1 1 0\n"
                           "0 0x10 600 1 1 1 1 0\n0 -7 600 1 1 1 1 0\n0 +8 600 1 1 1 1 0\n",
                  header + "0 -2147483649 600 1 0\n0 -2147483648 600 1 0\n",
                  header + "0 \xC2\xB9 600 1 1 1 1 0\n0 9 600 1 1 1 1 0\n",
                  "sysvdrop: shared memory -7" + einval + "sysvdrop: shared memory 8" + einval +
                      "sysvdrop: semaphore -2147483648" + einval + "sysvdrop: message queue 9" +
                      einval},
        TableCase{"bad_owners_skipped",
                  header + "0 10 600 1 1 1 1 -0\n0 11 600 1 1 1 1 -1\n0 12 600 1 1 1 1 4294967296\n"
                           "0 13 600 1 1 1 1 root\n0 14 600 1 1 1 1 00\n0 15 600 1 1 1 1 +0\n",
                  header + "0 20 600 1 18446744073709551616\n0 21 600 1 0.0\n0 22 600 1 0\n",
                  header + "0 30 600 1 1 1 1 4294967295\n0 31 600 1 1 1 1 0\n",
                  "sysvdrop: shared memory 14" + einval + "sysvdrop: shared memory 15" + einval +
                      "sysvdrop: semaphore 22" + einval + "sysvdrop: message queue 31" + einval},
        TableCase{"first_line_dropped_whatever_it_is", "0 10 600 1 1 1 1 0\n0 11 600 1 1 1 1 0\n",
                  "0 20 600 1 0\n", "0 30 600 1 1 1 1 0", "sysvdrop: shared memory 11" + einval},
        TableCase{"missing_and_unreadable_tables", std::nullopt,
                  header + "0 20 600 1 0\n0 \xff 600 1 0\n", header + "0 30 600 1 1 1 1 0\n",
                  "sysvdrop: message queue 30" + einval},
        TableCase{"no_tables", std::nullopt, std::nullopt, std::nullopt, ""}),
    qv::test::case_name);

} // namespace
