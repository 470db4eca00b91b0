// slicetab: check a device and a partition range and say which partition
// operation they ask for. It only reports; no partition table is touched.
#include "slicetab.hpp"
#include "frame.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace {

// A status query alone: opening the device could block (a FIFO) or act on it.
std::string_view device_kind(const std::string& device) {
    struct stat status;
    if (::stat(device.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) return "block device";
    return "regular file or unknown";
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = slicetab::command().parse(argc, argv);

    if (!args.device) qv::die("no device specified");
    const std::string& device = *args.device;

    std::optional<slicetab::Range> range;
    if (args.nr) {
        range = slicetab::parse_range(*args.nr);
        if (!range) qv::die("invalid partition range", *args.nr);
    }

    if (args.add)
        qv::say(device + " adding " + slicetab::range_label(range));
    else if (args.delete_)
        qv::say(device + " deleting " + slicetab::range_label(range));
    else if (args.update)
        qv::say(device + " updating " + slicetab::range_label(range));
    else
        qv::say(device + " reading partition table (range: " + args.nr.value_or("all") + ")");

    if (args.verbose) qv::say(device + " is a " + std::string(device_kind(device)));
    return 0;
}
