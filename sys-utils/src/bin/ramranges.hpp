// ramranges: the online memory as one range, the block size and the total.
#pragma once

#include "cli.hpp"
#include "text.hpp"

#include <cstdint>
#include <string_view>

namespace ramranges {

struct Args {
    bool all = false;
    bool json = false;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"ramranges", "List the ranges of available memory"}
        .flag(&Args::all, "all", 'a', "All info")
        .flag(&Args::json, "json", 'J', "JSON");
}

// What the kernel uses when it does not say otherwise.
inline constexpr uint64_t default_block_size = 134217728;

// The text of block_size_bytes (valid UTF-8): hexadecimal digits without
// "0x", white space around them allowed; anything else gives the default.
inline uint64_t parse_block_size(std::string_view text) {
    return qv::text::parse_u64_hex(qv::text::trim(text)).value_or(default_block_size);
}

// The online memory in bytes from the text of /proc/meminfo (valid UTF-8):
// the second field of the last line that starts with "MemTotal:", in
// kilobytes. That last line decides also when it holds no number (0); the
// product wraps modulo 2^64.
inline uint64_t parse_total_online(std::string_view meminfo) {
    uint64_t kilobytes = 0;
    for (auto line : qv::text::split_lines(meminfo)) {
        if (!line.starts_with("MemTotal:")) continue;
        qv::text::next_field(line);
        kilobytes = qv::text::parse_number<uint64_t>(qv::text::next_field(line)).value_or(0);
    }
    return kilobytes * 1024;
}

} // namespace ramranges
