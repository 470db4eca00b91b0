// cmemadm: set up, reset, configure and list zram devices through their
// sysfs attributes alone; no device node is ever opened.
#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Args {
    bool find = false;
    bool list = false;
    bool reset = false;
    std::optional<std::string> size;
    std::optional<std::string> algorithm;
    std::optional<uint32_t> streams;
    std::optional<std::string> device;
};

constexpr int zram_scan_limit = 256;

// The last component of a path: "/dev/zram0", "zram0" and "/dev/zram0/"
// all name zram0. Empty, "/", "." and a path ending in ".." name nothing.
std::optional<std::string> device_name(std::string_view path) {
    auto last = qv::text::last_path_component(path);
    if (!last) return std::nullopt;
    return std::string(*last);
}

std::string attribute_path(std::string_view name, std::string_view attribute) {
    return "/sys/block/" + std::string(name) + "/" + std::string(attribute);
}

// A size with an optional unit letter K, M, G or T (either case). A product
// that does not fit in 64 bits is refused like malformed text, so a huge
// request never turns into a small wrapped size.
std::optional<uint64_t> parse_size(std::string_view text) {
    std::string_view trimmed = qv::text::trim(text);
    if (trimmed.empty()) return std::nullopt;
    std::string_view number = trimmed;
    uint64_t multiplier = 1;
    char last = trimmed.back();
    if ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z')) {
        number.remove_suffix(1);
        // K, M, G and T in either case; each step is a factor of 1024.
        constexpr std::string_view units = "KMGT";
        size_t step = units.find(static_cast<char>(last & ~0x20));
        if (step == std::string_view::npos) return std::nullopt;
        multiplier = uint64_t{1} << (10 * (step + 1));
    }
    auto value = qv::text::parse_u64(number);
    if (!value) return std::nullopt;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(*value, multiplier, &bytes)) return std::nullopt;
    return bytes;
}

const char* const bad_device_name = "bad device name";

// Without a device name the path is /sys/block//<attribute>; that file is
// written only if it already exists, so nothing is ever created outside a
// device's own directory.
qv::Result<void> write_device_attribute(std::string_view device, std::string_view attribute,
                                        std::string_view text) {
    auto name = device_name(device);
    if (!name) return qv::files::write_existing_attribute(attribute_path("", attribute), text);
    return qv::files::write_attribute(attribute_path(*name, attribute), text);
}

qv::Result<void> set_disksize(std::string_view device, uint64_t size) {
    auto name = device_name(device);
    if (!name) return qv::fail(qv::Error::own(bad_device_name));
    return qv::files::write_attribute(attribute_path(*name, "disksize"), std::to_string(size));
}

std::optional<unsigned> find_free_zram() {
    for (int n = 0; n < zram_scan_limit; ++n) {
        auto content = qv::files::read_text(attribute_path("zram" + std::to_string(n), "disksize"));
        if (content && qv::text::trim(*content) == "0") return static_cast<unsigned>(n);
    }
    return std::nullopt;
}

[[noreturn]] void fail_with(std::string_view message) {
    qv::err("cmemadm: " + std::string(message) + "\n");
    qv::exit_with(1);
}

void find_action(const Args& args) {
    auto free = find_free_zram();
    if (!free) fail_with("no free zram device found");
    std::string device = "/dev/zram" + std::to_string(*free);
    if (args.size) {
        auto bytes = parse_size(*args.size);
        if (!bytes) fail_with("invalid size: " + *args.size);
        if (auto written = set_disksize(device, *bytes); !written)
            fail_with(device + ": " + written.error().to_string());
    }
    qv::out(device + "\n");
}

void reset_action(const std::string& device) {
    if (auto written = write_device_attribute(device, "reset", "1"); !written)
        fail_with(device + ": reset: " + written.error().to_string());
}

// Size, algorithm and streams in this order; the first failure stops the
// run and leaves what was already written in place.
void configure_action(const Args& args, const std::string& device) {
    if (args.size) {
        auto bytes = parse_size(*args.size);
        if (!bytes) fail_with("invalid size: " + *args.size);
        if (auto written = set_disksize(device, *bytes); !written)
            fail_with(device + ": " + written.error().to_string());
    }
    if (args.algorithm) {
        if (auto written = write_device_attribute(device, "comp_algorithm", *args.algorithm);
            !written)
            fail_with(device + ": algorithm: " + written.error().to_string());
    }
    if (args.streams) {
        if (auto written =
                write_device_attribute(device, "max_comp_streams", std::to_string(*args.streams));
            !written)
            fail_with(device + ": streams: " + written.error().to_string());
    }
}

std::vector<std::string> list_zram_devices() {
    std::vector<std::string> paths;
    for (const auto& entry : qv::files::list_directory("/sys/class/block")) {
        std::string name = qv::text::lossy_utf8(entry);
        if (name.starts_with("zram")) paths.push_back("/dev/" + name);
    }
    std::stable_sort(paths.begin(), paths.end());
    return paths;
}

// Whole units only, dropping the lower bits; "0" (no unit) when the size
// cannot be read at all.
std::string format_disksize(const std::string& name) {
    auto content = qv::files::read_text(attribute_path(name, "disksize"));
    if (!content) return "0";
    auto value = qv::text::parse_u64(qv::text::trim(*content));
    if (!value) return "0";
    uint64_t v = *value;
    if (v >= (uint64_t{1} << 30)) return std::to_string(v >> 30) + "G";
    if (v >= (uint64_t{1} << 20)) return std::to_string(v >> 20) + "M";
    if (v > 1023) return std::to_string(v >> 10) + "K";
    return std::to_string(v) + "B";
}

std::string_view trim_brackets(std::string_view text) {
    while (!text.empty() && (text.front() == '[' || text.front() == ']'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '[' || text.back() == ']'))
        text.remove_suffix(1);
    return text;
}

// The kernel marks the active algorithm with brackets among the offered ones.
std::string read_active_algorithm(const std::string& name) {
    auto content = qv::files::read_text(attribute_path(name, "comp_algorithm"));
    if (!content) return "lzo";
    for (auto token : qv::text::split_white_space(*content))
        if (token.size() >= 2 && token.front() == '[' && token.back() == ']')
            return std::string(trim_brackets(token));
    return std::string(qv::text::trim(*content));
}

std::string table_line(std::string_view name, std::string_view size, std::string_view algorithm) {
    using qv::text::pad_left, qv::text::pad_right;
    return pad_right(name, 12) + " " + pad_left(size, 12) + " " + pad_right(algorithm, 16) + "\n";
}

void list_action() {
    auto paths = list_zram_devices();
    if (paths.empty()) return;
    qv::out(table_line("NAME", "DISKSIZE", "ALGORITHM"));
    for (const auto& path : paths) {
        std::string name = path.substr(std::string_view("/dev/").size());
        qv::out(table_line(path, format_disksize(name), read_active_algorithm(name)));
    }
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"cmemadm", "Set up and control zram devices"}
        .flag(&Args::find, "find", 'f', "Find and set up a free zram device")
        .flag(&Args::list, "list", 'l', "List all zram devices")
        .flag(&Args::reset, "reset", 'r', "Reset the device (detach)")
        .option(&Args::size, "size", 's', "Size to set (e.g. \"256M\", \"1G\")")
        .option(&Args::algorithm, "algorithm", 'a', "Compression algorithm")
        .option(&Args::streams, "streams", 't', "Number of streams")
        .positional(&Args::device, "device", "zram device");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);

    if (args.find) {
        find_action(args);
    } else if (args.device) {
        if (args.reset)
            reset_action(*args.device);
        else
            configure_action(args, *args.device);
    } else {
        list_action();
    }
    return 0;
}
