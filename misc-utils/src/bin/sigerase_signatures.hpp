// The signatures sigerase knows, and the scan that matches them against the
// first bytes of a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

// The rows whose magic stands at its offset in `bytes` (the head of a
// device, of any length), in table order. Rows are independent: a device
// can match several.
inline std::vector<const Signature*> find_signatures(std::string_view bytes) {
    std::vector<const Signature*> found;
    for (const Signature& row : KNOWN_SIGNATURES) {
        uint64_t end = row.offset + row.magic.size();
        if (end > bytes.size()) continue;
        if (bytes.substr(row.offset, row.magic.size()) == row.magic) found.push_back(&row);
    }
    return found;
}

} // namespace sigerase
