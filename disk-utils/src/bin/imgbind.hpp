// imgbind's command line, and its readers of outside input: the names in
// /sys/class/block and the backing_file attribute of a loop device.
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

namespace imgbind {

struct Args {
    bool list = false;
    bool find = false;
    bool detach = false;
    bool all = false;
    std::optional<std::string> device;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"imgbind", "Set up and control loop devices"}
        .flag(&Args::list, "list", 'l', "List all loop devices")
        .flag(&Args::find, "find", 'f', "Find and print first unused loop device")
        .flag(&Args::detach, "detach", 'd', "Detach the loop device")
        .flag(&Args::all, "all", 'a', "List all associated loop devices")
        .positional(&Args::device, "device", "Loop device or backing file");
}

// "loop" and a number: partitions (loop0p1) and loop-control are not devices.
inline bool is_loop_name(std::string_view name) {
    return name.starts_with("loop") && qv::text::parse_number<uint32_t>(name.substr(4));
}

// The loop devices among the names in /sys/class/block, in byte order. A
// name that is not UTF-8 gets the replacement character, and with it no
// number.
inline std::vector<std::string> loop_device_names(const std::vector<std::string>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        std::string name = qv::text::lossy_utf8(entry);
        if (is_loop_name(name)) names.push_back(std::move(name));
    }
    std::stable_sort(names.begin(), names.end());
    return names;
}

inline std::string backing_file_path(std::string_view name) {
    return "/sys/class/block/" + std::string(name) + "/loop/backing_file";
}

// The backing file named by the bytes of a backing_file attribute, white
// space around it trimmed; nullopt when the bytes are not text or hold
// white space only.
inline std::optional<std::string> trim_backing_file(std::string_view attribute) {
    if (!qv::text::is_valid_utf8(attribute)) return std::nullopt;
    std::string_view trimmed = qv::text::trim(attribute);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace imgbind
