// Inside the command-line parser: what its reader (cli.cpp) and its text
// layout (cli_layout.cpp) share. The reader finds out what the arguments
// say; the layout alone turns that into the usage line, the error texts and
// the help text. Tools include cli.hpp only.
#pragma once

#include "cli.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qv::cli::detail {

inline constexpr int not_found = -1;

// The arguments the parser reads: the declared ones in declaration order,
// then the help option, when the command has one, as an argument of its own
// kind. An index below the number declared is also an index into
// Definition::args, Matches::values and Command::fill's setters; the help
// option, last, has no values to store, as reading stops at it.
class Arguments {
  public:
    explicit Arguments(const Definition& definition);

    const Definition& definition() const { return definition_; }
    const ArgSpec& at(int index) const { return all_[static_cast<size_t>(index)]; }
    int count() const { return static_cast<int>(all_.size()); }
    // In declaration order.
    const std::vector<int>& positionals() const { return positionals_; }
    const std::vector<int>& options() const { return options_; }
    // Whether an option besides help is declared.
    bool has_options() const;
    // The group `Args` holds every declared argument, the help option not.
    bool in_group(int index) const { return at(index).kind != ArgSpec::Kind::help; }

  private:
    const Definition& definition_;
    std::vector<ArgSpec> all_;
    std::vector<int> positionals_;
    std::vector<int> options_; // with the help option last
};

// Why reading stopped with an error, as found; error_text lays it out.
struct ParseError {
    enum class Kind {
        unexpected_long,     // an undeclared long option
        unexpected_short,    // an undeclared letter in a group of short options
        unexpected_value,    // a value for which no positional is left
        unexpected_attached, // a flag (or help) given "=" and a value
        repeated,            // a flag or single-value option given twice
        missing_value,       // an option that needs a value gets none
        invalid_value,       // an integer value that is not accepted
        invalid_utf8,        // a value or a group of letters that is not valid UTF-8
        missing_required,    // required positionals absent at the end
    };
    Kind kind;
    // The argument or value as the message shows it.
    std::string typed = {};
    // The argument the message names; for an undeclared long option, the
    // declared one most like it, if any.
    int argument = not_found;
    // Why an integer value is not accepted.
    std::string reason = {};
    // The arguments recognised before the error, in the order first met.
    std::vector<int> recognised = {};
    // The required positionals not given.
    std::vector<int> missing = {};
};

std::string error_text(const Arguments& arguments, std::string_view usage_name,
                       const ParseError& error, bool colour);
std::string help_text(const Arguments& arguments, std::string_view usage_name, bool colour);

} // namespace qv::cli::detail
