// qvsysvlist end to end: fixture tables over /proc/sysvipc and limit files
// over /proc/sys/kernel, and real objects in a private IPC namespace.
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

const std::string shm_title = "\n------ Shared Memory Segments --------\n"
                              "key          shmid      owner      size         nattch  \n";
// Each title opens with a blank line, and its heading row is laid out like the data rows: key
// padded to 12 characters, id and owner to 10, the semaphore count to 8, with one blank between
// cells. The shared-memory and queue titles use 12 and then 8 for their last two columns.
const std::string sem_title = "\n------ Semaphore Arrays --------\n"
                              "key          semid      owner      nsems   \n";
// Here "messages" fills its 8 characters exactly, so unlike the other two titles no blanks follow
// the last heading.
const std::string msg_title = "\n------ Message Queues --------\n"
                              "key          msqid      owner      used-bytes   messages\n";

// Tables as the kernel writes them (header, then rows).
const std::string shm_header =
    "       key      shmid perms                  size  cpid  lpid nattch   uid   gid  cuid  cgid  "
    "    atime      dtime      ctime                   rss                  swap\n";
// The tool skips the first line of each table whatever it holds, so these headers only make the
// fixtures look like the kernel's files. The order of the fields after the header is what decides
// which cells are read.
const std::string sem_header =
    "       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n";
// Queue rows need eight fields. The owner cell comes from the eighth field (uid), used-bytes from
// the fourth (cbytes) and messages from the fifth (qnum), as busy_msg shows.
const std::string msg_header = "       key      msqid perms      cbytes       qnum lspid lrpid   "
                               "uid   gid  cuid  cgid      stime      rtime      ctime\n";

// What goes into /proc/sysvipc/shm, sem and msg for one run. An engaged but empty string still
// creates the file, and the header_only_and_empty case relies on that.
struct Tables {
    std::optional<std::string> shm, sem, msg; // nullopt: the file is missing
};

// The three tables in a directory bound over /proc/sysvipc.
std::vector<Bind> table_binds(const TempDir& fixture, const Tables& tables) {
    // The directory is created even when no table is given. With Tables{} the tool therefore finds
    // /proc/sysvipc present but empty, not absent; SysvListSummary covers the absent case by
    // binding an empty /proc.
    fixture.dir("sysvipc");
    if (tables.shm) fixture.file("sysvipc/shm", *tables.shm);
    if (tables.sem) fixture.file("sysvipc/sem", *tables.sem);
    if (tables.msg) fixture.file("sysvipc/msg", *tables.msg);
    // One bind over the whole directory hides every real file in /proc/sysvipc for the tool's run,
    // so only the fixture's tables are read.
    return {{fixture.at("sysvipc"), "/proc/sysvipc"}};
}

// Each table mixes rows the tool prints with rows it must drop. It has lines with too few fields,
// blank and blank-only lines, a row ending in CRLF, a row with no final newline, numbers too large
// for 32 bits, and a row split by a non-ASCII white-space character. The busy_* strings below are
// the matching output.
const Tables busy_tables = {
    shm_header +
        "         0      32768   600                  4096  1234     0      2  1000  1000  1000  "
        "1000          0          0 1700000000                  4096                     0\n"
        "  1234 7 640 99 1 2 3\n" // seven fields: the permissions stand in for the owner
        "1 2 3 4 5 6\n"           // too few fields
        "\n"                      // blank
        "0x123456789abcdef0 2147483647 600 123456789012345 1 1 12345678901 4294967295\n"
        "5 6 600 7 0 0 8 9\r\n"
        "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xC2\xA0"
        "1 600 10 0 0 0 42", // no final newline
    sem_header +
        "         0          0   600          3     0     0     0     0          0 1700000000\n"
        "7 8 600 2 1000\n" // five fields are enough
        "7 8 600 2\n"
        "\t\n",
    msg_header + "         0      65536   600         100          1    10     0  1000  1000  1000 "
                 " 1000          0          0 1700000000\n"
                 "1 2 3 4 5 6 7\n" // seven fields are too few
                 "1 2 3 4 5 6 7 8\n"};

// Shared-memory rows print key, shmid, uid as owner, size and nattch, taken from fields 1, 2, 8, 4
// and 7; for example "5 6 600 7 0 0 8 9" becomes 5, 6, 9, 7, 8. Values are copied as text, so the
// hex key and the 11-digit nattch pass through; wider than their columns, they are not cut, only
// followed by one blank. The last row's key has more bytes than characters and is padded by
// character count.
const std::string busy_shm =
    shm_title +
    "0            32768      1000       4096         2       \n"
    "1234         7          640        99           3       \n"
    "0x123456789abcdef0 2147483647 4294967295 123456789012345 12345678901\n"
    "5            6          9          7            8       \n"
    "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87         1          42         10           0       \n";
// Semaphore rows print fields 1, 2, 5 (uid) and 4 (nsems). The five-field row is enough, while the
// four-field line and the tab-only line leave no row.
const std::string busy_sem = sem_title + "0            0          0          3       \n"
                                         "7            8          1000       2       \n";
// The first queue row reads uid 1000, cbytes 100 and qnum 1; the seven-field line leaves no row.
const std::string busy_msg = msg_title +
                             "0            65536      1000       100          1       \n"
                             "1            2          8          4            5       \n";

// One run of qvsysvlist: its arguments, the fixture tables it reads and the exact standard output
// expected.
struct SectionCase {
    const char* name;
    std::vector<std::string> args;
    Tables tables;
    std::string expected;
};

class SysvListSections : public ::testing::TestWithParam<SectionCase> {};

// Every case expects exit status 0 and nothing on standard error, even where tables are missing,
// empty or not UTF-8. Those conditions show only as sections without rows.
TEST_P(SysvListSections, PrintsTheChosenSections) {
    QV_NEED_ROOT();
    const SectionCase& c = GetParam();
    TempDir fixture;
    // table_binds writes into this case's own TempDir, so no two cases share fixture files.
    auto result = qv::test::run_tool("qvsysvlist", c.args, table_binds(fixture, c.tables));
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.expected);
}

// Sections print in the fixed order shared memory, semaphores, queues, whatever order the options
// come in, and -a or no section option selects all three. A missing or header-only table prints
// just its title. A table with any invalid UTF-8 prints no rows, even for its valid lines. The
// first line is skipped even when it looks like a row: in the last case "6 7 8 9 10" prints key 6,
// semid 7, owner 10 and nsems 9.
INSTANTIATE_TEST_SUITE_P(
    Tables, SysvListSections,
    ::testing::Values(
        SectionCase{"no_options_all_sections", {}, busy_tables, busy_shm + busy_sem + busy_msg},
        SectionCase{
            "queues_then_shmems_keep_table_order", {"-q", "-m"}, busy_tables, busy_shm + busy_msg},
        SectionCase{"long_names", {"--semaphores", "--queues"}, busy_tables, busy_sem + busy_msg},
        SectionCase{
            "all_with_one_section", {"-m", "-a"}, busy_tables, busy_shm + busy_sem + busy_msg},
        SectionCase{"semaphores_alone", {"-s"}, busy_tables, busy_sem},
        SectionCase{"tables_missing", {}, Tables{}, shm_title + sem_title + msg_title},
        SectionCase{"sem_missing_others_read",
                    {},
                    Tables{busy_tables.shm, std::nullopt, busy_tables.msg},
                    busy_shm + sem_title + busy_msg},
        SectionCase{"header_only_and_empty",
                    {},
                    Tables{shm_header, "", msg_header.substr(0, msg_header.size() - 1)},
                    shm_title + sem_title + msg_title},
        SectionCase{"not_utf8_table_has_no_rows",
                    {"-q"},
                    Tables{std::nullopt, std::nullopt,
                           msg_header + "1 2 3 4 5 6 7 8\n9 \xff 3 4 5 6 7 8\n"},
                    msg_title},
        SectionCase{"first_line_dropped_whatever_it_is",
                    {"-s"},
                    Tables{std::nullopt, "1 2 3 4 5\n6 7 8 9 10\n", std::nullopt},
                    sem_title + "6            7          10         9       \n"}),
    qv::test::case_name);

// A row of the shared-memory section for segment 1 whose only changing cell
// is the size.
std::string shm_size_line(const std::string& size) {
    // Builds the expected row for shmid 1, owner 0 and nattch 0. The size cell is padded to the
    // 12-character column, so "1.5K" gets 8 blanks and the 20-digit size gets none. The padding
    // counts bytes, which matches characters here because every size text is ASCII.
    return "0            1          0          " + size +
           std::string(size.size() < 12 ? 12 - size.size() : 0, ' ') + " 0       \n";
}

// Checks -H on segment sizes and on queue used-bytes, and checks that plain output and semaphore
// counts are left alone.
TEST(SysvListHuman, SizesFollowTheHumanRule) {
    QV_NEED_ROOT();
    struct Size {
        std::string field, text;
    };
    // From 1024 bytes on, the size is shown in the largest of K, M and G not above it, with one
    // decimal: 1331/1024 = 1.2998 gives 1.3K. The unit is picked before rounding, so 1048575
    // (1023.999K) shows 1024.0K rather than 1.0M. G is the largest unit, so 2^64-1 gives
    // 17179869184.0G. A leading "+" is accepted, and text that is no 64-bit decimal, as in the
    // last four entries, prints unchanged.
    const std::vector<Size> sizes = {
        {"0", "0B"},
        {"1023", "1023B"},
        {"1024", "1.0K"},
        {"1536", "1.5K"},
        {"1280", "1.2K"}, // 1.25: the half goes to the even digit
        {"1792", "1.8K"}, // 1.75
        {"1331", "1.3K"},
        {"1048575", "1024.0K"},
        {"1048576", "1.0M"},
        {"3407872", "3.2M"}, // 3.25
        {"1073741823", "1024.0M"},
        {"1073741824", "1.0G"},
        {"1099511627776", "1024.0G"},
        {"18446744073709551615", "17179869184.0G"},
        {"+2048", "2.0K"},
        {"18446744073709551616", "18446744073709551616"}, // beyond 64 bits
        {"abc", "abc"},
        {"-5", "-5"},
        {"0x10", "0x10"},
    };
    // One pass over the sizes builds the fixture table and both expected outputs, so the rows stay
    // in the same order in all three.
    std::string shm = shm_header, expected_human = shm_title, expected_plain = shm_title;
    for (const auto& size : sizes) {
        // Eight fields: key 0, shmid 1, perms 600, the size, then cpid, lpid, nattch and uid, all
        // 0, which is the row shm_size_line expects.
        shm += "0 1 600 " + size.field + " 0 0 0 0\n";
        expected_human += shm_size_line(size.text);
        expected_plain += shm_size_line(size.field);
    }
    TempDir fixture;
    // The queue table holds used-bytes 1536, which -H converts like a segment size, and x, which
    // stays as it is.
    auto binds =
        table_binds(fixture, Tables{shm, std::nullopt,
                                    msg_header + "0 1 600 1536 1 0 0 0\n0 2 600 x 1 0 0 0\n"});
    const std::string msg_human = msg_title +
                                  "0            1          0          1.5K         1       \n"
                                  "0            2          0          x            1       \n";
    const std::string msg_plain = msg_title +
                                  "0            1          0          1536         1       \n"
                                  "0            2          0          x            1       \n";

    // Both sections come from one run, so -H applies to each of them; the semaphore table is both
    // missing and not selected.
    auto human = qv::test::run_tool("qvsysvlist", {"-H", "-m", "-q"}, binds);
    EXPECT_EQ(human.status, 0) << human;
    EXPECT_EQ(human.out, expected_human + msg_human);
    // -H alone selects no section: all three are printed.
    auto human_alone = qv::test::run_tool("qvsysvlist", {"--human"}, binds);
    // The semaphore section here is only its title because this fixture has no semaphore table.
    EXPECT_EQ(human_alone.out, expected_human + sem_title + msg_human);
    // Without -H the same binds print every size as it stands in the file, "+2048" and the
    // 20-digit value included.
    auto plain = qv::test::run_tool("qvsysvlist", {"-m", "-q"}, binds);
    EXPECT_EQ(plain.out, expected_plain + msg_plain);
    // Semaphore counts are never converted.
    TempDir sem_fixture;
    // A separate fixture holds a semaphore count of 2048, which would read 2.0K if -H converted
    // it. The row has five fields, the fewest a semaphore row needs.
    auto sem = qv::test::run_tool(
        "qvsysvlist", {"-s", "-H"},
        table_binds(sem_fixture,
                    Tables{std::nullopt, sem_header + "0 1 600 2048 0\n", std::nullopt}));
    EXPECT_EQ(sem.out, sem_title + "0            1          0          2048    \n");
}

// The limit files, each nullopt when missing.
struct Limits {
    // The field order is the order of the aggregate initializers below: usual_limits and the
    // values_unconverted case give the files by position.
    std::optional<std::string> shmmni, shmmax, shmall, sem, msgmni, msgmax, msgmnb;
};

// Writes each given limit file under kernel/ and binds that directory over /proc/sys/kernel. This
// hides every real file there for the run, so a nullopt field leaves its file absent.
std::vector<Bind> limit_binds(const TempDir& fixture, const Limits& limits) {
    fixture.dir("kernel");
    auto put = [&](const char* name, const std::optional<std::string>& content) {
        if (content) fixture.file(std::string("kernel/") + name, *content);
    };
    put("shmmni", limits.shmmni);
    put("shmmax", limits.shmmax);
    put("shmall", limits.shmall);
    put("sem", limits.sem);
    put("msgmni", limits.msgmni);
    put("msgmax", limits.msgmax);
    put("msgmnb", limits.msgmnb);
    return {{fixture.at("kernel"), "/proc/sys/kernel"}};
}

// The sem file holds four tab-separated numbers, which the report reorders as usual_sem_lines
// shows.
const Limits usual_limits = {"4096\n",
                             "18446744073692774399\n",
                             "18446744073692774399\n",
                             "32000\t1024000000\t500\t32000\n",
                             "32000\n",
                             "8192\n",
                             "16384\n"};

// Builds the -l output from the seven printed values, each placed verbatim, so cases can expect
// "unknown" or raw text. sem_lines is inserted as given, so an empty string leaves the semaphore
// heading with nothing under it.
std::string limits_report(const std::string& segments, const std::string& seg_kbytes,
                          const std::string& pages, const std::string& sem_lines,
                          const std::string& queues, const std::string& message,
                          const std::string& queue_size) {
    return "\n------ Shared Memory Limits --------\n"
           "max number of segments = " +
           segments +
           "\n"
           "max seg size (kbytes)  = " +
           seg_kbytes +
           "\n"
           "max total shared memory (pages) = " +
           pages +
           "\n"
           "\n------ Semaphore Limits --------\n" +
           sem_lines +
           "\n------ Message Queue Limits --------\n"
           "max queues system wide = " +
           queues +
           "\n"
           "max size of message (bytes) = " +
           message +
           "\n"
           "default max size of queue (bytes) = " +
           queue_size + "\n";
}

// The sem file's fourth field becomes the arrays line and its first three follow in their own
// order, so "32000 1024000000 500 32000" reads 32000, 32000, 1024000000, 500.
const std::string usual_sem_lines = "max number of arrays = 32000\n"
                                    "max semaphores per array = 32000\n"
                                    "max semaphores system wide = 1024000000\n"
                                    "max ops per semop call = 500\n";

// Fills in the usual files' values except the two parts the cases vary: the shared-memory size in
// kilobytes and the semaphore lines. shmall prints in pages exactly as the file holds it.
std::string usual_with(const std::string& seg_kbytes, const std::string& sem_lines) {
    return limits_report("4096", seg_kbytes, "18446744073692774399", sem_lines, "32000", "8192",
                         "16384");
}

struct LimitsCase {
    const char* name;
    Limits limits;
    std::string expected;
};

// Copies usual_limits and replaces only the shmmax file; nullopt removes the file.
Limits with_shmmax(std::optional<std::string> shmmax) {
    Limits l = usual_limits;
    l.shmmax = std::move(shmmax);
    return l;
}

// Copies usual_limits and replaces only the sem file; nullopt removes the file.
Limits with_sem(std::optional<std::string> sem) {
    Limits l = usual_limits;
    l.sem = std::move(sem);
    return l;
}

class SysvListLimits : public ::testing::TestWithParam<LimitsCase> {};

// Runs -l with only the limit files bound. /proc/sysvipc is left as the host has it, and the
// limits report does not show it.
TEST_P(SysvListLimits, PrintsTheLimitsReport) {
    QV_NEED_ROOT();
    const LimitsCase& c = GetParam();
    TempDir fixture;
    auto binds = limit_binds(fixture, c.limits);
    auto result = qv::test::run_tool("qvsysvlist", {"-l"}, binds);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.expected);
}

// shmmax is trimmed, divided by 1024 and rounded down: 1049599 gives 1024, 1023 gives 0, and
// 2^64-1 gives 18014398509481983. Text that is not a 64-bit decimal prints trimmed as it stands,
// inner tab kept. An empty file prints an empty value, while a missing or non-UTF-8 file prints
// unknown. A sem file needs four fields, and extra ones are ignored. The other files are trimmed,
// of non-ASCII white space too, and printed without parsing.
INSTANTIATE_TEST_SUITE_P(
    Files, SysvListLimits,
    ::testing::Values(
        LimitsCase{"usual", usual_limits, usual_with("18014398509465599", usual_sem_lines)},
        LimitsCase{"shmmax_in_kilobytes_rounded_down", with_shmmax(" 1049599 \n"),
                   usual_with("1024", usual_sem_lines)},
        LimitsCase{"shmmax_below_one_kilobyte", with_shmmax("1023"),
                   usual_with("0", usual_sem_lines)},
        LimitsCase{"shmmax_largest", with_shmmax("18446744073709551615"),
                   usual_with("18014398509481983", usual_sem_lines)},
        LimitsCase{"shmmax_beyond_64_bits_as_text", with_shmmax("18446744073709551616\n"),
                   usual_with("18446744073709551616", usual_sem_lines)},
        LimitsCase{"shmmax_not_a_number", with_shmmax("lots of\tbytes\n"),
                   usual_with("lots of\tbytes", usual_sem_lines)},
        LimitsCase{"shmmax_empty", with_shmmax("\n"), usual_with("", usual_sem_lines)},
        LimitsCase{"shmmax_missing", with_shmmax(std::nullopt),
                   usual_with("unknown", usual_sem_lines)},
        LimitsCase{"shmmax_not_utf8", with_shmmax("12\xff"),
                   usual_with("unknown", usual_sem_lines)},
        LimitsCase{"sem_spaces_and_extra_fields", with_sem("  1 2 3 4 5 6\n"),
                   usual_with("18014398509465599",
                              "max number of arrays = 4\nmax semaphores per array = 1\n"
                              "max semaphores system wide = 2\nmax ops per semop call = 3\n")},
        LimitsCase{"sem_three_fields", with_sem("250\t32000\t32\n"),
                   usual_with("18014398509465599", "")},
        LimitsCase{"sem_empty", with_sem(""), usual_with("18014398509465599", "")},
        LimitsCase{"sem_missing", with_sem(std::nullopt), usual_with("18014398509465599", "")},
        LimitsCase{
            "everything_missing", Limits{},
            limits_report("unknown", "unknown", "unknown", "", "unknown", "unknown", "unknown")},
        LimitsCase{"values_unconverted",
                   Limits{" +07 \r\n", "4096", "x y", "a b c d", "-1", "1e3",
                          "\xC2\xA0"
                          "9\xC2\xA0"},
                   limits_report("+07", "4", "x y",
                                 "max number of arrays = d\nmax semaphores per array = a\n"
                                 "max semaphores system wide = b\nmax ops per semop call = c\n",
                                 "-1", "1e3", "9")}),
    qv::test::case_name);

// Every line after a table's header counts, whether it would print or not. The busy shm table has
// seven such lines, including the too-short, blank and unterminated ones; the sem table has four
// and the msg table three. Queues come first in the summary.
const std::string summary_of_busy = "\n------ Messages: Status --------\nqueues: 3\n"
                                    "\n------ Shared Memory: Status --------\nsegments: 7\n"
                                    "\n------ Semaphore: Status --------\narrays: 4\n";

// Checks which report wins when options are combined: -l beats -u, -u beats any section choice,
// and -H changes neither report.
TEST(SysvListChoice, LimitsThenSummaryThenSections) {
    QV_NEED_ROOT();
    TempDir fixture;
    auto binds = table_binds(fixture, busy_tables);
    // Limit files go under kernel/ and tables under sysvipc/ of the same TempDir, so the two sets
    // of binds can share one fixture.
    auto limit_binding = limit_binds(fixture, usual_limits);
    binds.insert(binds.end(), limit_binding.begin(), limit_binding.end());
    const std::string limits = usual_with("18014398509465599", usual_sem_lines);
    struct Choice {
        std::vector<std::string> args;
        std::string expected;
    };
    // The last choice checks that, with both sets of binds in place, a section option alone still
    // prints just its section.
    const std::vector<Choice> choices = {
        {{"-l"}, limits},
        {{"-l", "-H"}, limits},
        {{"-u", "-m", "-l"}, limits},
        {{"--summary", "--limits", "-a", "-s", "-q", "-H"}, limits},
        {{"-u"}, summary_of_busy},
        {{"-m", "-u"}, summary_of_busy},
        {{"-a", "-H", "--summary"}, summary_of_busy},
        {{"-m"}, busy_shm},
    };
    for (const auto& choice : choices) {
        auto result = qv::test::run_tool("qvsysvlist", choice.args, binds);
        EXPECT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, choice.expected) << choice.args[0] << " ...";
    }
}

// Checks that the summary counts the lines after the first whether or not they would print as
// rows, and that a table with invalid UTF-8 counts zero.
TEST(SysvListSummary, CountsEveryRow) {
    QV_NEED_ROOT();
    struct Case {
        Tables tables;
        std::string expected;
    };
    // The arguments are in the order the summary prints them: queues, segments, arrays.
    auto summary = [](int queues, int segments, int arrays) {
        return "\n------ Messages: Status --------\nqueues: " + std::to_string(queues) +
               "\n\n------ Shared Memory: Status --------\nsegments: " + std::to_string(segments) +
               "\n\n------ Semaphore: Status --------\narrays: " + std::to_string(arrays) + "\n";
    };
    // Traced: "header\nanything\n\n" has two lines after its header, the last one empty, and
    // "header" with or without a newline has none. "\n\n\n" is three empty lines, one of them
    // taken as the header. CRLF line ends count like LF, and the shm table holding byte 0xFF
    // counts zero.
    const std::vector<Case> cases = {
        {Tables{}, summary(0, 0, 0)},
        {Tables{"header\nanything\n\n", "header", "header\n"}, summary(0, 2, 0)},
        {Tables{"header\nx\ny", std::nullopt, "\n\n\n"}, summary(2, 2, 0)},
        {Tables{"header\n1\n\xff\n", "h\r\nrow\r\n", ""}, summary(0, 0, 1)},
    };
    for (const auto& c : cases) {
        TempDir fixture;
        auto result = qv::test::run_tool("qvsysvlist", {"-u"}, table_binds(fixture, c.tables));
        EXPECT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.out, c.expected);
    }
    // No /proc/sysvipc at all.
    TempDir fixture;
    // An empty directory bound over all of /proc leaves no /proc/sysvipc at all, and the counts
    // are still all zero.
    auto result = qv::test::run_tool("qvsysvlist", {"-u"}, {{fixture.dir("proc"), "/proc"}});
    EXPECT_EQ(result.out, summary(0, 0, 0));
}

// Runs a shell script in one private IPC namespace, so that the objects it
// makes, the tool runs and the final look at the kernel see the same
// objects. $H is the object helper, $BIN the tools' directory and $D a
// directory for the script's findings.
struct IpcScript {
    // The directory the script knows as $D. It lives as long as the IpcScript, so the findings can
    // be read after the script ends.
    TempDir dir;
    // The shell's outcome; the files in dir mean something only when its status is 0.
    qv::test::Outcome outcome;

    // The script runs at once in the constructor, so outcome and the files in dir are ready when
    // construction returns.
    explicit IpcScript(const std::string& body) {
        std::string helper = qv::test::helper_path("sysv_objects");
        std::string bin = qv::test::tool_path("");
        // Drops the last character of the path tool_path gives for an empty name; the script
        // appends "/qvsysvlist" itself.
        bin.pop_back();
        // The three variables are set on the first line, each path in single quotes, and the body
        // follows.
        std::string script =
            "H='" + helper + "'; BIN='" + bin + "'; D='" + dir.path() + "'\n" + body;
        qv::test::Run run;
        run.program = "/bin/sh";
        run.args = {"-c", script};
        // The shell and every process it starts share one new IPC namespace, so they see only the
        // objects this script makes.
        run.private_ipc = true;
        outcome = qv::test::run(run);
    }
    std::string read(const std::string& name) const { return dir.read(name); }
};

TEST(SysvListKernel, ShowsRealObjects) {
    QV_NEED_ROOT();
    // set -e stops the script at the first failing command, which makes the outcome nonzero. The
    // second segment is chowned to uid 4321 to give one row an owner other than root. The ids go
    // to $D/ids in the order shm, other, sem, msg.
    IpcScript script(R"(
        set -e
        shm=$($H shm 1536)
        other=$($H shm 3407872)
        $H chown shm $other 4321
        sem=$($H sem 3)
        msg=$($H msg 100)
        echo "$shm $other $sem $msg" > $D/ids
        $BIN/qvsysvlist > $D/plain
        $BIN/qvsysvlist -H -m -q > $D/human
        $BIN/qvsysvlist -u > $D/summary
    )");
    // ASSERT rather than EXPECT, because without a finished script the files read below would be
    // missing.
    ASSERT_EQ(script.outcome.status, 0) << script.outcome;
    std::istringstream ids(script.read("ids"));
    std::string shm, other, sem, msg;
    ids >> shm >> other >> sem >> msg;
    // Pads an id to the 10-character id column; the ids are the only cells known only at run time.
    auto pad = [](const std::string& s, size_t width) {
        return s + std::string(width - s.size(), ' ');
    };
    // The expected key is 0 and the owner uid 0, except for the chowned segment. No process is
    // attached, so nattch is 0.
    std::string shm_rows_plain = "0            " + pad(shm, 10) +
                                 " 0          1536         0       \n" + "0            " +
                                 pad(other, 10) + " 4321       3407872      0       \n";
    // Under -H, 1536 and 3407872 become 1.5K and 3.2M; 3407872/1048576 is 3.25.
    std::string shm_rows_human = "0            " + pad(shm, 10) +
                                 " 0          1.5K         0       \n" + "0            " +
                                 pad(other, 10) + " 4321       3.2M         0       \n";
    std::string sem_rows = "0            " + pad(sem, 10) + " 0          3       \n";
    std::string msg_plain = "0            " + pad(msg, 10) + " 0          100          1       \n";
    // A queue of 100 bytes is below 1024, so -H prints it with a B suffix; the messages column
    // shows the one message the helper sent.
    std::string msg_human = "0            " + pad(msg, 10) + " 0          100B         1       \n";
    EXPECT_EQ(script.read("plain"),
              shm_title + shm_rows_plain + sem_title + sem_rows + msg_title + msg_plain);
    EXPECT_EQ(script.read("human"), shm_title + shm_rows_human + msg_title + msg_human);
    // The private namespace holds only this script's objects, so the counts are exactly one queue,
    // two segments and one array.
    EXPECT_EQ(script.read("summary"), "\n------ Messages: Status --------\nqueues: 1\n"
                                      "\n------ Shared Memory: Status --------\nsegments: 2\n"
                                      "\n------ Semaphore: Status --------\narrays: 1\n");
}

} // namespace
