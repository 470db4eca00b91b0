// coretally: eight summary lines about the processors, from /proc/cpuinfo,
// the kernel's architecture name and the topology lists of CPU 0.
#include "coretally.hpp"

#include "coretally_topology.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "table.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The file's text, trimmed; empty when it cannot be read for any reason.
std::string read_trimmed_or_empty(const std::string& path) {
    return qv::files::read_attribute(path).value_or(std::string());
}

void print_line(std::string_view label, std::string_view value) {
    qv::write_out(qv::table::row(qv::table::summary_line, {label, value}));
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = coretally::command().parse(argc, argv);
    (void)args; // both flags are accepted and change nothing

    // An unreadable file, or one that is not UTF-8, counts as empty.
    auto [cpu_count, vendor, model_name, clock_rate] =
        coretally::summarise_cpuinfo(qv::files::read_text("/proc/cpuinfo").value_or(std::string()));

    std::string architecture = read_trimmed_or_empty("/proc/sys/kernel/arch");
    if (architecture.empty()) architecture = "aarch64";

    print_line("Architecture:", architecture);
    print_line("CPU(s):", qv::text::decimal(cpu_count));
    print_line("Vendor ID:", vendor);
    print_line("Model name:", model_name);
    print_line("CPU MHz:", clock_rate);

    const std::string topology = "/sys/devices/system/cpu/cpu0/topology/";
    // The core siblings list names every thread of the socket, so the threads
    // of one core are divided out.
    uint32_t threads_per_core = std::max(
        coretally::count_cpu_list(read_trimmed_or_empty(topology + "thread_siblings_list")), 1u);
    uint32_t cores_per_socket =
        std::max(coretally::count_cpu_list(read_trimmed_or_empty(topology + "core_siblings_list")) /
                     threads_per_core,
                 1u);
    uint32_t sockets = std::max(cpu_count / cores_per_socket / threads_per_core, 1u);

    print_line("Thread(s) per core:", qv::text::decimal(threads_per_core));
    print_line("Core(s) per socket:", qv::text::decimal(cores_per_socket));
    print_line("Socket(s):", qv::text::decimal(sockets));
    return 0;
}
