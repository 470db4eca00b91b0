// The command-line parser. A tool declares its options once, on its `Args`
// record, and the parser owns the syntax, the usage line, the help text,
// every parse-error text, the colour decision and the statuses 0 and 2.
//
//   auto args = qv::cli::Command<Args>{"ramranges", "List the ranges of available memory"}
//                   .flag(&Args::all, "all", 'a', "All info")
//                   .flag(&Args::json, "json", 'J', "JSON")
//                   .parse(argc, argv);
//
// The field type chooses the kind: bool is a flag; std::optional<std::string>,
// std::optional<uint32_t> and std::optional<int32_t> are single values;
// std::vector<int32_t> is a repeatable option. Positionals are
// std::optional<std::string> (optional), std::string (required) and
// std::vector<std::string> (one or more, required or not).
#pragma once

#include "frame.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::cli {

enum class ValueType { text, u32, i32 };

struct ArgSpec {
    enum class Kind { flag, option, positional };
    std::string id;
    Kind kind = Kind::flag;
    char short_name = 0;   // 0: none
    std::string long_name; // empty: none
    std::string value_name;
    std::string help;
    ValueType type = ValueType::text;
    bool repeatable = false;
    bool required = false;
};

struct Definition {
    std::string name;
    std::string about;
    std::vector<ArgSpec> args;
    bool help_option = true;
};

using Value = std::variant<std::string, int64_t>;

struct Matches {
    // Indexed like Definition::args: the values in command-line order (an
    // entry per occurrence of a flag).
    std::vector<std::vector<Value>> values;
};

struct Outcome {
    enum class Kind { matches, help, error };
    Kind kind = Kind::matches;
    Matches matches;
    std::string text; // the help text or the parse error, styled or plain
};

struct Colour {
    bool out = false; // help text on the output stream
    bool err = false; // parse errors on the error output stream
};

// Parses the argument list (the first element is the program path).
Outcome parse(const Definition& definition, const std::vector<std::string>& argv, Colour colour);

// The colour decision for a stream, from NO_COLOR, CLICOLOR_FORCE, CLICOLOR,
// TERM, CI and whether the descriptor is a terminal.
bool colour_for(int fd);

// The name shown in the usage line: the last component of the program path,
// or the command name when there is no usable one.
std::string usage_name(const Definition& definition, const std::vector<std::string>& argv);

// Prints help or the parse error and ends the process, or returns matches.
Matches parse_or_exit(const Definition& definition, int argc, char** argv);

enum Names { short_and_long, short_only };
inline constexpr char no_short = 0;
enum Need { optional, required };

template <class Args> class Command {
  public:
    Command(std::string_view name, std::string_view about) {
        definition_.name = name;
        definition_.about = about;
    }

    Command& flag(bool Args::*field, std::string_view id, char short_name, std::string_view help,
                  Names names = short_and_long) {
        add(id, ArgSpec::Kind::flag, short_name, help, names, ValueType::text, false, false);
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            args.*field = !values.empty();
        });
        return *this;
    }

    Command& option(std::optional<std::string> Args::*field, std::string_view id, char short_name,
                    std::string_view help, Names names = short_and_long) {
        add(id, ArgSpec::Kind::option, short_name, help, names, ValueType::text, false, false);
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            if (!values.empty()) args.*field = std::get<std::string>(values.back());
        });
        return *this;
    }

    Command& option(std::optional<uint32_t> Args::*field, std::string_view id, char short_name,
                    std::string_view help, Names names = short_and_long) {
        add(id, ArgSpec::Kind::option, short_name, help, names, ValueType::u32, false, false);
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            if (!values.empty())
                args.*field = static_cast<uint32_t>(std::get<int64_t>(values.back()));
        });
        return *this;
    }

    Command& option(std::optional<int32_t> Args::*field, std::string_view id, char short_name,
                    std::string_view help, Names names = short_and_long) {
        add(id, ArgSpec::Kind::option, short_name, help, names, ValueType::i32, false, false);
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            if (!values.empty())
                args.*field = static_cast<int32_t>(std::get<int64_t>(values.back()));
        });
        return *this;
    }

    Command& option(std::vector<int32_t> Args::*field, std::string_view id, char short_name,
                    std::string_view help, Names names = short_and_long) {
        add(id, ArgSpec::Kind::option, short_name, help, names, ValueType::i32, true, false);
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            for (const auto& value : values)
                (args.*field).push_back(static_cast<int32_t>(std::get<int64_t>(value)));
        });
        return *this;
    }

    Command& positional(std::optional<std::string> Args::*field, std::string_view id,
                        std::string_view help) {
        add(id, ArgSpec::Kind::positional, 0, help, short_and_long, ValueType::text, false, false);
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            if (!values.empty()) args.*field = std::get<std::string>(values.back());
        });
        return *this;
    }

    Command& positional(std::string Args::*field, std::string_view id, std::string_view help) {
        add(id, ArgSpec::Kind::positional, 0, help, short_and_long, ValueType::text, false, true);
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            if (!values.empty()) args.*field = std::get<std::string>(values.back());
        });
        return *this;
    }

    Command& positional(std::vector<std::string> Args::*field, std::string_view id,
                        std::string_view help, Need need) {
        add(id, ArgSpec::Kind::positional, 0, help, short_and_long, ValueType::text, true,
            need == required);
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            for (const auto& value : values)
                (args.*field).push_back(std::get<std::string>(value));
        });
        return *this;
    }

    // The tool has no help option: -h and --help are free.
    Command& without_help() {
        definition_.help_option = false;
        return *this;
    }

    const Definition& definition() const { return definition_; }

    // Help and parse errors end the process here (statuses 0 and 2).
    Args parse(int argc, char** argv) const {
        qv::set_tool_name(definition_.name);
        return fill(parse_or_exit(definition_, argc, argv));
    }

    Args fill(const Matches& matches) const {
        Args args{};
        for (size_t i = 0; i < setters_.size(); ++i)
            setters_[i](args, matches.values[i]);
        return args;
    }

  private:
    void add(std::string_view id, ArgSpec::Kind kind, char short_name, std::string_view help,
             Names names, ValueType type, bool repeatable, bool required) {
        ArgSpec argument;
        argument.id = id;
        argument.kind = kind;
        argument.short_name = short_name;
        if (kind != ArgSpec::Kind::positional && names == short_and_long) {
            argument.long_name = id;
            for (char& c : argument.long_name)
                if (c == '_') c = '-';
        }
        argument.value_name = id;
        for (char& c : argument.value_name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        argument.help = help;
        argument.type = type;
        argument.repeatable = repeatable;
        argument.required = required;
        definition_.args.push_back(std::move(argument));
    }

    Definition definition_;
    std::vector<std::function<void(Args&, const std::vector<Value>&)>> setters_;
};

} // namespace qv::cli
