// ramranges: the online memory as one range, the block size and the total.
#include "ramranges.hpp"

#include "files.hpp"
#include "format_size.hpp"
#include "frame.hpp"
#include "text.hpp"

#include <cstdint>
#include <string>

int tool_main(int argc, char** argv) {
    auto args = ramranges::command().parse(argc, argv);
    (void)args; // both flags are accepted and change nothing

    // Unreadable or undecodable files count as holding nothing usable.
    auto block_text = qv::files::read_text("/sys/devices/system/memory/block_size_bytes");
    uint64_t block_size =
        block_text ? ramranges::parse_block_size(*block_text) : ramranges::default_block_size;
    using qv::text::pad_left, qv::text::pad_right;
    qv::out(pad_right("RANGE", 20) + " " + pad_left("SIZE", 12) + " " + pad_left("STATE", 8) +
            "\n");

    auto meminfo = qv::files::read_text("/proc/meminfo");
    uint64_t total_online = meminfo ? ramranges::parse_total_online(*meminfo) : 0;
    std::string range = "0x" + qv::text::to_hex(0, 16) + "-0x" + qv::text::to_hex(total_online, 16);
    std::string total_text = nerla::format_size(total_online);
    qv::out(pad_right(range, 20) + " " + pad_left(total_text, 12) + " " + pad_left("online", 8) +
            "\n");
    qv::out("\n");
    qv::out(pad_right("Memory block size:", 21) + nerla::format_size(block_size) + "\n");
    qv::out(pad_right("Total online memory:", 21) + total_text + "\n");
    return 0;
}
