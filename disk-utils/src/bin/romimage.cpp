// romimage: write a cramfs image of an empty root directory, named after the
// volume name, once the source has been checked to be a directory.
#include "romimage.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "romimage_superblock.hpp"
#include "text.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Base-8 digits without a prefix; 12 bytes hold any uint32_t, which needs at most 11. ROOT_MODE
// gives "40555".
std::string octal(uint32_t value) {
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, value, 8).ptr;
    return std::string(digits, end);
}

// The view borrows the image's bytes, so the image must outlive the write that uses it.
std::string_view bytes_of(const romimage::Image& image) {
    return {reinterpret_cast<const char*>(image.data()), image.size()};
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = romimage::command().parse(argc, argv);
    const std::string& directory = args.directory;
    const std::string& output = args.output;
    // Without --name the volume name is empty and build_superblock leaves the whole name field
    // zero.
    std::string volume_name = args.name.value_or("");

    if (args.verbose) {
        qv::say("creating cramfs from " + directory + " to " + output);
        if (!volume_name.empty()) qv::say("volume name", volume_name);
    }

    // A missing or non-directory source stops the run here, before the image is built or any
    // output exists.
    qv::or_die(romimage::check_directory(directory));

    // The count only feeds the verbose message; the image never depends on what the directory
    // holds.
    uint64_t entry_count = romimage::count_entries(directory);
    if (args.verbose)
        qv::warn("packing " + directory + " (" + qv::text::decimal(entry_count) +
                 "  entries) into " + output);

    romimage::Image image = romimage::build_superblock(volume_name);
    // Always IMAGE_SIZE, "76", reused by both verbose size messages.
    std::string size = qv::text::decimal(image.size());
    if (args.verbose) {
        qv::warn("total size " + size + " bytes");
        qv::warn("root inode mode=0o" + octal(romimage::ROOT_MODE));
    }

    // Nothing is written before this point.
    qv::or_die(qv::files::write_file(output, bytes_of(image)));

    if (args.verbose) qv::warn("wrote " + size + " bytes to " + output);
    qv::say(output + " successfully created from " + directory);
    return 0;
}
