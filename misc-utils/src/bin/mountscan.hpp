// mountscan's command line, and its reader of the kernel's mount table: the
// parse of one line and the row printed for it.
#pragma once

#include "cli.hpp"
#include "table.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mountscan {

struct Args {
    std::optional<std::string> target;
    bool list = false;
    bool json = false;
    bool all = false;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"mountscan", "Find a filesystem"}
        .positional(&Args::target, "target", "Target mountpoint or device")
        .flag(&Args::list, "list", 'l', "List mode")
        .flag(&Args::json, "json", 'J', "JSON output")
        .flag(&Args::all, "all", 'A', "Show all filesystems");
}

// One line of the mount table, its pieces as the kernel wrote them (escapes
// such as \040 stay undecoded).
struct MountEntry {
    std::string_view source;
    std::string_view target;
    std::string_view fstype;
    std::string_view options;
};

// The first four fields of a line; nullopt when it has fewer, or when its
// mount point is empty. The kernel joins fields with exactly one blank and
// escapes blanks, tabs and newlines in them, so fields are the pieces
// between single blanks, empty ones included (a mount made with an empty
// source starts its line with a blank), and no other white space splits
// them. The fields after the fourth are never needed, so the split stops
// there and a long line costs no list of fields.
inline std::optional<MountEntry> parse_entry(std::string_view line) {
    std::array<std::string_view, 4> fields;
    for (size_t i = 0; i < 3; ++i) {
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        fields[i] = line.substr(0, blank);
        line.remove_prefix(blank + 1);
    }
    fields[3] = line.substr(0, line.find(' '));
    if (fields[1].empty()) return std::nullopt;
    return MountEntry{fields[0], fields[1], fields[2], fields[3]};
}

inline constexpr qv::table::Column columns[] = {
    {"TARGET", 25}, {"SOURCE", 25}, {"FSTYPE", 10}, {"OPTIONS"}};
inline constexpr qv::table::Layout table{columns, qv::table::Last::unpadded};

// Replaces `row` with one table row, newline included; the caller keeps the
// string so that its buffer serves every row.
inline void build_row(std::string& row, std::string_view target, std::string_view source,
                      std::string_view fstype, std::string_view options) {
    row.clear();
    qv::table::append_row(row, table, {target, source, fstype, options});
}

} // namespace mountscan
