/*
 * Wraps the POSIX file calls so they repeat on EINTR, and uses them for whole-file reads and
 * writes, attribute access, directory listings and a streaming line reader. Descriptor owns every
 * descriptor opened here and closes it when the owner goes out of scope. The whole-file helpers
 * open through `open`, read through `read_some` or write through `write_whole`, and pass failures
 * up as Result errors. LineReader keeps a buffer and a start index between calls to `next`.
 */
#include "files.hpp"

#include "text.hpp"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <unistd.h>

namespace qv::files {

// Taking the descriptor through `release` leaves `other` holding -1, so only this object will
// close it; `reset` first closes the one held here.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void Descriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<Descriptor> open(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        // O_CLOEXEC keeps the descriptor from passing into programs this process executes.
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return Descriptor(fd);
        if (errno != EINTR) return fail_errno();
    }
}

Result<size_t> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return fail_errno();
    }
}

namespace {
// The two error texts of this layer's own, "failed to write whole buffer"
// and "stream did not contain valid UTF-8", are part of the tools' output,
// and the tests assert them word for word.

// Both writes: `offset` < 0 writes at the file position.
Result<void> write_whole(int fd, std::string_view data, off_t offset) {
    // A partial write only shortens `data` and loops again. For example, 10 bytes written 4 at a
    // time leave 6; with an offset, the offset also moves on by 4.
    while (!data.empty()) {
        ssize_t n = offset < 0 ? ::write(fd, data.data(), data.size())
                               : ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        // A write of zero bytes would never make progress, so it fails instead of looping forever.
        if (n == 0) return fail(Error::from_text("failed to write whole buffer"));
        data.remove_prefix(static_cast<size_t>(n));
        if (offset >= 0) offset += n;
    }
    return {};
}

const char* const not_utf8 = "stream did not contain valid UTF-8";
} // namespace

Result<void> write_all(int fd, std::string_view data) {
    return write_whole(fd, data, -1);
}

Result<void> write_all_at(int fd, std::string_view data, off_t offset) {
    return write_whole(fd, data, offset);
}

Result<void> write_file(const std::string& path, std::string_view data, int flags, mode_t mode) {
    auto fd = QV_TRY(open(path, flags, mode));
    return write_all(fd.get(), data);
}

Result<std::string> read_bytes(const std::string& path) {
    auto fd = QV_TRY(open(path, O_RDONLY));
    std::string content;
    char chunk[8192];
    // The loop ends at the first read that returns 0 bytes.
    while (size_t n = QV_TRY(read_some(fd.get(), chunk)))
        content.append(chunk, n);
    return content;
}

Result<std::string> read_text(const std::string& path) {
    std::string content = QV_TRY(read_bytes(path));
    if (!text::is_valid_utf8(content)) return fail(Error::from_text(not_utf8));
    return content;
}

std::optional<std::string> read_attribute(const std::string& path) {
    // A failure to open or read, or text that is not UTF-8, all give nullopt; the error itself is
    // dropped.
    auto content = read_text(path);
    if (!content) return std::nullopt;
    return std::string(text::trim(*content));
}

Result<void> write_attribute(const std::string& path, std::string_view text) {
    return write_file(path, text);
}

Result<void> write_existing_attribute(const std::string& path, std::string_view text) {
    // Without O_CREAT the open fails when the file does not exist.
    return write_file(path, text, O_WRONLY | O_TRUNC);
}

std::optional<Listing> read_directory(const std::string& path) {
    struct CloseDirectory {
        void operator()(DIR* directory) const { ::closedir(directory); }
    };
    std::unique_ptr<DIR, CloseDirectory> directory(::opendir(path.c_str()));
    if (!directory) return std::nullopt;
    Listing listing;
    for (;;) {
        // readdir returns null both at the end and on an error, so errno is cleared first;
        // afterwards only errno tells the two cases apart.
        errno = 0;
        dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            listing.complete = errno == 0;
            return listing;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") listing.names.emplace_back(name);
    }
}

std::vector<std::string> list_directory(const std::string& path) {
    auto listing = read_directory(path);
    if (!listing) return {};
    return std::move(listing->names);
}

Result<LineReader> LineReader::open(const std::string& path) {
    return LineReader(QV_TRY(files::open(path, O_RDONLY)));
}

Result<std::optional<std::string_view>> LineReader::next() {
    // `searched` skips bytes already scanned for "\n", so no byte is scanned twice.
    size_t searched = start_;
    while (!finished_) {
        size_t newline = buffer_.find('\n', searched);
        if (newline != std::string::npos) {
            std::string_view line(buffer_.data() + start_, newline - start_);
            start_ = newline + 1;
            searched = start_;
            if (line.ends_with('\r')) line.remove_suffix(1);
            // A line that is not valid UTF-8 is skipped, and the search goes on to the next line.
            if (text::is_valid_utf8(line)) return line;
            continue;
        }
        // Drop what was handed out before reading more, so a long file never
        // accumulates; only the current line is kept.
        buffer_.erase(0, start_);
        start_ = 0;
        // The kept bytes hold no "\n", so the next search starts after them.
        searched = buffer_.size();
        char chunk[8192];
        auto n = read_some(fd_.get(), chunk);
        if (!n) {
            finished_ = true;
            return fail(n.error());
        }
        // Given "a\nb", the first call returns "a"; the next call reads 0 bytes and returns "b"
        // here. An empty rest means the file ended with "\n", and the call returns nullopt.
        if (*n == 0) {
            // The last line without "\n" is a line of its own.
            finished_ = true;
            std::string_view line = buffer_;
            start_ = buffer_.size();
            if (!line.empty() && text::is_valid_utf8(line)) return line;
            break;
        }
        buffer_.append(chunk, *n);
    }
    return std::nullopt;
}

} // namespace qv::files
