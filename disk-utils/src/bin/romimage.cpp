// romimage: write a cramfs image of an empty root directory, named after the
// volume name, once the source has been checked to be a directory.
#include "cli.hpp"
#include "frame.hpp"
#include "romimage_superblock.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Args {
    std::optional<std::string> name;
    bool verbose = false;
    std::string directory;
    std::string output;
};

[[noreturn]] void fail_with(const std::string& text) {
    qv::err("romimage: " + text + "\n");
    qv::exit_with(1);
}

qv::Result<void> check_directory(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return qv::fail_errno();
    if (!S_ISDIR(status.st_mode)) return qv::fail(qv::Error::own(path + " is not a directory"));
    return {};
}

// Top-level entries only; a read error ends the listing and counts as one
// item. A directory that cannot be opened counts 0.
uint64_t count_entries(const std::string& path) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) return 0;
    uint64_t count = 0;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            if (errno != 0) ++count;
            break;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(directory);
    return count;
}

qv::Result<void> write_image(const std::string& path, const romimage::Image& image) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return qv::fail_errno();

    const uint8_t* next = image.data();
    size_t left = image.size();
    while (left > 0) {
        ssize_t n = ::write(fd, next, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = qv::Error::last_os_error();
            ::close(fd);
            return qv::fail(std::move(error));
        }
        if (n == 0) {
            ::close(fd);
            return qv::fail(qv::Error::own("failed to write whole buffer"));
        }
        next += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    return {};
}

std::string octal(uint32_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    } while (value != 0);
    return digits;
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"romimage", "Make compressed ROM file system"}
        .option(&Args::name, "name", 'n', "Name of the filesystem (up to 16 chars)")
        .flag(&Args::verbose, "verbose", 'v', "Verbose output")
        .positional(&Args::directory, "directory", "Directory to pack into cramfs")
        .positional(&Args::output, "output", "Output image file");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);
    const std::string& directory = args.directory;
    const std::string& output = args.output;
    std::string volume_name = args.name.value_or("");

    if (args.verbose) {
        qv::out("romimage: creating cramfs from " + directory + " to " + output + "\n");
        if (!volume_name.empty()) qv::out("romimage: volume name: " + volume_name + "\n");
    }

    if (auto checked = check_directory(directory); !checked) fail_with(checked.error().to_string());

    uint64_t entry_count = count_entries(directory);
    if (args.verbose)
        qv::err("romimage: packing " + directory + " (" + std::to_string(entry_count) +
                "  entries) into " + output + "\n");

    romimage::Image image = romimage::build_superblock(volume_name);
    std::string size = std::to_string(image.size());
    if (args.verbose) {
        qv::err("romimage: total size " + size + " bytes\n");
        qv::err("romimage: root inode mode=0o" + octal(romimage::ROOT_MODE) + "\n");
    }

    // Nothing is written before this point.
    if (auto written = write_image(output, image); !written) fail_with(written.error().to_string());

    if (args.verbose) qv::err("romimage: wrote " + size + " bytes to " + output + "\n");
    qv::out("romimage: " + output + " successfully created from " + directory + "\n");
    return 0;
}
