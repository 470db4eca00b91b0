// The command-line parser. A tool declares its options once, on its `Args`
// record, and the parser owns the syntax, the usage line, the help text,
// every parse-error text, the colour decision and the statuses 0 and 2.
//
//   auto args = qv::cli::Command<Args>{"ramranges", "List the ranges of available memory"}
//                   .flag(&Args::all, "all", 'a', "All info")
//                   .flag(&Args::json, "json", 'J', "JSON")
//                   .parse(argc, argv);
//
// The field type chooses the kind (see Binding): bool is a flag;
// std::optional<std::string>, std::optional<uint32_t> and
// std::optional<int32_t> are single values; std::vector<int32_t> is a
// repeatable option. Positionals are std::optional<std::string> (optional),
// std::string (required) and std::vector<std::string> (one or more,
// required or not).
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
    // `help` is the help option, which the parser adds after the declared
    // arguments (see Definition::help_option); it is never among
    // Definition::args.
    enum class Kind { flag, option, positional, help };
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

enum class Names { short_and_long, short_only };
inline constexpr char no_short = 0;
enum class Need { optional, required };

// What a bound field's type makes of its argument: the value type of one
// occurrence, whether the argument repeats, which declarations may bind
// the field, and how the values found are stored in it.
template <class T> struct ValueOf;
template <> struct ValueOf<std::string> {
    static constexpr ValueType type = ValueType::text;
    static std::string from(const Value& value) { return std::get<std::string>(value); }
};
template <> struct ValueOf<uint32_t> {
    static constexpr ValueType type = ValueType::u32;
    static uint32_t from(const Value& value) {
        return static_cast<uint32_t>(std::get<int64_t>(value));
    }
};
template <> struct ValueOf<int32_t> {
    static constexpr ValueType type = ValueType::i32;
    static int32_t from(const Value& value) {
        return static_cast<int32_t>(std::get<int64_t>(value));
    }
};

template <class Field> struct Binding;
// A flag: set when given.
template <> struct Binding<bool> {
    static constexpr ValueType type = ValueType::text;
    static constexpr bool repeatable = false;
    static void store(bool& field, const std::vector<Value>& values) { field = !values.empty(); }
};
// One value, the last given; as a positional, optional.
template <class T> struct Binding<std::optional<T>> {
    static constexpr ValueType type = ValueOf<T>::type;
    static constexpr bool repeatable = false;
    static constexpr bool option = true;
    static constexpr bool positional = type == ValueType::text;
    static constexpr bool required = false;
    static void store(std::optional<T>& field, const std::vector<Value>& values) {
        if (!values.empty()) field = ValueOf<T>::from(values.back());
    }
};
// A required positional.
template <> struct Binding<std::string> {
    static constexpr ValueType type = ValueType::text;
    static constexpr bool repeatable = false;
    static constexpr bool option = false;
    static constexpr bool positional = true;
    static constexpr bool required = true;
    static void store(std::string& field, const std::vector<Value>& values) {
        if (!values.empty()) field = std::get<std::string>(values.back());
    }
};
// Every value given, in order.
template <class T> struct Binding<std::vector<T>> {
    static constexpr ValueType type = ValueOf<T>::type;
    static constexpr bool repeatable = true;
    static constexpr bool option = true;
    static constexpr bool positional = type == ValueType::text;
    static void store(std::vector<T>& field, const std::vector<Value>& values) {
        for (const auto& value : values)
            field.push_back(ValueOf<T>::from(value));
    }
};

template <class Field>
concept OptionField = Binding<Field>::option;
template <class Field>
concept SinglePositionalField = Binding<Field>::positional && !Binding<Field>::repeatable;
template <class Field>
concept RepeatedPositionalField = Binding<Field>::positional && Binding<Field>::repeatable;

template <class Args> class Command {
  public:
    Command(std::string_view name, std::string_view about) {
        definition_.name = name;
        definition_.about = about;
    }

    Command& flag(bool Args::*field, std::string_view id, char short_name, std::string_view help,
                  Names names = Names::short_and_long) {
        bind(field, id, ArgSpec::Kind::flag, short_name, help, names, false);
        return *this;
    }

    // std::optional<T> takes one value, std::vector<T> any number.
    template <OptionField Field>
    Command& option(Field Args::*field, std::string_view id, char short_name, std::string_view help,
                    Names names = Names::short_and_long) {
        bind(field, id, ArgSpec::Kind::option, short_name, help, names, false);
        return *this;
    }

    // std::string is required, std::optional<std::string> is not.
    template <SinglePositionalField Field>
    Command& positional(Field Args::*field, std::string_view id, std::string_view help) {
        bind(field, id, ArgSpec::Kind::positional, 0, help, Names::short_and_long,
             Binding<Field>::required);
        return *this;
    }

    // One or more values when required, any number otherwise.
    template <RepeatedPositionalField Field>
    Command& positional(Field Args::*field, std::string_view id, std::string_view help, Need need) {
        bind(field, id, ArgSpec::Kind::positional, 0, help, Names::short_and_long,
             need == Need::required);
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
    template <class Field>
    void bind(Field Args::*field, std::string_view id, ArgSpec::Kind kind, char short_name,
              std::string_view help, Names names, bool required) {
        ArgSpec argument;
        argument.id = id;
        argument.kind = kind;
        argument.short_name = short_name;
        if (kind != ArgSpec::Kind::positional && names == Names::short_and_long) {
            argument.long_name = id;
            for (char& c : argument.long_name)
                if (c == '_') c = '-';
        }
        argument.value_name = id;
        for (char& c : argument.value_name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        argument.help = help;
        argument.type = Binding<Field>::type;
        argument.repeatable = Binding<Field>::repeatable;
        argument.required = required;
        definition_.args.push_back(std::move(argument));
        setters_.push_back([field](Args& args, const std::vector<Value>& values) {
            Binding<Field>::store(args.*field, values);
        });
    }

    Definition definition_;
    std::vector<std::function<void(Args&, const std::vector<Value>&)>> setters_;
};

} // namespace qv::cli
