// sigerase's command line, and the read of a device's first bytes that its
// signature scan runs on.
#pragma once

#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "sigerase_signatures.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace sigerase {

struct Args {
    bool all = false;
    bool no_act = false;
    bool force = false;
    bool backup = false;
    bool quiet = false;
    std::vector<std::string> devices;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"sigerase", "Wipe a signature from a device"}
        .flag(&Args::all, "all", 'a', "Erase all signatures")
        .flag(&Args::no_act, "no_act", 'n', "Don't erase, just list")
        .flag(&Args::force, "force", 'f', "Force erasure (even if device is mounted)")
        .flag(&Args::backup, "backup", 'b', "Output in backup-file format")
        .flag(&Args::quiet, "quiet", 'q', "Quiet mode")
        .positional(&Args::devices, "devices", "Device(s)", qv::cli::Need::required);
}

// Which file a descriptor names. The path of a device may name another
// file by the time it is erased, so the scan keeps this to compare against.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

inline FileId file_id(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

struct DeviceHead {
    std::string bytes;
    FileId file; // the file the bytes were read from
};

// The first SCAN_LIMIT bytes at `path`, or all of it when shorter. Never
// reads past the limit, so an endless source such as /dev/zero ends too.
inline qv::Result<DeviceHead> read_device_head(const std::string& path) {
    auto file = QV_TRY(qv::files::open(path, O_RDONLY));

    struct stat status;
    if (::fstat(file.get(), &status) != 0) return qv::fail_errno();

    // The buffer is filled by read alone; zeroing it first would cost more
    // than the rest of the run.
    std::string bytes;
    std::optional<qv::Error> failure;
    bytes.resize_and_overwrite(SCAN_LIMIT, [&](char* buffer, size_t limit) {
        size_t held = 0;
        while (held < limit) {
            auto n = qv::files::read_some(file.get(), std::span(buffer + held, limit - held));
            if (!n) {
                failure = std::move(n.error());
                return size_t{0};
            }
            if (*n == 0) break;
            held += *n;
        }
        return held;
    });
    if (failure) return qv::fail(std::move(*failure));
    return DeviceHead{std::move(bytes), file_id(status)};
}

} // namespace sigerase
