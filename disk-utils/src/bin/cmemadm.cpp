// cmemadm: set up, reset, configure and list zram devices through their
// sysfs attributes alone; no device node is ever opened.
#include "cmemadm.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "table.hpp"
#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using cmemadm::attribute_path;

constexpr int zram_scan_limit = 256;

const char* const bad_device_name = "bad device name";

// Without a device name the path is /sys/block//<attribute>; that file is
// written only if it already exists, so nothing is ever created outside a
// device's own directory.
qv::Result<void> write_device_attribute(std::string_view device, std::string_view attribute,
                                        std::string_view text) {
    auto name = qv::text::last_path_component(device);
    if (!name) return qv::files::write_existing_attribute(attribute_path("", attribute), text);
    return qv::files::write_attribute(attribute_path(*name, attribute), text);
}

qv::Result<std::string_view> device_name(std::string_view device) {
    auto name = qv::text::last_path_component(device);
    if (!name) return qv::fail(qv::Error::from_text(bad_device_name));
    return *name;
}

qv::Result<void> set_disksize(std::string_view device, uint64_t size) {
    auto name = QV_TRY(device_name(device));
    return qv::files::write_attribute(attribute_path(name, "disksize"), qv::text::decimal(size));
}

// An attribute's bytes; nullopt when it cannot be read.
std::optional<std::string> read_attribute_bytes(std::string_view name, std::string_view attribute) {
    auto content = qv::files::read_bytes(attribute_path(name, attribute));
    if (!content) return std::nullopt;
    return std::move(*content);
}

uint64_t size_or_die(const std::string& size) {
    auto bytes = cmemadm::parse_size(size);
    if (!bytes) qv::die("invalid size", size);
    return *bytes;
}

std::optional<std::string> find_free_device() {
    for (int n = 0; n < zram_scan_limit; ++n) {
        auto disksize = read_attribute_bytes("zram" + qv::text::decimal(n), "disksize");
        if (disksize && cmemadm::is_free_disksize(*disksize))
            return "/dev/zram" + qv::text::decimal(n);
    }
    return std::nullopt;
}

// The size is examined only once a free device is found.
void set_up_free_device(const std::optional<std::string>& size) {
    auto device = find_free_device();
    if (!device) qv::die("no free zram device found");
    if (size) qv::or_die(set_disksize(*device, size_or_die(*size)), *device);
    qv::write_out(*device + "\n");
}

void reset_device(const std::string& device) {
    qv::or_die(write_device_attribute(device, "reset", "1"), device, "reset");
}

// The kernel takes an algorithm only while the device is uninitialised, and
// writing disksize initialises it, so the size is written last; a malformed
// size or a path without a device name still stops the run before anything
// is written. The first failed write stops the run and leaves what was
// already written in place.
void configure_device(const cmemadm::Args& args, const std::string& device) {
    std::optional<uint64_t> bytes;
    if (args.size) {
        bytes = size_or_die(*args.size);
        qv::or_die(device_name(device), device);
    }
    if (args.algorithm)
        qv::or_die(write_device_attribute(device, "comp_algorithm", *args.algorithm), device,
                   "algorithm");
    if (args.streams)
        qv::or_die(
            write_device_attribute(device, "max_comp_streams", qv::text::decimal(*args.streams)),
            device, "streams");
    if (bytes) qv::or_die(set_disksize(device, *bytes), device);
}

constexpr qv::table::Column list_columns[] = {
    {"NAME", 12}, {"DISKSIZE", 12, qv::table::Align::right}, {"ALGORITHM", 16}};
constexpr qv::table::Layout list_table{list_columns, qv::table::Last::padded};

void list_devices() {
    auto names = cmemadm::zram_device_names(qv::files::list_directory("/sys/class/block"));
    if (names.empty()) return;
    qv::write_out(qv::table::heading(list_table));
    for (const auto& name : names) {
        auto disksize = read_attribute_bytes(name, "disksize");
        auto algorithm = read_attribute_bytes(name, "comp_algorithm");
        qv::write_out(qv::table::row(list_table, {"/dev/" + name, cmemadm::disksize_cell(disksize),
                                                  cmemadm::algorithm_cell(algorithm)}));
    }
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = cmemadm::command().parse(argc, argv);

    if (args.find) {
        set_up_free_device(args.size);
    } else if (args.device) {
        if (args.reset)
            reset_device(*args.device);
        else
            configure_device(args, *args.device);
    } else {
        list_devices();
    }
    return 0;
}
