// The parser's reader: it reads the argument list against the command's
// arguments and finds matches, help, or what went wrong. The texts it leads
// to are laid out by cli_layout.cpp.
#include "cli.hpp"

#include "cli_layout.hpp"
#include "frame.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <limits>
#include <utility>

#include <unistd.h>

namespace qv::cli {

namespace detail {

namespace {

// The help option as the parser declares it, after every declared option.
ArgSpec help_argument() {
    ArgSpec help;
    help.id = "help";
    help.kind = ArgSpec::Kind::help;
    help.short_name = 'h';
    help.long_name = "help";
    help.help = "Print help";
    return help;
}

} // namespace

Arguments::Arguments(const Definition& definition)
    : definition_(definition), all_(definition.args) {
    if (definition.help_option) all_.push_back(help_argument());
    for (int i = 0; i < count(); ++i)
        (at(i).kind == ArgSpec::Kind::positional ? positionals_ : options_).push_back(i);
}

bool Arguments::has_options() const {
    return std::any_of(options_.begin(), options_.end(),
                       [&](int index) { return at(index).kind != ArgSpec::Kind::help; });
}

} // namespace detail

namespace {

using detail::Arguments;
using detail::not_found;
using detail::ParseError;
using Kind = ArgSpec::Kind;
using Error = ParseError::Kind;

struct Help {};

// What ends reading without matches: help, or a parse error.
using Stop = std::variant<Help, ParseError>;
template <class T = void> using Step = std::expected<T, Stop>;

// What one option argument names: its flags, then at most one option that
// takes a value, either attached or from the next argument.
struct Named {
    std::vector<int> flags;
    int option = not_found;
    std::optional<std::string> value;
};

// A value that is tested only when the next argument is read, so that an
// undeclared option there is reported first.
struct Pending {
    int index = not_found;
    std::string value;
};

// What reading has gathered so far; only the reading loop changes it.
struct Progress {
    Matches matches;
    std::vector<int> recognised; // in the order first met, for usage lines
    size_t next_positional = 0;
    bool after_double_dash = false;
    int awaiting_value = not_found;     // an option waiting for the next argument
    int missing_after_dash = not_found; // an option that met "--" instead of a value
    std::optional<Pending> pending;

    void add(int index, Value value) {
        matches.values[static_cast<size_t>(index)].push_back(std::move(value));
    }
    void recognise(int index) {
        if (std::find(recognised.begin(), recognised.end(), index) == recognised.end())
            recognised.push_back(index);
    }
};

// The reading loop reads the list left to right, one argument at a time,
// and stops at the first decisive event: help, or an error. Besides the
// matches and the arguments recognised so far, three states carry over from
// one argument to the next:
//
//   awaiting_value      an option read without a value: the next argument is
//                       its value unless it looks like an option (begins
//                       with "-" and is longer than "-").
//   missing_after_dash  an option that met "--" where its value should be:
//                       its missing-value error comes once the next
//                       positional value is taken, or at the end.
//   pending             a value read but not yet tested against its type: it
//                       is tested when the next argument is read, or at the
//                       end, so values are tested in command-line order.
//
// Which error wins when several apply:
//   1. An earlier argument beats a later one: help or an error stops
//      reading, so a help option beats any later error and loses to any
//      earlier one.
//   2. An undeclared option (a long name not declared, or a group whose
//      first letter is not) beats what waits before it: the option awaiting
//      a value gets no missing-value error and the pending value is not
//      tested. A declared option there gives the awaiting option its
//      missing-value error; otherwise the pending value is tested before
//      the argument itself is read.
//   3. After "--", a value for which no positional is left, or one that is
//      not valid UTF-8, beats the missing value of missing_after_dash.
//   4. Within one argument, left to right: in a group of short letters the
//      first undeclared, help, repeated or undecodable letter decides; a
//      flag or help given "=" and a value is the unexpected-value error (or
//      the UTF-8 error when the value is not valid UTF-8), never help.
//   5. At the end: an option still awaiting its value, then one that met
//      "--", then the pending value's test, then the missing required
//      positionals (so help, which stops earlier, wins over them).
//
// Example, qvcmemadm -fs 1G --streams -- zram0:
//   "-fs"        flag -f is recorded; -s takes a value and nothing is left
//                of the group: awaiting_value = --size.
//   "1G"         not option-like: pending = (--size, "1G").
//   "--streams"  declared, so "1G" is tested now (text: taken); --streams
//                has no value attached: awaiting_value = --streams.
//   "--"         options end, and --streams met it: missing_after_dash.
//   "zram0"      taken as DEVICE; then the error "a value is required for
//                '--streams <STREAMS>' but none was supplied".
// With --bogus in place of "--", reading stops there instead, with
// "unexpected argument '--bogus' found".
class Parser {
  public:
    Parser(const Definition& definition, const std::vector<std::string>& argv, Colour colour)
        : args_(definition), argv_(argv), colour_(colour), name_(usage_name(definition, argv)) {}

    Outcome run() const;

  private:
    // The reading loop: the only place that changes the progress.
    Step<> read_all(Progress& progress) const;
    Step<> read_argument(const std::string& arg, Progress& progress) const;
    std::expected<void, ParseError> take_pending(Progress& progress) const;
    std::expected<void, ParseError> finish(Progress& progress) const;

    // The steps: each returns what it read or why reading stops.
    Step<Named> read_long(std::string_view arg, const Progress& progress) const;
    Step<Named> read_short_group(std::string_view arg, const Progress& progress) const;
    std::expected<int, ParseError> read_positional(const std::string& arg,
                                                   const Progress& progress) const;
    std::expected<Value, ParseError> test_value(const Pending& pending) const;
    bool is_undeclared_option(std::string_view arg, const Progress& progress) const;
    bool repeats(int index, const Progress& progress, const Named& so_far = {}) const;

    // Lookup.
    int find_long(std::string_view name) const;
    int find_short(std::string_view letter) const;
    int similar_long(std::string_view name) const;

    Outcome stopped(const Stop& stop) const;

    Arguments args_;
    const std::vector<std::string>& argv_;
    Colour colour_;
    std::string name_;
};

// --- reading -----------------------------------------------------------------

Outcome Parser::run() const {
    Progress progress;
    progress.matches.values.resize(args_.definition().args.size());
    if (auto read = read_all(progress); !read) return stopped(read.error());
    Outcome outcome;
    outcome.matches = std::move(progress.matches);
    return outcome;
}

Step<> Parser::read_all(Progress& progress) const {
    for (size_t at = 1; at < argv_.size(); ++at)
        if (auto step = read_argument(argv_[at], progress); !step) return step;
    if (auto finished = finish(progress); !finished) return std::unexpected(finished.error());
    return {};
}

Step<> Parser::read_argument(const std::string& arg, Progress& progress) const {
    bool option_like = !progress.after_double_dash && arg.size() > 1 && arg[0] == '-';
    bool undeclared = is_undeclared_option(arg, progress);

    if (progress.awaiting_value != not_found) {
        int index = std::exchange(progress.awaiting_value, not_found);
        if (!option_like) {
            progress.pending = Pending{index, arg};
            return {};
        }
        if (arg == "--") {
            progress.after_double_dash = true;
            progress.missing_after_dash = index;
            return {};
        }
        // A declared option leaves this one without value; an undeclared
        // one reports itself below.
        if (!undeclared)
            return std::unexpected(ParseError{.kind = Error::missing_value, .argument = index});
    }

    // The previous value is tested now, unless this argument is an
    // undeclared option, whose error comes first.
    if (!undeclared)
        if (auto tested = take_pending(progress); !tested) return std::unexpected(tested.error());

    if (!option_like) {
        auto index = read_positional(arg, progress);
        if (!index) return std::unexpected(index.error());
        progress.add(*index, arg);
        progress.recognise(*index);
        if (!args_.at(*index).repeatable) ++progress.next_positional;
        if (progress.missing_after_dash != not_found)
            return std::unexpected(
                ParseError{.kind = Error::missing_value, .argument = progress.missing_after_dash});
        return {};
    }
    if (arg == "--") {
        progress.after_double_dash = true;
        return {};
    }
    auto named = arg[1] == '-' ? read_long(arg, progress) : read_short_group(arg, progress);
    if (!named) return std::unexpected(named.error());
    for (int flag : named->flags) {
        progress.add(flag, std::string());
        progress.recognise(flag);
    }
    if (named->option != not_found) {
        progress.recognise(named->option);
        if (named->value)
            progress.pending = Pending{named->option, std::move(*named->value)};
        else
            progress.awaiting_value = named->option;
    }
    return {};
}

std::expected<void, ParseError> Parser::take_pending(Progress& progress) const {
    if (!progress.pending) return {};
    auto value = test_value(*progress.pending);
    if (!value) return std::unexpected(std::move(value.error()));
    progress.add(progress.pending->index, std::move(*value));
    progress.pending.reset();
    return {};
}

std::expected<void, ParseError> Parser::finish(Progress& progress) const {
    for (int waiting : {progress.awaiting_value, progress.missing_after_dash})
        if (waiting != not_found)
            return std::unexpected(ParseError{.kind = Error::missing_value, .argument = waiting});
    if (auto tested = take_pending(progress); !tested) return tested;
    std::vector<int> missing;
    for (int p : args_.positionals())
        if (args_.at(p).required && progress.matches.values[static_cast<size_t>(p)].empty())
            missing.push_back(p);
    if (!missing.empty())
        return std::unexpected(ParseError{.kind = Error::missing_required,
                                          .recognised = progress.recognised,
                                          .missing = std::move(missing)});
    return {};
}

// The letter `rest` starts with; empty when it is not valid UTF-8.
std::string_view first_letter(std::string_view rest) {
    return rest.substr(0, text::decode_utf8(rest).length);
}

bool Parser::is_undeclared_option(std::string_view arg, const Progress& progress) const {
    if (progress.after_double_dash || arg.size() < 2 || arg[0] != '-' || arg == "--") return false;
    if (arg[1] == '-') {
        std::string_view body = arg.substr(2);
        return find_long(body.substr(0, body.find('='))) == not_found;
    }
    // No declared letter is undecodable.
    return find_short(first_letter(arg.substr(1))) == not_found;
}

bool Parser::repeats(int index, const Progress& progress, const Named& so_far) const {
    if (args_.at(index).repeatable) return false;
    return !progress.matches.values[static_cast<size_t>(index)].empty() ||
           std::find(so_far.flags.begin(), so_far.flags.end(), index) != so_far.flags.end();
}

Step<Named> Parser::read_long(std::string_view arg, const Progress& progress) const {
    std::string_view body = arg.substr(2);
    size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos) attached = body.substr(equals + 1);
    // No declared name is undecodable, so such a name is reported like any
    // other undeclared one, shown with U+FFFD where it cannot be decoded.
    int index = find_long(name);
    if (index == not_found) {
        std::string shown = text::lossy_utf8(name);
        return std::unexpected(ParseError{.kind = Error::unexpected_long,
                                          .typed = "--" + shown,
                                          .argument = similar_long(shown),
                                          .recognised = progress.recognised});
    }
    Kind kind = args_.at(index).kind;
    if (kind == Kind::flag || kind == Kind::help) {
        if (attached) {
            if (!text::is_valid_utf8(*attached))
                return std::unexpected(ParseError{.kind = Error::invalid_utf8});
            return std::unexpected(ParseError{.kind = Error::unexpected_attached,
                                              .typed = std::string(*attached),
                                              .argument = index,
                                              .recognised = progress.recognised});
        }
        if (kind == Kind::help) return std::unexpected(Help{});
        if (repeats(index, progress))
            return std::unexpected(ParseError{.kind = Error::repeated, .argument = index});
        return Named{{index}, not_found, std::nullopt};
    }
    if (repeats(index, progress))
        return std::unexpected(ParseError{.kind = Error::repeated, .argument = index});
    Named named;
    named.option = index;
    if (attached) named.value = std::string(*attached);
    return named;
}

Step<Named> Parser::read_short_group(std::string_view arg, const Progress& progress) const {
    Named named;
    std::string_view rest = arg.substr(1);
    while (!rest.empty()) {
        // Letters are read one at a time, so a help letter or an undeclared
        // one before an undecodable byte decides first; a value taken from
        // the rest of the group is tested like any other value.
        std::string_view letter = first_letter(rest);
        if (letter.empty()) return std::unexpected(ParseError{.kind = Error::invalid_utf8});
        rest.remove_prefix(letter.size());
        int index = find_short(letter);
        if (index == not_found)
            return std::unexpected(
                ParseError{.kind = Error::unexpected_short, .typed = "-" + std::string(letter)});
        Kind kind = args_.at(index).kind;
        if (kind == Kind::help) return std::unexpected(Help{});
        if (repeats(index, progress, named))
            return std::unexpected(ParseError{.kind = Error::repeated, .argument = index});
        if (kind == Kind::flag) {
            named.flags.push_back(index);
            continue;
        }
        // The first letter that takes a value takes the rest of the argument.
        if (rest.starts_with('=')) rest.remove_prefix(1);
        named.option = index;
        if (!rest.empty()) named.value = std::string(rest);
        return named;
    }
    return named;
}

std::expected<int, ParseError> Parser::read_positional(const std::string& arg,
                                                       const Progress& progress) const {
    if (progress.next_positional >= args_.positionals().size())
        return std::unexpected(
            ParseError{.kind = Error::unexpected_value, .typed = text::lossy_utf8(arg)});
    if (!text::is_valid_utf8(arg)) return std::unexpected(ParseError{.kind = Error::invalid_utf8});
    return args_.positionals()[progress.next_positional];
}

// The reasons of a rejected number ("cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in
// target type", ...) and the range text "N is not in LOW..=HIGH" read as
// they do on purpose: they are part of the parse errors, and the tests
// assert them word for word.
const char* number_reason(text::NumberError error) {
    switch (error) {
    case text::NumberError::empty:
        return "cannot parse integer from empty string";
    case text::NumberError::invalid_digit:
        break;
    case text::NumberError::too_large:
        return "number too large to fit in target type";
    case text::NumberError::too_small:
        return "number too small to fit in target type";
    }
    return "invalid digit found in string";
}

// Reads a decimal integer as signed 64-bit and tests it against the type.
std::expected<int64_t, std::string> integer_in_range(std::string_view value, ValueType type) {
    auto number = text::parse_decimal<int64_t>(value);
    if (!number) return std::unexpected(number_reason(number.error()));
    int64_t low = type == ValueType::u32 ? 0 : std::numeric_limits<int32_t>::min();
    int64_t high = type == ValueType::u32 ? int64_t{std::numeric_limits<uint32_t>::max()}
                                          : int64_t{std::numeric_limits<int32_t>::max()};
    if (*number < low || *number > high)
        return std::unexpected(text::decimal(*number) + " is not in " + text::decimal(low) +
                               "..=" + text::decimal(high));
    return *number;
}

std::expected<Value, ParseError> Parser::test_value(const Pending& pending) const {
    if (!text::is_valid_utf8(pending.value))
        return std::unexpected(ParseError{.kind = Error::invalid_utf8});
    ValueType type = args_.at(pending.index).type;
    if (type == ValueType::text) return Value(pending.value);
    auto number = integer_in_range(pending.value, type);
    if (!number)
        return std::unexpected(ParseError{.kind = Error::invalid_value,
                                          .typed = pending.value,
                                          .argument = pending.index,
                                          .reason = std::move(number.error())});
    return Value(*number);
}

// --- lookup ------------------------------------------------------------------

// The help option, last among the arguments, is found only when no declared
// argument has its name.
int Parser::find_long(std::string_view name) const {
    for (int i = 0; i < args_.count(); ++i)
        if (!args_.at(i).long_name.empty() && args_.at(i).long_name == name) return i;
    return not_found;
}

int Parser::find_short(std::string_view letter) const {
    if (letter.size() != 1) return not_found;
    for (int i = 0; i < args_.count(); ++i)
        if (args_.at(i).short_name != 0 && args_.at(i).short_name == letter[0]) return i;
    return not_found;
}

// Jaro similarity over characters.
double jaro(std::u32string_view a, std::u32string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    size_t range = std::max(a.size(), b.size()) / 2;
    range = range > 0 ? range - 1 : 0;
    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    size_t matches = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        size_t low = i > range ? i - range : 0;
        size_t high = std::min(b.size(), i + range + 1);
        for (size_t j = low; j < high; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    size_t transpositions = 0;
    size_t j = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j])
            ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    transpositions /= 2;
    double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions)) / m) /
           3.0;
}

std::u32string characters(std::string_view s) {
    std::u32string out;
    while (!s.empty()) {
        auto c = text::decode_utf8(s);
        // Names compared here are valid UTF-8; a stray byte still moves on.
        out.push_back(c.length == 0 ? U'\uFFFD' : c.value);
        s.remove_prefix(std::max<size_t>(c.length, 1));
    }
    return out;
}

// The declared long name most like `name`: the highest Jaro score above
// 0.7, the last among equal ones, so help, the last argument, wins a tie.
int Parser::similar_long(std::string_view name) const {
    int similar = not_found;
    double best = 0.7;
    auto wanted = characters(name);
    for (int i = 0; i < args_.count(); ++i) {
        if (args_.at(i).long_name.empty()) continue;
        double score = jaro(wanted, characters(args_.at(i).long_name));
        if (score > 0.7 && score >= best) {
            best = score;
            similar = i;
        }
    }
    return similar;
}

Outcome Parser::stopped(const Stop& stop) const {
    Outcome outcome;
    if (const auto* error = std::get_if<ParseError>(&stop)) {
        outcome.kind = Outcome::Kind::error;
        outcome.text = detail::error_text(args_, name_, *error, colour_.err);
    } else {
        outcome.kind = Outcome::Kind::help;
        outcome.text = detail::help_text(args_, name_, colour_.out);
    }
    return outcome;
}

} // namespace

std::string usage_name(const Definition& definition, const std::vector<std::string>& argv) {
    if (argv.empty()) return definition.name;
    auto last = text::last_path_component(argv[0]);
    if (!last || !text::is_valid_utf8(*last)) return definition.name;
    return std::string(*last);
}

Outcome parse(const Definition& definition, const std::vector<std::string>& argv, Colour colour) {
    Parser parser(definition, argv, colour);
    return parser.run();
}

bool colour_for(int fd) {
    auto variable = [](const char* name) -> std::optional<std::string_view> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string_view(value);
    };
    if (auto v = variable("NO_COLOR"); v && !v->empty()) return false;
    if (auto v = variable("CLICOLOR_FORCE"); v && !v->empty()) return true;
    auto clicolor = variable("CLICOLOR");
    if (clicolor && *clicolor == "0") return false;
    if (::isatty(fd) == 0) return false;
    if (auto term = variable("TERM"); term && *term != "dumb") return true;
    if (clicolor) return true;
    if (variable("CI")) return true;
    return false;
}

Matches parse_or_exit(const Definition& definition, int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    // Parsing is pure, so the colour decision (environment and terminal
    // queries) is made only when there is help or an error to show.
    Outcome outcome = parse(definition, arguments, Colour{});
    if (outcome.kind == Outcome::Kind::help && colour_for(STDOUT_FILENO))
        outcome = parse(definition, arguments, Colour{true, false});
    if (outcome.kind == Outcome::Kind::error && colour_for(STDERR_FILENO))
        outcome = parse(definition, arguments, Colour{false, true});
    switch (outcome.kind) {
    case Outcome::Kind::help:
        write_out_quietly(outcome.text);
        exit_with(0);
    case Outcome::Kind::error:
        write_err_quietly(outcome.text);
        exit_with(2);
    case Outcome::Kind::matches:
        break;
    }
    return std::move(outcome.matches);
}

} // namespace qv::cli
