// The command-line parser over every tool's own declaration: the headers
// beside the tools give each command(), as the tools themselves use it.
//
// Input: the first byte picks the tool, the rest is the argument list split
// at NUL bytes (its first element is the program path).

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

struct Tool {
    const Definition* definition;
    std::function<void(const Matches&)> fill;
};

template <class Command> Tool tool(Command command) {
    auto held = std::make_shared<Command>(std::move(command));
    return Tool{&held->definition(), [held](const Matches& matches) { (void)held->fill(matches); }};
}

// The first input byte picks from this list; the corpus inputs rely on its
// order.
const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = {
        tool(cmemadm::command()),   tool(imgbind::command()),   tool(slicetab::command()),
        tool(romimage::command()),  tool(sigerase::command()),  tool(mountscan::command()),
        tool(ramranges::command()), tool(coretally::command()), tool(sysvlist::command()),
        tool(sysvdrop::command()),  tool(acctlist::command()),  tool(linegate::command()),
        tool(idforge::command()),
    };
    return all;
}

using fuzz::broken;
using fuzz::check;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& all = tools();
    const Tool& chosen = all[data[0] % all.size()];
    const Definition& definition = *chosen.definition;

    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> argv;
    if (!rest.empty()) {
        for (;;) {
            size_t nul = rest.find('\0');
            argv.emplace_back(rest.substr(0, nul));
            if (nul == std::string_view::npos) break;
            rest.remove_prefix(nul + 1);
        }
    }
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
    return 0;
}
