// sigerase: find known signatures at the start of devices or files, and list,
// announce or erase them.
#include "sigerase.hpp"

#include "files.hpp"
#include "frame.hpp"
#include "table.hpp"
#include "text.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

enum class Mode { list, announce, erase };

using sigerase::FileId;
using sigerase::Signature;

// Zeroes the row's magic in place with an open of its own; nothing else in
// the file changes. Between the scan and now the path may have been swapped
// for another file, so only the file the scan read is written. The open does
// not wait: a FIFO without a reader fails at once instead of blocking.
qv::Result<void> erase_signature(const std::string& device, const Signature& row, FileId scanned) {
    auto file = QV_TRY(qv::files::open(device, O_WRONLY | O_NONBLOCK));

    struct stat status;
    if (::fstat(file.get(), &status) != 0) return qv::fail_errno();
    if (sigerase::file_id(status) != scanned)
        return qv::fail(qv::Error::from_text("device changed since it was scanned"));
    // Only the open had to return at once; the writes wait as they always did.
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return qv::fail_errno();

    return qv::files::write_all_at(file.get(), std::string(row.magic.size(), '\0'),
                                   static_cast<off_t>(row.offset));
}

std::string short_offset(uint64_t offset) {
    return "0x" + qv::text::to_hex(offset, 1);
}

constexpr qv::table::Column list_columns[] = {
    {"DEVICE", 20}, {"OFFSET", 10}, {"TYPE", 20}, {"UUID"}};
constexpr qv::table::Layout list_table{list_columns, qv::table::Last::unpadded};

// The offset cell is always ten characters wide: "0x" and eight digits. No
// UUID is read, so its cell is "-".
void list_signatures(const std::string& device, const std::vector<const Signature*>& found) {
    qv::write_out(qv::table::heading(list_table));
    for (const Signature* row : found)
        qv::write_out(qv::table::row(
            list_table, {device, "0x" + qv::text::to_hex(row->offset, 8), row->type_name, "-"}));
}

void announce_erasures(const std::string& device, const std::vector<const Signature*>& found) {
    for (const Signature* row : found)
        qv::say("would erase " + std::string(row->type_name) + " signature at " +
                short_offset(row->offset) + " on " + device);
}

// A row that cannot be erased is reported, and the next one is still tried.
void erase_signatures(const std::string& device, FileId scanned,
                      const std::vector<const Signature*>& found, bool quiet) {
    for (const Signature* row : found) {
        auto erased = erase_signature(device, *row, scanned);
        if (!erased) {
            qv::warn(device, "cannot erase " + std::string(row->type_name), erased.error());
            continue;
        }
        if (!quiet)
            qv::write_out(device + ": " + std::string(row->type_name) +
                          " signature erased at offset " + short_offset(row->offset) + "\n");
    }
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = sigerase::command().parse(argc, argv);

    Mode mode = !args.all ? Mode::list : args.no_act ? Mode::announce : Mode::erase;

    for (const std::string& device : args.devices) {
        std::vector<const Signature*> found;
        FileId scanned{};
        {
            // The scan data lives only while this device is handled.
            auto head = sigerase::read_device_head(device);
            if (!head) {
                qv::warn(device, head.error());
                continue;
            }
            found = sigerase::find_signatures(head->bytes);
            scanned = head->file;
        }
        if (found.empty()) {
            if (!args.quiet) qv::write_out(device + ": no signature found\n");
            continue;
        }
        switch (mode) {
        case Mode::list:
            list_signatures(device, found);
            break;
        case Mode::announce:
            announce_erasures(device, found);
            break;
        case Mode::erase:
            erase_signatures(device, scanned, found, args.quiet);
            break;
        }
    }
    return 0;
}
