/*
 * Byte-level UTF-8 and text helpers: strict decoding, validation, lossy repair with U+FFFD,
 * Unicode white-space tests, trimming, field and line splitting, path components, padding and
 * hexadecimal conversion. The private decode is the core that validation, repair and the
 * white-space tests share, and it returns 0 for any invalid or truncated sequence. The validator,
 * trim and field scanner handle ASCII bytes themselves and decode only at a byte of 0x80 or more.
 */
#include "text.hpp"

#include <charconv>
#include <cstring>

namespace qv::text {

namespace {

// Returns the sequence's length and stores its code point, or returns 0 and leaves out unchanged.
// For example, C3 A9 has a lead in C2..DF, so length 2 and value 0x03; then (0x03 << 6) | 0x29
// gives 0xE9, and it returns 2.
size_t decode(std::string_view s, size_t at, char32_t& out) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    size_t length;
    char32_t value;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > s.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        unsigned char c = byte(at + i);
        if ((c & 0xC0) != 0x80) return 0;
        value = (value << 6) | (c & 0x3F);
    }
    // The minimum rejects overlong forms such as E0 80 80, whose value 0 is below 0x800. The other
    // tests reject values past U+10FFFF and UTF-16 surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

// The length of the longest prefix of an invalid sequence that could still
// start a valid one; it is replaced by one U+FFFD as a unit.
size_t invalid_length(std::string_view s, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    size_t length;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 1;
    // Counts the lead and each following byte that still fits a valid sequence. For E2 82 41, the
    // byte 82 fits, so taken becomes 2; 41 does not, so the result is 2, and 41 is decoded on its
    // own next.
    size_t taken = 1;
    while (taken < length && at + taken < s.size()) {
        unsigned char c = byte(at + taken);
        unsigned char low = 0x80, high = 0xBF;
        // Only the second byte has narrower bounds, and only for these four leads, which keep out
        // overlongs, surrogates and values past U+10FFFF.
        if (taken == 1) {
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (c < low || c > high) break;
        ++taken;
    }
    return taken;
}

} // namespace

Decoded decode_utf8(std::string_view bytes) {
    Decoded decoded;
    if (!bytes.empty()) decoded.length = decode(bytes, 0, decoded.value);
    return decoded;
}

bool is_valid_utf8(std::string_view bytes) {
    char32_t c;
    for (size_t at = 0; at < bytes.size();) {
        // Most text is ASCII: pass over it 32 bytes at a time.
        if (at + 32 <= bytes.size()) {
            uint64_t words[4];
            std::memcpy(words, bytes.data() + at, sizeof words);
            // memcpy avoids unaligned loads. The mask keeps each byte's top bit, so zero means all
            // 32 bytes are ASCII.
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
                at += sizeof words;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        size_t n = decode(bytes, at, c);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // One bad byte becomes a three-byte U+FFFD, so the output can grow past this reservation.
    out.reserve(bytes.size());
    char32_t c;
    for (size_t at = 0; at < bytes.size();) {
        size_t n = decode(bytes, at, c);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            at += invalid_length(bytes, at);
        } else {
            out.append(bytes.substr(at, n));
            at += n;
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    // Exactly the code points that Unicode gives the White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {
// Length of the white-space character at `at`, or 0 when there is none.
size_t white_space_at(std::string_view s, size_t at) {
    auto byte = static_cast<unsigned char>(s[at]);
    // Lone bytes of 0x80 or more are never white space, since U+0085 and U+00A0 take two bytes in
    // UTF-8.
    if (byte < 0x80) return byte == ' ' || (byte >= 0x09 && byte <= 0x0D) ? 1 : 0;
    char32_t c;
    size_t n = decode(s, at, c);
    if (n == 0) return 0;
    return is_white_space(c) ? n : 0;
}

// Start of the last character before `end`.
size_t previous_start(std::string_view s, size_t end) {
    size_t at = end - 1;
    // Steps back over at most three continuation bytes. If end is just past E3 80 80, it stops on
    // E3, three bytes back.
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80 && end - at < 4)
        --at;
    return at;
}
} // namespace

// s must not be empty, because white_space_at reads its first byte.
size_t white_space_prefix_wide(std::string_view s) {
    return white_space_at(s, 0);
}

std::string_view trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        auto first = static_cast<unsigned char>(s[begin]);
        if (first < 0x80) {
            if (first != ' ' && (first < 0x09 || first > 0x0D)) break;
            ++begin;
            continue;
        }
        size_t n = white_space_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    size_t end = s.size();
    while (end > begin) {
        auto last = static_cast<unsigned char>(s[end - 1]);
        if (last < 0x80) {
            if (last != ' ' && (last < 0x09 || last > 0x0D)) break;
            --end;
            continue;
        }
        size_t start = previous_start(s, end);
        // The start < begin test keeps the trailing scan from reaching back into white space that
        // the leading scan already took.
        if (start < begin) break;
        size_t n = white_space_at(s, start);
        // A character that does not end exactly at end means stray continuation bytes, so trimming
        // stops there.
        if (n == 0 || start + n != end) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Skips leading white space, cuts the field at the next white space, and advances rest past the
// field. If rest holds only white space, it returns an empty field and leaves rest empty.
std::string_view next_field(std::string_view& rest) {
    while (!rest.empty()) {
        size_t n = white_space_prefix(rest);
        if (n == 0) break;
        rest.remove_prefix(n);
    }
    size_t end = 0;
    while (end < rest.size()) {
        auto byte = static_cast<unsigned char>(rest[end]);
        if (byte < 0x80) {
            if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) break;
            ++end;
            continue;
        }
        if (white_space_prefix(rest.substr(end)) != 0) break;
        // A non-white-space character is taken together with its continuation bytes, even when
        // they do not decode.
        ++end;
        while (end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80)
            ++end;
    }
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> fields;
    while (!s.empty()) {
        auto field = next_field(s);
        // Only the last call can yield an empty field, when trailing white space is all that
        // remains.
        if (!field.empty()) fields.push_back(field);
    }
    return fields;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < s.size()) {
        size_t newline = s.find('\n', at);
        if (newline == std::string_view::npos) {
            lines.push_back(s.substr(at));
            break;
        }
        std::string_view line = s.substr(at, newline - at);
        // A "\r\n" ending loses its '\r'. A final newline adds no empty line, so "a\nb\n" gives
        // two lines.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = newline + 1;
    }
    return lines;
}

std::optional<std::string_view> last_path_component(std::string_view path) {
    std::optional<std::string_view> last;
    size_t start = 0;
    // Using <= also visits the text after the last slash. Empty and "." components are passed
    // over, so "/usr/lib/" gives "lib", while "/" or "a/.." gives none.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") last = component;
        start = end + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

std::string pad_right(std::string_view s, size_t width) {
    std::string out;
    append_padded(out, s, width);
    return out;
}

std::string pad_left(std::string_view s, size_t width) {
    std::string out;
    append_padded_left(out, s, width);
    return out;
}

std::optional<uint64_t> parse_u64_hex(std::string_view s) {
    // One leading '+' is allowed. A '-' is refused outright, and "0x1f" fails because parsing
    // stops after the "0". Overflow also fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string to_hex(uint64_t value, int digits) {
    // Sixteen characters hold any 64-bit value in hexadecimal.
    char text[16];
    auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    auto length = static_cast<int>(end - text);
    std::string out;
    // Zeros are added only up to digits and the digits themselves are never cut, so to_hex(255, 4)
    // is "00ff".
    if (length < digits) out.assign(static_cast<size_t>(digits - length), '0');
    out.append(text, end);
    return out;
}

} // namespace qv::text
