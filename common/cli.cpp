#include "cli.hpp"

#include "frame.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <limits>
#include <utility>

#include <unistd.h>

namespace qv::cli {

namespace {

using Kind = ArgSpec::Kind;

// Index of the automatic help option among the arguments; it is not part
// of Definition::args.
constexpr int help_index = -2;
constexpr int not_found = -1;
const std::string help_option_text = "Print help";

enum class Style { plain, bold, heading, error_label, good, warning };

// Builds help and error text, with or without style sequences.
class Styled {
  public:
    explicit Styled(bool colour) : colour_(colour) {}

    Styled& add(std::string_view piece, Style style = Style::plain) {
        if (!colour_ || style == Style::plain || piece.empty()) {
            text_ += piece;
            return *this;
        }
        switch (style) {
        case Style::bold:
            text_ += "\x1b[1m";
            break;
        case Style::heading:
            text_ += "\x1b[1m\x1b[4m";
            break;
        case Style::error_label:
            text_ += "\x1b[1m\x1b[31m";
            break;
        case Style::good:
            text_ += "\x1b[32m";
            break;
        case Style::warning:
            text_ += "\x1b[33m";
            break;
        case Style::plain:
            break;
        }
        text_ += piece;
        text_ += "\x1b[0m";
        return *this;
    }

    std::string take() { return std::move(text_); }

  private:
    bool colour_;
    std::string text_;
};

// The usage line under an error message.
struct Usage {
    enum class Form { none, full, context };
    Form form = Form::none;
    // The context form names these arguments in the order given; with
    // `group`, all declared arguments stand in one group of alternatives
    // and of the options named only help is shown outside it.
    std::vector<int> named;
    bool group = false;
};

Usage no_usage() {
    return {Usage::Form::none, {}, false};
}
Usage full_usage() {
    return {Usage::Form::full, {}, false};
}
Usage context_usage(std::vector<int> named, bool group) {
    return {Usage::Form::context, std::move(named), group};
}

// A parse error, complete with the usage line it shows.
struct ParseError {
    std::string message;
    std::optional<std::string> tip;
    Usage usage;
};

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

class Parser {
  public:
    Parser(const Definition& definition, const std::vector<std::string>& argv, Colour colour)
        : def_(definition), argv_(argv), colour_(colour), name_(usage_name(definition, argv)) {
        for (size_t i = 0; i < def_.args.size(); ++i)
            if (def_.args[i].kind == Kind::positional) positionals_.push_back(static_cast<int>(i));
    }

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
    bool has_positionals() const { return !positionals_.empty(); }
    bool has_options() const;
    const ArgSpec& argument_at(int index) const { return def_.args[static_cast<size_t>(index)]; }

    // Errors.
    ParseError unexpected_long(const std::string& typed, const std::vector<int>& recognised) const;
    ParseError unexpected_short(const std::string& typed) const;
    ParseError unexpected_value(const std::string& typed) const;
    ParseError unexpected_attached(int index, std::string_view value,
                                   const std::vector<int>& recognised) const;
    ParseError repeated(int index) const;
    ParseError missing_value(int index) const;
    ParseError invalid_value(int index, std::string_view value, std::string_view reason) const;
    ParseError invalid_utf8() const;
    ParseError missing_required(const std::vector<int>& missing,
                                const std::vector<int>& recognised) const;
    std::optional<std::string> value_tip(const std::string& typed) const;

    // Rendering.
    Outcome stopped(const Stop& stop) const;
    std::string error_text(const ParseError& error) const;
    std::string render(int index) const;
    void add_render(Styled& out, int index) const;
    void add_full_usage(Styled& out) const;
    void add_context_usage(Styled& out, const Usage& usage) const;
    std::string help_text() const;

    const Definition& def_;
    const std::vector<std::string>& argv_;
    Colour colour_;
    std::string name_;
    std::vector<int> positionals_;
};

// --- reading -----------------------------------------------------------------

Outcome Parser::run() const {
    Progress progress;
    progress.matches.values.resize(def_.args.size());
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
        if (!undeclared) return std::unexpected(missing_value(index));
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
        if (!argument_at(*index).repeatable) ++progress.next_positional;
        if (progress.missing_after_dash != not_found)
            return std::unexpected(missing_value(progress.missing_after_dash));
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
    if (progress.awaiting_value != not_found)
        return std::unexpected(missing_value(progress.awaiting_value));
    if (progress.missing_after_dash != not_found)
        return std::unexpected(missing_value(progress.missing_after_dash));
    if (auto tested = take_pending(progress); !tested) return tested;
    std::vector<int> missing;
    for (int p : positionals_)
        if (argument_at(p).required && progress.matches.values[static_cast<size_t>(p)].empty())
            missing.push_back(p);
    if (!missing.empty()) return std::unexpected(missing_required(missing, progress.recognised));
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
    if (argument_at(index).repeatable) return false;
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
    if (index == not_found)
        return std::unexpected(unexpected_long("--" + text::lossy_utf8(name), progress.recognised));
    if (index == help_index || argument_at(index).kind == Kind::flag) {
        if (attached) {
            if (!text::is_valid_utf8(*attached)) return std::unexpected(invalid_utf8());
            return std::unexpected(unexpected_attached(index, *attached, progress.recognised));
        }
        if (index == help_index) return std::unexpected(Help{});
        if (repeats(index, progress)) return std::unexpected(repeated(index));
        return Named{{index}, not_found, std::nullopt};
    }
    if (repeats(index, progress)) return std::unexpected(repeated(index));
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
        if (letter.empty()) return std::unexpected(invalid_utf8());
        rest.remove_prefix(letter.size());
        int index = find_short(letter);
        if (index == not_found) return std::unexpected(unexpected_short("-" + std::string(letter)));
        if (index == help_index) return std::unexpected(Help{});
        if (repeats(index, progress, named)) return std::unexpected(repeated(index));
        if (argument_at(index).kind == Kind::flag) {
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
    if (progress.next_positional >= positionals_.size())
        return std::unexpected(unexpected_value(arg));
    if (!text::is_valid_utf8(arg)) return std::unexpected(invalid_utf8());
    return positionals_[progress.next_positional];
}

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
    if (!text::is_valid_utf8(pending.value)) return std::unexpected(invalid_utf8());
    ValueType type = argument_at(pending.index).type;
    if (type == ValueType::text) return Value(pending.value);
    auto number = integer_in_range(pending.value, type);
    if (!number)
        return std::unexpected(invalid_value(pending.index, pending.value, number.error()));
    return Value(*number);
}

// --- lookup ------------------------------------------------------------------

bool Parser::has_options() const {
    return std::any_of(def_.args.begin(), def_.args.end(),
                       [](const ArgSpec& a) { return a.kind != Kind::positional; });
}

int Parser::find_long(std::string_view name) const {
    for (size_t i = 0; i < def_.args.size(); ++i)
        if (!def_.args[i].long_name.empty() && def_.args[i].long_name == name)
            return static_cast<int>(i);
    if (def_.help_option && name == "help") return help_index;
    return not_found;
}

int Parser::find_short(std::string_view letter) const {
    if (letter.size() != 1) return not_found;
    for (size_t i = 0; i < def_.args.size(); ++i)
        if (def_.args[i].short_name != 0 && def_.args[i].short_name == letter[0])
            return static_cast<int>(i);
    if (def_.help_option && letter[0] == 'h') return help_index;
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
// 0.7, the last declared among equal ones, help counting as declared last.
int Parser::similar_long(std::string_view name) const {
    int similar = not_found;
    double best = 0.7;
    auto wanted = characters(name);
    auto consider = [&](int index, std::string_view candidate) {
        double score = jaro(wanted, characters(candidate));
        if (score > 0.7 && score >= best) {
            best = score;
            similar = index;
        }
    };
    for (size_t i = 0; i < def_.args.size(); ++i)
        if (!def_.args[i].long_name.empty()) consider(static_cast<int>(i), def_.args[i].long_name);
    if (def_.help_option) consider(help_index, "help");
    return similar;
}

// --- errors ------------------------------------------------------------------

bool group_in(const std::vector<int>& named) {
    return std::any_of(named.begin(), named.end(), [](int i) { return i >= 0; });
}

std::optional<std::string> Parser::value_tip(const std::string& typed) const {
    if (!has_positionals()) return std::nullopt;
    Styled tip(colour_.err);
    tip.add("to pass '").add(typed, Style::warning).add("' as a value, use '");
    tip.add("-- " + typed, Style::good).add("'");
    return tip.take();
}

ParseError Parser::unexpected_long(const std::string& typed,
                                   const std::vector<int>& recognised) const {
    Styled message(colour_.err);
    message.add("unexpected argument '").add(typed, Style::warning).add("' found");
    int similar = similar_long(typed.substr(2));
    if (similar == not_found) {
        if (recognised.empty()) return {message.take(), value_tip(typed), full_usage()};
        return {message.take(), value_tip(typed), context_usage(recognised, group_in(recognised))};
    }
    Styled tip(colour_.err);
    tip.add("a similar argument exists: '").add(render(similar), Style::good).add("'");
    std::vector<int> named = recognised;
    if (std::find(named.begin(), named.end(), similar) == named.end()) named.push_back(similar);
    bool group = group_in(named);
    return {message.take(), tip.take(), context_usage(std::move(named), group)};
}

ParseError Parser::unexpected_short(const std::string& typed) const {
    Styled message(colour_.err);
    message.add("unexpected argument '").add(typed, Style::warning).add("' found");
    return {message.take(), value_tip(typed), full_usage()};
}

ParseError Parser::unexpected_value(const std::string& typed) const {
    Styled message(colour_.err);
    message.add("unexpected argument '")
        .add(text::lossy_utf8(typed), Style::warning)
        .add("' found");
    return {message.take(), std::nullopt, full_usage()};
}

ParseError Parser::unexpected_attached(int index, std::string_view value,
                                       const std::vector<int>& recognised) const {
    Styled message(colour_.err);
    message.add("unexpected value '").add(value, Style::warning).add("' for '");
    message.add(render(index), Style::bold).add("' found; no more were expected");
    // The flag itself is shown, without bringing in its group; when its
    // group is shown anyway, it stands inside it.
    std::vector<int> named = recognised;
    named.push_back(index);
    return {message.take(), std::nullopt, context_usage(std::move(named), group_in(recognised))};
}

ParseError Parser::repeated(int index) const {
    Styled message(colour_.err);
    message.add("the argument '")
        .add(render(index), Style::warning)
        .add("' cannot be used multiple times");
    return {message.take(), std::nullopt, full_usage()};
}

ParseError Parser::missing_value(int index) const {
    Styled message(colour_.err);
    message.add("a value is required for '").add(render(index), Style::warning);
    message.add("' but none was supplied");
    return {message.take(), std::nullopt, no_usage()};
}

ParseError Parser::invalid_value(int index, std::string_view value, std::string_view reason) const {
    Styled message(colour_.err);
    message.add("invalid value '").add(value, Style::warning).add("' for '");
    message.add(render(index), Style::bold).add("': ").add(reason);
    return {message.take(), std::nullopt, no_usage()};
}

ParseError Parser::invalid_utf8() const {
    Styled message(colour_.err);
    message.add("invalid UTF-8 was detected in one or more arguments");
    return {message.take(), std::nullopt, full_usage()};
}

ParseError Parser::missing_required(const std::vector<int>& missing,
                                    const std::vector<int>& recognised) const {
    Styled message(colour_.err);
    message.add("the following required arguments were not provided:");
    for (int index : missing)
        message.add("\n  ").add(render(index), Style::good);
    std::vector<int> named = recognised;
    named.insert(named.end(), missing.begin(), missing.end());
    return {message.take(), std::nullopt, context_usage(std::move(named), false)};
}

// --- rendering ---------------------------------------------------------------

Outcome Parser::stopped(const Stop& stop) const {
    Outcome outcome;
    if (const auto* error = std::get_if<ParseError>(&stop)) {
        outcome.kind = Outcome::Kind::error;
        outcome.text = error_text(*error);
    } else {
        outcome.kind = Outcome::Kind::help;
        outcome.text = help_text();
    }
    return outcome;
}

std::string Parser::error_text(const ParseError& error) const {
    std::string text = Styled(colour_.err).add("error:", Style::error_label).add(" ").take();
    text += error.message;
    text += "\n";
    if (error.tip) {
        Styled line(colour_.err);
        line.add("  ").add("tip:", Style::good).add(" ");
        text += "\n" + line.take() + *error.tip + "\n";
    }
    if (error.usage.form != Usage::Form::none) {
        Styled line(colour_.err);
        line.add("Usage:", Style::heading).add(" ");
        if (error.usage.form == Usage::Form::full)
            add_full_usage(line);
        else
            add_context_usage(line, error.usage);
        text += "\n" + line.take() + "\n";
    }
    if (def_.help_option) {
        Styled line(colour_.err);
        line.add("For more information, try '").add("--help", Style::bold).add("'.");
        text += "\n" + line.take() + "\n";
    }
    return text;
}

std::string Parser::render(int index) const {
    if (index == help_index) return "--help";
    const ArgSpec& a = argument_at(index);
    if (a.kind == Kind::positional) {
        std::string out = a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
        if (a.repeatable) out += "...";
        return out;
    }
    std::string out = a.long_name.empty() ? std::string("-") + a.short_name : "--" + a.long_name;
    if (a.kind == Kind::option) out += " <" + a.value_name + ">";
    return out;
}

void Parser::add_render(Styled& out, int index) const {
    if (index == help_index) {
        out.add("--help", Style::bold);
        return;
    }
    const ArgSpec& a = argument_at(index);
    if (a.kind == Kind::positional) {
        out.add(render(index));
        return;
    }
    out.add(a.long_name.empty() ? std::string("-") + a.short_name : "--" + a.long_name,
            Style::bold);
    if (a.kind == Kind::option) out.add(" <" + a.value_name + ">");
}

void Parser::add_full_usage(Styled& out) const {
    out.add(name_, Style::bold);
    if (has_options()) out.add(" [OPTIONS]");
    for (int p : positionals_)
        out.add(" " + render(p));
}

void Parser::add_context_usage(Styled& out, const Usage& usage) const {
    auto is_positional = [&](int index) {
        return index != help_index && argument_at(index).kind == Kind::positional;
    };
    out.add(name_, Style::bold);
    for (int index : usage.named) {
        if (is_positional(index)) continue;
        if (usage.group && index != help_index) continue; // shown inside the group
        out.add(" ");
        add_render(out, index);
    }
    if (usage.group) {
        std::string members;
        for (size_t i = 0; i < def_.args.size(); ++i) {
            if (!members.empty()) members += "|";
            members += def_.args[i].kind == Kind::positional ? def_.args[i].value_name
                                                             : render(static_cast<int>(i));
        }
        out.add(" <" + members + ">");
        return;
    }
    for (int p : positionals_) {
        const ArgSpec& a = argument_at(p);
        bool named = std::find(usage.named.begin(), usage.named.end(), p) != usage.named.end();
        std::string shown =
            (a.required || named) ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
        if (a.repeatable) shown += "...";
        out.add(" " + shown);
    }
}

// --- help text ---------------------------------------------------------------

std::string Parser::help_text() const {
    Styled out(colour_.out);
    auto entry_name = [&](Styled& s, int index) {
        if (index == help_index) {
            s.add("-h", Style::bold).add(", ").add("--help", Style::bold);
            return;
        }
        const ArgSpec& a = argument_at(index);
        if (a.kind == Kind::positional) {
            s.add(render(index));
            return;
        }
        std::string value = a.kind == Kind::option ? " <" + a.value_name + ">" : "";
        if (a.short_name != 0 && !a.long_name.empty()) {
            s.add(std::string("-") + a.short_name, Style::bold).add(", ");
            s.add("--" + a.long_name, Style::bold).add(value);
        } else if (!a.long_name.empty()) {
            s.add("    ").add("--" + a.long_name, Style::bold).add(value);
        } else {
            s.add(std::string("-") + a.short_name, Style::bold).add(value);
        }
    };
    auto plain_name = [&](int index) {
        Styled s(false);
        entry_name(s, index);
        return s.take();
    };

    auto section = [&](std::string_view heading, const std::vector<int>& indexes) {
        size_t longest = 0;
        for (int index : indexes) {
            size_t width = 2 + plain_name(index).size();
            if (index != help_index && argument_at(index).kind != Kind::positional &&
                argument_at(index).long_name.empty())
                width += 4;
            longest = std::max(longest, width);
        }
        size_t column = std::max<size_t>(longest + 2, 6);
        bool next_line = false;
        if (column > 40 && column <= 100) {
            for (int index : indexes) {
                const std::string& help =
                    index == help_index ? help_option_text : argument_at(index).help;
                if (text::char_count(help) > 100 - column) next_line = true;
            }
        }
        out.add(heading, Style::heading).add("\n");
        for (int index : indexes) {
            const std::string& help =
                index == help_index ? help_option_text : argument_at(index).help;
            out.add("  ");
            entry_name(out, index);
            size_t printed = 2 + plain_name(index).size();
            size_t indent = next_line ? 10 : column;
            if (next_line) {
                out.add("\n").add(std::string(10, ' '));
            } else {
                out.add(std::string(column - printed, ' '));
            }
            // A help text with a line break continues at the help column.
            size_t start = 0;
            for (;;) {
                size_t newline = help.find('\n', start);
                out.add(std::string_view(help).substr(start, newline - start));
                if (newline == std::string::npos) break;
                out.add("\n").add(std::string(indent, ' '));
                start = newline + 1;
            }
            out.add("\n");
        }
    };

    out.add(def_.about).add("\n\n");
    out.add("Usage:", Style::heading).add(" ");
    add_full_usage(out);
    out.add("\n\n");
    if (has_positionals()) {
        section("Arguments:", positionals_);
        out.add("\n");
    }
    std::vector<int> options;
    for (size_t i = 0; i < def_.args.size(); ++i)
        if (def_.args[i].kind != Kind::positional) options.push_back(static_cast<int>(i));
    if (def_.help_option) options.push_back(help_index);
    section("Options:", options);

    // Trailing blanks and empty lines at either end go; one "\n" ends it.
    std::string text = out.take();
    std::string cleaned;
    for (auto line : text::split_lines(text)) {
        while (!line.empty() && line.back() == ' ')
            line.remove_suffix(1);
        cleaned.append(line);
        cleaned += '\n';
    }
    size_t first = cleaned.find_first_not_of('\n');
    if (first == std::string::npos) return "\n";
    cleaned.erase(0, first);
    while (cleaned.size() > 1 && cleaned[cleaned.size() - 1] == '\n' &&
           cleaned[cleaned.size() - 2] == '\n')
        cleaned.pop_back();
    return cleaned;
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
