// The line rules of the tools that read text files: acctlist's passwd
// entries, coretally's cpuinfo summary and topology lists, mountscan's
// mount-table fields and linegate's issue escapes. The tools are compiled
// here in namespaces of their own (tool_main is never called); the headers
// they include come first so that the tools' own includes are no-ops.
//
// Input: the first byte picks the rule, the rest is the file's content.
// Lines reach the rules as the tools' readers hand them over: split at
// "\n" (the line-reader target checks that the streaming reader agrees)
// and valid UTF-8.

#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "fuzz_check.hpp"
#include "linegate_issue.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool_acctlist {
#include "acctlist.cpp"
}
namespace tool_coretally {
#include "coretally.cpp"
}
namespace tool_mountscan {
#include "mountscan.cpp"
}

namespace {

using fuzz::broken;
using fuzz::check;

std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// --- /etc/passwd ------------------------------------------------------------

void check_passwd(std::string_view content, uint8_t selection) {
    tool_acctlist::Args args;
    args.system = (selection & 1) != 0;
    args.user_accts = (selection & 2) != 0;
    if (selection & 4) args.login = {"root", ""};

    std::string row;
    for (auto line : qv::text::split_lines(content)) {
        if (!qv::text::is_valid_utf8(line)) continue; // the reader passes over these
        auto entry = tool_acctlist::parse_entry(line);
        auto fields = split_at(line, ':');
        check(entry.has_value() == (fields.size() >= 7), "an entry needs seven fields");
        if (!entry) continue;
        check(entry->name == fields[0] && entry->gid == fields[3] && entry->gecos == fields[4] &&
                  entry->shell == fields[6],
              "entry fields are the line's fields");
        check(entry->uid == qv::text::parse_u32(fields[2]).value_or(0),
              "the user id is field 2, or 0");

        bool shown = tool_acctlist::passes(args, *entry);
        if (args.system && entry->uid >= 1000) check(!shown, "--system shows no user account");
        if (args.user_accts && entry->uid < 1000)
            check(!shown, "--user-accts shows no system account");
        if (!args.login.empty() && entry->name != "root" && !entry->name.empty())
            check(!shown, "logins select by name");
        if (args.login.empty() && !args.system && !args.user_accts)
            check(shown, "no filter shows all");

        std::string uid = std::to_string(entry->uid);
        tool_acctlist::append_row(row, uid, entry->name, entry->gid, entry->gecos, entry->shell);
        check(row.starts_with(uid) && row.ends_with(std::string(entry->shell) + "\n"),
              "a row runs from the user id to the shell");
        check(std::count(row.begin(), row.end(), '\n') == 1, "a row is one line");
        check(qv::text::char_count(row) >= 6 + 1 + 16 + 1 + 6 + 1 + 20 + 1 + 1,
              "cells are padded to their widths");
    }
}

// --- /proc/cpuinfo ----------------------------------------------------------

void check_cpuinfo(const std::string& content) {
    auto info = tool_coretally::summarise_cpuinfo(content);

    uint32_t processors = 0;
    std::string vendor;
    for (auto line : qv::text::split_lines(content)) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto key = qv::text::trim(line.substr(0, colon));
        if (key == "processor") ++processors;
        if (key == "vendor_id" && vendor.empty()) vendor = qv::text::trim(line.substr(colon + 1));
    }
    check(info.cpu_count == processors, "every processor line counts");
    check(info.vendor == vendor, "the first non-empty vendor wins");
    for (const std::string* value : {&info.vendor, &info.model_name, &info.clock_rate}) {
        check(qv::text::trim(*value) == *value, "values are trimmed");
        check(value->find('\n') == std::string::npos, "a value is one line");
        check(value->empty() || content.find(*value) != std::string::npos,
              "a value is a piece of the text");
    }

    // The topology lists come from the same kind of text.
    auto commas = static_cast<uint64_t>(std::count(content.begin(), content.end(), ','));
    check(tool_coretally::count_pieces(content, true) == commas + 1, "every piece counts");
    uint64_t filled = 0;
    for (auto piece : split_at(content, ','))
        if (!piece.empty()) ++filled;
    check(tool_coretally::count_pieces(content, false) == filled, "empty pieces may be left out");
}

// --- /proc/mounts -----------------------------------------------------------

void check_mounts(std::string_view content) {
    std::string row;
    for (auto line : qv::text::split_lines(content)) {
        if (!qv::text::is_valid_utf8(line)) continue; // the reader passes over these
        auto entry = tool_mountscan::parse_entry(line);
        auto fields = qv::text::split_white_space(line);
        check(entry.has_value() == (fields.size() >= 4), "an entry needs four fields");
        if (!entry) continue;
        check(entry->source == fields[0] && entry->target == fields[1] &&
                  entry->fstype == fields[2] && entry->options == fields[3],
              "entry fields are the first four white-space separated fields");

        tool_mountscan::append_row(row, entry->target, entry->source, entry->fstype,
                                   entry->options);
        check(row.starts_with(entry->target) && row.ends_with(std::string(entry->options) + "\n"),
              "a row runs from the target to the options");
        check(qv::text::is_valid_utf8(row), "a row is valid UTF-8");
        check(qv::text::char_count(row) >= 25 + 1 + 25 + 1 + 10 + 1 + 1,
              "cells are padded to their widths");
    }
}

// --- /etc/issue -------------------------------------------------------------

// Left to right, an escape's two characters replaced and passed over.
std::string expected_replace(std::string_view text, char letter, std::string_view with) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == letter) {
            result += with;
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

void check_issue(std::string_view content) {
    // The host name and the port come first, each ended by a NUL byte.
    auto pieces = split_at(content, '\0');
    std::string_view host = pieces.size() > 2 ? pieces[0] : "host";
    std::string_view port = pieces.size() > 2 ? pieces[1] : "tty1";
    std::string_view issue =
        pieces.size() > 2 ? content.substr(host.size() + port.size() + 2) : content;

    std::string expanded = linegate::expand_issue(issue, host, port);
    check(expanded == expected_replace(expected_replace(issue, 'n', host), 'l', port),
          "\\n becomes the host name, then \\l the port");
    if (issue.find('\\') == std::string_view::npos) check(expanded == issue, "plain text stays");
    // Without backslashes or escape letters in what is put in, no escape is
    // left behind. (An empty replacement can join a backslash before an
    // escape to the letter after it: \\nn gives \n with an empty host.)
    auto inert = [](std::string_view s) {
        return !s.empty() && s.find_first_of("\\nl") == std::string_view::npos;
    };
    if (inert(host) && inert(port))
        check(expanded.find("\\n") == std::string::npos &&
                  expanded.find("\\l") == std::string::npos,
              "no escape is left");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        check_passwd(content, static_cast<uint8_t>(data[0] >> 2));
        break;
    case 1:
        // Read whole: text that is not UTF-8 counts as unreadable.
        if (qv::text::is_valid_utf8(content)) check_cpuinfo(std::string(content));
        break;
    case 2:
        check_mounts(content);
        break;
    case 3:
        check_issue(content);
        break;
    }
    return 0;
}
