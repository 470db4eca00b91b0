// The streaming line reader against whole-text splitting: both must agree
// on every line of any content. The reader takes 8192 bytes at a time, so
// only inputs longer than that reach a line or a "\r\n" that spans two reads
// (run.sh lets this target grow its inputs that far).
#include "files.hpp"
#include "fuzz_check.hpp"
#include "text.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qv::files::Descriptor file(::memfd_create("lines", MFD_CLOEXEC));
    check(static_cast<bool>(file), "a memory file is made");
    check(qv::files::write_all(file.get(), bytes).has_value(), "the content is written");
    check(::lseek(file.get(), 0, SEEK_SET) == 0, "the memory file is rewound");
    qv::files::LineReader reader(std::move(file));

    // The reader passes over the lines that are not UTF-8.
    std::vector<std::string_view> expected;
    for (auto line : qv::text::split_lines(bytes))
        if (qv::text::is_valid_utf8(line)) expected.push_back(line);
    size_t at = 0;
    for (;;) {
        auto line = reader.next();
        check(line.has_value(), "a memory file reads without error");
        if (!*line) break;
        check(at < expected.size() && **line == expected[at], "the reader gives the same lines");
        ++at;
    }
    check(at == expected.size(), "the reader gives every line");
    return 0;
}
