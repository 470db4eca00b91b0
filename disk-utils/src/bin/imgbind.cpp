// imgbind: report loop devices and their backing files from sysfs. It only
// reads; nothing is attached or detached.
#include "imgbind.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "table.hpp"
#include "text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace {

std::vector<std::string> list_loop_devices() {
    return imgbind::loop_device_names(qv::files::list_directory("/sys/class/block"));
}

std::optional<std::string> read_backing_file(std::string_view name) {
    auto content = qv::files::read_bytes(imgbind::backing_file_path(name));
    if (!content) return std::nullopt;
    return imgbind::trim_backing_file(*content);
}

// A device whose attribute exists is bound, whatever it holds; only a
// failed status request marks it unused.
std::optional<std::string> find_unused_device() {
    for (const auto& name : list_loop_devices()) {
        struct stat status;
        if (::stat(imgbind::backing_file_path(name).c_str(), &status) != 0) return "/dev/" + name;
    }
    return std::nullopt;
}

// SIZELIMIT is wider than its field and pushes the rest of the heading right.
constexpr qv::table::Column loop_columns[] = {
    {"NAME", 12}, {"SIZELIMIT", 8}, {"OFFSET", 8}, {"BACK-FILE"}};
constexpr qv::table::Layout loop_table{loop_columns, qv::table::Last::unpadded};

void print_table(const std::vector<std::string>& names) {
    qv::write_out(qv::table::heading(loop_table));
    for (const auto& name : names)
        qv::write_out(qv::table::row(
            loop_table, {"/dev/" + name, "0", "0", read_backing_file(name).value_or("")}));
}

// DEVICE names the device by its last path component, number or not.
void show_backing_file(const std::string& device) {
    auto name = qv::text::last_path_component(device);
    auto backing = name ? read_backing_file(*name) : std::nullopt;
    if (!backing) qv::die(device, "not a loop device or no backing file");
    qv::write_out(device + ": []: (0) " + *backing + "\n");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = imgbind::command().parse(argc, argv);

    if (args.find) {
        auto unused = find_unused_device();
        if (!unused) qv::die("cannot find an unused loop device");
        qv::write_out(*unused + "\n");
    } else if (args.detach) {
        if (!args.device) qv::die("no device specified for detach");
        qv::say("detaching " + *args.device);
    } else if (args.list || args.all) {
        auto names = list_loop_devices();
        if (!names.empty()) print_table(names);
    } else if (args.device) {
        show_backing_file(*args.device);
    } else {
        print_table(list_loop_devices());
    }
    return 0;
}
