// The line rules of the tools that read text files or typed lines:
// acctlist's passwd entries, coretally's cpuinfo summary and CPU lists,
// mountscan's mount-table fields, linegate's issue escapes and login name,
// and ramranges' meminfo total and memory block size.
//
// Input: the first byte picks the rule, the rest is the file's content.
// Lines reach the rules as the tools' readers hand them over: split at
// "\n" (the line-reader target checks that the streaming reader agrees)
// and valid UTF-8; files read whole are valid UTF-8 or not read at all.

#include "acctlist.hpp"
#include "coretally.hpp"
#include "coretally_topology.hpp"
#include "fuzz_check.hpp"
#include "linegate.hpp"
#include "linegate_issue.hpp"
#include "mountscan.hpp"
#include "ramranges.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::check;
using fuzz::split_at;

// --- /etc/passwd ------------------------------------------------------------

void check_passwd(std::string_view content, uint8_t selection) {
    acctlist::Args args;
    args.system = (selection & 1) != 0;
    args.user_accts = (selection & 2) != 0;
    if (selection & 4) args.login = {"root", ""};

    std::string row;
    for (auto line : qv::text::split_lines(content)) {
        if (!qv::text::is_valid_utf8(line)) continue; // the reader passes over these
        auto entry = acctlist::parse_entry(line);
        auto fields = split_at(line, ':');
        check(entry.has_value() == (fields.size() >= 7), "an entry needs seven fields");
        if (!entry) continue;
        check(entry->name == fields[0] && entry->gid == fields[3] && entry->gecos == fields[4] &&
                  entry->shell == fields[6],
              "entry fields are the line's fields");
        check(entry->uid == qv::text::parse_number<uint32_t>(fields[2]).value_or(0),
              "the user id is field 2, or 0");

        bool shown = acctlist::is_listed(args, *entry);
        if (args.system && entry->uid >= 1000) check(!shown, "--system shows no user account");
        if (args.user_accts && entry->uid < 1000)
            check(!shown, "--user-accts shows no system account");
        if (!args.login.empty() && entry->name != "root" && !entry->name.empty())
            check(!shown, "logins select by name");
        if (args.login.empty() && !args.system && !args.user_accts)
            check(shown, "no filter shows all");

        std::string uid = std::to_string(entry->uid);
        acctlist::build_row(row, uid, entry->name, entry->gid, entry->gecos, entry->shell);
        check(row.starts_with(uid) && row.ends_with(std::string(entry->shell) + "\n"),
              "a row runs from the user id to the shell");
        check(std::count(row.begin(), row.end(), '\n') == 1, "a row is one line");
        check(qv::text::char_count(row) >= 6 + 1 + 16 + 1 + 6 + 1 + 20 + 1 + 1,
              "cells are padded to their widths");
    }
}

// --- /proc/cpuinfo ----------------------------------------------------------

void check_cpuinfo(const std::string& content) {
    auto info = coretally::summarise_cpuinfo(content);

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
}

// --- /proc/mounts -----------------------------------------------------------

// The kernel's fields: the pieces between single blanks, empty ones kept.
std::vector<std::string_view> blank_separated(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            fields.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

// Blanks up to `width` characters, each character one lead byte of valid
// UTF-8.
std::string padded(std::string_view cell, size_t width) {
    size_t characters = 0;
    for (char byte : cell)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;
    return std::string(cell) + std::string(characters < width ? width - characters : 0, ' ');
}

void check_mounts(std::string_view content) {
    std::string row;
    for (auto line : qv::text::split_lines(content)) {
        if (!qv::text::is_valid_utf8(line)) continue; // the reader passes over these
        auto entry = mountscan::parse_entry(line);
        auto fields = blank_separated(line);
        check(entry.has_value() == (fields.size() >= 4 && !fields[1].empty()),
              "an entry needs four fields and a mount point");
        if (!entry) continue;
        check(entry->source == fields[0] && entry->target == fields[1] &&
                  entry->fstype == fields[2] && entry->options == fields[3],
              "entry fields are the first four blank-separated fields");

        mountscan::build_row(row, entry->target, entry->source, entry->fstype, entry->options);
        check(row == padded(fields[1], 25) + " " + padded(fields[0], 25) + " " +
                         padded(fields[2], 10) + " " + std::string(fields[3]) + "\n",
              "a row is the padded mount point, source and type, then the options");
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

// --- topology lists ---------------------------------------------------------

constexpr uint64_t most_cpus = std::numeric_limits<uint32_t>::max();

uint64_t saturated_sum(uint64_t a, uint64_t b) {
    return std::min(a + b, most_cpus); // both at most 2^32 - 1: no wrap
}

void check_cpu_list(std::string_view list) {
    uint64_t count = coretally::count_cpu_list(list);
    // Every piece that is not blank names at least one CPU.
    uint64_t pieces = 0;
    for (auto piece : split_at(list, ','))
        if (!qv::text::trim(piece).empty()) ++pieces;
    check(count >= std::min(pieces, most_cpus), "every piece names a CPU");
    if (pieces == 0) check(count == 0, "a list of blank pieces names no CPU");

    // The pieces count apart: a list is its first piece and the rest.
    size_t comma = list.find(',');
    if (comma != std::string_view::npos)
        check(count == saturated_sum(coretally::count_cpu_list(list.substr(0, comma)),
                                     coretally::count_cpu_list(list.substr(comma + 1))),
              "the pieces of a list add up");

    // A range N-M names M-N+1 CPUs, also in front of the rest.
    if (list.size() >= 2) {
        uint64_t first = static_cast<unsigned char>(list[0]);
        uint64_t last = first + static_cast<unsigned char>(list[1]);
        std::string range = qv::text::decimal(first) + "-" + qv::text::decimal(last);
        check(coretally::count_cpu_list(range) == last - first + 1, "a range counts its CPUs");
        check(coretally::count_cpu_list(range + "," + std::string(list)) ==
                  saturated_sum(last - first + 1, count),
              "a range in front adds its CPUs");
    }
}

// --- /proc/meminfo and block_size_bytes -------------------------------------

void check_meminfo(std::string_view meminfo) {
    uint64_t total = ramranges::parse_total_online(meminfo);
    // Kilobytes, wrapping modulo 2^64, which 1024 divides.
    check(total % 1024 == 0, "the total is whole kilobytes");

    std::optional<std::string_view> last;
    for (auto line : qv::text::split_lines(meminfo))
        if (line.starts_with("MemTotal:")) last = line;
    if (!last) {
        check(total == 0, "without a MemTotal line nothing is online");
    } else {
        auto fields = qv::text::split_white_space(*last);
        auto kilobytes =
            fields.size() >= 2 ? qv::text::parse_number<uint64_t>(fields[1]) : std::nullopt;
        check(total == kilobytes.value_or(0) * 1024, "the last MemTotal line decides");
    }

    std::string text(meminfo);
    if (!text.empty() && !text.ends_with("\n")) text += "\n";
    check(ramranges::parse_total_online(text + "MemTotal: 7 kB\n") == 7 * 1024,
          "a MemTotal line at the end decides");
    check(ramranges::parse_total_online("MemTotal: 7 kB\n" + text) == (last ? total : 7 * 1024),
          "a MemTotal line before another one does not count");
}

std::optional<uint64_t> hex_value(std::string_view digits) {
    if (digits.starts_with("+")) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        uint64_t digit = c >= '0' && c <= '9'   ? uint64_t(c - '0')
                         : c >= 'a' && c <= 'f' ? uint64_t(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? uint64_t(c - 'A' + 10)
                                                : 16;
        if (digit == 16 || value > (UINT64_MAX >> 4)) return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

void check_block_size(std::string_view text) {
    uint64_t size = ramranges::parse_block_size(text);
    check(size == hex_value(qv::text::trim(text)).value_or(ramranges::default_block_size),
          "the block size is hexadecimal digits, or the default");
    check(ramranges::parse_block_size("\n " + std::string(text) + "\r\n") == size,
          "white space around the block size changes nothing");
}

// --- the login prompt -------------------------------------------------------

void check_login_name(std::string_view typed) {
    std::string name = linegate::login_name(typed);
    check(qv::text::is_valid_utf8(name), "a login name is valid UTF-8");
    check(name.find('\n') == std::string::npos, "a login name is one line");
    check(qv::text::trim(name) == name, "a login name has no blanks around it");

    size_t newline = typed.find('\n');
    std::string_view first = typed.substr(0, newline);
    check(name == (qv::text::is_valid_utf8(first) ? qv::text::trim(first) : std::string_view()),
          "the login name is the first line, trimmed, when it is text");
    // What follows the first line is never read as part of it.
    if (newline != std::string_view::npos)
        check(linegate::login_name(std::string(typed.substr(0, newline + 1)) + "\xff rest\n") ==
                  name,
              "only the first line counts");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Files read whole: text that is not UTF-8 counts as unreadable.
    bool text = qv::text::is_valid_utf8(content);
    switch (data[0] % 8) {
    case 0:
        check_passwd(content, static_cast<uint8_t>(data[0] >> 3));
        break;
    case 1:
        if (text) check_cpuinfo(std::string(content));
        break;
    case 2:
        check_mounts(content);
        break;
    case 3:
        check_issue(content);
        break;
    case 4:
        if (text) check_cpu_list(content);
        break;
    case 5:
        if (text) check_meminfo(content);
        break;
    case 6:
        if (text) check_block_size(content);
        break;
    case 7:
        check_login_name(content);
        break;
    }
    return 0;
}
