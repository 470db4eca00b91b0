#include "files.hpp"

#include "text.hpp"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qv::files {

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

Result<int> open_retrying(const std::string& path, int flags, mode_t mode = 0) {
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return fail_errno();
    }
}

const char* const not_utf8 = "stream did not contain valid UTF-8";

} // namespace

Result<std::string> read_bytes(const std::string& path) {
    Descriptor fd(QV_TRY(open_retrying(path, O_RDONLY)));
    std::string content;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    return content;
}

Result<std::string> read_text(const std::string& path) {
    std::string content = QV_TRY(read_bytes(path));
    if (!text::is_valid_utf8(content)) return fail(Error::own(not_utf8));
    return content;
}

std::optional<std::string> read_attribute(const std::string& path) {
    auto content = read_text(path);
    if (!content) return std::nullopt;
    return std::string(text::trim(*content));
}

namespace {
Result<void> write_whole(const std::string& path, int flags, std::string_view text) {
    Descriptor fd(QV_TRY(open_retrying(path, flags, 0666)));
    while (!text.empty()) {
        ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) return fail(Error::own("failed to write whole buffer"));
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}
} // namespace

Result<void> write_attribute(const std::string& path, std::string_view text) {
    return write_whole(path, O_WRONLY | O_CREAT | O_TRUNC, text);
}

Result<void> write_existing_attribute(const std::string& path, std::string_view text) {
    return write_whole(path, O_WRONLY | O_TRUNC, text);
}

std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) return names;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(directory);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(directory);
    return names;
}

Result<LineReader> LineReader::open(const std::string& path) {
    return LineReader(QV_TRY(open_retrying(path, O_RDONLY)));
}

LineReader::LineReader(int fd) : fd_(fd) {}

LineReader::LineReader(LineReader&& other) noexcept
    : fd_(other.fd_), finished_(other.finished_), buffer_(std::move(other.buffer_)),
      start_(other.start_), error_(std::move(other.error_)) {
    other.fd_ = -1;
}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

LineReader::Status LineReader::next(std::string& line) {
    if (finished_) return Status::end;
    size_t searched = start_;
    for (;;) {
        size_t newline = buffer_.find('\n', searched);
        if (newline != std::string::npos) {
            line.assign(buffer_, start_, newline - start_);
            start_ = newline + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return text::is_valid_utf8(line) ? Status::line : Status::invalid_utf8;
        }
        searched = buffer_.size();
        // Drop what was handed out before reading more, so a long file never
        // accumulates; only the current line is kept.
        if (start_ > 0) {
            buffer_.erase(0, start_);
            searched -= start_;
            start_ = 0;
        }
        char chunk[8192];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = Error::last_os_error();
            finished_ = true;
            return Status::error;
        }
        if (n == 0) {
            finished_ = true;
            if (buffer_.empty()) return Status::end;
            line = std::move(buffer_);
            buffer_.clear();
            return text::is_valid_utf8(line) ? Status::line : Status::invalid_utf8;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace qv::files
