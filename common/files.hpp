// File access shared by the tools: whole-file reads, sysfs attributes, a
// streaming line reader and directory listings. Every descriptor is closed
// within the call (or by the reader's destructor).
#pragma once

#include "frame.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

// Owns a descriptor and closes it when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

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
// gives them. A directory that cannot be opened gives the empty list; an
// error while reading ends the list there.
std::vector<std::string> list_directory(const std::string& path);

// Reads a file line by line through an 8192-byte buffer. A line ends at
// "\n" with one "\r" before it removed; a last line without "\n" is a line.
class LineReader {
  public:
    enum class Status { line, invalid_utf8, end, error };

    static Result<LineReader> open(const std::string& path);
    LineReader(LineReader&& other) noexcept;
    LineReader& operator=(LineReader&&) = delete;
    ~LineReader();

    // The next line into `line`. After `end` or `error` every further call
    // gives `end`; `error` leaves the cause in `last_error()`.
    Status next(std::string& line);
    const Error& last_error() const { return error_; }

  private:
    explicit LineReader(int fd);
    int fd_;
    bool finished_ = false;
    std::string buffer_;
    size_t start_ = 0;
    Error error_ = Error::own({});
};

} // namespace qv::files
