// slicetab: check a device and a partition range and say which partition
// operation they ask for. It only reports; no partition table is touched.
#include "cli.hpp"
#include "frame.hpp"
#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

namespace {

struct Args {
    bool add = false;
    bool delete_ = false;
    bool update = false;
    std::optional<std::string> nr;
    bool verbose = false;
    std::optional<std::string> device;
};

// "N" or "FIRST:LAST"; a further ":" lands in LAST and makes it invalid.
std::optional<std::pair<uint32_t, uint32_t>> parse_range(std::string_view nr) {
    size_t colon = nr.find(':');
    if (colon == std::string_view::npos) {
        auto only = qv::text::parse_u32(nr);
        if (!only) return std::nullopt;
        return std::pair{*only, *only};
    }
    auto first = qv::text::parse_u32(nr.substr(0, colon));
    auto last = qv::text::parse_u32(nr.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    return std::pair{*first, *last};
}

std::string range_label(const std::optional<std::pair<uint32_t, uint32_t>>& range) {
    if (!range) return "all partitions";
    if (range->first == range->second) return "partition " + std::to_string(range->first);
    return "partitions " + std::to_string(range->first) + "-" + std::to_string(range->second);
}

std::string_view device_kind(const std::string& device) {
    struct stat status;
    if (::stat(device.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) return "block device";
    return "regular file or unknown";
}

[[noreturn]] void fail_with(std::string_view message) {
    qv::err("slicetab: " + std::string(message) + "\n");
    qv::exit_with(1);
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"slicetab",
                                  "Tell the kernel about the presence and numbering of on-disk "
                                  "partitions"}
        .flag(&Args::add, "add", 'a', "Add specified partitions")
        .flag(&Args::delete_, "delete", 'd', "Delete specified partitions")
        .flag(&Args::update, "update", 'u', "Update specified partitions")
        .option(&Args::nr, "nr", 'n', "Specify the range of partitions (e.g., \"1:3\")")
        .flag(&Args::verbose, "verbose", 'v', "Verbose output")
        .positional(&Args::device, "device", "Device");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);

    if (!args.device) fail_with("no device specified");
    const std::string& device = *args.device;

    std::optional<std::pair<uint32_t, uint32_t>> range;
    if (args.nr) {
        range = parse_range(*args.nr);
        if (!range) fail_with("invalid partition range: " + *args.nr);
    }

    std::string prefix = "slicetab: " + device;
    if (args.add)
        qv::out(prefix + " adding " + range_label(range) + "\n");
    else if (args.delete_)
        qv::out(prefix + " deleting " + range_label(range) + "\n");
    else if (args.update)
        qv::out(prefix + " updating " + range_label(range) + "\n");
    else
        qv::out(prefix + " reading partition table (range: " + args.nr.value_or("all") + ")\n");

    if (args.verbose) qv::out(prefix + " is a " + std::string(device_kind(device)) + "\n");
    return 0;
}
