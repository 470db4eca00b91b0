// linegate: show the issue text, ask for a login name and hand the terminal
// to the system's login program. The issue expansion is in linegate_issue.hpp.
#pragma once

#include "cli.hpp"
#include "text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace linegate {

struct Args {
    std::optional<std::string> speed;
    bool noissue = false;
    bool nohostname = false;
    std::optional<std::string> autologin;
    bool noreset = false;
    std::optional<std::string> port;
    std::optional<std::string> term;
};

inline qv::cli::Command<Args> command() {
    constexpr auto short_only = qv::cli::Names::short_only;
    return qv::cli::Command<Args>{"linegate", "Show the issue text and start login on a terminal"}
        .option(&Args::speed, "speed", 's', "Baud rate", short_only)
        .flag(&Args::noissue, "noissue", 'i', "Do not display /etc/issue", short_only)
        .flag(&Args::nohostname, "nohostname", 'h', "Do not display hostname", short_only)
        .option(&Args::autologin, "autologin", 'a', "Automatic login")
        .flag(&Args::noreset, "noreset", 'J', "Don't reset terminal", short_only)
        .positional(&Args::port, "port", "Terminal port")
        .positional(&Args::term, "term", "Terminal type")
        .without_help();
}

// The login name in what was typed at the prompt: its first line (through
// "\n"), trimmed of Unicode white space; empty when that line is not valid
// UTF-8.
inline std::string login_name(std::string_view typed) {
    size_t newline = typed.find('\n');
    std::string_view line =
        newline == std::string_view::npos ? typed : typed.substr(0, newline + 1);
    if (!qv::text::is_valid_utf8(line)) return {};
    return std::string(qv::text::trim(line));
}

} // namespace linegate
