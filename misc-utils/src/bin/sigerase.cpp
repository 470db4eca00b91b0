// sigerase: find known signatures at the start of devices or files, and list,
// announce or erase them.
#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "sigerase_signatures.hpp"
#include "text.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Args {
    bool all = false;
    bool no_act = false;
    bool force = false;
    bool backup = false;
    bool quiet = false;
    std::vector<std::string> devices;
};

enum class Mode { list, announce, erase };

using sigerase::Signature;

// Zeroes the row's magic in place with an open of its own; nothing else in
// the file changes. Between the scan and now the path may have been swapped
// for another file, so only the file the scan read is written. The open does
// not wait: a FIFO without a reader fails at once instead of blocking.
qv::Result<void> erase_signature(const std::string& device, const Signature& row,
                                 sigerase::FileId scanned) {
    int fd;
    do {
        fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return qv::fail_errno();
    qv::files::Descriptor file(fd); // a failing close is not reported

    struct stat status;
    if (::fstat(fd, &status) != 0) return qv::fail_errno();
    if (sigerase::file_id(status) != scanned)
        return qv::fail(qv::Error::own("device changed since it was scanned"));
    // Only the open had to return at once; the writes wait as they always did.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return qv::fail_errno();

    if (::lseek(fd, static_cast<off_t>(row.offset), SEEK_SET) < 0) return qv::fail_errno();

    const char zeros[16] = {};
    size_t left = row.magic.size();
    while (left > 0) {
        ssize_t n = ::write(fd, zeros, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return qv::fail_errno();
        }
        if (n == 0) return qv::fail(qv::Error::own("failed to write whole buffer"));
        left -= static_cast<size_t>(n);
    }
    return {};
}

std::string short_offset(uint64_t offset) {
    return "0x" + qv::text::to_hex(offset, 1);
}

void list(const std::string& device, const std::vector<const Signature*>& found) {
    using qv::text::pad_right;
    qv::out(pad_right("DEVICE", 20) + " " + pad_right("OFFSET", 10) + " " + pad_right("TYPE", 20) +
            " UUID\n");
    for (const Signature* row : found)
        qv::out(pad_right(device, 20) + " 0x" + qv::text::to_hex(row->offset, 8) + " " +
                pad_right(row->type_name, 20) + " -\n");
}

void announce(const std::string& device, const std::vector<const Signature*>& found) {
    for (const Signature* row : found)
        qv::out("sigerase: would erase " + std::string(row->type_name) + " signature at " +
                short_offset(row->offset) + " on " + device + "\n");
}

void erase(const std::string& device, sigerase::FileId scanned,
           const std::vector<const Signature*>& found, bool quiet) {
    for (const Signature* row : found) {
        auto erased = erase_signature(device, *row, scanned);
        if (!erased) {
            qv::err("sigerase: " + device + ": cannot erase " + std::string(row->type_name) + ": " +
                    erased.error().to_string() + "\n");
            continue;
        }
        if (!quiet)
            qv::out(device + ": " + std::string(row->type_name) + " signature erased at offset " +
                    short_offset(row->offset) + "\n");
    }
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"sigerase", "Wipe a signature from a device"}
        .flag(&Args::all, "all", 'a', "Erase all signatures")
        .flag(&Args::no_act, "no_act", 'n', "Don't erase, just list")
        .flag(&Args::force, "force", 'f', "Force erasure (even if device is mounted)")
        .flag(&Args::backup, "backup", 'b', "Output in backup-file format")
        .flag(&Args::quiet, "quiet", 'q', "Quiet mode")
        .positional(&Args::devices, "devices", "Device(s)", qv::cli::Need::required);
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);

    Mode mode = !args.all ? Mode::list : args.no_act ? Mode::announce : Mode::erase;

    for (const std::string& device : args.devices) {
        std::vector<const Signature*> found;
        sigerase::FileId scanned{};
        {
            // The scan data lives only while this device is handled.
            auto head = sigerase::read_device_head(device);
            if (!head) {
                qv::err("sigerase: " + device + ": " + head.error().to_string() + "\n");
                continue;
            }
            found = sigerase::find_signatures(head->bytes);
            scanned = head->file;
        }
        if (found.empty()) {
            if (!args.quiet) qv::out(device + ": no signature found\n");
            continue;
        }
        switch (mode) {
        case Mode::list:
            list(device, found);
            break;
        case Mode::announce:
            announce(device, found);
            break;
        case Mode::erase:
            erase(device, scanned, found, args.quiet);
            break;
        }
    }
    return 0;
}
