// coretally: eight summary lines about the processors, from /proc/cpuinfo,
// the kernel's architecture name and the topology lists of CPU 0 (counted
// by coretally_topology.hpp).
#pragma once

#include "cli.hpp"
#include "text.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace coretally {

struct Args {
    bool json = false;
    bool extended = false;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"coretally", "Display information about the CPU architecture"}
        .flag(&Args::json, "json", 'J', "JSON output")
        .flag(&Args::extended, "extended", 'e', "Extended output");
}

// What the summary takes from /proc/cpuinfo.
struct CpuInfo {
    uint32_t cpu_count = 0;
    std::string vendor, model_name, clock_rate;
};

// The "key : value" lines of the text (valid UTF-8); other lines are passed
// over. Every "processor" key counts a CPU.
inline CpuInfo summarise_cpuinfo(std::string_view cpuinfo) {
    CpuInfo info;
    for (auto line : qv::text::split_lines(cpuinfo)) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto key = qv::text::trim(line.substr(0, colon));
        // The first non-empty value of each key wins; the value is trimmed
        // only where it may be kept.
        auto keep_first = [&](std::string& held) {
            if (held.empty()) held = qv::text::trim(line.substr(colon + 1));
        };
        if (key == "processor")
            ++info.cpu_count;
        else if (key == "vendor_id")
            keep_first(info.vendor);
        else if (key == "model name")
            keep_first(info.model_name);
        else if (key == "cpu MHz")
            keep_first(info.clock_rate);
    }
    return info;
}

} // namespace coretally
