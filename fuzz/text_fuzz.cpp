// The text helpers every reader stands on: UTF-8, white space, lines and
// numbers, over arbitrary bytes.
#include "text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace qv::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string lossy = lossy_utf8(bytes);
    if (!is_valid_utf8(lossy)) std::abort();
    if (is_valid_utf8(bytes) && lossy != bytes) std::abort();

    std::string_view text = lossy;
    std::string_view trimmed = trim(text);
    if (trimmed.size() > text.size()) std::abort();
    for (auto field : split_white_space(text)) {
        if (field.empty() || trim(field) != field) std::abort();
    }
    size_t total = 0;
    for (auto line : split_lines(bytes))
        total += line.size();
    if (total > bytes.size()) std::abort();
    (void)pad_left(text, 20);
    (void)char_count(text);

    auto u64 = parse_number<uint64_t>(bytes);
    auto i64 = parse_number<int64_t>(bytes);
    if (u64 && *u64 <= static_cast<uint64_t>(INT64_MAX) &&
        (!i64 || static_cast<uint64_t>(*i64) != *u64))
        std::abort();
    (void)parse_number<uint32_t>(bytes);
    (void)parse_number<int32_t>(bytes);
    if (auto hex = parse_u64_hex(bytes); hex && parse_u64_hex(to_hex(*hex, 16)) != hex)
        std::abort();
    return 0;
}
