// acctlist: the accounts of /etc/passwd as a fixed-width table, optionally
// only system accounts, only user accounts or given login names.
#pragma once

#include "cli.hpp"
#include "table.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acctlist {

struct Args {
    bool system = false;
    bool user_accts = false;
    std::vector<std::string> login;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"acctlist", "Display information about known users"}
        .flag(&Args::system, "system", 's', "Show system accounts")
        .flag(&Args::user_accts, "user_accts", 'u', "Show user accounts")
        .positional(&Args::login, "login", "User to display", qv::cli::Need::optional);
}

// The lowest user id of a user account; 0 to 999 are system accounts.
inline constexpr uint32_t first_user_uid = 1000;

// The fields of one passwd line that the table shows, borrowed from the line.
struct AccountEntry {
    std::string_view name;
    uint32_t uid;
    std::string_view gid;
    std::string_view gecos;
    std::string_view shell;
};

// One line of /etc/passwd, split at every ":" (empty fields count); nullopt
// below seven fields. Fields after the seventh are not used, so the split
// stops there. A user id that does not parse counts as 0.
inline std::optional<AccountEntry> parse_entry(std::string_view line) {
    std::array<std::string_view, 7> fields;
    size_t found = 0;
    for (;;) {
        size_t colon = line.find(':');
        fields[found++] = line.substr(0, colon);
        if (found == fields.size()) break;
        if (colon == std::string_view::npos) return std::nullopt;
        line.remove_prefix(colon + 1);
    }
    uint32_t uid = qv::text::parse_number<uint32_t>(fields[2]).value_or(0);
    return AccountEntry{fields[0], uid, fields[3], fields[4], fields[6]};
}

// Whether the options let the account into the table.
inline bool is_listed(const Args& args, const AccountEntry& entry) {
    if (!args.login.empty() &&
        std::find(args.login.begin(), args.login.end(), entry.name) == args.login.end())
        return false;
    if (args.system && entry.uid >= first_user_uid) return false;
    if (args.user_accts && entry.uid < first_user_uid) return false;
    return true;
}

inline constexpr qv::table::Column columns[] = {
    {"UID", 6}, {"USER", 16}, {"GID", 6}, {"GECOS", 20}, {"SHELL"}};
inline constexpr qv::table::Layout table{columns, qv::table::Last::unpadded};

// Makes `row` one line of the table; the row's storage is reused.
inline void build_row(std::string& row, std::string_view uid, std::string_view name,
                      std::string_view gid, std::string_view gecos, std::string_view shell) {
    row.clear();
    qv::table::append_row(row, table, {uid, name, gid, gecos, shell});
}

} // namespace acctlist
