// The parser's text layout: the usage line in its two forms, every parse
// error's message, tip and usage line, and the help text, with or without
// style sequences.
#include "cli_layout.hpp"

#include "text.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace qv::cli::detail {

namespace {

using Kind = ArgSpec::Kind;

// Widths of the help text's entry lines.
constexpr size_t entry_indent = 2;       // blanks before each name part
constexpr size_t help_gap = 2;           // blanks after the longest name part
constexpr size_t min_help_column = 6;    // help texts never start before this column
constexpr size_t long_only_indent = 4;   // blanks where a long-only option has no "-s, "
constexpr size_t short_only_extra = 4;   // a short-only option counts this much wider
constexpr size_t line_width = 100;       // notional; help texts are never wrapped
constexpr size_t long_layout_above = 40; // the help column beyond which long texts move
constexpr size_t next_line_indent = 10;  // a moved help text's indent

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

// How an argument's name is written.
enum class NameForm {
    usage,  // --size <SIZE>, -s <SPEED>, --help; <OUTPUT>, [DEVICE], [LOGIN]...
    named,  // as usage, but a positional named in a context usage line: <DEVICE>
    member, // as usage, but a positional inside a group: its bare value name
    entry,  // a help entry: -s, --size <SIZE>, or four blanks and --size <SIZE>
};

// The one rendering of an argument's name: option names bold, the rest
// plain; `out` decides whether the styles show.
void add_name(Styled& out, const ArgSpec& a, NameForm form) {
    if (a.kind == Kind::positional) {
        if (form == NameForm::member) {
            out.add(a.value_name);
            return;
        }
        bool angle = a.required || form == NameForm::named;
        out.add(angle ? "<" + a.value_name + ">" : "[" + a.value_name + "]");
        if (a.repeatable) out.add("...");
        return;
    }
    std::string short_name = std::string("-") + a.short_name;
    std::string long_name = "--" + a.long_name;
    if (form == NameForm::entry && a.short_name != 0 && !a.long_name.empty())
        out.add(short_name, Style::bold).add(", ").add(long_name, Style::bold);
    else if (form == NameForm::entry && a.short_name == 0)
        out.add(std::string(long_only_indent, ' ')).add(long_name, Style::bold);
    else
        out.add(a.long_name.empty() ? short_name : long_name, Style::bold);
    if (a.kind == Kind::option) out.add(" <" + a.value_name + ">");
}

// The rendering as one plain piece, for messages that style it whole.
std::string name_text(const ArgSpec& a, NameForm form = NameForm::usage) {
    Styled out(false);
    add_name(out, a, form);
    return out.take();
}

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

// An error as shown: message, tip and usage line.
struct Shown {
    std::string message;
    std::optional<std::string> tip;
    Usage usage;
};

class Layout {
  public:
    Layout(const Arguments& arguments, std::string_view usage_name, bool colour)
        : args_(arguments), name_(usage_name), colour_(colour) {}

    std::string error_text(const ParseError& error) const;
    std::string help_text() const;

  private:
    Shown show(const ParseError& error) const;
    Shown unexpected_long(const ParseError& error) const;
    std::optional<std::string> value_tip(const std::string& typed) const;
    bool group_in(const std::vector<int>& named) const;

    void add_full_usage(Styled& out) const;
    void add_context_usage(Styled& out, const Usage& usage) const;
    void add_section(Styled& out, std::string_view heading, const std::vector<int>& indexes) const;
    const ArgSpec& at(int index) const { return args_.at(index); }

    const Arguments& args_;
    std::string_view name_;
    bool colour_;
};

// --- parse errors ------------------------------------------------------------

std::string Layout::error_text(const ParseError& error) const {
    Shown shown = show(error);
    std::string text = Styled(colour_).add("error:", Style::error_label).add(" ").take();
    text += shown.message;
    text += "\n";
    if (shown.tip) {
        Styled line(colour_);
        line.add("  ").add("tip:", Style::good).add(" ");
        text += "\n" + line.take() + *shown.tip + "\n";
    }
    if (shown.usage.form != Usage::Form::none) {
        Styled line(colour_);
        line.add("Usage:", Style::heading).add(" ");
        if (shown.usage.form == Usage::Form::full)
            add_full_usage(line);
        else
            add_context_usage(line, shown.usage);
        text += "\n" + line.take() + "\n";
    }
    if (args_.definition().help_option) {
        Styled line(colour_);
        line.add("For more information, try '").add("--help", Style::bold).add("'.");
        text += "\n" + line.take() + "\n";
    }
    return text;
}

Shown Layout::show(const ParseError& error) const {
    using Error = ParseError::Kind;
    Styled message(colour_);
    switch (error.kind) {
    case Error::unexpected_long:
        return unexpected_long(error);
    case Error::unexpected_short:
        message.add("unexpected argument '").add(error.typed, Style::warning).add("' found");
        return {message.take(), value_tip(error.typed), full_usage()};
    case Error::unexpected_value:
        message.add("unexpected argument '").add(error.typed, Style::warning).add("' found");
        return {message.take(), std::nullopt, full_usage()};
    case Error::unexpected_attached: {
        message.add("unexpected value '").add(error.typed, Style::warning).add("' for '");
        message.add(name_text(at(error.argument)), Style::bold);
        message.add("' found; no more were expected");
        // The flag itself is shown, without bringing in its group; when its
        // group is shown anyway, it stands inside it.
        std::vector<int> named = error.recognised;
        named.push_back(error.argument);
        return {message.take(), std::nullopt,
                context_usage(std::move(named), group_in(error.recognised))};
    }
    case Error::repeated:
        message.add("the argument '")
            .add(name_text(at(error.argument)), Style::warning)
            .add("' cannot be used multiple times");
        return {message.take(), std::nullopt, full_usage()};
    case Error::missing_value:
        message.add("a value is required for '")
            .add(name_text(at(error.argument)), Style::warning)
            .add("' but none was supplied");
        return {message.take(), std::nullopt, no_usage()};
    case Error::invalid_value:
        message.add("invalid value '").add(error.typed, Style::warning).add("' for '");
        message.add(name_text(at(error.argument)), Style::bold).add("': ").add(error.reason);
        return {message.take(), std::nullopt, no_usage()};
    case Error::invalid_utf8:
        message.add("invalid UTF-8 was detected in one or more arguments");
        return {message.take(), std::nullopt, full_usage()};
    case Error::missing_required: {
        message.add("the following required arguments were not provided:");
        for (int index : error.missing)
            message.add("\n  ").add(name_text(at(index)), Style::good);
        std::vector<int> named = error.recognised;
        named.insert(named.end(), error.missing.begin(), error.missing.end());
        return {message.take(), std::nullopt, context_usage(std::move(named), false)};
    }
    }
    return {};
}

Shown Layout::unexpected_long(const ParseError& error) const {
    Styled message(colour_);
    message.add("unexpected argument '").add(error.typed, Style::warning).add("' found");
    int similar = error.argument;
    if (similar == not_found) {
        if (error.recognised.empty()) return {message.take(), value_tip(error.typed), full_usage()};
        return {message.take(), value_tip(error.typed),
                context_usage(error.recognised, group_in(error.recognised))};
    }
    Styled tip(colour_);
    tip.add("a similar argument exists: '").add(name_text(at(similar)), Style::good).add("'");
    std::vector<int> named = error.recognised;
    if (std::find(named.begin(), named.end(), similar) == named.end()) named.push_back(similar);
    bool group = group_in(named);
    return {message.take(), tip.take(), context_usage(std::move(named), group)};
}

std::optional<std::string> Layout::value_tip(const std::string& typed) const {
    if (args_.positionals().empty()) return std::nullopt;
    Styled tip(colour_);
    tip.add("to pass '").add(typed, Style::warning).add("' as a value, use '");
    tip.add("-- " + typed, Style::good).add("'");
    return tip.take();
}

bool Layout::group_in(const std::vector<int>& named) const {
    return std::any_of(named.begin(), named.end(),
                       [&](int index) { return args_.in_group(index); });
}

// --- usage line --------------------------------------------------------------

void Layout::add_full_usage(Styled& out) const {
    out.add(name_, Style::bold);
    if (args_.has_options()) out.add(" [OPTIONS]");
    for (int p : args_.positionals()) {
        out.add(" ");
        add_name(out, at(p), NameForm::usage);
    }
}

void Layout::add_context_usage(Styled& out, const Usage& usage) const {
    out.add(name_, Style::bold);
    for (int index : usage.named) {
        if (at(index).kind == Kind::positional) continue;
        if (usage.group && args_.in_group(index)) continue; // shown inside the group
        out.add(" ");
        add_name(out, at(index), NameForm::usage);
    }
    if (usage.group) {
        std::string members;
        for (int index = 0; index < args_.count(); ++index) {
            if (!args_.in_group(index)) continue;
            if (!members.empty()) members += "|";
            members += name_text(at(index), NameForm::member);
        }
        out.add(" <" + members + ">");
        return;
    }
    for (int p : args_.positionals()) {
        bool named = std::find(usage.named.begin(), usage.named.end(), p) != usage.named.end();
        out.add(" ");
        add_name(out, at(p), named ? NameForm::named : NameForm::usage);
    }
}

// --- help text ---------------------------------------------------------------

// One section of entries: each help text starts at the section's own help
// column, or, in the long layout, on the next line.
void Layout::add_section(Styled& out, std::string_view heading,
                         const std::vector<int>& indexes) const {
    auto printed = [&](int index) {
        return entry_indent + name_text(at(index), NameForm::entry).size();
    };
    size_t longest = 0;
    for (int index : indexes) {
        size_t width = printed(index);
        if (at(index).kind != Kind::positional && at(index).long_name.empty())
            width += short_only_extra;
        longest = std::max(longest, width);
    }
    size_t column = std::max(longest + help_gap, min_help_column);
    bool next_line = false;
    if (column > long_layout_above && column <= line_width) {
        for (int index : indexes)
            if (text::char_count(at(index).help) > line_width - column) next_line = true;
    }
    out.add(heading, Style::heading).add("\n");
    for (int index : indexes) {
        const std::string& help = at(index).help;
        out.add(std::string(entry_indent, ' '));
        add_name(out, at(index), NameForm::entry);
        size_t indent = next_line ? next_line_indent : column;
        if (next_line)
            out.add("\n").add(std::string(next_line_indent, ' '));
        else
            out.add(std::string(column - printed(index), ' '));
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
}

std::string Layout::help_text() const {
    Styled out(colour_);
    out.add(args_.definition().about).add("\n\n");
    out.add("Usage:", Style::heading).add(" ");
    add_full_usage(out);
    out.add("\n\n");
    if (!args_.positionals().empty()) {
        add_section(out, "Arguments:", args_.positionals());
        out.add("\n");
    }
    add_section(out, "Options:", args_.options());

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

std::string error_text(const Arguments& arguments, std::string_view usage_name,
                       const ParseError& error, bool colour) {
    return Layout(arguments, usage_name, colour).error_text(error);
}

std::string help_text(const Arguments& arguments, std::string_view usage_name, bool colour) {
    return Layout(arguments, usage_name, colour).help_text();
}

} // namespace qv::cli::detail
