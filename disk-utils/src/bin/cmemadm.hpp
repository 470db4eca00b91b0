// cmemadm's command line, and its readers of outside input: the SIZE
// argument, the names in /sys/class/block and the zram attributes it shows.
#pragma once

#include "cli.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cmemadm {

struct Args {
    bool find = false;
    bool list = false;
    bool reset = false;
    std::optional<std::string> size;
    std::optional<std::string> algorithm;
    std::optional<uint32_t> streams;
    std::optional<std::string> device;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"cmemadm", "Set up and control zram devices"}
        .flag(&Args::find, "find", 'f', "Find and set up a free zram device")
        .flag(&Args::list, "list", 'l', "List all zram devices")
        .flag(&Args::reset, "reset", 'r', "Reset the device (detach)")
        .option(&Args::size, "size", 's', "Size to set (e.g. \"256M\", \"1G\")")
        .option(&Args::algorithm, "algorithm", 'a', "Compression algorithm")
        .option(&Args::streams, "streams", 't', "Number of streams")
        .positional(&Args::device, "device", "zram device");
}

// A size with an optional unit letter K, M, G or T (either case), white
// space around it ignored. A product that does not fit in 64 bits is
// refused like malformed text, so a huge request never turns into a small
// wrapped size.
inline std::optional<uint64_t> parse_size(std::string_view text) {
    std::string_view number = qv::text::trim(text);
    if (number.empty()) return std::nullopt;
    uint64_t multiplier = 1;
    char last = number.back();
    if ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z')) {
        number.remove_suffix(1);
        constexpr std::string_view units = "KMGT";
        size_t step = units.find(static_cast<char>(last & ~0x20));
        if (step == std::string_view::npos) return std::nullopt;
        multiplier = uint64_t{1} << (10 * (step + 1));
    }
    auto value = qv::text::parse_number<uint64_t>(number);
    if (!value) return std::nullopt;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(*value, multiplier, &bytes)) return std::nullopt;
    return bytes;
}

// An empty name gives /sys/block//<attribute>, outside every device.
inline std::string attribute_path(std::string_view name, std::string_view attribute) {
    return "/sys/block/" + std::string(name) + "/" + std::string(attribute);
}

// The zram devices among the names in /sys/class/block, in byte order. A
// name that is not UTF-8 shows with the replacement character.
inline std::vector<std::string> zram_device_names(const std::vector<std::string>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        std::string name = qv::text::lossy_utf8(entry);
        if (name.starts_with("zram")) names.push_back(std::move(name));
    }
    std::stable_sort(names.begin(), names.end());
    return names;
}

// A device is free when its disksize attribute holds a single 0.
inline bool is_free_disksize(std::string_view attribute) {
    return qv::text::is_valid_utf8(attribute) && qv::text::trim(attribute) == "0";
}

// The DISKSIZE cell for the bytes of a disksize attribute (nullopt: it could
// not be read): whole units only, dropping the lower bits; "0" (no unit)
// when there is no number to show.
inline std::string disksize_cell(std::optional<std::string_view> attribute) {
    if (!attribute || !qv::text::is_valid_utf8(*attribute)) return "0";
    auto bytes = qv::text::parse_number<uint64_t>(qv::text::trim(*attribute));
    if (!bytes) return "0";
    using qv::text::decimal;
    if (*bytes >= (uint64_t{1} << 30)) return decimal(*bytes >> 30) + "G";
    if (*bytes >= (uint64_t{1} << 20)) return decimal(*bytes >> 20) + "M";
    if (*bytes > 1023) return decimal(*bytes >> 10) + "K";
    return decimal(*bytes) + "B";
}

inline std::string_view trim_brackets(std::string_view text) {
    while (!text.empty() && (text.front() == '[' || text.front() == ']'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '[' || text.back() == ']'))
        text.remove_suffix(1);
    return text;
}

// The ALGORITHM cell for the bytes of a comp_algorithm attribute (nullopt:
// it could not be read). The kernel marks the active algorithm with brackets
// among the offered ones; without a marked one the whole text shows, and
// "lzo" when the attribute is unreadable.
inline std::string algorithm_cell(std::optional<std::string_view> attribute) {
    if (!attribute || !qv::text::is_valid_utf8(*attribute)) return "lzo";
    for (auto token : qv::text::split_white_space(*attribute))
        if (token.size() >= 2 && token.front() == '[' && token.back() == ']')
            return std::string(trim_brackets(token));
    return std::string(qv::text::trim(*attribute));
}

} // namespace cmemadm
