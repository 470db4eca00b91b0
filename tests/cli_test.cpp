// The command-line parser over the tools' own declarations, and small
// synthetic ones for corners no tool reaches: help layouts, every parse
// error with its tip and usage line, the reading order, integer reasons,
// usage names and colour.
#include "acctlist.hpp"
#include "case_name.hpp"
#include "cli.hpp"
#include "cmemadm.hpp"
#include "linegate.hpp"
#include "ramranges.hpp"
#include "romimage.hpp"
#include "sigerase.hpp"
#include "sysvdrop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Expanded inside this unnamed namespace, next to HelpCase and ErrorCase, so GoogleTest's lookup
// finds the name printer for both records. Each record's `const char* name` satisfies the macro's
// requirement, so a failing case prints as its name instead of a std::function dump.
QV_PRINT_CASES_BY_NAME()

using qv::cli::Command;
using qv::cli::Outcome;

// Builds a full argument vector and runs the library parser on the command's definition. `args` is
// taken by value, so inserting argv0 never touches the caller's list. The single `colour` choice
// is passed as both members of the style pair; the Colour test relies on `true` styling error and
// help text alike.
template <class Args>
Outcome parse(const Command<Args>& command, std::string argv0, std::vector<std::string> args,
              bool colour = false) {
    // Element 0 stands where a real argv keeps the program path. The Usage line takes its name
    // from it, so "/usr/bin/qvramranges" shows as "qvramranges" (see UsageName).
    args.insert(args.begin(), std::move(argv0));
    return qv::cli::parse(command.definition(), args, {colour, colour});
}

// Closing hint that almost every expected error ends with. The linegate cases omit it because that
// tool declares no help option.
const std::string more = "\nFor more information, try '--help'.\n";

// --- help layouts ------------------------------------------------------------

struct HelpCase {
    // Becomes the test name through qv::test::case_name. GoogleTest accepts only letters, digits
    // and underscores there, so every name below is written in snake_case.
    const char* name;
    // A lambda delays building the command and parsing until the test body runs. Each case can
    // therefore call a different tool's command() with its own argv0 and words.
    std::function<Outcome()> run;
    // Compared byte for byte with the outcome text, including the final newline and the blank
    // lines between sections.
    std::string expected;
};

class HelpText : public ::testing::TestWithParam<HelpCase> {};

// Checks the kind first and stops on a mismatch, printing the outcome text (often an error
// message) instead of comparing help against it.
TEST_P(HelpText, IsLaidOutExactly) {
    Outcome outcome = GetParam().run();
    ASSERT_EQ(outcome.kind, Outcome::Kind::help) << outcome.text;
    EXPECT_EQ(outcome.text, GetParam().expected);
}

// Each case covers one Usage shape. Optional positionals print as [NAME] and required ones as
// <NAME>, with "..." for repeatable ones. Rows are padded to one column: in flags_only the widest
// entry, "-J, --json", is 10 wide, so help starts at 2+10+2 = 14. The help row is always last. A
// long-only option such as --all is indented six spaces so its name lines up with the other long
// names.
INSTANTIATE_TEST_SUITE_P(
    Layouts, HelpText,
    ::testing::Values(
        HelpCase{"flags_only",
                 [] { return parse(ramranges::command(), "/usr/bin/qvramranges", {"--help"}); },
                 "List the ranges of available memory\n\n"
                 "Usage: qvramranges [OPTIONS]\n\n"
                 "Options:\n"
                 "  -a, --all   All info\n"
                 "  -J, --json  JSON\n"
                 "  -h, --help  Print help\n"},
        HelpCase{"optional_positional_and_values",
                 [] { return parse(cmemadm::command(), "qvcmemadm", {"-h"}); },
                 "Set up and control zram devices\n\n"
                 "Usage: qvcmemadm [OPTIONS] [DEVICE]\n\n"
                 "Arguments:\n"
                 "  [DEVICE]  zram device\n\n"
                 "Options:\n"
                 "  -f, --find                   Find and set up a free zram device\n"
                 "  -l, --list                   List all zram devices\n"
                 "  -r, --reset                  Reset the device (detach)\n"
                 "  -s, --size <SIZE>            Size to set (e.g. \"256M\", \"1G\")\n"
                 "  -a, --algorithm <ALGORITHM>  Compression algorithm\n"
                 "  -t, --streams <STREAMS>      Number of streams\n"
                 "  -h, --help                   Print help\n"},
        HelpCase{"two_required_positionals",
                 [] { return parse(romimage::command(), "qvromimage", {"--help"}); },
                 "Make compressed ROM file system\n\n"
                 "Usage: qvromimage [OPTIONS] <DIRECTORY> <OUTPUT>\n\n"
                 "Arguments:\n"
                 "  <DIRECTORY>  Directory to pack into cramfs\n"
                 "  <OUTPUT>     Output image file\n\n"
                 "Options:\n"
                 "  -n, --name <NAME>  Name of the filesystem (up to 16 chars)\n"
                 "  -v, --verbose      Verbose output\n"
                 "  -h, --help         Print help\n"},
        HelpCase{"required_repeatable",
                 [] { return parse(sigerase::command(), "qvsigerase", {"-h"}); },
                 "Wipe a signature from a device\n\n"
                 "Usage: qvsigerase [OPTIONS] <DEVICES>...\n\n"
                 "Arguments:\n"
                 "  <DEVICES>...  Device(s)\n\n"
                 "Options:\n"
                 "  -a, --all     Erase all signatures\n"
                 "  -n, --no-act  Don't erase, just list\n"
                 "  -f, --force   Force erasure (even if device is mounted)\n"
                 "  -b, --backup  Output in backup-file format\n"
                 "  -q, --quiet   Quiet mode\n"
                 "  -h, --help    Print help\n"},
        HelpCase{"optional_repeatable",
                 [] { return parse(acctlist::command(), "qvacctlist", {"-h"}); },
                 "Display information about known users\n\n"
                 "Usage: qvacctlist [OPTIONS] [LOGIN]...\n\n"
                 "Arguments:\n"
                 "  [LOGIN]...  User to display\n\n"
                 "Options:\n"
                 "  -s, --system      Show system accounts\n"
                 "  -u, --user-accts  Show user accounts\n"
                 "  -h, --help        Print help\n"},
        HelpCase{
            "long_only_option", [] { return parse(sysvdrop::command(), "qvsysvdrop", {"--help"}); },
            "Remove certain IPC resources\n\n"
            "Usage: qvsysvdrop [OPTIONS]\n\n"
            "Options:\n"
            "  -m, --shmem-id <SHMEM_ID>          Remove shared memory segment by id\n"
            "  -s, --semaphore-id <SEMAPHORE_ID>  Remove semaphore by id\n"
            "  -q, --queue-id <QUEUE_ID>          Remove message queue by id\n"
            "      --all                          Remove all IPC resources owned by the current "
            "user\n"
            "  -h, --help                         Print help\n"}),
    qv::test::case_name);

// Rules that no tool's declaration reaches: a short-only option counts four
// characters wider, the long layout above column 40, and multi-line help.
struct OddArgs {
    // Declared short-only in ShortOnlyOptionCountsWider; its value name <SPEED> is the upper-cased
    // id.
    std::optional<std::string> speed;
    // The id is long enough to push the name column past the wide-layout limit. The help output
    // shows underscores turned to hyphens in the long name but kept in the upper-cased value name.
    std::optional<std::string> a_rather_long_option_name_for_layout;
    bool flag = false;
};

TEST(HelpTextRules, ShortOnlyOptionCountsWider) {
    // "-f, --flag" and "-h, --help" are each 10 wide. Only the counted width of the short-only row
    // moves the help column, to 18.
    auto command =
        Command<OddArgs>{"odd", "Odd"}
            .option(&OddArgs::speed, "speed", 's', "Baud rate", qv::cli::Names::short_only)
            .flag(&OddArgs::flag, "flag", 'f', "A flag");
    // A short-only option prints no comma and no long name, and the Usage line still shows only
    // [OPTIONS].
    auto outcome = parse(command, "odd", {"-h"});
    // "  -s <SPEED>" prints 12 wide but counts 16, so help starts at 18.
    EXPECT_EQ(outcome.text, "Odd\n\nUsage: odd [OPTIONS]\n\nOptions:\n"
                            "  -s <SPEED>      Baud rate\n"
                            "  -f, --flag      A flag\n"
                            "  -h, --help      Print help\n");
}

// A name row far wider than 40 combined with a 70-character help switches the whole list to
// two-line entries. Each name stands alone, and its help follows on the next line indented ten
// spaces, the help row included.
TEST(HelpTextRules, WideColumnWithLongHelpMovesHelpToNextLine) {
    // Seventy characters, so the help cannot share the wide name row.
    std::string long_help(70, 'x');
    auto command = Command<OddArgs>{"odd", "Odd"}.option(
        &OddArgs::a_rather_long_option_name_for_layout, "a_rather_long_option_name_for_layout", 'l',
        long_help);
    auto outcome = parse(command, "odd", {"-h"});
    EXPECT_EQ(
        outcome.text,
        "Odd\n\nUsage: odd [OPTIONS]\n\nOptions:\n"
        "  -l, --a-rather-long-option-name-for-layout <A_RATHER_LONG_OPTION_NAME_FOR_LAYOUT>\n"
        "          " +
            long_help +
            "\n"
            "  -h, --help\n"
            "          Print help\n");
}

// The same wide row with a short help stays in the one-line layout, so the layout choice depends
// on the help length as well as on the column width.
TEST(HelpTextRules, WideColumnWithShortHelpStaysOnOneLine) {
    auto command =
        Command<OddArgs>{"odd", "Odd"}.option(&OddArgs::a_rather_long_option_name_for_layout,
                                              "a_rather_long_option_name_for_layout", 'l', "short");
    auto outcome = parse(command, "odd", {"-h"});
    // By count, "  -l, --" (8) + 36-character name + " <" + 36-character value name + ">" gives 83
    // characters.
    std::string name =
        "  -l, --a-rather-long-option-name-for-layout <A_RATHER_LONG_OPTION_NAME_FOR_LAYOUT>";
    // "  -h, --help" is 12 wide, so it is padded with name.size() - 12 + 2 spaces: 83 - 12 + 2 =
    // 73. Both help texts then start at column 85, two spaces past the widest name.
    EXPECT_EQ(outcome.text, "Odd\n\nUsage: odd [OPTIONS]\n\nOptions:\n" + name + "  short\n" +
                                "  -h, --help" + std::string(name.size() - 12 + 2, ' ') +
                                "Print help\n");
}

// A newline inside a help string does not reset the layout. Each following line is indented to the
// help column, here 14 ("  -f, --flag  ").
TEST(HelpTextRules, HelpWithLineBreakContinuesAtColumn) {
    auto command =
        Command<OddArgs>{"odd", "Odd"}.flag(&OddArgs::flag, "flag", 'f', "first\nsecond");
    auto outcome = parse(command, "odd", {"-h"});
    EXPECT_EQ(outcome.text, "Odd\n\nUsage: odd [OPTIONS]\n\nOptions:\n"
                            "  -f, --flag  first\n"
                            "              second\n"
                            "  -h, --help  Print help\n");
}

// --- parse errors ------------------------------------------------------------

struct ErrorCase {
    // Same shape as HelpCase. Here `expected` is the complete error text, and the outcome must be
    // of the error kind.
    const char* name;
    std::function<Outcome()> run;
    std::string expected;
};

class ParseError : public ::testing::TestWithParam<ErrorCase> {};

// The kind is asserted before the text so that a help or matches outcome is reported with its own
// text, not as a string mismatch.
TEST_P(ParseError, HasExactText) {
    Outcome outcome = GetParam().run();
    ASSERT_EQ(outcome.kind, Outcome::Kind::error) << outcome.text;
    EXPECT_EQ(outcome.text, GetParam().expected);
}

// Grouped Usage form expected for cmemadm when a suggestion is made or an unknown long argument
// follows another word. Every declared argument appears in declaration order, joined by "|": value
// options with their <VALUE> and the positional bare, without --help.
const std::string cmemadm_group =
    "<--find|--list|--reset|--size <SIZE>|--algorithm <ALGORITHM>|--streams <STREAMS>|DEVICE>";

// U+FFFD, shown for each sequence of an option name that cannot be decoded.
const std::string fffd = "\xEF\xBF\xBD";

// Error texts follow one pattern: "error: ..." first, then an optional indented "tip:", then a
// Usage line, then `more`. Missing-value and invalid-value errors carry no Usage line, and tools
// without a help option end without `more`. Which Usage form appears depends on what was read
// before the error.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseError,
    ::testing::Values(
        ErrorCase{"similar_long_name",
                  [] { return parse(ramranges::command(), "ramranges", {"--jsn"}); },
                  "error: unexpected argument '--jsn' found\n\n"
                  "  tip: a similar argument exists: '--json'\n\n"
                  "Usage: ramranges <--all|--json>\n" +
                      more},
        ErrorCase{"similar_to_help",
                  [] { return parse(ramranges::command(), "ramranges", {"--hel"}); },
                  "error: unexpected argument '--hel' found\n\n"
                  "  tip: a similar argument exists: '--help'\n\n"
                  "Usage: ramranges --help\n" +
                      more},
        ErrorCase{"similar_help_keeps_positionals",
                  [] { return parse(cmemadm::command(), "qvcmemadm", {"--hlp"}); },
                  "error: unexpected argument '--hlp' found\n\n"
                  "  tip: a similar argument exists: '--help'\n\n"
                  "Usage: qvcmemadm --help [DEVICE]\n" +
                      more},
        ErrorCase{"similar_option_with_value",
                  [] { return parse(cmemadm::command(), "qvcmemadm", {"--sise"}); },
                  "error: unexpected argument '--sise' found\n\n"
                  "  tip: a similar argument exists: '--size <SIZE>'\n\n"
                  "Usage: qvcmemadm " +
                      cmemadm_group + "\n" + more},
        ErrorCase{"unknown_long_nothing_before",
                  [] { return parse(ramranges::command(), "ramranges", {"--bogus"}); },
                  "error: unexpected argument '--bogus' found\n\nUsage: ramranges [OPTIONS]\n" +
                      more},
        ErrorCase{
            "unknown_long_after_a_flag",
            [] {
                // Only the name before '=' is reported. Because -a was already read, Usage shows
                // the grouped <--all|--json> instead of the [OPTIONS] seen in the case above.
                return parse(ramranges::command(), "ramranges", {"-a", "--bogus=3"});
            },
            "error: unexpected argument '--bogus' found\n\nUsage: ramranges <--all|--json>\n" +
                more},
        ErrorCase{"unknown_long_with_positionals",
                  [] { return parse(romimage::command(), "qvromimage", {"--bogus"}); },
                  "error: unexpected argument '--bogus' found\n\n"
                  "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
                  "Usage: qvromimage [OPTIONS] <DIRECTORY> <OUTPUT>\n" +
                      more},
        ErrorCase{"unknown_long_after_positional",
                  [] {
                      // cmemadm has a positional slot, so the tip offers "-- --bogus". ramranges
                      // has no positionals and never gets this tip.
                      return parse(cmemadm::command(), "qvcmemadm", {"zram0", "--bogus"});
                  },
                  "error: unexpected argument '--bogus' found\n\n"
                  "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
                  "Usage: qvcmemadm " +
                      cmemadm_group + "\n" + more},
        ErrorCase{"unknown_short", [] { return parse(ramranges::command(), "ramranges", {"-x"}); },
                  "error: unexpected argument '-x' found\n\nUsage: ramranges [OPTIONS]\n" + more},
        ErrorCase{"unknown_short_in_group",
                  [] { return parse(ramranges::command(), "ramranges", {"-aJx"}); },
                  "error: unexpected argument '-x' found\n\nUsage: ramranges [OPTIONS]\n" + more},
        ErrorCase{"unknown_short_with_positionals",
                  [] {
                      // "-1" is read as an undeclared short option, not as a DEVICE value, even
                      // with the DEVICE slot free. Usage keeps the plain form here, unlike the
                      // long-name case above.
                      return parse(cmemadm::command(), "qvcmemadm", {"-f", "-1"});
                  },
                  "error: unexpected argument '-1' found\n\n"
                  "  tip: to pass '-1' as a value, use '-- -1'\n\n"
                  "Usage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                      more},
        ErrorCase{"value_left_over",
                  [] { return parse(ramranges::command(), "ramranges", {"foo"}); },
                  "error: unexpected argument 'foo' found\n\nUsage: ramranges [OPTIONS]\n" + more},
        ErrorCase{
            "second_value_for_one_positional",
            [] {
                // DEVICE holds one value, so the second word has nowhere to go. No tip is given
                // because it is not option-shaped.
                return parse(cmemadm::command(), "qvcmemadm", {"zram0", "zram1"});
            },
            "error: unexpected argument 'zram1' found\n\nUsage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                more},
        ErrorCase{
            "option_after_double_dash_is_a_value",
            [] {
                // After "--", "--bogus" is a plain value, but zram0 already filled the only slot.
                // It is reported as left over, with no tip.
                return parse(cmemadm::command(), "qvcmemadm", {"--", "zram0", "--bogus"});
            },
            "error: unexpected argument '--bogus' found\n\nUsage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                more},
        ErrorCase{"flag_with_value",
                  [] { return parse(ramranges::command(), "ramranges", {"--all=1"}); },
                  "error: unexpected value '1' for '--all' found; no more were expected\n\n"
                  "Usage: ramranges --all\n" +
                      more},
        ErrorCase{"flag_with_value_after_member",
                  [] {
                      // An empty value after '=' still counts as a value for a flag, shown as ''.
                      // The earlier -J puts the grouped form in Usage.
                      return parse(ramranges::command(), "ramranges", {"-J", "--all="});
                  },
                  "error: unexpected value '' for '--all' found; no more were expected\n\n"
                  "Usage: ramranges <--all|--json>\n" +
                      more},
        ErrorCase{"help_with_value",
                  [] { return parse(ramranges::command(), "ramranges", {"--help=x"}); },
                  "error: unexpected value 'x' for '--help' found; no more were expected\n\n"
                  "Usage: ramranges --help\n" +
                      more},
        ErrorCase{"help_with_value_after_member",
                  [] {
                      // With -a already read, the help-with-value Usage line lists --help followed
                      // by the flag group.
                      return parse(ramranges::command(), "ramranges", {"-a", "--help=x"});
                  },
                  "error: unexpected value 'x' for '--help' found; no more were expected\n\n"
                  "Usage: ramranges --help <--all|--json>\n" +
                      more},
        ErrorCase{"flag_twice",
                  [] {
                      // The second -a is rejected even though both words are identical. The
                      // message names the long form.
                      return parse(ramranges::command(), "ramranges", {"-a", "-a"});
                  },
                  "error: the argument '--all' cannot be used multiple times\n\nUsage: ramranges "
                  "[OPTIONS]\n" +
                      more},
        ErrorCase{"flag_twice_in_group",
                  [] { return parse(ramranges::command(), "ramranges", {"-aa"}); },
                  "error: the argument '--all' cannot be used multiple times\n\nUsage: ramranges "
                  "[OPTIONS]\n" +
                      more},
        ErrorCase{"option_twice",
                  [] {
                      // The attached "-s1G" and the separate "--size 2G" count as the same option.
                      // The message includes the value name.
                      return parse(cmemadm::command(), "qvcmemadm", {"-s1G", "--size", "2G"});
                  },
                  "error: the argument '--size <SIZE>' cannot be used multiple times\n\n"
                  "Usage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                      more},
        ErrorCase{"value_missing_at_end",
                  [] { return parse(cmemadm::command(), "qvcmemadm", {"-s"}); },
                  "error: a value is required for '--size <SIZE>' but none was supplied\n" + more},
        ErrorCase{"value_missing_before_declared_option",
                  [] {
                      // A following word that names a declared option is not taken as the value,
                      // so --size is left without one. Such errors end with `more` and no Usage
                      // line.
                      return parse(cmemadm::command(), "qvcmemadm", {"--size", "-f"});
                  },
                  "error: a value is required for '--size <SIZE>' but none was supplied\n" + more},
        ErrorCase{"value_missing_before_undeclared_option",
                  [] {
                      // An undeclared "-x" in the value position is reported as an unexpected
                      // argument, not as a missing value, and keeps the "-- -x" tip.
                      return parse(cmemadm::command(), "qvcmemadm", {"--size", "-x"});
                  },
                  "error: unexpected argument '-x' found\n\n"
                  "  tip: to pass '-x' as a value, use '-- -x'\n\n"
                  "Usage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                      more},
        ErrorCase{"value_missing_before_double_dash",
                  [] {
                      // "--" ends option reading, so -s has no value even though "zram0" follows
                      // it.
                      return parse(cmemadm::command(), "qvcmemadm", {"-s", "--", "zram0"});
                  },
                  "error: a value is required for '--size <SIZE>' but none was supplied\n" + more},
        ErrorCase{"value_missing_before_double_dash_without_slot",
                  [] {
                      // -a takes no value. After "--", "x" is a positional, and ramranges has
                      // none, so it is left over.
                      return parse(ramranges::command(), "ramranges", {"-a", "--", "x"});
                  },
                  "error: unexpected argument 'x' found\n\nUsage: ramranges [OPTIONS]\n" + more},
        ErrorCase{"integer_bad_digit",
                  [] {
                      // Integers accept only an optional sign and decimal digits, so exponent
                      // notation fails on its first non-digit.
                      return parse(cmemadm::command(), "qvcmemadm", {"-t", "1e3"});
                  },
                  "error: invalid value '1e3' for '--streams <STREAMS>': invalid digit found in "
                  "string\n" +
                      more},
        ErrorCase{"integer_out_of_range",
                  [] { return parse(cmemadm::command(), "qvcmemadm", {"--streams=4294967296"}); },
                  "error: invalid value '4294967296' for '--streams <STREAMS>': "
                  "4294967296 is not in 0..=4294967295\n" +
                      more},
        ErrorCase{"integer_negative_attached",
                  [] { return parse(cmemadm::command(), "qvcmemadm", {"-t-0001"}); },
                  "error: invalid value '-0001' for '--streams <STREAMS>': -1 is not in "
                  "0..=4294967295\n" +
                      more},
        ErrorCase{"integer_undeclared_next_wins",
                  [] {
                      // The value "abc" is stored for -t but tested only when the next word is
                      // read. That word is undeclared, and its error wins.
                      return parse(cmemadm::command(), "qvcmemadm", {"-t", "abc", "--bogus"});
                  },
                  "error: unexpected argument '--bogus' found\n\n"
                  "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
                  "Usage: qvcmemadm " +
                      cmemadm_group + "\n" + more},
        ErrorCase{"integer_tested_before_later_help",
                  [] {
                      // The pending integer test runs before --help is acted on, so the outcome is
                      // an error, not help.
                      return parse(cmemadm::command(), "qvcmemadm", {"-t", "abc", "--help"});
                  },
                  "error: invalid value 'abc' for '--streams <STREAMS>': invalid digit found in "
                  "string\n" +
                      more},
        ErrorCase{
            "i32_range",
            [] { return parse(sysvdrop::command(), "qvsysvdrop", {"--shmem-id=-2147483649"}); },
            "error: invalid value '-2147483649' for '--shmem-id <SHMEM_ID>': "
            "-2147483649 is not in -2147483648..=2147483647\n" +
                more},
        ErrorCase{"negative_number_as_separate_word",
                  [] {
                      // For an i32 option, a separate "-1" is still read as an option and
                      // rejected. The attached form "-m-1" is accepted (see
                      // IntegersAndRepeatables).
                      return parse(sysvdrop::command(), "qvsysvdrop", {"-m", "-1"});
                  },
                  "error: unexpected argument '-1' found\n\nUsage: qvsysvdrop [OPTIONS]\n" + more},
        ErrorCase{"missing_both_positionals",
                  [] { return parse(romimage::command(), "qvromimage", {}); },
                  "error: the following required arguments were not provided:\n"
                  "  <DIRECTORY>\n  <OUTPUT>\n\n"
                  "Usage: qvromimage <DIRECTORY> <OUTPUT>\n" +
                      more},
        ErrorCase{"missing_second_positional",
                  [] {
                      // Usage on a missing positional echoes what was given, in long form: -v as
                      // --verbose and -n as --name <NAME>. The required positionals follow.
                      return parse(romimage::command(), "qvromimage", {"-v", "dir", "-n", "x"});
                  },
                  "error: the following required arguments were not provided:\n"
                  "  <OUTPUT>\n\n"
                  "Usage: qvromimage --verbose --name <NAME> <DIRECTORY> <OUTPUT>\n" +
                      more},
        ErrorCase{"missing_repeatable",
                  [] { return parse(sigerase::command(), "qvsigerase", {"-a"}); },
                  "error: the following required arguments were not provided:\n"
                  "  <DEVICES>...\n\n"
                  "Usage: qvsigerase --all <DEVICES>...\n" +
                      more},
        ErrorCase{"invalid_utf8_value",
                  [] { return parse(cmemadm::command(), "qvcmemadm", {"--size=\xff"}); },
                  "error: invalid UTF-8 was detected in one or more arguments\n\n"
                  "Usage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                      more},
        ErrorCase{"invalid_utf8_positional",
                  [] { return parse(cmemadm::command(), "qvcmemadm", {"zram\xc3"}); },
                  "error: invalid UTF-8 was detected in one or more arguments\n\n"
                  "Usage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                      more},
        ErrorCase{"invalid_utf8_short_group",
                  [] { return parse(ramranges::command(), "ramranges", {"-a\x80"}); },
                  "error: invalid UTF-8 was detected in one or more arguments\n\n"
                  "Usage: ramranges [OPTIONS]\n" +
                      more},
        // Short letters are read one by one: an undeclared letter before the
        // undecodable byte is reported, and a value taken from the rest of
        // the group is tested only when the next argument is read.
        ErrorCase{"undeclared_letter_before_invalid_utf8",
                  [] { return parse(ramranges::command(), "ramranges", {"-x\xff"}); },
                  "error: unexpected argument '-x' found\n\nUsage: ramranges [OPTIONS]\n" + more},
        ErrorCase{"invalid_utf8_attached_short_value",
                  [] { return parse(cmemadm::command(), "qvcmemadm", {"-fs\xff"}); },
                  "error: invalid UTF-8 was detected in one or more arguments\n\n"
                  "Usage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                      more},
        ErrorCase{"invalid_utf8_short_value_then_undeclared",
                  [] {
                      // The undecodable attached value is tested only when the next word is read.
                      // That word is undeclared, so its error comes first.
                      return parse(cmemadm::command(), "qvcmemadm", {"-s\xff", "--bogus"});
                  },
                  "error: unexpected argument '--bogus' found\n\n"
                  "  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
                  "Usage: qvcmemadm " +
                      cmemadm_group + "\n" + more},
        // A long name that is not valid UTF-8 is an undeclared option like any
        // other, whatever is attached to it; values and letters that are not
        // valid UTF-8 stay the invalid-UTF-8 error.
        ErrorCase{"undecodable_long_name",
                  [] { return parse(ramranges::command(), "ramranges", {"--\xff"}); },
                  "error: unexpected argument '--" + fffd +
                      "' found\n\nUsage: ramranges [OPTIONS]\n" + more},
        ErrorCase{"undecodable_long_name_each_sequence_replaced",
                  [] {
                      // Per the expected text, the two bytes after "a" each become one replacement
                      // character, and the trailing pair after "b" becomes a single one.
                      return parse(ramranges::command(), "ramranges",
                                   {"--a\xff\xfe"
                                    "b\xe2\x82"});
                  },
                  "error: unexpected argument '--a" + fffd + fffd + "b" + fffd +
                      "' found\n\nUsage: ramranges [OPTIONS]\n" + more},
        ErrorCase{"undecodable_long_name_with_positionals",
                  [] { return parse(romimage::command(), "qvromimage", {"--\xff"}); },
                  "error: unexpected argument '--" + fffd + "' found\n\n" + "  tip: to pass '--" +
                      fffd + "' as a value, use '-- --" + fffd +
                      "'\n\nUsage: qvromimage [OPTIONS] <DIRECTORY> <OUTPUT>\n" + more},
        ErrorCase{"undecodable_long_name_similar",
                  [] { return parse(ramranges::command(), "ramranges", {"--jso\xff"}); },
                  "error: unexpected argument '--jso" + fffd + "' found\n\n" +
                      "  tip: a similar argument exists: '--json'\n\n"
                      "Usage: ramranges <--all|--json>\n" +
                      more},
        ErrorCase{"undecodable_long_name_with_value",
                  [] { return parse(ramranges::command(), "ramranges", {"--\xff=1"}); },
                  "error: unexpected argument '--" + fffd +
                      "' found\n\nUsage: ramranges [OPTIONS]\n" + more},
        ErrorCase{"undecodable_long_name_with_undecodable_value_after_flag",
                  [] {
                      // An undecodable long name is reported as an undeclared option even when its
                      // attached value is also undecodable. The earlier -f gives the grouped
                      // Usage.
                      return parse(cmemadm::command(), "qvcmemadm", {"-f", "--\xc3=\xff"});
                  },
                  "error: unexpected argument '--" + fffd + "' found\n\n" + "  tip: to pass '--" +
                      fffd + "' as a value, use '-- --" + fffd + "'\n\nUsage: qvcmemadm " +
                      cmemadm_group + "\n" + more},
        ErrorCase{"undecodable_long_name_instead_of_value",
                  [] {
                      // An option-shaped word where --size wanted its value is read as an option.
                      // Its undecodable name makes it an undeclared-option error.
                      return parse(cmemadm::command(), "qvcmemadm", {"--size", "--\xff"});
                  },
                  "error: unexpected argument '--" + fffd + "' found\n\n" + "  tip: to pass '--" +
                      fffd + "' as a value, use '-- --" + fffd + "'\n\nUsage: qvcmemadm " +
                      cmemadm_group + "\n" + more},
        ErrorCase{"undecodable_long_name_before_value_test",
                  [] {
                      return parse(cmemadm::command(), "qvcmemadm", {"-t", "abc", "--\xff"});
                  },
                  "error: unexpected argument '--" + fffd + "' found\n\n" + "  tip: to pass '--" +
                      fffd + "' as a value, use '-- --" + fffd + "'\n\nUsage: qvcmemadm " +
                      cmemadm_group + "\n" + more},
        ErrorCase{"undeclared_long_name_with_undecodable_value",
                  [] { return parse(ramranges::command(), "ramranges", {"--bogus=\xff"}); },
                  "error: unexpected argument '--bogus' found\n\nUsage: ramranges [OPTIONS]\n" +
                      more},
        ErrorCase{"invalid_utf8_separate_value",
                  [] {
                      // A separate undecodable word taken as a value gives the invalid-UTF-8
                      // error. Only undecodable long names are treated as undeclared options.
                      return parse(cmemadm::command(), "qvcmemadm", {"--size", "\xff"});
                  },
                  "error: invalid UTF-8 was detected in one or more arguments\n\n"
                  "Usage: qvcmemadm [OPTIONS] [DEVICE]\n" +
                      more},
        ErrorCase{"invalid_utf8_value_for_flag",
                  [] { return parse(ramranges::command(), "ramranges", {"--all=\xff"}); },
                  "error: invalid UTF-8 was detected in one or more arguments\n\n"
                  "Usage: ramranges [OPTIONS]\n" +
                      more},
        ErrorCase{"invalid_utf8_short_letter",
                  [] { return parse(ramranges::command(), "ramranges", {"-\xff"}); },
                  "error: invalid UTF-8 was detected in one or more arguments\n\n"
                  "Usage: ramranges [OPTIONS]\n" +
                      more},
        ErrorCase{"no_help_option",
                  [] { return parse(linegate::command(), "qvlinegate", {"--help"}); },
                  "error: unexpected argument '--help' found\n\n"
                  "  tip: to pass '--help' as a value, use '-- --help'\n\n"
                  "Usage: qvlinegate [OPTIONS] [PORT] [TERM]\n"},
        ErrorCase{"no_help_option_after_flag",
                  [] {
                      // linegate declares no help option, so "--help" is an ordinary undeclared
                      // argument. Its own -h and -i letters appear in the grouped Usage, and
                      // `more` is not appended.
                      return parse(linegate::command(), "qvlinegate", {"-i", "--help"});
                  },
                  "error: unexpected argument '--help' found\n\n"
                  "  tip: to pass '--help' as a value, use '-- --help'\n\n"
                  "Usage: qvlinegate <-s <SPEED>|-i|-h|--autologin <AUTOLOGIN>|-J|PORT|TERM>\n"},
        ErrorCase{
            "no_help_third_positional",
            [] {
                // linegate has two optional positionals, PORT and TERM, so a third word is left
                // over.
                return parse(linegate::command(), "qvlinegate", {"a", "b", "c"});
            },
            "error: unexpected argument 'c' found\n\nUsage: qvlinegate [OPTIONS] [PORT] [TERM]\n"}),
    qv::test::case_name);

// The highest Jaro score above 0.7 is suggested; among equal scores the
// name declared last wins, and help counts as declared after all others.
struct TieArgs {
    bool alpha = false, alphb = false, hela = false;
};
// Three names chosen so that typed words score equally against two of them, or against one of them
// and help.
const auto tied = Command<TieArgs>{"tie", "Ties"}
                      .flag(&TieArgs::alpha, "alpha", 'a', "A")
                      .flag(&TieArgs::alphb, "alphb", 'b', "B")
                      .flag(&TieArgs::hela, "hela", 'e', "E");

// By the Jaro formula, "alph" scores (4/4+4/5+1)/3 ≈ 0.933 against both "alpha" and "alphb", and
// the later-declared one wins. "alpa" matches "alpha" with 4 characters (≈ 0.933) but "alphb" with
// only 3 (≈ 0.783). "hel" scores ≈ 0.917 against both "hela" and "help", and help is taken as
// declared last.
TEST(SimilarName, HighestScoreThenLastDeclared) {
    struct Case {
        std::string typed;
        std::string suggested;
        std::string usage;
    };
    for (const auto& c : std::vector<Case>{
             {"alph", "--alphb", "<--alpha|--alphb|--hela>"}, // equal scores
             {"alpa", "--alpha", "<--alpha|--alphb|--hela>"}, // higher score, declared earlier
             {"hel", "--help", "--help"},                     // equal to hela; help counts last
         }) {
        // A suggestion of help shows Usage as "--help" alone; any other suggestion shows all three
        // flags grouped.
        EXPECT_EQ(parse(tied, "tie", {"--" + c.typed}).text,
                  "error: unexpected argument '--" + c.typed +
                      "' found\n\n"
                      "  tip: a similar argument exists: '" +
                      c.suggested +
                      "'\n\n"
                      "Usage: tie " +
                      c.usage + "\n" + more)
            << c.typed;
    }
}

// --- reading order and values -------------------------------------------------

TEST(ReadingOrder, FirstDecisiveEventWins) {
    // "-ah": -a is accepted and h then asks for help, so help is the outcome.
    EXPECT_EQ(parse(ramranges::command(), "r", {"-ah"}).kind, Outcome::Kind::help);
    // The letters are read in order, so help is decided before the undecodable byte is reached.
    EXPECT_EQ(parse(ramranges::command(), "r", {"-ah\xff"}).kind, Outcome::Kind::help);
    EXPECT_EQ(parse(ramranges::command(), "r", {"--help", "--bogus"}).kind, Outcome::Kind::help);
    // The undeclared --bogus comes first, so --help is never reached.
    EXPECT_EQ(parse(ramranges::command(), "r", {"--bogus", "--help"}).kind, Outcome::Kind::error);
    // The duplicate -a is an error before -h is read.
    EXPECT_EQ(parse(ramranges::command(), "r", {"-a", "-a", "-h"}).kind, Outcome::Kind::error);
    // Required positionals are checked only after all words are read, so -h wins over their
    // absence.
    EXPECT_EQ(parse(romimage::command(), "r", {"-h"}).kind,
              Outcome::Kind::help); // before missing positionals
    // A valid integer value leaves nothing pending, so the later -h yields help.
    EXPECT_EQ(parse(cmemadm::command(), "r", {"-t", "5", "-h"}).kind, Outcome::Kind::help);
}

TEST(Values, AttachedSeparateAndEmpty) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> size;
        std::optional<std::string> device;
    };
    // Only the first '=' is stripped: "-s=1G" gives "1G" and "--size==x" gives "=x". "-s=" leaves
    // an empty attached value, so -s takes the next word "2G", while "--size=" stores "". A lone
    // "-" is a value, both for -s and as DEVICE. In "-fs1G", -f is a flag and s takes the rest of
    // the group. After "--", even "--size" fills DEVICE.
    for (const auto& c : std::vector<Case>{
             {{"-s1G"}, "1G", std::nullopt},
             {{"-s=1G"}, "1G", std::nullopt},
             {{"-s", "1G"}, "1G", std::nullopt},
             {{"--size=1G"}, "1G", std::nullopt},
             {{"--size="}, "", std::nullopt},
             {{"--size", ""}, "", std::nullopt},
             {{"-s=", "2G"}, "2G", std::nullopt},
             {{"-s", "-"}, "-", std::nullopt},
             {{"-fs1G", "zram1"}, "1G", "zram1"},
             {{"--size==x"}, "=x", std::nullopt},
             {{"--", "-f"}, std::nullopt, "-f"},
             {{"-"}, std::nullopt, "-"},
             {{"-s", "1G", "--", "--size"}, "1G", "--size"},
         }) {
        auto outcome = parse(cmemadm::command(), "qvcmemadm", c.args);
        ASSERT_EQ(outcome.kind, Outcome::Kind::matches) << c.args[0] << "\n" << outcome.text;
        // fill copies the matched values into the tool's argument struct. Absent options stay
        // std::nullopt.
        auto args = cmemadm::command().fill(outcome.matches);
        EXPECT_EQ(args.size, c.size) << c.args[0];
        EXPECT_EQ(args.device, c.device) << c.args[0];
    }
}

TEST(Values, IntegersAndRepeatables) {
    struct Case {
        std::string value;
        std::optional<std::string> reason; // nullopt: accepted
        uint32_t expected = 0;
    };
    // The text is first read as a signed 64-bit value, then range-checked against u32.
    // "9223372036854775807" parses but is out of range, while "9223372036854775808" is already too
    // large. Leading zeros and one sign are allowed, so "-0" and "+0" give 0. Scanning stops at
    // the first non-digit, or at the first overflow if that comes earlier.
    for (const auto& c : std::vector<Case>{
             {"+7", std::nullopt, 7},
             {"-0", std::nullopt, 0},
             {"0004294967295", std::nullopt, 4294967295u},
             {"", "cannot parse integer from empty string"},
             {"+", "invalid digit found in string"},
             {"-", "invalid digit found in string"},
             {" 1", "invalid digit found in string"},
             {"0x10", "invalid digit found in string"},
             {"1_000", "invalid digit found in string"},
             {"99999999999999999999", "number too large to fit in target type"},
             {"99999999999999999999x", "number too large to fit in target type"},
             {"-99999999999999999999", "number too small to fit in target type"},
             // A sign is read once; overflow is decided by the digits before
             // any junk, and junk before the overflow decides first.
             {"+-5", "invalid digit found in string"},
             {"-+5", "invalid digit found in string"},
             {"--5", "invalid digit found in string"},
             {"+ 5", "invalid digit found in string"},
             {"9x99999999999999999999", "invalid digit found in string"},
             {"+99999999999999999999", "number too large to fit in target type"},
             {"-99999999999999999999x", "number too small to fit in target type"},
             {"9223372036854775808", "number too large to fit in target type"},
             {"-9223372036854775809", "number too small to fit in target type"},
             {"+9223372036854775807", "9223372036854775807 is not in 0..=4294967295"},
             {"+0", std::nullopt, 0},
             {"9223372036854775807", "9223372036854775807 is not in 0..=4294967295"},
             {"-9223372036854775808", "-9223372036854775808 is not in 0..=4294967295"},
         }) {
        // The value is attached with '=' so that leading signs are not read as separate option
        // words.
        auto outcome = parse(cmemadm::command(), "qvcmemadm", {"--streams=" + c.value});
        if (!c.reason) {
            ASSERT_EQ(outcome.kind, Outcome::Kind::matches) << c.value << outcome.text;
            EXPECT_EQ(cmemadm::command().fill(outcome.matches).streams, c.expected);
        } else {
            EXPECT_EQ(outcome.text, "error: invalid value '" + c.value +
                                        "' for '--streams <STREAMS>': " + *c.reason + "\n" + more)
                << c.value;
        }
    }
    // Repeated -m values collect in order across forms: separate, attached negative and long with
    // '='. The long-only --all sets its flag.
    auto outcome =
        parse(sysvdrop::command(), "qvsysvdrop", {"-m", "5", "-m-1", "--shmem-id=5", "--all"});
    ASSERT_EQ(outcome.kind, Outcome::Kind::matches) << outcome.text;
    auto args = sysvdrop::command().fill(outcome.matches);
    EXPECT_EQ(args.shmem_id, (std::vector<int32_t>{5, -1, 5}));
    EXPECT_TRUE(args.all);

    // Positionals may sit between flags, and an empty word is kept as a login. Without -u,
    // user_accts stays false.
    auto logins = acctlist::command().fill(
        parse(acctlist::command(), "a", {"root", "-s", "", "daemon"}).matches);
    EXPECT_EQ(logins.login, (std::vector<std::string>{"root", "", "daemon"}));
    EXPECT_TRUE(logins.system);
    EXPECT_FALSE(logins.user_accts);
}

TEST(Values, LinegateShortLettersAreItsOwn) {
    // In linegate, -h, -i and -J are its own flags, combined in one group. "--autologin=" stores
    // an empty string.
    auto outcome = parse(linegate::command(), "qvlinegate",
                         {"-hiJ", "-s9600", "--autologin=", "tty1", "vt100"});
    ASSERT_EQ(outcome.kind, Outcome::Kind::matches) << outcome.text;
    auto args = linegate::command().fill(outcome.matches);
    EXPECT_TRUE(args.nohostname && args.noissue && args.noreset);
    EXPECT_EQ(args.speed, "9600");
    EXPECT_EQ(args.autologin, "");
    EXPECT_EQ(args.port, "tty1");
    EXPECT_EQ(args.term, "vt100");
    // With no words at all, autologin stays std::nullopt, distinct from the empty string given
    // above.
    EXPECT_EQ(
        linegate::command().fill(parse(linegate::command(), "qvlinegate", {}).matches).autologin,
        std::nullopt);
}

// Every field type a tool may bind, in one declaration: the type alone
// decides the value type, whether the argument repeats and whether a
// positional is required, and the field receives what was given.
struct EveryShape {
    // One field per bindable type. Its order matches the `expected` shapes below, which are
    // compared by index.
    bool flag = false;
    std::optional<std::string> text;
    std::optional<uint32_t> count;
    std::optional<int32_t> offset;
    std::vector<int32_t> ids;
    std::string first;
    std::optional<std::string> second;
    std::vector<std::string> rest;
};
// Fields are bound in declaration order. Only `rest` is marked Need::optional, overriding the
// required default that a vector positional would otherwise get.
const auto every_shape = Command<EveryShape>{"shapes", "Shapes"}
                             .flag(&EveryShape::flag, "flag", 'f', "F")
                             .option(&EveryShape::text, "text", 't', "T")
                             .option(&EveryShape::count, "count", 'c', "C")
                             .option(&EveryShape::offset, "offset", 'o', "O")
                             .option(&EveryShape::ids, "ids", 'i', "I")
                             .positional(&EveryShape::first, "first", "1")
                             .positional(&EveryShape::second, "second", "2")
                             .positional(&EveryShape::rest, "rest", "R", qv::cli::Need::optional);

TEST(Declaration, FieldTypeChoosesTheShape) {
    using Kind = qv::cli::ArgSpec::Kind;
    using qv::cli::ValueType;
    struct Shape {
        Kind kind;
        ValueType type;
        bool repeatable;
        bool required;
    };
    // The test expects exactly eight entries, one per binding, so the help option is not among
    // `args`. A plain std::string positional is required, and an optional one is not.
    const std::vector<Shape> expected = {
        {Kind::flag, ValueType::text, false, false},
        {Kind::option, ValueType::text, false, false},
        {Kind::option, ValueType::u32, false, false},
        {Kind::option, ValueType::i32, false, false},
        {Kind::option, ValueType::i32, true, false},
        {Kind::positional, ValueType::text, false, true},
        {Kind::positional, ValueType::text, false, false},
        {Kind::positional, ValueType::text, true, false},
    };
    const auto& declared = every_shape.definition().args;
    ASSERT_EQ(declared.size(), expected.size());
    for (size_t i = 0; i < declared.size(); ++i) {
        EXPECT_EQ(declared[i].kind, expected[i].kind) << declared[i].id;
        EXPECT_EQ(declared[i].type, expected[i].type) << declared[i].id;
        EXPECT_EQ(declared[i].repeatable, expected[i].repeatable) << declared[i].id;
        EXPECT_EQ(declared[i].required, expected[i].required) << declared[i].id;
    }

    // "-c4294967295" is the u32 maximum and "-o-5" is an attached negative. The three -i forms
    // collect 1, 2 and 3. After "one" and "two" fill the single positionals, "x", "" and "y" all
    // go to `rest`.
    auto outcome = parse(every_shape, "shapes",
                         {"-f", "--text", "a", "-c4294967295", "-o-5", "-i1", "--ids", "2", "-i=3",
                          "one", "two", "x", "", "y"});
    ASSERT_EQ(outcome.kind, Outcome::Kind::matches) << outcome.text;
    auto args = every_shape.fill(outcome.matches);
    EXPECT_TRUE(args.flag);
    EXPECT_EQ(args.text, "a");
    EXPECT_EQ(args.count, 4294967295u);
    EXPECT_EQ(args.offset, -5);
    EXPECT_EQ(args.ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(args.first, "one");
    EXPECT_EQ(args.second, "two");
    EXPECT_EQ(args.rest, (std::vector<std::string>{"x", "", "y"}));

    // "only" fills the required `first`; every other field keeps its default or stays empty.
    auto absent = every_shape.fill(parse(every_shape, "shapes", {"only"}).matches);
    EXPECT_FALSE(absent.flag);
    EXPECT_EQ(absent.text, std::nullopt);
    EXPECT_EQ(absent.count, std::nullopt);
    EXPECT_EQ(absent.offset, std::nullopt);
    EXPECT_TRUE(absent.ids.empty());
    EXPECT_EQ(absent.first, "only");
    EXPECT_EQ(absent.second, std::nullopt);
    EXPECT_TRUE(absent.rest.empty());
}

// --- usage name ------------------------------------------------------------------

TEST(UsageName, LastUsableComponentOrCommandName) {
    struct Case {
        std::string argv0;
        std::string expected;
    };
    // Trailing slashes and "." components are skipped, so "bin/./other//" gives "other". The
    // command's own name is used when nothing usable is left: an empty string, "/", ".", "..", or
    // a component that is not valid UTF-8.
    for (const auto& c : std::vector<Case>{{"/usr/bin/qvramranges", "qvramranges"},
                                           {"qvramranges", "qvramranges"},
                                           {"bin/other/", "other"},
                                           {"bin/other/.", "other"},
                                           {"bin/./other//", "other"},
                                           {"", "ramranges"},
                                           {"/", "ramranges"},
                                           {".", "ramranges"},
                                           {"bin/..", "ramranges"},
                                           {"bin/qv\xffx", "ramranges"}}) {
        EXPECT_EQ(qv::cli::usage_name(ramranges::command().definition(), {c.argv0}), c.expected)
            << c.argv0;
    }
    // An empty argument list, with no argv0, also falls back to the command's name.
    EXPECT_EQ(qv::cli::usage_name(ramranges::command().definition(), {}), "ramranges");
}

// --- colour ----------------------------------------------------------------------

TEST(Colour, StyledErrorAndHelp) {
    // The ANSI sequences expected here are bold red for "error:", yellow for the offending word,
    // green for "tip:" and the suggestion, bold underline for "Usage:", and bold for the program
    // name and "--help".
    auto error = parse(ramranges::command(), "ramranges", {"--jsn"}, true);
    EXPECT_EQ(error.text,
              "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m--jsn\x1b[0m' found\n\n"
              "  \x1b[32mtip:\x1b[0m a similar argument exists: '\x1b[32m--json\x1b[0m'\n\n"
              "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mramranges\x1b[0m <--all|--json>\n\n"
              "For more information, try '\x1b[1m--help\x1b[0m'.\n");
    // In help, section headings are bold underlined and option names bold. Plain padding still
    // aligns the help column.
    auto help = parse(cmemadm::command(), "qvcmemadm", {"-h"}, true);
    EXPECT_TRUE(help.text.starts_with(
        "Set up and control zram devices\n\n"
        "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mqvcmemadm\x1b[0m [OPTIONS] [DEVICE]\n\n"
        "\x1b[1m\x1b[4mArguments:\x1b[0m\n  [DEVICE]  zram device\n\n"
        "\x1b[1m\x1b[4mOptions:\x1b[0m\n"
        "  \x1b[1m-f\x1b[0m, \x1b[1m--find\x1b[0m                   Find"))
        << help.text;
    // An invalid-value error styles the value yellow and the option name bold, and has no Usage
    // line.
    auto repeated = parse(cmemadm::command(), "qvcmemadm", {"-t", "x"}, true);
    EXPECT_EQ(repeated.text,
              "\x1b[1m\x1b[31merror:\x1b[0m invalid value '\x1b[33mx\x1b[0m' for "
              "'\x1b[1m--streams <STREAMS>\x1b[0m': invalid digit found in string\n\n"
              "For more information, try '\x1b[1m--help\x1b[0m'.\n");
}

// Colour depends on the process environment and on the kind of output file. The fixture clears the
// five variables it tests and opens a pseudo-terminal master and /dev/null as the two kinds of
// output.
class ColourDecision : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM", "CI"}) {
            // Remembers only variables that are set, so TearDown can put back exactly the outside
            // environment.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
        // May fail where no pseudo-terminals exist. The test then skips, and TearDown closes the
        // descriptor only if it is valid.
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        file_ = ::open("/dev/null", O_WRONLY);
    }
    void TearDown() override {
        // Unsets first so that variables absent before the test, but set by a case, do not remain.
        for (const char* name : {"NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM", "CI"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (terminal_ >= 0) ::close(terminal_);
        ::close(file_);
    }
    // Name and value pairs copied into std::string, because the getenv pointers may not outlive
    // later setenv calls.
    std::vector<std::pair<std::string, std::string>> saved_;
    int terminal_ = -1;
    int file_ = -1;
};

TEST_F(ColourDecision, FollowsTheVariablesInOrder) {
    // grantpt and unlockpt must succeed before the slave side named by ptsname can be opened.
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    // The slave end is a terminal; colour_for is asked about this descriptor, and file_ serves as
    // the non-terminal case.
    int tty = ::open(::ptsname(terminal_), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        bool on_terminal;
        bool on_file;
    };
    // NO_COLOR, when non-empty, turns colour off even against CLICOLOR_FORCE. A non-empty
    // CLICOLOR_FORCE turns it on for files too and overrides CLICOLOR=0. Empty values of either
    // are ignored. On a terminal, CLICOLOR=0 turns colour off, TERM=dumb turns it off unless
    // CLICOLOR is set, and CI enables it without TERM. With no variables set, colour stays off
    // even on a terminal.
    for (const auto& c : std::vector<Case>{
             {{}, false, false},
             {{{"TERM", "xterm"}}, true, false},
             {{{"TERM", "dumb"}}, false, false},
             {{{"TERM", "dumb"}, {"CLICOLOR", "1"}}, true, false},
             {{{"CI", "true"}}, true, false},
             {{{"CLICOLOR", "0"}, {"TERM", "xterm"}}, false, false},
             {{{"CLICOLOR_FORCE", "1"}}, true, true},
             {{{"CLICOLOR_FORCE", "1"}, {"CLICOLOR", "0"}}, true, true},
             {{{"CLICOLOR_FORCE", ""}, {"TERM", "xterm"}}, true, false},
             {{{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm"}}, false, false},
             {{{"NO_COLOR", ""}, {"TERM", "xterm"}}, true, false},
         }) {
        // Clears all five before each case, so variables from an earlier case never affect the
        // next.
        for (const char* name : {"NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM", "CI"})
            ::unsetenv(name);
        std::string shown;
        for (const auto& [name, value] : c.env) {
            ::setenv(name, value, 1);
            // Builds a "NAME=value " list for the failure message, so a failing case can be
            // identified.
            shown += std::string(name) + "=" + value + " ";
        }
        EXPECT_EQ(qv::cli::colour_for(tty), c.on_terminal) << shown;
        EXPECT_EQ(qv::cli::colour_for(file_), c.on_file) << shown;
    }
    ::close(tty);
}

} // namespace
