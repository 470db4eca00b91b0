// File access shared by the tools: one owner for descriptors, one open and
// one write that repeat on EINTR, whole-file reads and writes, sysfs
// attributes, a streaming line reader and directory listings. Every file a
// tool opens, reads or writes goes through this layer. What is not a file
// keeps its own calls: idforge's sockets and its retries of accept4 and
// getrandom, linegate's report pipe and its retry of waitpid.
#pragma once

#include "frame.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>

namespace qv::files {

// Owns a descriptor and closes it when it goes out of scope.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (a failing close is not reported) and takes `fd`.
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Opens with O_CLOEXEC added, repeating on EINTR.
Result<Descriptor> open(const std::string& path, int flags, mode_t mode = 0666);

// Reads what is there into `buffer`, repeating on EINTR; 0 at the end.
Result<size_t> read_some(int fd, std::span<char> buffer);

// Writes all of `data`, continuing partial writes and repeating on EINTR;
// with an offset, in place at that offset.
Result<void> write_all(int fd, std::string_view data);
Result<void> write_all_at(int fd, std::string_view data, off_t offset);

// Writes a whole file: opened with `flags` (by default created or
// truncated), written, closed.
Result<void> write_file(const std::string& path, std::string_view data,
                        int flags = O_WRONLY | O_CREAT | O_TRUNC, mode_t mode = 0666);

// The whole file as bytes.
Result<std::string> read_bytes(const std::string& path);

// The whole file as text; content that is not UTF-8 fails with
// "stream did not contain valid UTF-8".
Result<std::string> read_text(const std::string& path);

// An attribute read whole as text and trimmed; nullopt when unreadable.
std::optional<std::string> read_attribute(const std::string& path);

// Writes the text whole, creating or truncating the file; no newline added.
Result<void> write_attribute(const std::string& path, std::string_view text);

// Writes the text whole into a file that must already exist.
Result<void> write_existing_attribute(const std::string& path, std::string_view text);

// The names in a directory (without "." and ".."), in the order the system
// gives them; nullopt when it cannot be opened. An error while reading ends
// the names there and leaves `complete` false.
struct Listing {
    std::vector<std::string> names;
    bool complete = true;
};
std::optional<Listing> read_directory(const std::string& path);

// The names as above; the empty list when the directory cannot be opened.
std::vector<std::string> list_directory(const std::string& path);

// Reads a file line by line through an 8192-byte buffer. A line ends at
// "\n" with one "\r" before it removed; a last line without "\n" is a line.
// Lines that are not UTF-8 are passed over.
class LineReader {
  public:
    static Result<LineReader> open(const std::string& path);
    explicit LineReader(Descriptor fd) : fd_(std::move(fd)) {}

    // The next line (valid until the next call), or nullopt at the end. A
    // read error ends the reading; later calls give nullopt.
    Result<std::optional<std::string_view>> next();

  private:
    Descriptor fd_;
    bool finished_ = false;
    std::string buffer_;
    size_t start_ = 0;
};

} // namespace qv::files
