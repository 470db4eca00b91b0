// qvacctlist end to end, with fixtures over /etc/passwd.
#include "case_name.hpp"
#include "sandbox.hpp"

#include <fstream>

using qv::test::Bind;
using qv::test::TempDir;

namespace {

QV_PRINT_CASES_BY_NAME()

const std::string header = "UID    USER             GID    GECOS                SHELL\n";

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx); "Zoë" is 4 bytes but 3
// characters.
size_t characters(std::string_view s) {
    size_t count = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Pads to `width` characters and never truncates: cell("root", 6) is "root" plus 2 blanks, and a
// 21-character name keeps all 21 with no padding.
std::string cell(std::string_view s, size_t width) {
    size_t count = characters(s);
    return std::string(s) + std::string(count < width ? width - count : 0, ' ');
}

// The expected layout: UID, USER, GID and GECOS padded to 6, 16, 6 and 20 characters, a blank
// after each, and the shell unpadded at the end, so a UID of "0" is followed by 6 blanks.
std::string row(std::string_view uid, std::string_view name, std::string_view gid,
                std::string_view gecos, std::string_view shell) {
    return cell(uid, 6) + " " + cell(name, 16) + " " + cell(gid, 6) + " " + cell(gecos, 20) + " " +
           std::string(shell) + "\n";
}

qv::test::Outcome run_on(std::string_view passwd, std::vector<std::string> args) {
    // The fixture directory must outlive the run, since its passwd file is bound over /etc/passwd
    // for the tool.
    TempDir fixture;
    return qv::test::run_tool("qvacctlist", std::move(args),
                              {{fixture.file("passwd", passwd), "/etc/passwd"}});
}

// Uids 0, 1 and 999 are system accounts, and 1000, 65534 and the 32-bit maximum 4294967295 are
// user accounts; the split is below 1000 versus 1000 and up.
const std::string accounts = "root:x:0:0:root:/root:/bin/bash\n"
                             "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                             "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                             "svc:x:999:999:Service:/var/svc:/bin/false\n"
                             "alice:x:1000:1000:Alice,,,:/home/alice:/bin/zsh\n"
                             "bob:x:4294967295:100:Bob:/home/bob:/bin/sh\n";

// Expected rows come from row(), so they follow the same padding rule as the header.
const std::string root_row = row("0", "root", "0", "root", "/bin/bash");
const std::string daemon_row = row("1", "daemon", "1", "daemon", "/usr/sbin/nologin");
const std::string nobody_row = row("65534", "nobody", "65534", "nobody", "/usr/sbin/nologin");
const std::string svc_row = row("999", "svc", "999", "Service", "/bin/false");
const std::string alice_row = row("1000", "alice", "1000", "Alice,,,", "/bin/zsh");
const std::string bob_row = row("4294967295", "bob", "100", "Bob", "/bin/sh");

// name becomes the test name through case_name; expected is the whole standard output, header
// included.
struct Case {
    const char* name;
    std::string passwd;
    std::vector<std::string> args;
    std::string expected;
};

class AcctList : public ::testing::TestWithParam<Case> {};

TEST_P(AcctList, PrintsTheTable) {
    QV_NEED_ROOT();
    const Case& c = GetParam();
    auto result = run_on(c.passwd, c.args);
    // Every parameterised case must exit 0 with nothing on standard error.
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.expected);
}

// Without logins every account prints; -s and -u filter by uid and together leave only the header;
// logins select accounts in file order, each once, with unknown ones ignored, matched exactly, and
// still filtered by -s or -u.
INSTANTIATE_TEST_SUITE_P(
    Filters, AcctList,
    ::testing::Values(
        Case{"every_account_in_file_order",
             accounts,
             {},
             header + root_row + daemon_row + nobody_row + svc_row + alice_row + bob_row},
        Case{"system_accounts", accounts, {"--system"}, header + root_row + daemon_row + svc_row},
        Case{"user_accounts", accounts, {"-u"}, header + nobody_row + alice_row + bob_row},
        Case{"both_flags_list_nothing", accounts, {"-s", "--user-accts"}, header},
        Case{"logins_in_file_order_once_each",
             accounts,
             {"bob", "root", "bob", "ghost"},
             header + root_row + bob_row},
        Case{"logins_with_system",
             accounts,
             {"-s", "bob", "root", "svc"},
             header + root_row + svc_row},
        Case{"logins_with_user_accts", accounts, {"bob", "root", "-u"}, header + bob_row},
        Case{"logins_compared_exactly", accounts, {"Root", " root", "root ", "roo", ""}, header},
        Case{"logins_after_double_dash", accounts, {"--", "alice"}, header + alice_row}),
    qv::test::case_name);

// One leading plus and leading zeros parse; anything else that is not digits up to 4294967295
// counts as uid 0, so it lists under --system and never under -u.
INSTANTIATE_TEST_SUITE_P(
    UserIds, AcctList,
    ::testing::Values(
        Case{"plus_sign_and_leading_zeros",
             "a:x:+1000:1::/:/s\nb:x:0001000:1::/:/s\nc:x:+0999:1::/:/s\n",
             {"-u"},
             header + row("1000", "a", "1", "", "/s") + row("1000", "b", "1", "", "/s")},
        // Text that does not parse counts as 0, a system account.
        Case{"unparsable_ids_are_zero",
             "blank: x: 1000:1::/:/s\ntrail:x:1000 :1::/:/s\nminus:x:-1:1::/:/s\n"
             "over:x:4294967296:1::/:/s\nhuge:x:99999999999999999999999:1::/:/s\nempty:x::1::/:/s\n"
             "hex:x:0x10:1::/:/s\nplusonly:x:+:1::/:/s\nminuszero:x:-0:1::/:/s\n"
             "wide:x:\xEF\xBC\x91:1::/:/s\n",
             {"--system"},
             header + row("0", "blank", "1", "", "/s") + row("0", "trail", "1", "", "/s") +
                 row("0", "minus", "1", "", "/s") + row("0", "over", "1", "", "/s") +
                 row("0", "huge", "1", "", "/s") + row("0", "empty", "1", "", "/s") +
                 row("0", "hex", "1", "", "/s") + row("0", "plusonly", "1", "", "/s") +
                 row("0", "minuszero", "1", "", "/s") + row("0", "wide", "1", "", "/s")},
        Case{"unparsable_ids_are_not_user_accounts", "over:x:4294967296:1::/:/s\n", {"-u"}, header},
        Case{"range_limits",
             "lo:x:999:1::/:/s\nhi:x:1000:1::/:/s\nmax:x:4294967295:1::/:/s\n",
             {"-u"},
             header + row("1000", "hi", "1", "", "/s") + row("4294967295", "max", "1", "", "/s")}),
    qv::test::case_name);

// Line handling: the group is printed as written, lines of fewer than seven fields and lines that
// are not valid UTF-8 are skipped, fields past the seventh are unused, and one carriage return
// before a newline is dropped but one at the very end of the file stays.
INSTANTIATE_TEST_SUITE_P(
    Lines, AcctList,
    ::testing::Values(
        // The example row: 0, 6 blanks, root, 13 blanks, 0, 6 blanks, root,
        // 17 blanks, /bin/bash.
        Case{"example_row",
             "root:x:0:0:root:/root:/bin/bash\n",
             {},
             header + "0      root             0      root                 /bin/bash\n"},
        Case{"group_id_printed_as_written",
             "a:x:1:007:g:/:/s\nb:x:2:wheel:g:/:/s\nc:x:3::g:/:/s\n",
             {},
             header + row("1", "a", "007", "g", "/s") + row("2", "b", "wheel", "g", "/s") +
                 row("3", "c", "", "g", "/s")},
        Case{"short_and_empty_lines_skipped",
             "six:x:1:1:g:/home\n\n:::::\nok:x:2:2:g:/:/s\n",
             {},
             header + row("2", "ok", "2", "g", "/s")},
        Case{"seven_empty_fields", "::::::\n", {}, header + row("0", "", "", "", "")},
        Case{"empty_login_name_matches_empty_name",
             "::5::::\nx:x:6:1::/:/s\n",
             {""},
             header + row("5", "", "", "", "")},
        Case{"extra_fields_unused",
             "a:x:1:1:g:/home:/bin/sh:extra:more\n",
             {},
             header + row("1", "a", "1", "g", "/bin/sh")},
        Case{"comment_with_six_colons_is_listed",
             "# note: a: b: c: d: e: f\n",
             {},
             header + row("0", "# note", " c", " d", " f")},
        Case{"empty_shell_ends_in_blanks",
             "a:x:1:1:gecos:/:\n",
             {},
             header + "1      a                1      gecos                \n"},
        Case{"long_cells_push_the_row_right",
             "a-login-name-of-21chr:x:1234567:1234567:A comment longer than twenty:/:/s\n",
             {},
             header + "1234567 a-login-name-of-21chr 1234567 A comment longer than twenty /s\n"},
        // Characters, not bytes: "Zoë Ångström" is 12 characters in 14 bytes.
        Case{"padding_counts_characters",
             "zo\xC3\xAB:x:1:1:Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m:/:/s\n",
             {},
             header + "1      zo\xC3\xAB" + std::string(13, ' ') +
                 " 1      Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m" + std::string(8, ' ') + " /s\n"},
        Case{"undecodable_line_skipped",
             "a:x:1:1:g:/:/s\nb:x:2:2:\xFF:/:/s\nc:x:3:3:g:/:/s\n",
             {},
             header + row("1", "a", "1", "g", "/s") + row("3", "c", "3", "g", "/s")},
        Case{"crlf_line_ends",
             "a:x:1:1:g:/:/bin/sh\r\nb:x:2:2:g:/:/bin/sh\r\n",
             {},
             header + row("1", "a", "1", "g", "/bin/sh") + row("2", "b", "2", "g", "/bin/sh")},
        Case{"only_one_carriage_return_removed",
             "a:x:1:1:g:/:/bin/sh\r\r\n",
             {},
             header + row("1", "a", "1", "g", "/bin/sh\r")},
        Case{"carriage_return_at_the_very_end_stays",
             "a:x:1:1:g:/:/bin/sh\nb:x:2:2:g:/:/bin/sh\r",
             {},
             header + row("1", "a", "1", "g", "/bin/sh") + row("2", "b", "2", "g", "/bin/sh\r")},
        Case{"empty_file", "", {}, header}),
    qv::test::case_name);

TEST(AcctListLongLines, OneMebibyteFieldsArePrintedWhole) {
    QV_NEED_ROOT();
    // Fields of over a mebibyte must come through whole, with no cell padding since they exceed
    // their widths.
    std::string gecos(1 << 20, 'g'), shell = "/" + std::string(1 << 20, 's');
    // Runs once with a final newline and once without, so the long line is also tested as the
    // file's last.
    for (std::string end : {"\n", ""}) {
        // The uid-1 line is dropped by -u, leaving the long uid-1000 line alone.
        auto result =
            run_on("a:x:1:1:g:/:/s\nlong:x:1000:1:" + gecos + ":/:" + shell + end, {"-u"});
        EXPECT_EQ(result.status, 0);
        std::string expected =
            header + "1000   long             1      " + gecos + " " + shell + "\n";
        // Not EXPECT_EQ: a mismatch would print two mebibytes.
        EXPECT_TRUE(result.out == expected) << "output of " << result.out.size() << " bytes";
    }
}

TEST(AcctListLongLines, LongUndecodableAndShortLinesAreSkipped) {
    QV_NEED_ROOT();
    // A lone 0xC3 lead byte followed by ':' is not valid UTF-8, so this line of over 20000 bytes
    // is skipped.
    std::string long_bad = "bad:x:1:1:" + std::string(20000, 'x') + "\xC3:/:/s\n";
    // substr keeps 5 colons, so this line of over 30000 bytes has only 6 fields and is skipped.
    std::string long_short = std::string(30000, ':').substr(0, 5) + std::string(30000, 'y') + "\n";
    // The last line lacks a newline and is still listed.
    auto result = run_on(long_bad + long_short + "a:x:1:1:g:/:/s", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, header + row("1", "a", "1", "g", "/s"));
}

TEST(AcctListErrors, MissingFileAfterTheHeader) {
    QV_NEED_ROOT();
    TempDir fixture;
    // Both with no arguments and with a filter and a login, the header is written before the file
    // is opened, so it appears even though the run fails with status 1.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-s", "root"}}) {
        // An empty directory in place of /etc: no account file at all.
        auto result = qv::test::run_tool("qvacctlist", args, {{fixture.dir("etc"), "/etc"}});
        EXPECT_EQ(result.status, 1) << result;
        EXPECT_EQ(result.out, header);
        EXPECT_EQ(result.err, "acctlist: No such file or directory (os error 2)\n");
    }
}

TEST(AcctListErrors, ReadErrorAfterOpenEndsWithStatus1) {
    QV_NEED_ROOT();
    TempDir fixture;
    // A directory opens for reading, but every read of it fails.
    fixture.dir("etc/passwd");
    // The error comes from the read, not the open, and still gives status 1 with the header
    // already written.
    auto result = qv::test::run_tool("qvacctlist", {}, {{fixture.at("etc"), "/etc"}});
    EXPECT_EQ(result.status, 1) << result;
    EXPECT_EQ(result.out, header);
    EXPECT_EQ(result.err, "acctlist: Is a directory (os error 21)\n");
}

TEST(AcctListCommandLine, HelpListsTheDeclaredArguments) {
    // Help lists -s and -u with their long names; -h is help.
    auto result = qv::test::run_tool("qvacctlist", {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Display information about known users\n"
                          "\n"
                          "Usage: qvacctlist [OPTIONS] [LOGIN]...\n"
                          "\n"
                          "Arguments:\n"
                          "  [LOGIN]...  User to display\n"
                          "\n"
                          "Options:\n"
                          "  -s, --system      Show system accounts\n"
                          "  -u, --user-accts  Show user accounts\n"
                          "  -h, --help        Print help\n");
}

// This machine's own account file, with the expected table worked out here
// from it: split at ":", seven fields or more, the id as digits up to
// 4294967295 or else 0.
TEST(AcctListRealFile, MatchesTheRulesOnThisMachine) {
    // This test needs a readable /etc/passwd and runs the tool on it with no bindings.
    std::ifstream file("/etc/passwd");
    ASSERT_TRUE(file.good());
    std::string all = header, system = header;
    for (std::string line; std::getline(file, line);) {
        // Starting with one empty field makes a line with n colons yield n + 1 fields, empty ones
        // included.
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == ':')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        if (fields.size() < 7) continue;
        std::string digits = fields[2];
        // Only one leading plus is dropped, as in the plus_sign case.
        if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
        unsigned long long uid = 0;
        // At most 19 digits fit in unsigned long long, so stoull cannot overflow; longer or
        // non-digit text stays 0.
        bool numeric = !digits.empty() && digits.size() <= 19 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
        if (numeric) uid = std::stoull(digits);
        // Values past the 32-bit maximum also count as 0, matching the "over" case.
        if (uid > 4294967295ull) uid = 0;
        std::string r = row(std::to_string(uid), fields[0], fields[3], fields[4], fields[6]);
        all += r;
        // Uids below 1000 make up the expected -s output.
        if (uid < 1000) system += r;
    }
    auto result = qv::test::run_tool("qvacctlist", {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, all);
    auto filtered = qv::test::run_tool("qvacctlist", {"-s"});
    // The -s run is checked only on its output.
    EXPECT_EQ(filtered.out, system);
}

} // namespace
