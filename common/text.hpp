// Text helpers shared by every tool: UTF-8, Unicode white space, lines,
// padding counted in characters, and the suite's number parsing.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::text {

// One UTF-8 sequence at the start of `bytes`: the scalar value and its
// length in bytes; length 0 when the bytes there are not a valid sequence
// (or `bytes` is empty).
struct Decoded {
    char32_t value = 0;
    size_t length = 0;
};
Decoded decode_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The length of the white-space character that `s` starts with; 0 when it
// starts with anything else (or is empty).
size_t white_space_prefix_wide(std::string_view s);
inline size_t white_space_prefix(std::string_view s) {
    if (s.empty()) return 0;
    auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80) return lead == ' ' || (lead >= 0x09 && lead <= 0x0D) ? 1 : 0;
    return white_space_prefix_wide(s);
}

// Trims Unicode white space at both ends (the text must be valid UTF-8).
std::string_view trim(std::string_view s);

// The next field of `rest`: white space before it is passed over, the run
// of characters that are not white space is returned and removed from
// `rest`; empty when no field is left.
std::string_view next_field(std::string_view& rest);

// The maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view s);

// Lines ending at "\n" with one "\r" before it removed; a last line without
// "\n" is a line (keeping a trailing "\r"); a final "\n" yields no empty line.
std::vector<std::string_view> split_lines(std::string_view s);

// The last component of a path, as the system splits paths: empty and "."
// components do not count, so /dev/zram0, zram0 and /dev/zram0/. all give
// zram0. An empty path, "/", "." and a path ending in ".." have none.
std::optional<std::string_view> last_path_component(std::string_view path);

// The number of Unicode scalar values in valid UTF-8: its bytes that do not
// continue a sequence. Inline, since every padded table cell counts.
inline size_t char_count(std::string_view s) {
    size_t count = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The blanks that pad `s` to `width` characters; none when it is as wide or
// wider, since padding never cuts. Every padded text below counts here.
inline size_t padding(std::string_view s, size_t width) {
    if (width == 0) return 0;
    size_t count = char_count(s);
    return count < width ? width - count : 0;
}

// Appends the cell and then, or first, the blanks up to `width`
// characters. Rows built this way into one reused string cost no
// allocation per cell.
inline void append_padded(std::string& row, std::string_view cell, size_t width) {
    row.append(cell);
    row.append(padding(cell, width), ' ');
}
inline void append_padded_left(std::string& row, std::string_view cell, size_t width) {
    row.append(padding(cell, width), ' ');
    row.append(cell);
}

// The text padded with blanks to at least `width` characters.
std::string pad_right(std::string_view s, size_t width);
std::string pad_left(std::string_view s, size_t width);

// Plain decimal numbers: an optional "+" (and "-" for the signed types),
// then ASCII digits only; out of range is a failure like bad text.
enum class NumberError { empty, invalid_digit, too_large, too_small };

template <std::integral T> std::expected<T, NumberError> parse_decimal(std::string_view s) {
    if (s.empty()) return std::unexpected(NumberError::empty);
    if (s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() == '-') return std::unexpected(NumberError::invalid_digit);
    }
    T value{};
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc::result_out_of_range)
        return std::unexpected(s.front() == '-' ? NumberError::too_small : NumberError::too_large);
    if (error != std::errc{} || end != s.data() + s.size())
        return std::unexpected(NumberError::invalid_digit);
    return value;
}

template <std::integral T> std::optional<T> parse_number(std::string_view s) {
    auto value = parse_decimal<T>(s);
    return value ? std::optional<T>(*value) : std::nullopt;
}

// Hexadecimal digits (either case) with an optional "+"; no "0x" prefix.
std::optional<uint64_t> parse_u64_hex(std::string_view s);

// Decimal text of a number.
template <std::integral T> std::string decimal(T value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

// Lowercase hexadecimal, zero-padded to `digits`.
std::string to_hex(uint64_t value, int digits);

} // namespace qv::text
