// The signatures sigerase knows, how the head of a device is read, and the
// scan that matches the one against the other.
#pragma once

#include "files.hpp"
#include "frame.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sigerase {

using namespace std::string_view_literals;

struct Signature {
    std::string_view magic; // raw bytes, compared as bytes
    std::string_view type_name;
    uint64_t offset; // of the first magic byte, from the start of the device
};

// The most ever read from one device: the end of the farthest row (btrfs,
// 65600 + 8) lies inside it.
inline constexpr size_t SCAN_LIMIT = 65609;

// Scan order, and so the order of every result. FAT volumes carry "FAT" in
// their file-system type field, which sits at 54 for FAT12/16 and at 82 for
// FAT32; ISO 9660 has the descriptor type 1 before "CD001" in its first
// volume descriptor; squashfs starts with "hsqs" on little-endian media.
inline constexpr std::array<Signature, 12> KNOWN_SIGNATURES = {{
    {"\x53\xEF"sv, "ext2/ext3/ext4", 1080},
    {"XFSB"sv, "xfs", 0},
    {"_BHRfS_M"sv, "btrfs", 65600},
    {"FAT"sv, "vfat", 54},
    {"FAT32"sv, "vfat", 82},
    {"NTFS"sv, "ntfs", 3},
    {"SWAPSPACE2"sv, "swap", 4086},
    {"LVM2 001"sv, "LVM2_member", 536},
    {"LUKS\xBA\xBE"sv, "crypto_LUKS", 0},
    {"\x01"
     "CD001"sv,
     "iso9660", 32768},
    {"EFI PART"sv, "gpt", 512},
    {"hsqs"sv, "squashfs", 0},
}};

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
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return qv::fail_errno();
    qv::files::Descriptor file(fd);

    struct stat status;
    if (::fstat(fd, &status) != 0) return qv::fail_errno();

    // The buffer is filled by read alone; zeroing it first would cost more
    // than the rest of the run.
    std::string data;
    std::optional<qv::Error> failure;
    data.resize_and_overwrite(SCAN_LIMIT, [&](char* buffer, size_t limit) {
        size_t held = 0;
        while (held < limit) {
            ssize_t n = ::read(fd, buffer + held, limit - held);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = qv::Error::last_os_error();
                return size_t{0};
            }
            if (n == 0) break;
            held += static_cast<size_t>(n);
        }
        return held;
    });
    if (failure) return qv::fail(std::move(*failure));
    return DeviceHead{std::move(data), file_id(status)};
}

// The rows whose magic stands at its offset, in table order. Rows are
// independent: a device can match several.
inline std::vector<const Signature*> find_signatures(std::string_view data) {
    std::vector<const Signature*> found;
    for (const Signature& row : KNOWN_SIGNATURES) {
        uint64_t end = row.offset + row.magic.size();
        if (end > data.size()) continue;
        if (data.substr(row.offset, row.magic.size()) == row.magic) found.push_back(&row);
    }
    return found;
}

} // namespace sigerase
