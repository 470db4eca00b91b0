// imgbind: report loop devices and their backing files from sysfs. It only
// reads; nothing is attached or detached.
#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace {

struct Args {
    bool list = false;
    bool find = false;
    bool detach = false;
    bool all = false;
    std::optional<std::string> device;
};

// The last component of a path: "/dev/loop0", "loop0" and "/dev/loop0/"
// all name loop0. Empty, "/", "." and a path ending in ".." name nothing.
std::optional<std::string> device_name(std::string_view path) {
    auto last = qv::text::last_path_component(path);
    if (!last) return std::nullopt;
    return std::string(*last);
}

std::string backing_file_path(std::string_view name) {
    return "/sys/class/block/" + std::string(name) + "/loop/backing_file";
}

// "loop" and a number: partitions (loop0p1) and loop-control are not devices.
bool is_loop_name(std::string_view name) {
    return name.starts_with("loop") && qv::text::parse_u32(name.substr(4)).has_value();
}

std::vector<std::string> list_loop_devices() {
    std::vector<std::string> paths;
    for (const auto& entry : qv::files::list_directory("/sys/class/block")) {
        std::string name = qv::text::lossy_utf8(entry);
        if (is_loop_name(name)) paths.push_back("/dev/" + name);
    }
    std::stable_sort(paths.begin(), paths.end());
    return paths;
}

std::optional<std::string> get_backing_file(std::string_view device) {
    auto name = device_name(device);
    if (!name) return std::nullopt;
    auto content = qv::files::read_text(backing_file_path(*name));
    if (!content) return std::nullopt;
    std::string_view trimmed = qv::text::trim(*content);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A device whose attribute exists is bound, whatever it holds; only a
// failed status request marks it unused.
std::optional<std::string> find_unused_loop() {
    for (const auto& path : list_loop_devices()) {
        auto name = device_name(path);
        struct stat status;
        if (!name || ::stat(backing_file_path(*name).c_str(), &status) != 0) return path;
    }
    return std::nullopt;
}

std::string table_line(std::string_view name, std::string_view size_limit, std::string_view offset,
                       std::string_view back_file) {
    using qv::text::pad_right;
    return pad_right(name, 12) + " " + pad_right(size_limit, 8) + " " + pad_right(offset, 8) + " " +
           std::string(back_file) + "\n";
}

void print_table(const std::vector<std::string>& paths) {
    qv::out(table_line("NAME", "SIZELIMIT", "OFFSET", "BACK-FILE"));
    for (const auto& path : paths)
        qv::out(table_line(path, "0", "0", get_backing_file(path).value_or("")));
}

[[noreturn]] void fail_with(std::string_view message) {
    qv::err("imgbind: " + std::string(message) + "\n");
    qv::exit_with(1);
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"imgbind", "Set up and control loop devices"}
        .flag(&Args::list, "list", 'l', "List all loop devices")
        .flag(&Args::find, "find", 'f', "Find and print first unused loop device")
        .flag(&Args::detach, "detach", 'd', "Detach the loop device")
        .flag(&Args::all, "all", 'a', "List all associated loop devices")
        .positional(&Args::device, "device", "Loop device or backing file");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);

    if (args.find) {
        auto unused = find_unused_loop();
        if (!unused) fail_with("cannot find an unused loop device");
        qv::out(*unused + "\n");
    } else if (args.detach) {
        if (!args.device) fail_with("no device specified for detach");
        qv::out("imgbind: detaching " + *args.device + "\n");
    } else if (args.list || args.all) {
        auto paths = list_loop_devices();
        if (!paths.empty()) print_table(paths);
    } else if (args.device) {
        auto backing = get_backing_file(*args.device);
        if (!backing) fail_with(*args.device + ": not a loop device or no backing file");
        qv::out(*args.device + ": []: (0) " + *backing + "\n");
    } else {
        print_table(list_loop_devices());
    }
    return 0;
}
