#include "cli.hpp"

#include "frame.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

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

class Parser {
  public:
    Parser(const Definition& definition, const std::vector<std::string>& argv, Colour colour)
        : def_(definition), argv_(argv), colour_(colour), name_(usage_name(definition, argv)) {
        matches_.values.resize(def_.args.size());
        for (size_t i = 0; i < def_.args.size(); ++i)
            if (def_.args[i].kind == Kind::positional) positionals_.push_back(static_cast<int>(i));
    }

    Outcome run();

  private:
    // Reading.
    // Each step returns false once the outcome is decided (help or error).
    bool read_argument(size_t at);
    bool read_long(const std::string& arg);
    bool read_short_group(const std::string& arg);
    bool read_value(const std::string& arg);
    void take_option_value(int index, std::string value);
    bool is_undeclared_option(const std::string& arg) const;
    bool check_pending();
    void recognise(int index);
    bool record_once(int index);

    // Lookup.
    int find_long(std::string_view name) const;
    int find_short(std::string_view letter) const;
    bool has_positionals() const { return !positionals_.empty(); }
    bool has_options() const;
    const ArgSpec& argument_at(int index) const { return def_.args[static_cast<size_t>(index)]; }

    // Rendering.
    std::string render(int index) const;
    void add_render(Styled& out, int index) const;
    void add_full_usage(Styled& out) const;
    void add_context_usage(Styled& out, const std::vector<int>& options, bool group,
                           const std::vector<int>& positionals) const;
    std::string help_text() const;

    // Outcomes.
    bool show_help();
    enum class Usage { none, full, context };
    bool error(Styled message, std::optional<Styled> tip, Usage usage);
    // The arguments the context form of the usage line names.
    void set_context(const std::vector<int>& arguments, bool group);
    bool unexpected_long(const std::string& typed);
    bool unexpected_short(const std::string& typed);
    bool unexpected_value(const std::string& typed);
    bool unexpected_attached(int index, std::string_view value);
    bool repeated(int index);
    bool missing_value(int index);
    bool invalid_value(int index, std::string_view value, std::string_view reason);
    bool invalid_utf8();
    bool missing_required(const std::vector<int>& missing);
    std::optional<Styled> value_tip(const std::string& typed) const;
    bool group_in(const std::vector<int>& context) const;

    const Definition& def_;
    const std::vector<std::string>& argv_;
    Colour colour_;
    std::string name_;
    std::vector<int> positionals_;
    Matches matches_;
    Outcome outcome_;

    std::vector<int> recognised_;
    size_t next_positional_ = 0;
    bool after_double_dash_ = false;
    int awaiting_value_ = not_found;     // an option waiting for the next argument
    int missing_after_dash_ = not_found; // an option that met "--" instead of a value
    std::optional<std::pair<int, std::string>> pending_; // a value not yet tested

    std::vector<int> context_options_;
    bool context_group_ = false;
    std::vector<int> context_positionals_;
};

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

void Parser::add_context_usage(Styled& out, const std::vector<int>& options, bool group,
                               const std::vector<int>& positionals) const {
    out.add(name_, Style::bold);
    for (int index : options) {
        if (group && index != help_index) continue; // shown inside the group
        out.add(" ");
        add_render(out, index);
    }
    if (group) {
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
        bool named = std::find(positionals.begin(), positionals.end(), p) != positionals.end();
        std::string shown =
            (a.required || named) ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
        if (a.repeatable) shown += "...";
        out.add(" " + shown);
    }
}

bool Parser::group_in(const std::vector<int>& context) const {
    return std::any_of(context.begin(), context.end(), [](int i) { return i >= 0; });
}

void Parser::set_context(const std::vector<int>& arguments, bool group) {
    context_group_ = group;
    context_options_.clear();
    context_positionals_.clear();
    for (int index : arguments) {
        if (index == help_index || argument_at(index).kind != Kind::positional)
            context_options_.push_back(index);
        else
            context_positionals_.push_back(index);
    }
}

bool Parser::error(Styled message, std::optional<Styled> tip, Usage usage) {
    Styled out(colour_.err);
    out.add("error:", Style::error_label).add(" ");
    std::string text = out.take();
    text += message.take();
    text += "\n";
    if (tip) {
        Styled line(colour_.err);
        line.add("  ").add("tip:", Style::good).add(" ");
        text += "\n" + line.take() + tip->take() + "\n";
    }
    if (usage != Usage::none) {
        Styled line(colour_.err);
        line.add("Usage:", Style::heading).add(" ");
        if (usage == Usage::full)
            add_full_usage(line);
        else
            add_context_usage(line, context_options_, context_group_, context_positionals_);
        text += "\n" + line.take() + "\n";
    }
    if (def_.help_option) {
        Styled line(colour_.err);
        line.add("For more information, try '").add("--help", Style::bold).add("'.");
        text += "\n" + line.take() + "\n";
    }
    outcome_.kind = Outcome::Kind::error;
    outcome_.text = std::move(text);
    return false;
}

std::optional<Styled> Parser::value_tip(const std::string& typed) const {
    if (!has_positionals() || after_double_dash_) return std::nullopt;
    Styled tip(colour_.err);
    tip.add("to pass '").add(typed, Style::warning).add("' as a value, use '");
    tip.add("-- " + typed, Style::good).add("'");
    return tip;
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

std::u32string to_chars(std::string_view s) {
    // Only called on valid UTF-8.
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t value = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n && i + k < s.size(); ++k)
            value = (value << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(value);
        i += n;
    }
    return out;
}

bool Parser::unexpected_long(const std::string& typed) {
    std::string name = typed.substr(2);
    int similar = not_found;
    double best = 0.7;
    auto wanted = to_chars(name);
    auto consider = [&](int index, std::string_view candidate) {
        double score = jaro(wanted, to_chars(candidate));
        if (score > 0.7 && score >= best) {
            best = score;
            similar = index;
        }
    };
    for (size_t i = 0; i < def_.args.size(); ++i)
        if (!def_.args[i].long_name.empty()) consider(static_cast<int>(i), def_.args[i].long_name);
    if (def_.help_option) consider(help_index, "help");

    Styled message(colour_.err);
    message.add("unexpected argument '").add(typed, Style::warning).add("' found");
    std::optional<Styled> tip;
    if (similar != not_found) {
        Styled t(colour_.err);
        t.add("a similar argument exists: '").add(render(similar), Style::good).add("'");
        tip = std::move(t);
    } else {
        tip = value_tip(typed);
    }
    if (similar == not_found && recognised_.empty())
        return error(std::move(message), std::move(tip), Usage::full);
    std::vector<int> context = recognised_;
    if (similar != not_found && std::find(context.begin(), context.end(), similar) == context.end())
        context.push_back(similar);
    set_context(context, group_in(context));
    return error(std::move(message), std::move(tip), Usage::context);
}

bool Parser::unexpected_short(const std::string& typed) {
    Styled message(colour_.err);
    message.add("unexpected argument '").add(typed, Style::warning).add("' found");
    return error(std::move(message), value_tip(typed), Usage::full);
}

bool Parser::unexpected_value(const std::string& typed) {
    Styled message(colour_.err);
    message.add("unexpected argument '")
        .add(text::lossy_utf8(typed), Style::warning)
        .add("' found");
    return error(std::move(message), std::nullopt, Usage::full);
}

bool Parser::unexpected_attached(int index, std::string_view value) {
    Styled message(colour_.err);
    message.add("unexpected value '").add(value, Style::warning).add("' for '");
    message.add(render(index), Style::bold).add("' found; no more were expected");
    set_context(recognised_, group_in(recognised_));
    // The flag itself is shown, without bringing in its group; when its
    // group is shown anyway, it stands inside it.
    context_options_.push_back(index);
    return error(std::move(message), std::nullopt, Usage::context);
}

bool Parser::repeated(int index) {
    Styled message(colour_.err);
    message.add("the argument '")
        .add(render(index), Style::warning)
        .add("' cannot be used multiple times");
    return error(std::move(message), std::nullopt, Usage::full);
}

bool Parser::missing_value(int index) {
    Styled message(colour_.err);
    message.add("a value is required for '").add(render(index), Style::warning);
    message.add("' but none was supplied");
    return error(std::move(message), std::nullopt, Usage::none);
}

bool Parser::invalid_value(int index, std::string_view value, std::string_view reason) {
    Styled message(colour_.err);
    message.add("invalid value '").add(value, Style::warning).add("' for '");
    message.add(render(index), Style::bold).add("': ").add(reason);
    return error(std::move(message), std::nullopt, Usage::none);
}

bool Parser::invalid_utf8() {
    Styled message(colour_.err);
    message.add("invalid UTF-8 was detected in one or more arguments");
    return error(std::move(message), std::nullopt, Usage::full);
}

bool Parser::missing_required(const std::vector<int>& missing) {
    Styled message(colour_.err);
    message.add("the following required arguments were not provided:");
    for (int index : missing)
        message.add("\n  ").add(render(index), Style::good);
    std::vector<int> context = recognised_;
    context.insert(context.end(), missing.begin(), missing.end());
    set_context(context, false);
    return error(std::move(message), std::nullopt, Usage::context);
}

bool Parser::show_help() {
    outcome_.kind = Outcome::Kind::help;
    outcome_.text = help_text();
    return false;
}

void Parser::recognise(int index) {
    if (std::find(recognised_.begin(), recognised_.end(), index) == recognised_.end())
        recognised_.push_back(index);
}

bool Parser::record_once(int index) {
    auto& values = matches_.values[static_cast<size_t>(index)];
    if (!values.empty() && !argument_at(index).repeatable) return repeated(index);
    return true;
}

// Reads a decimal integer as signed 64-bit and tests it against the type.
std::optional<std::string> integer_reason(std::string_view text, ValueType type, int64_t& value) {
    if (text.empty()) return "cannot parse integer from empty string";
    bool negative = false;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty()) return "invalid digit found in string";
    }
    int64_t result = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        int digit = c - '0';
        if (__builtin_mul_overflow(result, 10, &result) ||
            (negative ? __builtin_sub_overflow(result, digit, &result)
                      : __builtin_add_overflow(result, digit, &result)))
            return negative ? "number too small to fit in target type"
                            : "number too large to fit in target type";
    }
    int64_t low = type == ValueType::u32 ? 0 : std::numeric_limits<int32_t>::min();
    int64_t high = type == ValueType::u32 ? int64_t{std::numeric_limits<uint32_t>::max()}
                                          : int64_t{std::numeric_limits<int32_t>::max()};
    if (result < low || result > high)
        return std::to_string(result) + " is not in " + std::to_string(low) +
               "..=" + std::to_string(high);
    value = result;
    return std::nullopt;
}

bool Parser::check_pending() {
    if (!pending_) return true;
    auto [index, value] = std::move(*pending_);
    pending_.reset();
    if (!text::is_valid_utf8(value)) return invalid_utf8();
    const ArgSpec& a = argument_at(index);
    if (a.type == ValueType::text) {
        matches_.values[static_cast<size_t>(index)].emplace_back(std::move(value));
        return true;
    }
    int64_t number = 0;
    if (auto reason = integer_reason(value, a.type, number))
        return invalid_value(index, value, *reason);
    matches_.values[static_cast<size_t>(index)].emplace_back(number);
    return true;
}

void Parser::take_option_value(int index, std::string value) {
    pending_ = std::make_pair(index, std::move(value));
}

// The length of the UTF-8 character that starts with `lead`.
size_t letter_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

bool Parser::is_undeclared_option(const std::string& arg) const {
    if (after_double_dash_ || arg.size() < 2 || arg[0] != '-' || arg == "--") return false;
    std::string_view rest(arg);
    if (arg[1] == '-') {
        rest.remove_prefix(2);
        return find_long(rest.substr(0, rest.find('='))) == not_found;
    }
    rest.remove_prefix(1);
    return find_short(rest.substr(0, letter_length(static_cast<unsigned char>(rest[0])))) ==
           not_found;
}

bool Parser::read_value(const std::string& arg) {
    if (next_positional_ >= positionals_.size()) return unexpected_value(arg);
    int index = positionals_[next_positional_];
    if (!text::is_valid_utf8(arg)) return invalid_utf8();
    matches_.values[static_cast<size_t>(index)].emplace_back(arg);
    recognise(index);
    if (!argument_at(index).repeatable) ++next_positional_;
    return true;
}

bool Parser::read_long(const std::string& arg) {
    std::string_view body(arg);
    body.remove_prefix(2);
    size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> attached;
    if (equals != std::string_view::npos) attached = body.substr(equals + 1);
    // No declared name is undecodable, so such a name is reported like any
    // other undeclared one, shown with U+FFFD where it cannot be decoded.
    int index = find_long(name);
    if (index == not_found) return unexpected_long("--" + text::lossy_utf8(name));
    if (index == help_index || argument_at(index).kind == Kind::flag) {
        if (attached) {
            if (!text::is_valid_utf8(*attached)) return invalid_utf8();
            return unexpected_attached(index, *attached);
        }
        if (index == help_index) return show_help();
        if (!record_once(index)) return false;
        matches_.values[static_cast<size_t>(index)].emplace_back(std::string());
        recognise(index);
        return true;
    }
    if (!record_once(index)) return false;
    recognise(index);
    if (attached)
        take_option_value(index, std::string(*attached));
    else
        awaiting_value_ = index;
    return true;
}

bool Parser::read_short_group(const std::string& arg) {
    std::string_view rest(arg);
    rest.remove_prefix(1);
    while (!rest.empty()) {
        // Letters are read one at a time, so a help letter or an undeclared
        // one before an undecodable byte decides first; a value taken from
        // the rest of the group is tested like any other value.
        std::string_view letter =
            rest.substr(0, letter_length(static_cast<unsigned char>(rest[0])));
        if (!text::is_valid_utf8(letter)) return invalid_utf8();
        rest.remove_prefix(letter.size());
        int index = find_short(letter);
        if (index == not_found) return unexpected_short("-" + std::string(letter));
        if (index == help_index) return show_help();
        if (!record_once(index)) return false;
        recognise(index);
        if (argument_at(index).kind == Kind::flag) {
            matches_.values[static_cast<size_t>(index)].emplace_back(std::string());
            continue;
        }
        // The first letter that takes a value takes the rest of the argument.
        if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
        if (!rest.empty())
            take_option_value(index, std::string(rest));
        else
            awaiting_value_ = index;
        return true;
    }
    return true;
}

bool Parser::read_argument(size_t at) {
    const std::string& arg = argv_[at];
    bool option_like = !after_double_dash_ && arg.size() > 1 && arg[0] == '-';

    if (awaiting_value_ != not_found) {
        int index = awaiting_value_;
        awaiting_value_ = not_found;
        if (!option_like) {
            take_option_value(index, arg);
            return true;
        }
        if (arg == "--") {
            after_double_dash_ = true;
            missing_after_dash_ = index;
            return true;
        }
        // A declared option leaves this one without value; an undeclared
        // one reports itself below.
        if (!is_undeclared_option(arg)) return missing_value(index);
    }

    // The previous value is tested now, unless this argument is an
    // undeclared option, whose error comes first.
    if (pending_ && !is_undeclared_option(arg) && !check_pending()) return false;

    if (!option_like) {
        if (!read_value(arg)) return false;
        if (missing_after_dash_ != not_found) return missing_value(missing_after_dash_);
        return true;
    }
    if (arg == "--") {
        after_double_dash_ = true;
        return true;
    }
    if (arg[1] == '-') return read_long(arg);
    return read_short_group(arg);
}

Outcome Parser::run() {
    bool going = true;
    for (size_t at = 1; going && at < argv_.size(); ++at)
        going = read_argument(at);
    if (going && awaiting_value_ != not_found) going = missing_value(awaiting_value_);
    if (going && missing_after_dash_ != not_found) going = missing_value(missing_after_dash_);
    if (going) going = check_pending();
    if (going) {
        std::vector<int> missing;
        for (int p : positionals_)
            if (argument_at(p).required && matches_.values[static_cast<size_t>(p)].empty())
                missing.push_back(p);
        if (!missing.empty()) going = missing_required(missing);
    }
    if (going) {
        outcome_.kind = Outcome::Kind::matches;
        outcome_.matches = std::move(matches_);
    }
    return std::move(outcome_);
}

// --- help text -------------------------------------------------------------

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
