// The image romimage writes: a cramfs superblock describing an empty root
// directory, 76 bytes, the same for every source but for its volume name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace romimage {

inline constexpr size_t IMAGE_SIZE = 76;
inline constexpr uint32_t CRAMFS_MAGIC = 0x28CD3D45;
// Directory, read and search for everybody, writable by nobody.
inline constexpr uint16_t ROOT_MODE = 0x416D; // 040555
inline constexpr std::string_view CRAMFS_SIGNATURE = "Compressed ROMFS";
inline constexpr size_t NAME_OFFSET = 48;
inline constexpr size_t NAME_SIZE = 16;

using Image = std::array<uint8_t, IMAGE_SIZE>;

inline void store_le32(Image& image, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The volume name is cut after its 16th byte, also inside a character: the
// field holds bytes, not text.
inline Image build_superblock(std::string_view volume_name) {
    Image image{};
    store_le32(image, 0, CRAMFS_MAGIC);
    store_le32(image, 4, static_cast<uint32_t>(IMAGE_SIZE));
    for (size_t i = 0; i < CRAMFS_SIGNATURE.size(); ++i)
        image[16 + i] = static_cast<uint8_t>(CRAMFS_SIGNATURE[i]);
    store_le32(image, 44, 1); // files: the root alone
    for (size_t i = 0; i < NAME_SIZE && i < volume_name.size(); ++i)
        image[NAME_OFFSET + i] = static_cast<uint8_t>(volume_name[i]);
    store_le32(image, 64, ROOT_MODE); // uid 0 in the upper half
    return image;
}

} // namespace romimage
