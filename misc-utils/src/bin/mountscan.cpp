// mountscan: the kernel's mount table as a fixed-width table, optionally only
// the mounts whose mount point or source equals a given target.
#include "mountscan.hpp"

#include "files.hpp"
#include "frame.hpp"
#include "table.hpp"

#include <string>

int tool_main(int argc, char** argv) {
    auto args = mountscan::command().parse(argc, argv);

    auto reader = qv::or_die(qv::files::LineReader::open("/proc/mounts"));

    std::string row;
    if (!args.json) {
        qv::table::append_heading(row, mountscan::table);
        qv::write_out(row);
    }

    // A read error ends the run with status 1: a table cut short must not
    // pass for the whole one.
    while (auto line = qv::or_die(reader.next())) {
        auto entry = mountscan::parse_entry(*line);
        if (!entry) continue;
        // The empty text names no mount, not even one made with an empty
        // source.
        if (args.target && (args.target->empty() ||
                            (entry->target != *args.target && entry->source != *args.target)))
            continue;
        mountscan::build_row(row, entry->target, entry->source, entry->fstype, entry->options);
        qv::write_out(row);
    }
    return 0;
}
