// coretally: eight summary lines about the processors, from /proc/cpuinfo,
// the kernel's architecture name and the topology lists of CPU 0.
#include "cli.hpp"
#include "coretally_topology.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

struct Args {
    bool json = false;
    bool extended = false;
};

// The file's text, trimmed; empty when it cannot be read for any reason.
std::string read_sysfs(const std::string& path) {
    return qv::files::read_attribute(path).value_or(std::string());
}

void print_line(std::string_view label, std::string_view value) {
    std::string line = qv::text::pad_right(label, 21);
    line.append(value);
    line += '\n';
    qv::out(line);
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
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
// over.
CpuInfo summarise_cpuinfo(std::string_view cpuinfo) {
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

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);
    (void)args; // both flags are accepted and change nothing

    // An unreadable file, or one that is not UTF-8, counts as empty.
    auto [cpu_count, vendor, model_name, clock_rate] =
        summarise_cpuinfo(qv::files::read_text("/proc/cpuinfo").value_or(std::string()));

    std::string architecture = read_sysfs("/proc/sys/kernel/arch");
    if (architecture.empty()) architecture = "aarch64";

    print_line("Architecture:", architecture);
    print_line("CPU(s):", std::to_string(cpu_count));
    print_line("Vendor ID:", vendor);
    print_line("Model name:", model_name);
    print_line("CPU MHz:", clock_rate);

    const std::string topology = "/sys/devices/system/cpu/cpu0/topology/";
    // The core siblings list names every thread of the socket, so the threads
    // of one core are divided out.
    uint32_t threads_per_core =
        std::max(coretally::count_cpu_list(read_sysfs(topology + "thread_siblings_list")), 1u);
    uint32_t cores_per_socket = std::max(
        coretally::count_cpu_list(read_sysfs(topology + "core_siblings_list")) / threads_per_core,
        1u);
    uint32_t sockets = std::max(cpu_count / cores_per_socket / threads_per_core, 1u);

    print_line("Thread(s) per core:", std::to_string(threads_per_core));
    print_line("Core(s) per socket:", std::to_string(cores_per_socket));
    print_line("Socket(s):", std::to_string(sockets));
    return 0;
}
