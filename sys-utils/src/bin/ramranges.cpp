// ramranges: the online memory as one range, the block size and the total.
#include "ramranges.hpp"

#include "files.hpp"
#include "format_size.hpp"
#include "frame.hpp"
#include "table.hpp"
#include "text.hpp"

#include <cstdint>
#include <string>

namespace {

using qv::table::Align;

constexpr qv::table::Column range_columns[] = {
    {"RANGE", 20}, {"SIZE", 12, Align::right}, {"STATE", 8, Align::right}};
constexpr qv::table::Layout range_table{range_columns, qv::table::Last::padded};

} // namespace

int tool_main(int argc, char** argv) {
    auto args = ramranges::command().parse(argc, argv);
    (void)args; // both flags are accepted and change nothing

    // Unreadable or undecodable files count as holding nothing usable.
    auto block_text = qv::files::read_text("/sys/devices/system/memory/block_size_bytes");
    uint64_t block_size =
        block_text ? ramranges::parse_block_size(*block_text) : ramranges::default_block_size;
    qv::write_out(qv::table::heading(range_table));

    auto meminfo = qv::files::read_text("/proc/meminfo");
    uint64_t total_online = meminfo ? ramranges::parse_total_online(*meminfo) : 0;
    std::string range = "0x" + qv::text::to_hex(0, 16) + "-0x" + qv::text::to_hex(total_online, 16);
    std::string total_text = nerla::format_size(total_online);
    qv::write_out(qv::table::row(range_table, {range, total_text, "online"}));
    qv::write_out("\n");
    using qv::table::summary_line;
    qv::write_out(
        qv::table::row(summary_line, {"Memory block size:", nerla::format_size(block_size)}));
    qv::write_out(qv::table::row(summary_line, {"Total online memory:", total_text}));
    return 0;
}
