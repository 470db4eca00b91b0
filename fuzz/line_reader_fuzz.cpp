// The streaming line reader against whole-text splitting: both must agree
// on every line of any content.
#include "files.hpp"
#include "text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

    // The reader passes over the lines that are not UTF-8.
    std::vector<std::string_view> expected;
    for (auto line : qv::text::split_lines(bytes))
        if (qv::text::is_valid_utf8(line)) expected.push_back(line);
    size_t at = 0;
    for (;;) {
        auto line = reader->next();
        if (!line) std::abort();
        if (!*line) break;
        if (at >= expected.size() || **line != expected[at]) std::abort();
        ++at;
    }
    if (at != expected.size()) std::abort();
    ::close(fd);
    return 0;
}
