// mountscan: the kernel's mount table as a fixed-width table, optionally only
// the mounts whose mount point or source equals a given target.
#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "text.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Args {
    std::optional<std::string> target;
    bool list = false;
    bool json = false;
    bool all = false;
};

// One line of the mount table, its pieces as the kernel wrote them (escapes
// such as \040 stay undecoded).
struct MountEntry {
    std::string_view source;
    std::string_view target;
    std::string_view fstype;
    std::string_view options;
};

// The first four fields of a line; nullopt when it has fewer. The fields
// after the fourth are never needed, so the split stops there and a long
// line costs no list of fields.
std::optional<MountEntry> parse_entry(std::string_view line) {
    std::array<std::string_view, 4> fields;
    for (auto& field : fields) {
        field = qv::text::next_field(line);
        if (field.empty()) return std::nullopt;
    }
    return MountEntry{fields[0], fields[1], fields[2], fields[3]};
}

void append_row(std::string& row, std::string_view target, std::string_view source,
                std::string_view fstype, std::string_view options) {
    row.clear();
    qv::text::append_padded(row, target, 25);
    row += ' ';
    qv::text::append_padded(row, source, 25);
    row += ' ';
    qv::text::append_padded(row, fstype, 10);
    row += ' ';
    row.append(options);
    row += '\n';
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"mountscan", "Find a filesystem"}
        .positional(&Args::target, "target", "Target mountpoint or device")
        .flag(&Args::list, "list", 'l', "List mode")
        .flag(&Args::json, "json", 'J', "JSON output")
        .flag(&Args::all, "all", 'A', "Show all filesystems");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);

    auto reader = qv::or_die(qv::files::LineReader::open("/proc/mounts"));

    std::string row;
    if (!args.json) {
        append_row(row, "TARGET", "SOURCE", "FSTYPE", "OPTIONS");
        qv::out(row);
    }

    // A read error ends the run with status 1: a table cut short must not
    // pass for the whole one.
    while (auto line = qv::or_die(reader.next())) {
        auto entry = parse_entry(*line);
        if (!entry) continue;
        if (args.target && entry->target != *args.target && entry->source != *args.target) continue;
        append_row(row, entry->target, entry->source, entry->fstype, entry->options);
        qv::out(row);
    }
    return 0;
}
