// The process frame every tool runs in: start-up, the two standard output
// streams, the error value, and the ways a run ends.
//
// A tool defines `int tool_main(int argc, char** argv)`; the frame's own
// `main` secures the standard descriptors, ignores SIGPIPE, installs the
// stack guard, runs the tool and ends with the status it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

int tool_main(int argc, char** argv);

namespace qv {

// An error is either an operating-system error number or a text of its own.
class Error {
  public:
    static Error from_errno(int code) { return Error(code, {}); }
    static Error last_os_error();
    static Error from_text(std::string text) { return Error(0, std::move(text)); }

    bool is_os() const { return code_ != 0; }
    int os_code() const { return code_; }

    // "No such file or directory (os error 2)" or the own text alone.
    std::string to_string() const;

  private:
    Error(int code, std::string text) : code_(code), text_(std::move(text)) {}
    int code_;
    std::string text_;
};

template <class T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) {
    return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> fail_errno() {
    return fail(Error::last_os_error());
}

// The C library's description of an error number, with bytes that are not
// valid UTF-8 replaced.
std::string os_error_text(int code);

// Unwraps a Result inside a function that itself returns a Result.
#define QV_TRY(expr)                                                                               \
    __extension__({                                                                                \
        auto&& qv_try_result_ = (expr);                                                            \
        if (!qv_try_result_) return std::unexpected(std::move(qv_try_result_).error());            \
        *std::move(qv_try_result_);                                                                \
    })

// Flushes the output buffer (ignoring a failure) and ends with the status.
[[noreturn]] void exit_with(int status);

// The error line every tool prints for its own failures: "<tool>: part:
// part: cause", where <tool> is the command's name, set once when its
// command line is parsed. A part is text or an Error (shown as its cause).
void set_tool_name(std::string_view name);

inline std::string_view message_part(std::string_view text) {
    return text;
}
inline std::string message_part(const Error& error) {
    return error.to_string();
}

// Every writer below records the place of its call, so that a failed print
// names the line in the tool that printed, not a line of the frame.
using Where = std::source_location;

void warn_line(std::initializer_list<std::string_view> parts, Where where = Where::current());
void say_line(std::initializer_list<std::string_view> parts, Where where = Where::current());
[[noreturn]] void die_line(std::initializer_list<std::string_view> parts,
                           Where where = Where::current());

// say, warn and die take any number of parts and then the place of the call,
// which only a constructor with a deduction guide can default after a pack;
// so they are types and a call constructs a temporary that has done the work.

// A result or status line in the same form, on the standard output.
template <class... Parts> struct say {
    say(const Parts&... parts, Where where = Where::current()) {
        say_line({std::string_view(message_part(parts))...}, where);
    }
};
template <class... Parts> say(const Parts&...) -> say<Parts...>;

// Reports one failure and goes on (like warn(3)).
template <class... Parts> struct warn {
    warn(const Parts&... parts, Where where = Where::current()) {
        warn_line({std::string_view(message_part(parts))...}, where);
    }
};
template <class... Parts> warn(const Parts&...) -> warn<Parts...>;

// Reports one failure and ends the run with status 1 (like err(3)).
template <class... Parts> struct die {
    [[noreturn]] die(const Parts&... parts, Where where = Where::current()) {
        die_line({std::string_view(message_part(parts))...}, where);
    }
};
template <class... Parts> die(const Parts&...) -> die<Parts...>;

// The value of a result, or its error as the tool's failure line after the
// given context parts, then status 1. A function that returns the value
// cannot be a type, so the place comes last in one overload per number of
// context parts.
namespace detail {
template <class T, class... Parts>
T or_die_at(Result<T> result, Where where, const Parts&... context) {
    if (!result) die_line({message_part(context)..., message_part(result.error())}, where);
    if constexpr (!std::is_void_v<T>) return *std::move(result);
}
} // namespace detail

template <class T> T or_die(Result<T> result, Where where = Where::current()) {
    return detail::or_die_at(std::move(result), where);
}
template <class T, class P1>
T or_die(Result<T> result, const P1& p1, Where where = Where::current()) {
    return detail::or_die_at(std::move(result), where, p1);
}
template <class T, class P1, class P2>
T or_die(Result<T> result, const P1& p1, const P2& p2, Where where = Where::current()) {
    return detail::or_die_at(std::move(result), where, p1, p2);
}
template <class T, class P1, class P2, class P3>
T or_die(Result<T> result, const P1& p1, const P2& p2, const P3& p3,
         Where where = Where::current()) {
    return detail::or_die_at(std::move(result), where, p1, p2, p3);
}

// The raw writers: the text as it is, no tool name and no line of its own.
// write_out appends to the line-buffered standard output. A failed write is
// an internal failure: diagnostic, status 101.
void write_out(std::string_view text, Where where = Where::current());

// write_err writes at once to the unbuffered standard error output;
// failures as above.
void write_err(std::string_view text, Where where = Where::current());

// Hands the buffered output to the system now (a prompt without newline).
Result<void> flush_out();

// An internal failure: a diagnostic naming thread main, the place and the
// message, then status 101.
[[noreturn]] void panic(std::string_view message, Where where = Where::current());

// Raw writes for the parser: help and parse errors whose write fails are
// dropped in silence.
void write_out_quietly(std::string_view text);
void write_err_quietly(std::string_view text);

// Start-up steps, run by the frame's main before the tool; exposed so that
// a test or fuzz driver can reach them.
void start_up();

} // namespace qv
