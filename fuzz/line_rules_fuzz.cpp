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
#include "reference.hpp"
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
namespace ref = fuzz::reference;

// --- /etc/passwd ------------------------------------------------------------

// The line split at every ":", empty fields counted; an entry needs seven.
struct Account {
    std::string_view name;
    uint32_t uid;
    std::string_view gid, gecos, shell;
};

std::optional<Account> expected_account(std::string_view line) {
    auto fields = split_at(line, ':');
    if (fields.size() < 7) return std::nullopt;
    // A user id that is no number counts as 0.
    uint32_t uid = ref::number<uint32_t>(fields[2]).value_or(0);
    return Account{fields[0], uid, fields[3], fields[4], fields[6]};
}

bool expected_listed(const acctlist::Args& args, const Account& account) {
    if (!args.login.empty() &&
        std::find(args.login.begin(), args.login.end(), account.name) == args.login.end())
        return false;
    if (args.system && account.uid > 999) return false;
    return !(args.user_accts && account.uid < 1000);
}

// UID 6, USER 16, GID 6 and GECOS 20 wide, one blank after each; the shell
// as it is.
std::string expected_row(const Account& account) {
    return ref::padded_right(std::to_string(account.uid), 6) + " " +
           ref::padded_right(account.name, 16) + " " + ref::padded_right(account.gid, 6) + " " +
           ref::padded_right(account.gecos, 20) + " " + std::string(account.shell) + "\n";
}

void check_passwd(std::string_view content, uint8_t selection) {
    std::vector<std::string> login;
    if (selection & 4) login = {"root", ""};

    std::string row;
    for (auto line : ref::lines(content)) {
        if (!ref::valid(line)) continue; // the reader passes over these
        auto entry = acctlist::parse_entry(line);
        auto expected = expected_account(line);
        check(entry.has_value() == expected.has_value(), "an entry needs seven fields");
        if (!entry) continue;
        check(entry->name == expected->name && entry->uid == expected->uid &&
                  entry->gid == expected->gid && entry->gecos == expected->gecos &&
                  entry->shell == expected->shell,
              "an entry holds fields 0, 2, 3, 4 and 6");

        for (int flags = 0; flags < 4; ++flags) {
            acctlist::Args args{(flags & 1) != 0, (flags & 2) != 0, login};
            check(acctlist::is_listed(args, *entry) == expected_listed(args, *expected),
                  "an account is listed when every filter given lets it through");
        }
        acctlist::build_row(row, std::to_string(entry->uid), entry->name, entry->gid, entry->gecos,
                            entry->shell);
        check(row == expected_row(*expected), "a row pads its cells to their widths");
    }
}

// --- /proc/cpuinfo ----------------------------------------------------------

void check_cpuinfo(const std::string& content) {
    auto info = coretally::summarise_cpuinfo(content);

    // "key : value" lines, both trimmed; every processor key counts, the
    // first non-empty value of the other three keys stays.
    uint32_t processors = 0;
    std::string vendor, model, clock;
    for (auto line : ref::lines(content)) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = ref::trim(line.substr(0, colon));
        std::string_view value = ref::trim(line.substr(colon + 1));
        if (key == "processor") ++processors;
        if (key == "vendor_id" && vendor.empty()) vendor = value;
        if (key == "model name" && model.empty()) model = value;
        if (key == "cpu MHz" && clock.empty()) clock = value;
    }
    check(info.cpu_count == processors, "every processor line counts");
    check(info.vendor == vendor, "the first non-empty vendor_id wins");
    check(info.model_name == model, "the first non-empty model name wins");
    check(info.clock_rate == clock, "the first non-empty cpu MHz wins");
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

// The CPUs a list names, the documented reading of count_cpu_list: pieces
// between commas, trimmed; an empty piece names none, N-M with N <= M names
// M-N+1, any other piece one; the sum stops at the 32-bit maximum.
uint64_t expected_cpus(std::string_view list) {
    constexpr uint64_t most = 4294967295;
    uint64_t total = 0;
    for (auto raw : split_at(list, ',')) {
        std::string_view piece = ref::trim(raw);
        if (piece.empty()) continue;
        uint64_t cpus = 1;
        size_t dash = piece.find('-');
        if (dash != std::string_view::npos) {
            auto first = ref::number<uint64_t>(piece.substr(0, dash));
            auto last = ref::number<uint64_t>(piece.substr(dash + 1));
            if (first && last && *first <= *last)
                cpus = *last - *first == UINT64_MAX ? most : *last - *first + 1;
        }
        total = std::min(most, total + std::min(cpus, most));
    }
    return total;
}

void check_cpu_list(std::string_view list) {
    check(coretally::count_cpu_list(list) == expected_cpus(list), "a CPU list counts its CPUs");
    // A range from the first two bytes, in front of the list, reaches large
    // counts.
    if (list.size() >= 2) {
        uint64_t first = static_cast<unsigned char>(list[0]);
        uint64_t last = first << (static_cast<unsigned char>(list[1]) % 40);
        std::string longer =
            std::to_string(first) + "-" + std::to_string(last) + "," + std::string(list);
        check(coretally::count_cpu_list(longer) == expected_cpus(longer),
              "a CPU list counts its CPUs");
    }
}

// --- /proc/meminfo and block_size_bytes -------------------------------------

// The second white-space separated piece of the last line that starts with
// "MemTotal:", in kilobytes (0 when it is no number), times 1024 modulo 2^64.
uint64_t expected_total(std::string_view meminfo) {
    uint64_t kilobytes = 0;
    for (auto line : ref::lines(meminfo)) {
        if (line.substr(0, 9) != "MemTotal:") continue;
        auto pieces = ref::fields(line);
        kilobytes = pieces.size() >= 2 ? ref::number<uint64_t>(pieces[1]).value_or(0) : 0;
    }
    return kilobytes * 1024;
}

void check_meminfo(std::string_view meminfo) {
    check(ramranges::parse_total_online(meminfo) == expected_total(meminfo),
          "the last MemTotal line decides");
    std::string text(meminfo);
    for (std::string variant : {text + "\nMemTotal: 7 kB\n", "MemTotal:\t+7\n" + text}) {
        check(ramranges::parse_total_online(variant) == expected_total(variant),
              "the last MemTotal line decides");
    }
}

void check_block_size(std::string_view text) {
    // Hexadecimal digits, white space around them, or 128 MiB.
    for (std::string variant : {std::string(text), "\u2028 " + std::string(text) + "\r\n"})
        check(ramranges::parse_block_size(variant) ==
                  ref::hex_number(ref::trim(variant)).value_or(0x8000000),
              "the block size is hexadecimal digits, or the default");
}

// --- the login prompt -------------------------------------------------------

void check_login_name(std::string_view typed) {
    // The first line with its "\n", when it is text, trimmed.
    size_t newline = typed.find('\n');
    std::string_view first =
        typed.substr(0, newline == std::string_view::npos ? newline : newline + 1);
    std::string_view expected = ref::valid(first) ? ref::trim(first) : std::string_view();
    check(linegate::login_name(typed) == expected,
          "the login name is the first line, trimmed, when it is text");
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
