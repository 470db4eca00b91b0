// romimage's command line, and its readers of outside input: the check of
// the source directory and the count of its entries. The image itself is in
// romimage_superblock.hpp.
#pragma once

#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace romimage {

struct Args {
    std::optional<std::string> name;
    bool verbose = false;
    std::string directory;
    std::string output;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"romimage", "Make compressed ROM file system"}
        .option(&Args::name, "name", 'n', "Name of the filesystem (up to 16 chars)")
        .flag(&Args::verbose, "verbose", 'v', "Verbose output")
        .positional(&Args::directory, "directory", "Directory to pack into cramfs")
        .positional(&Args::output, "output", "Output image file");
}

// A status query that follows links: a link to a directory is a directory.
inline qv::Result<void> check_directory(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return qv::fail_errno();
    if (!S_ISDIR(status.st_mode))
        return qv::fail(qv::Error::from_text(path + " is not a directory"));
    return {};
}

// Top-level entries only; a read error ends the listing and counts as one
// entry. A directory that cannot be opened counts 0.
inline uint64_t count_entries(const std::string& path) {
    auto listing = qv::files::read_directory(path);
    if (!listing) return 0;
    return listing->names.size() + (listing->complete ? 0 : 1);
}

} // namespace romimage
