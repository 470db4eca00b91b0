// The streaming line reader against whole-text splitting: both must agree
// on every line of any content.
#include "files.hpp"
#include "text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    int fd = ::memfd_create("lines", 0);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto reader = qv::files::LineReader::open(path);
    if (!reader) std::abort();

    auto expected = qv::text::split_lines(bytes);
    size_t at = 0;
    std::string line;
    for (;;) {
        auto status = reader->next(line);
        if (status == qv::files::LineReader::Status::end) break;
        if (status == qv::files::LineReader::Status::error) std::abort();
        if (at >= expected.size() || line != expected[at]) std::abort();
        bool valid = qv::text::is_valid_utf8(expected[at]);
        if (valid != (status == qv::files::LineReader::Status::line)) std::abort();
        ++at;
    }
    if (at != expected.size()) std::abort();
    ::close(fd);
    return 0;
}
