// The command-line parser over every tool's own declaration: the headers
// beside the tools give each command(), as the tools themselves use it.
//
// Input: the first byte picks the tool, the rest is split at NUL bytes into
// pieces. Each input is used twice:
//
// 1. The pieces as the argument list itself (the first is the program
//    path): whatever comes out must be well formed.
// 2. The pieces after the first as steps that build a command line that is
//    valid by construction, with the values the steps carry. Its parse must
//    give exactly what was typed, read back from the tool's filled Args; a
//    help step must give help and a repeat step the repeated-argument error.
//
// A step's first byte names it (any other byte picks one of the first nine
// by its value); then, where the step chooses an argument or a variant,
// bytes counted from '0' ('0' the first, '1' the second, ...); the rest is
// the value (text, made valid UTF-8, or digits for a number). SEL picks among
// the options that may still be given, value options before flags; e, a, q
// and w pick among the value options while the tool has any left.
//
//   l SEL VALUE    --name VALUE, or --name for a flag
//   e SEL VALUE    --name=VALUE
//   s SEL VALUE    -x VALUE, or -x for a flag
//   a SEL VALUE    -xVALUE
//   q SEL VALUE    -x=VALUE
//   w SEL VALUE    -x= VALUE (the "=" alone leaves the value to the next word)
//   g MASK TAIL V  one group: the flags MASK picks, then TAIL: nothing, or a
//                  value option with V attached, after "=", separate, or
//                  "=" then separate
//   d              "--"
//   p VALUE        a positional value ("--" first when it looks like an option)
//   h VARIANT MASK -h, --help, or a group of flags ending in h
//   r SEL VARIANT  a flag or single-value option given a second time
//
// A value that the form chosen would not carry as typed (one that starts
// with "-" as a word of its own, one that starts with "=" attached to a short
// letter) takes the "=" form instead, or a separate word when it is empty
// and follows a short letter. After "--" every step's words are
// positional values. After help or a repeat the remaining pieces follow as
// they are: the first decisive event wins.

#include "acctlist.hpp"
#include "cli.hpp"
#include "cmemadm.hpp"
#include "coretally.hpp"
#include "fuzz_check.hpp"
#include "idforge.hpp"
#include "imgbind.hpp"
#include "linegate.hpp"
#include "mountscan.hpp"
#include "ramranges.hpp"
#include "romimage.hpp"
#include "sigerase.hpp"
#include "slicetab.hpp"
#include "sysvdrop.hpp"
#include "sysvlist.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

using qv::cli::ArgSpec;
using qv::cli::Definition;
using qv::cli::Matches;
using qv::cli::Outcome;
using qv::cli::Value;
using Values = std::vector<Value>;

// --- each tool's declaration, written out again --------------------------------

enum class Kind { flag, option, positional };
enum class Type { text, u32, i32 };

struct Declared {
    Kind kind;
    std::string_view id;
    char short_name;            // 0: none
    std::string_view long_name; // empty: none
    Type type;
    bool repeatable;
    bool required;
};

// One field of a tool's Args and how to read what it holds: a flag holds one
// empty value when set, as the parser records it.
template <class Args> struct Field {
    Declared declared;
    std::function<Values(const Args&)> read;
};

template <class Args>
Field<Args> flag(bool Args::*field, std::string_view id, char short_name,
                 std::string_view long_name) {
    return {{Kind::flag, id, short_name, long_name, Type::text, false, false},
            [field](const Args& args) { return args.*field ? Values{std::string()} : Values{}; }};
}

template <class Args>
Field<Args> option(std::optional<std::string> Args::*field, std::string_view id, char short_name,
                   std::string_view long_name) {
    return {{Kind::option, id, short_name, long_name, Type::text, false, false},
            [field](const Args& args) {
                const auto& held = args.*field;
                return held ? Values{*held} : Values{};
            }};
}

template <class Args>
Field<Args> option(std::optional<uint32_t> Args::*field, std::string_view id, char short_name,
                   std::string_view long_name) {
    return {{Kind::option, id, short_name, long_name, Type::u32, false, false},
            [field](const Args& args) {
                const auto& held = args.*field;
                return held ? Values{Value(int64_t{*held})} : Values{};
            }};
}

template <class Args>
Field<Args> option(std::vector<int32_t> Args::*field, std::string_view id, char short_name,
                   std::string_view long_name) {
    return {{Kind::option, id, short_name, long_name, Type::i32, true, false},
            [field](const Args& args) {
                Values values;
                for (int32_t id_value : args.*field)
                    values.emplace_back(int64_t{id_value});
                return values;
            }};
}

template <class Args>
Field<Args> positional(std::optional<std::string> Args::*field, std::string_view id) {
    return {{Kind::positional, id, 0, "", Type::text, false, false}, [field](const Args& args) {
                const auto& held = args.*field;
                return held ? Values{*held} : Values{};
            }};
}

template <class Args> Field<Args> positional(std::string Args::*field, std::string_view id) {
    return {{Kind::positional, id, 0, "", Type::text, false, true},
            [field](const Args& args) { return Values{args.*field}; }};
}

template <class Args>
Field<Args> positional(std::vector<std::string> Args::*field, std::string_view id, bool required) {
    return {{Kind::positional, id, 0, "", Type::text, true, required}, [field](const Args& args) {
                const auto& held = args.*field;
                return Values(held.begin(), held.end());
            }};
}

struct Tool {
    const Definition* definition;
    std::function<void(const Matches&)> fill;
    // What the generated lines are checked against.
    std::string_view name;
    std::string_view about;
    bool help;
    std::vector<Declared> declared;
    // The tool's Args filled from the matches, read field by field in the
    // order of `declared`.
    std::function<std::vector<Values>(const Matches&)> filled;
};

template <class Args>
Tool tool(qv::cli::Command<Args> command, std::string_view name, std::string_view about, bool help,
          std::vector<Field<Args>> fields) {
    auto held = std::make_shared<qv::cli::Command<Args>>(std::move(command));
    std::vector<Declared> declared;
    std::vector<std::function<Values(const Args&)>> readers;
    for (auto& field : fields) {
        declared.push_back(field.declared);
        readers.push_back(std::move(field.read));
    }
    return Tool{&held->definition(),
                [held](const Matches& matches) { (void)held->fill(matches); },
                name,
                about,
                help,
                std::move(declared),
                [held, readers](const Matches& matches) {
                    Args args = held->fill(matches);
                    std::vector<Values> seen;
                    for (const auto& read : readers)
                        seen.push_back(read(args));
                    return seen;
                }};
}

// The first input byte picks from this list; the corpus inputs rely on its
// order.
const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = [] {
        constexpr bool help = true;
        constexpr bool required = true;
        std::vector<Tool> list;
        {
            using A = cmemadm::Args;
            list.push_back(
                tool(cmemadm::command(), "cmemadm", "Set up and control zram devices", help,
                     {flag(&A::find, "find", 'f', "find"), flag(&A::list, "list", 'l', "list"),
                      flag(&A::reset, "reset", 'r', "reset"), option(&A::size, "size", 's', "size"),
                      option(&A::algorithm, "algorithm", 'a', "algorithm"),
                      option(&A::streams, "streams", 't', "streams"),
                      positional(&A::device, "device")}));
        }
        {
            using A = imgbind::Args;
            list.push_back(
                tool(imgbind::command(), "imgbind", "Set up and control loop devices", help,
                     {flag(&A::list, "list", 'l', "list"), flag(&A::find, "find", 'f', "find"),
                      flag(&A::detach, "detach", 'd', "detach"), flag(&A::all, "all", 'a', "all"),
                      positional(&A::device, "device")}));
        }
        {
            using A = slicetab::Args;
            list.push_back(tool(
                slicetab::command(), "slicetab",
                "Tell the kernel about the presence and numbering of on-disk "
                "partitions",
                help,
                {flag(&A::add, "add", 'a', "add"), flag(&A::delete_, "delete", 'd', "delete"),
                 flag(&A::update, "update", 'u', "update"), option(&A::nr, "nr", 'n', "nr"),
                 flag(&A::verbose, "verbose", 'v', "verbose"), positional(&A::device, "device")}));
        }
        {
            using A = romimage::Args;
            list.push_back(
                tool(romimage::command(), "romimage", "Make compressed ROM file system", help,
                     {option(&A::name, "name", 'n', "name"),
                      flag(&A::verbose, "verbose", 'v', "verbose"),
                      positional(&A::directory, "directory"), positional(&A::output, "output")}));
        }
        {
            using A = sigerase::Args;
            list.push_back(tool(
                sigerase::command(), "sigerase", "Wipe a signature from a device", help,
                {flag(&A::all, "all", 'a', "all"), flag(&A::no_act, "no_act", 'n', "no-act"),
                 flag(&A::force, "force", 'f', "force"), flag(&A::backup, "backup", 'b', "backup"),
                 flag(&A::quiet, "quiet", 'q', "quiet"),
                 positional(&A::devices, "devices", required)}));
        }
        {
            using A = mountscan::Args;
            list.push_back(
                tool(mountscan::command(), "mountscan", "Find a filesystem", help,
                     {positional(&A::target, "target"), flag(&A::list, "list", 'l', "list"),
                      flag(&A::json, "json", 'J', "json"), flag(&A::all, "all", 'A', "all")}));
        }
        {
            using A = ramranges::Args;
            list.push_back(
                tool(ramranges::command(), "ramranges", "List the ranges of available memory", help,
                     {flag(&A::all, "all", 'a', "all"), flag(&A::json, "json", 'J', "json")}));
        }
        {
            using A = coretally::Args;
            list.push_back(tool(coretally::command(), "coretally",
                                "Display information about the CPU architecture", help,
                                {flag(&A::json, "json", 'J', "json"),
                                 flag(&A::extended, "extended", 'e', "extended")}));
        }
        {
            using A = sysvlist::Args;
            list.push_back(tool(
                sysvlist::command(), "sysvlist", "Show information on IPC facilities", help,
                {flag(&A::all, "all", 'a', "all"), flag(&A::shmems, "shmems", 'm', "shmems"),
                 flag(&A::semaphores, "semaphores", 's', "semaphores"),
                 flag(&A::queues, "queues", 'q', "queues"), flag(&A::human, "human", 'H', "human"),
                 flag(&A::limits, "limits", 'l', "limits"),
                 flag(&A::summary, "summary", 'u', "summary")}));
        }
        {
            using A = sysvdrop::Args;
            list.push_back(tool(sysvdrop::command(), "sysvdrop", "Remove certain IPC resources",
                                help,
                                {option(&A::shmem_id, "shmem_id", 'm', "shmem-id"),
                                 option(&A::semaphore_id, "semaphore_id", 's', "semaphore-id"),
                                 option(&A::queue_id, "queue_id", 'q', "queue-id"),
                                 flag(&A::all, "all", 0, "all")}));
        }
        {
            using A = acctlist::Args;
            list.push_back(tool(acctlist::command(), "acctlist",
                                "Display information about known users", help,
                                {flag(&A::system, "system", 's', "system"),
                                 flag(&A::user_accts, "user_accts", 'u', "user-accts"),
                                 positional(&A::login, "login", !required)}));
        }
        {
            using A = linegate::Args;
            list.push_back(
                tool(linegate::command(), "linegate",
                     "Show the issue text and start login on a terminal", !help,
                     {option(&A::speed, "speed", 's', ""), flag(&A::noissue, "noissue", 'i', ""),
                      flag(&A::nohostname, "nohostname", 'h', ""),
                      option(&A::autologin, "autologin", 'a', "autologin"),
                      flag(&A::noreset, "noreset", 'J', ""), positional(&A::port, "port"),
                      positional(&A::term, "term")}));
        }
        {
            using A = idforge::Args;
            list.push_back(tool(idforge::command(), "idforge", "UUID generation daemon", help,
                                {flag(&A::foreground, "foreground", 'F', "foreground"),
                                 flag(&A::kill, "kill", 'k', "kill"),
                                 flag(&A::random, "random", 'r', "random"),
                                 flag(&A::time, "time", 't', "time")}));
        }
        return list;
    }();
    return all;
}

using fuzz::broken;
using fuzz::check;

// --- any argument list: well-formed results ------------------------------------

// The text with every style sequence (ESC "[" digits "m") taken out.
std::string without_style(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = text.find('m', i);
            check(end != std::string_view::npos, "unterminated style sequence");
            i = end;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

std::string without_line_end_blanks(std::string_view text) {
    std::string kept;
    for (char c : text) {
        if (c == '\n')
            while (!kept.empty() && kept.back() == ' ')
                kept.pop_back();
        kept += c;
    }
    return kept;
}

void check_error(const Definition& definition, std::string_view text, bool colour) {
    check(text.starts_with(colour ? "\x1b[1m\x1b[31merror:\x1b[0m " : "error: "),
          "an error starts with \"error: \"");
    check(text.ends_with("\n"), "an error ends with \"\\n\"");
    check(qv::text::is_valid_utf8(text), "an error is valid UTF-8");
    if (colour) return;
    if (definition.help_option)
        check(text.ends_with("\n\nFor more information, try '--help'.\n"),
              "an error closes with the --help line");
    else
        check(!text.ends_with("For more information, try '--help'.\n"),
              "no --help line without the help option");
}

void check_help(const Definition& definition, std::string_view text, bool colour) {
    check(definition.help_option, "help only where the help option exists");
    check(text.ends_with("\n") && !text.ends_with("\n\n"), "help ends with a single \"\\n\"");
    check(qv::text::is_valid_utf8(text), "help is valid UTF-8");
    if (colour) return;
    check(text.starts_with(definition.about + "\n\nUsage:"), "help starts with the about line");
    for (const ArgSpec& argument : definition.args)
        if (!argument.long_name.empty())
            check(text.find("--" + argument.long_name) != std::string_view::npos,
                  "help names every long option");
}

void check_matches(const Tool& tool, const Matches& matches) {
    const Definition& definition = *tool.definition;
    check(matches.values.size() == definition.args.size(), "one value list per argument");
    for (size_t i = 0; i < definition.args.size(); ++i) {
        const ArgSpec& argument = definition.args[i];
        const auto& values = matches.values[i];
        if (!argument.repeatable) check(values.size() <= 1, "a single argument holds one value");
        if (argument.required) check(!values.empty(), "a required positional is present");
        for (const auto& value : values) {
            if (argument.type == qv::cli::ValueType::text) {
                const auto* text = std::get_if<std::string>(&value);
                check(text != nullptr, "a text argument holds text");
                check(qv::text::is_valid_utf8(*text), "a text value is valid UTF-8");
                if (argument.kind == ArgSpec::Kind::flag)
                    check(text->empty(), "a flag holds no value");
                continue;
            }
            const auto* number = std::get_if<int64_t>(&value);
            check(number != nullptr, "an integer argument holds a number");
            if (argument.type == qv::cli::ValueType::u32)
                check(*number >= 0 && *number <= int64_t{std::numeric_limits<uint32_t>::max()},
                      "an unsigned value is in range");
            else
                check(*number >= std::numeric_limits<int32_t>::min() &&
                          *number <= std::numeric_limits<int32_t>::max(),
                      "a signed value is in range");
        }
    }
    try {
        tool.fill(matches);
    } catch (const std::exception& e) {
        broken(e.what());
    }
}

// Parses plain and coloured and checks that both are well formed; returns
// the plain outcome.
Outcome check_any_line(const Tool& chosen, const std::vector<std::string>& argv) {
    const Definition& definition = *chosen.definition;
    bool input_has_escape = std::any_of(argv.begin(), argv.end(), [](const std::string& arg) {
        return arg.find('\x1b') != std::string::npos;
    });

    Outcome plain = qv::cli::parse(definition, argv, {false, false});
    Outcome styled = qv::cli::parse(definition, argv, {true, true});
    check(plain.kind == styled.kind, "colour does not change the outcome");

    switch (plain.kind) {
    case Outcome::Kind::error:
        check_error(definition, plain.text, false);
        check_error(definition, styled.text, true);
        break;
    case Outcome::Kind::help:
        check_help(definition, plain.text, false);
        check_help(definition, styled.text, true);
        break;
    case Outcome::Kind::matches:
        check(plain.text.empty(), "matches carry no text");
        check(plain.matches.values == styled.matches.values, "colour does not change the values");
        check_matches(chosen, plain.matches);
        break;
    }
    if (!input_has_escape) {
        check(plain.text.find('\x1b') == std::string::npos, "no style sequence without colour");
        // Help drops blanks at line ends, which a style sequence after them
        // hides; that can show only with a line break in the program path.
        check(without_line_end_blanks(without_style(styled.text)) ==
                  without_line_end_blanks(plain.text),
              "colour only adds style sequences");
    }
    // Nothing but the program path: every tool without a required
    // positional takes that as matches, with nothing given.
    if (argv.size() <= 1) {
        bool needs = std::any_of(definition.args.begin(), definition.args.end(),
                                 [](const ArgSpec& argument) { return argument.required; });
        check(needs == (plain.kind == Outcome::Kind::error),
              "an empty list parses unless required");
    }
    return plain;
}

// --- valid command lines, built from the steps -------------------------------

// A word of its own that starts with "-" and is longer than "-" is read as
// an option, never as a value.
bool looks_like_option(std::string_view word) {
    return word.size() > 1 && word[0] == '-';
}

// A choice byte counted from '0', so that corpus inputs can be written as
// text.
size_t pick(char byte, size_t count) {
    return static_cast<uint8_t>(byte - '0') % count;
}

char byte_at(std::string_view piece, size_t at) {
    return at < piece.size() ? piece[at] : '0';
}

std::string_view from(std::string_view piece, size_t at) {
    return at < piece.size() ? piece.substr(at) : std::string_view();
}

std::string upper(std::string_view id) {
    std::string name(id);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// A value as typed and as it must come out.
struct Typed {
    std::string text;
    Value value;
};

// Text: the bytes, made valid UTF-8. A number: the first byte chooses the
// sign (none, "+", "-") and up to three leading zeros, the digits of the
// rest (each byte counted from '0', modulo 10) give the magnitude, brought
// into the type's range. A "-" on an unsigned number is written only on 0.
Typed typed_value(Type type, std::string_view bytes) {
    if (type == Type::text) {
        std::string text = qv::text::lossy_utf8(bytes);
        return {text, Value(text)};
    }
    unsigned style = static_cast<uint8_t>(byte_at(bytes, 0) - '0');
    unsigned sign = style % 3;
    size_t zeros = style / 3 % 4;
    uint64_t digits = 0;
    std::string_view rest = from(bytes, 1);
    for (size_t i = 0; i < rest.size() && i < 19; ++i)
        digits = digits * 10 + static_cast<uint8_t>(rest[i] - '0') % 10;
    uint64_t magnitude = 0;
    int64_t number = 0;
    if (type == Type::u32) {
        magnitude = sign == 2 ? 0 : digits % (uint64_t{1} << 32);
        number = static_cast<int64_t>(magnitude);
    } else if (sign == 2) {
        magnitude = digits % ((uint64_t{1} << 31) + 1);
        number = -static_cast<int64_t>(magnitude);
    } else {
        magnitude = digits % (uint64_t{1} << 31);
        number = static_cast<int64_t>(magnitude);
    }
    std::string text = sign == 1 ? "+" : sign == 2 ? "-" : "";
    text += std::string(zeros, '0') + std::to_string(magnitude);
    return {text, Value(number)};
}

// How an option's value is written.
enum class Form {
    long_separate,         // --name VALUE
    long_equals,           // --name=VALUE
    short_separate,        // -x VALUE
    short_attached,        // -xVALUE
    short_equals,          // -x=VALUE
    short_equals_separate, // -x= VALUE
};

bool is_long(Form form) {
    return form == Form::long_separate || form == Form::long_equals;
}

// Whether the form carries the value exactly as typed.
bool carries(Form form, std::string_view value) {
    switch (form) {
    case Form::long_equals:
        return true;
    case Form::long_separate:
    case Form::short_separate:
    case Form::short_equals_separate:
        return !looks_like_option(value);
    case Form::short_attached:
        return !value.empty() && value[0] != '=';
    case Form::short_equals:
        // "-x=" alone leaves the value to the next word.
        return !value.empty();
    }
    return false;
}

// The form used when the one chosen would not carry the value; it keeps to
// the same kind of name.
Form carrying(Form form, std::string_view value) {
    if (carries(form, value)) return form;
    if (is_long(form)) return Form::long_equals;
    return value.empty() ? Form::short_separate : Form::short_equals;
}

// The words for a value option; `letters` are the flags of a group before it.
std::vector<std::string> option_words(const Declared& declared, Form form,
                                      const std::string& letters, const std::string& value) {
    std::string long_name = "--" + std::string(declared.long_name);
    std::string short_name = "-" + letters + declared.short_name;
    switch (form) {
    case Form::long_separate:
        return {long_name, value};
    case Form::long_equals:
        return {long_name + "=" + value};
    case Form::short_separate:
        return {short_name, value};
    case Form::short_attached:
        return {short_name + value};
    case Form::short_equals:
        return {short_name + "=" + value};
    case Form::short_equals_separate:
        return {short_name + "=", value};
    }
    return {};
}

// How the parser names an argument in its messages, and the usage line:
// written out here from the declarations.
std::string rendering(const Declared& declared) {
    std::string shown = declared.long_name.empty() ? std::string("-") + declared.short_name
                                                   : "--" + std::string(declared.long_name);
    if (declared.kind == Kind::option) shown += " <" + upper(declared.id) + ">";
    return shown;
}

std::string usage_line(const Tool& tool) {
    std::string usage = "qv" + std::string(tool.name) + " [OPTIONS]";
    for (const Declared& declared : tool.declared) {
        if (declared.kind != Kind::positional) continue;
        std::string name = upper(declared.id);
        usage += declared.required ? " <" + name + ">" : " [" + name + "]";
        if (declared.repeatable) usage += "...";
    }
    return usage;
}

// A command line and what its parse must give.
struct Line {
    enum class Ends { matches, help, repeated };
    std::vector<std::string> argv;
    Ends ends = Ends::matches;
    std::vector<Values> expected; // per declared argument, for matches
    std::string repeated;         // the rendering the repeated-argument error names
};

class LineBuilder {
  public:
    explicit LineBuilder(const Tool& tool)
        : tool_(tool), given_(tool.declared.size(), false), expected_(tool.declared.size()) {
        line_.argv.push_back("qv" + std::string(tool.name));
        for (const Declared& declared : tool.declared)
            if (declared.kind == Kind::positional)
                room_ = declared.repeatable ? std::numeric_limits<size_t>::max() : room_ + 1;
    }

    // False once the line has ended: the rest of the input follows as it is.
    bool step(std::string_view piece);

    void append_as_is(std::string_view piece) { line_.argv.emplace_back(piece); }

    Line finish();

  private:
    void positional(std::string value);
    void option(size_t index, Form form, std::string_view bytes);
    void flag(size_t index, std::string word);
    void group(std::string_view piece);
    bool help(std::string_view piece);
    bool repeat(std::string_view piece);
    // Words of an option; after "--" they are positional values.
    void words(const std::vector<std::string>& words);

    bool has_name(size_t index, bool long_name) const {
        const Declared& declared = tool_.declared[index];
        return long_name ? !declared.long_name.empty() : declared.short_name != 0;
    }
    bool available(size_t index) const {
        return !given_[index] || tool_.declared[index].repeatable;
    }
    std::vector<size_t> candidates(bool long_name, bool values_first) const;

    const Tool& tool_;
    Line line_;
    std::vector<bool> given_;
    std::vector<Values> expected_;
    std::vector<std::string> positionals_;
    size_t room_ = 0; // how many positional values the tool takes
    bool after_dash_ = false;
};

// The options that still may be given with that kind of name; with
// `values_first`, only value options unless the tool has none.
std::vector<size_t> LineBuilder::candidates(bool long_name, bool values_first) const {
    std::vector<size_t> flags, values;
    for (size_t i = 0; i < tool_.declared.size(); ++i) {
        Kind kind = tool_.declared[i].kind;
        if (kind == Kind::positional || !has_name(i, long_name) || !available(i)) continue;
        (kind == Kind::flag ? flags : values).push_back(i);
    }
    if (values_first && !values.empty()) return values;
    values.insert(values.end(), flags.begin(), flags.end());
    return values;
}

void LineBuilder::positional(std::string value) {
    if (positionals_.size() >= room_) return;
    if (!after_dash_ && looks_like_option(value)) {
        line_.argv.emplace_back("--");
        after_dash_ = true;
    }
    line_.argv.push_back(value);
    positionals_.push_back(std::move(value));
}

void LineBuilder::words(const std::vector<std::string>& words) {
    for (const auto& word : words)
        if (after_dash_)
            positional(word);
        else
            line_.argv.push_back(word);
}

void LineBuilder::flag(size_t index, std::string word) {
    words({std::move(word)});
    if (after_dash_) return;
    given_[index] = true;
    expected_[index].emplace_back(std::string());
}

void LineBuilder::option(size_t index, Form form, std::string_view bytes) {
    const Declared& declared = tool_.declared[index];
    if (declared.kind == Kind::flag) {
        flag(index, is_long(form) ? "--" + std::string(declared.long_name)
                                  : std::string("-") + declared.short_name);
        return;
    }
    Typed value = typed_value(declared.type, bytes);
    words(option_words(declared, carrying(form, value.text), "", value.text));
    if (after_dash_) return;
    given_[index] = true;
    expected_[index].push_back(value.value);
}

void LineBuilder::group(std::string_view piece) {
    std::vector<size_t> flags;
    for (size_t i : candidates(false, false))
        if (tool_.declared[i].kind == Kind::flag) flags.push_back(i);
    unsigned mask = static_cast<uint8_t>(byte_at(piece, 1) - '0');
    std::string letters;
    std::vector<size_t> chosen;
    for (size_t bit = 0; bit < flags.size() && bit < 8; ++bit) {
        if ((mask >> bit & 1) == 0) continue;
        letters += tool_.declared[flags[bit]].short_name;
        chosen.push_back(flags[bit]);
    }
    unsigned tail = static_cast<uint8_t>(byte_at(piece, 2) - '0');
    std::vector<size_t> options;
    for (size_t i : candidates(false, true))
        if (tool_.declared[i].kind == Kind::option) options.push_back(i);
    constexpr Form tails[] = {Form::short_attached, Form::short_equals, Form::short_separate,
                              Form::short_equals_separate};
    bool with_value = tail % 5 != 0 && !options.empty();
    if (!with_value) {
        if (letters.empty()) return;
        words({"-" + letters});
    } else {
        size_t index = options[tail / 5 % options.size()];
        const Declared& declared = tool_.declared[index];
        Typed value = typed_value(declared.type, from(piece, 3));
        Form form = carrying(tails[tail % 5 - 1], value.text);
        words(option_words(declared, form, letters, value.text));
        if (after_dash_) return;
        given_[index] = true;
        expected_[index].push_back(value.value);
    }
    if (after_dash_) return;
    for (size_t i : chosen) {
        given_[i] = true;
        expected_[i].emplace_back(std::string());
    }
}

bool LineBuilder::help(std::string_view piece) {
    if (!tool_.help) return true;
    std::string word;
    switch (pick(byte_at(piece, 1), 3)) {
    case 0:
        word = "-h";
        break;
    case 1:
        word = "--help";
        break;
    default: {
        unsigned mask = static_cast<uint8_t>(byte_at(piece, 2) - '0');
        std::vector<size_t> flags;
        for (size_t i : candidates(false, false))
            if (tool_.declared[i].kind == Kind::flag) flags.push_back(i);
        word = "-";
        for (size_t bit = 0; bit < flags.size() && bit < 8; ++bit)
            if (mask >> bit & 1) word += tool_.declared[flags[bit]].short_name;
        word += 'h';
    }
    }
    // After "--" it is a value like any other.
    if (after_dash_) {
        positional(word);
        return true;
    }
    line_.argv.push_back(word);
    line_.ends = Line::Ends::help;
    return false;
}

bool LineBuilder::repeat(std::string_view piece) {
    std::vector<size_t> given;
    for (size_t i = 0; i < tool_.declared.size(); ++i)
        if (given_[i] && !tool_.declared[i].repeatable) given.push_back(i);
    if (given.empty() || after_dash_) return true;
    size_t index = given[pick(byte_at(piece, 1), given.size())];
    const Declared& declared = tool_.declared[index];
    bool long_name =
        pick(byte_at(piece, 2), 2) == 0 ? has_name(index, true) : !has_name(index, false);
    line_.argv.push_back(long_name ? "--" + std::string(declared.long_name)
                                   : std::string("-") + declared.short_name);
    line_.ends = Line::Ends::repeated;
    line_.repeated = rendering(declared);
    return false;
}

bool LineBuilder::step(std::string_view piece) {
    constexpr std::string_view steps = "lesaqwgdp";
    char kind = piece.empty() ? 'p' : piece[0];
    if (kind == 'h') return help(piece);
    if (kind == 'r') return repeat(piece);
    if (steps.find(kind) == std::string_view::npos)
        kind = steps[static_cast<uint8_t>(kind) % steps.size()];
    auto one = [&](bool long_name, bool values_first, Form form) {
        auto all = candidates(long_name, values_first);
        if (all.empty()) return;
        option(all[pick(byte_at(piece, 1), all.size())], form, from(piece, 2));
    };
    switch (kind) {
    case 'l':
        one(true, false, Form::long_separate);
        break;
    case 'e':
        one(true, true, Form::long_equals);
        break;
    case 's':
        one(false, false, Form::short_separate);
        break;
    case 'a':
        one(false, true, Form::short_attached);
        break;
    case 'q':
        one(false, true, Form::short_equals);
        break;
    case 'w':
        one(false, true, Form::short_equals_separate);
        break;
    case 'g':
        group(piece);
        break;
    case 'd':
        if (after_dash_)
            positional("--");
        else
            line_.argv.emplace_back("--");
        after_dash_ = true;
        break;
    default:
        positional(qv::text::lossy_utf8(from(piece, 1)));
        break;
    }
    return true;
}

Line LineBuilder::finish() {
    if (line_.ends != Line::Ends::matches) return std::move(line_);
    // Required positionals get a value when the steps gave none.
    size_t needed = 0, slot = 0;
    for (const Declared& declared : tool_.declared) {
        if (declared.kind != Kind::positional) continue;
        if (declared.required) needed = slot + 1;
        ++slot;
    }
    while (positionals_.size() < needed)
        positional("p" + std::to_string(positionals_.size()));
    // Positional values fill the positionals in declaration order; a
    // repeatable one takes the rest.
    size_t next = 0;
    for (size_t i = 0; i < tool_.declared.size(); ++i) {
        const Declared& declared = tool_.declared[i];
        if (declared.kind != Kind::positional) continue;
        while (next < positionals_.size()) {
            expected_[i].emplace_back(positionals_[next++]);
            if (!declared.repeatable) break;
        }
    }
    line_.expected = std::move(expected_);
    return std::move(line_);
}

std::string shown(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        text += " '";
        for (unsigned char c : arg) {
            if (c >= 0x20 && c < 0x7f && c != '\\') {
                text += static_cast<char>(c);
            } else {
                constexpr char hex[] = "0123456789abcdef";
                text += "\\x";
                text += hex[c >> 4];
                text += hex[c & 15];
            }
        }
        text += "'";
    }
    return text;
}

void check_valid_line(const Tool& tool, const Line& line) {
    auto expect = [&](bool holds, const char* what) {
        if (holds) return;
        qv::write_err("command line:" + shown(line.argv) + "\n");
        broken(what);
    };
    Outcome outcome = check_any_line(tool, line.argv);

    switch (line.ends) {
    case Line::Ends::help: {
        expect(outcome.kind == Outcome::Kind::help, "a help option gives help");
        std::string head = std::string(tool.about) + "\n\nUsage: " + usage_line(tool) + "\n\n";
        expect(outcome.text.starts_with(head), "help starts with the about and usage lines");
        expect(outcome.text.find("\n  -h, --help ") != std::string::npos &&
                   outcome.text.ends_with(" Print help\n"),
               "help ends with the help option's entry");
        return;
    }
    case Line::Ends::repeated: {
        std::string text = "error: the argument '" + line.repeated +
                           "' cannot be used multiple times\n\nUsage: " + usage_line(tool) + "\n";
        if (tool.help) text += "\nFor more information, try '--help'.\n";
        expect(outcome.kind == Outcome::Kind::error && outcome.text == text,
               "a second flag or single value is the repeated-argument error");
        return;
    }
    case Line::Ends::matches:
        break;
    }
    expect(outcome.kind == Outcome::Kind::matches, "a valid command line parses");

    // What the parser hands over, found by each argument's id; an argument
    // the tables above do not name (a help option declared by the parser
    // itself) holds nothing, as it was not typed.
    const Definition& definition = *tool.definition;
    for (size_t i = 0; i < definition.args.size(); ++i) {
        auto known = std::find_if(tool.declared.begin(), tool.declared.end(),
                                  [&](const Declared& d) { return d.id == definition.args[i].id; });
        if (known == tool.declared.end()) {
            expect(outcome.matches.values[i].empty(), "an argument not typed holds nothing");
            continue;
        }
        size_t at = static_cast<size_t>(known - tool.declared.begin());
        expect(outcome.matches.values[i] == line.expected[at], "the matches hold what was typed");
    }
    // And what the tool sees in its Args.
    std::vector<Values> seen = tool.filled(outcome.matches);
    for (size_t i = 0; i < seen.size(); ++i)
        expect(seen[i] == line.expected[i], "the filled Args hold what was typed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& all = tools();
    const Tool& chosen = all[data[0] % all.size()];

    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> argv;
    if (!rest.empty())
        for (auto piece : fuzz::split_at(rest, '\0'))
            argv.emplace_back(piece);

    check_any_line(chosen, argv);

    LineBuilder builder(chosen);
    size_t at = 1;
    while (at < argv.size() && builder.step(argv[at]))
        ++at;
    if (at < argv.size())
        for (++at; at < argv.size(); ++at)
            builder.append_as_is(argv[at]);
    check_valid_line(chosen, builder.finish());
    return 0;
}
