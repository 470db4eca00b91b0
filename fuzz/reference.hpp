// Second readings of the text rules for the fuzz targets' oracles, written
// plainly and apart from common/text.cpp, so that a fault there shows as a
// difference instead of being repeated on both sides: UTF-8 by the table of
// well-formed byte sequences, the White_Space property as a list of ranges,
// lines, fields, trimming, padding and the suite's numbers.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz::reference {

// --- UTF-8 ----------------------------------------------------------------------

// The bytes each lead byte may be followed by, one range per position.
struct ByteRange {
    unsigned char low, high;
};
struct Form {
    unsigned char lead_low, lead_high;
    size_t length;
    ByteRange next[3];
};
inline constexpr Form well_formed[] = {
    {0x00, 0x7F, 1, {}},
    {0xC2, 0xDF, 2, {{0x80, 0xBF}}},
    {0xE0, 0xE0, 3, {{0xA0, 0xBF}, {0x80, 0xBF}}},
    {0xE1, 0xEC, 3, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {0xED, 0xED, 3, {{0x80, 0x9F}, {0x80, 0xBF}}},
    {0xEE, 0xEF, 3, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF0, 0xF0, 4, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF1, 0xF3, 4, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF4, 0xF4, 4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

// What stands at `at`: a whole character (`valid`, with its value), or the
// bytes of an ill-formed piece that one U+FFFD replaces: as many as match
// the table before the first byte that does not (at least one).
struct Piece {
    bool valid = false;
    size_t length = 0;
    char32_t value = 0;
};

inline Piece piece_at(std::string_view s, size_t at) {
    auto lead = static_cast<unsigned char>(s[at]);
    for (const Form& form : well_formed) {
        if (lead < form.lead_low || lead > form.lead_high) continue;
        // The lead byte's own bits: all of an ASCII byte, fewer the longer
        // the sequence.
        char32_t value = form.length == 1 ? lead : lead & (0x7F >> form.length);
        size_t matched = 1;
        while (matched < form.length && at + matched < s.size()) {
            auto byte = static_cast<unsigned char>(s[at + matched]);
            const ByteRange& range = form.next[matched - 1];
            if (byte < range.low || byte > range.high) break;
            value = value * 64 + (byte - 0x80);
            ++matched;
        }
        if (matched == form.length) return {true, matched, value};
        return {false, matched, 0};
    }
    return {false, 1, 0};
}

inline bool valid(std::string_view s) {
    for (size_t at = 0; at < s.size();) {
        Piece piece = piece_at(s, at);
        if (!piece.valid) return false;
        at += piece.length;
    }
    return true;
}

inline std::string lossy(std::string_view s) {
    std::string out;
    for (size_t at = 0; at < s.size();) {
        Piece piece = piece_at(s, at);
        out += piece.valid ? s.substr(at, piece.length) : "\xEF\xBF\xBD";
        at += piece.length;
    }
    return out;
}

// One character of valid UTF-8 text: where it stands and its value.
struct Char {
    size_t at, length;
    char32_t value;
};

inline std::vector<Char> chars(std::string_view text) {
    std::vector<Char> result;
    for (size_t at = 0; at < text.size();) {
        Piece piece = piece_at(text, at);
        result.push_back({at, piece.length, piece.value});
        at += piece.length;
    }
    return result;
}

// --- white space, lines, fields -------------------------------------------------
// Trimming, fields and character counts take valid UTF-8; lines take any
// bytes.

struct CodeRange {
    char32_t first, last;
};
inline constexpr CodeRange white_space_ranges[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

inline bool white(char32_t c) {
    for (auto range : white_space_ranges)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

// From the first character that is not white space to the end of the last.
inline std::string_view trim(std::string_view text) {
    size_t begin = text.size(), end = 0;
    for (size_t at = 0; at < text.size();) {
        Piece c = piece_at(text, at);
        if (!white(c.value)) {
            begin = std::min(begin, at);
            end = at + c.length;
        }
        at += c.length;
    }
    if (begin >= end) return text.substr(0, 0);
    return text.substr(begin, end - begin);
}

// The runs of characters that are not white space.
inline std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> result;
    size_t start = 0, length = 0;
    for (size_t at = 0; at < text.size();) {
        Piece c = piece_at(text, at);
        if (white(c.value)) {
            if (length > 0) result.push_back(text.substr(start, length));
            length = 0;
        } else {
            if (length == 0) start = at;
            length += c.length;
        }
        at += c.length;
    }
    if (length > 0) result.push_back(text.substr(start, length));
    return result;
}

// Lines end at "\n", one "\r" before it dropped; what follows the last "\n"
// is a line when it is not empty, and keeps its "\r".
inline std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        size_t end = i;
        if (end > start && text[end - 1] == '\r') --end;
        result.push_back(text.substr(start, end - start));
        start = i + 1;
    }
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

// --- cells ----------------------------------------------------------------------

inline size_t count(std::string_view text) {
    size_t n = 0;
    for (size_t at = 0; at < text.size(); at += piece_at(text, at).length)
        ++n;
    return n;
}

inline std::string blanks_for(std::string_view cell, size_t width) {
    size_t n = count(cell);
    return std::string(n < width ? width - n : 0, ' ');
}

inline std::string padded_right(std::string_view cell, size_t width) {
    return std::string(cell) + blanks_for(cell, width);
}

inline std::string padded_left(std::string_view cell, size_t width) {
    return blanks_for(cell, width) + std::string(cell);
}

// --- numbers --------------------------------------------------------------------

// Why a text is no number, as the command line reports it.
enum class Refusal { empty, invalid_digit, too_large, too_small };

struct Number {
    std::optional<uint64_t> magnitude; // set when the text is a number in range
    bool negative = false;
    Refusal refusal = Refusal::empty;
};

// An optional "+" (or "-" when `sign_allowed`), then digits only; read
// left to right, the first digit that is not one or the first that takes
// the value past `largest` decides the refusal.
inline Number read_decimal(std::string_view text, bool sign_allowed, uint64_t largest_positive,
                           uint64_t largest_negative) {
    Number number;
    if (text.empty()) return number;
    number.refusal = Refusal::invalid_digit;
    if (text[0] == '+') {
        text.remove_prefix(1);
    } else if (text[0] == '-' && sign_allowed) {
        number.negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return number;
    uint64_t largest = number.negative ? largest_negative : largest_positive;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return number;
        auto digit = static_cast<uint64_t>(c - '0');
        if (value > (largest - digit) / 10) {
            number.refusal = number.negative ? Refusal::too_small : Refusal::too_large;
            return number;
        }
        value = value * 10 + digit;
    }
    number.magnitude = value;
    return number;
}

template <std::integral T> Number read_number(std::string_view text) {
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<T>::max());
    // The most negative value's magnitude is one more than the largest one.
    constexpr uint64_t negative = std::numeric_limits<T>::is_signed ? max + 1 : 0;
    return read_decimal(text, std::numeric_limits<T>::is_signed, max, negative);
}

template <std::integral T> std::optional<T> number(std::string_view text) {
    Number n = read_number<T>(text);
    if (!n.magnitude) return std::nullopt;
    if (!n.negative) return static_cast<T>(*n.magnitude);
    // 0 - magnitude in unsigned arithmetic is the value's two's complement.
    return static_cast<T>(uint64_t{0} - *n.magnitude);
}

// Hexadecimal digits of either case after an optional "+", no prefix.
inline std::optional<uint64_t> hex_number(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value >> 60 != 0) return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace fuzz::reference
