// romimage's command line, and its readers of outside input: the check of
// the source directory and the count of its entries. The image itself is in
// romimage_superblock.hpp.
#pragma once

#include "cli.hpp"
#include "frame.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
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
    if (!S_ISDIR(status.st_mode)) return qv::fail(qv::Error::own(path + " is not a directory"));
    return {};
}

// Top-level entries only; a read error ends the listing and counts as one
// entry. A directory that cannot be opened counts 0.
inline uint64_t count_entries(const std::string& path) {
    struct CloseDirectory {
        void operator()(DIR* directory) const { ::closedir(directory); }
    };
    std::unique_ptr<DIR, CloseDirectory> directory(::opendir(path.c_str()));
    if (!directory) return 0;
    uint64_t count = 0;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) return errno != 0 ? count + 1 : count;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
}

} // namespace romimage
