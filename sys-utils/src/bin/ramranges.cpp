// ramranges: the online memory as one range, the block size and the total.
#include "cli.hpp"
#include "files.hpp"
#include "format_size.hpp"
#include "frame.hpp"
#include "text.hpp"

#include <cstdint>
#include <string>

namespace {

struct Args {
    bool all = false;
    bool json = false;
};

constexpr uint64_t default_block_size = 134217728;

uint64_t read_block_size() {
    auto content = qv::files::read_text("/sys/devices/system/memory/block_size_bytes");
    if (!content) return default_block_size;
    auto value = qv::text::parse_u64_hex(qv::text::trim(*content));
    return value.value_or(default_block_size);
}

// The last "MemTotal:" line decides, also when it holds no number.
uint64_t read_total_online() {
    auto content = qv::files::read_text("/proc/meminfo");
    if (!content) return 0;
    uint64_t kilobytes = 0;
    for (auto line : qv::text::split_lines(*content)) {
        if (!line.starts_with("MemTotal:")) continue;
        auto pieces = qv::text::split_white_space(line);
        kilobytes = pieces.size() < 2 ? 0 : qv::text::parse_u64(pieces[1]).value_or(0);
    }
    return kilobytes * 1024;
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"ramranges", "List the ranges of available memory"}
        .flag(&Args::all, "all", 'a', "All info")
        .flag(&Args::json, "json", 'J', "JSON");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);
    (void)args; // both flags are accepted and change nothing

    uint64_t block_size = read_block_size();
    using qv::text::pad_left, qv::text::pad_right;
    qv::out(pad_right("RANGE", 20) + " " + pad_left("SIZE", 12) + " " + pad_left("STATE", 8) +
            "\n");

    uint64_t total_online = read_total_online();
    std::string range = "0x" + qv::text::to_hex(0, 16) + "-0x" + qv::text::to_hex(total_online, 16);
    std::string total_text = nerla::format_size(total_online);
    qv::out(pad_right(range, 20) + " " + pad_left(total_text, 12) + " " + pad_left("online", 8) +
            "\n");
    qv::out("\n");
    qv::out(pad_right("Memory block size:", 21) + nerla::format_size(block_size) + "\n");
    qv::out(pad_right("Total online memory:", 21) + total_text + "\n");
    return 0;
}
