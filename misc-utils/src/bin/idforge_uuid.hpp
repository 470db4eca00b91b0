// The two UUID layouts idforge serves (time-based version 1, random
// version 4) and their 36-character text form. Pure functions: the tool
// supplies the clock reading and the random bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace idforge {

using Uuid = std::array<uint8_t, 16>;

// Fixed text of the program, never taken from a network interface.
inline constexpr std::array<uint8_t, 6> node_nerla1 = {'N', 'e', 'r', 'l', 'a', '1'};

// 100-nanosecond intervals from 1582-10-15 to 1970-01-01.
inline constexpr uint64_t gregorian_offset = 122192928000000000ULL;

// A version-4 UUID from 16 random bytes: only the version nibble and the
// variant bits are set.
inline Uuid random_uuid_from(Uuid bytes) {
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

// A version-1 UUID from a real-time clock reading (seconds and nanoseconds
// since 1970-01-01 UTC), clock sequence 0 and the given node. Nothing is
// carried from one UUID to the next. A reading before 1970 gives nullopt.
inline std::optional<Uuid> time_uuid_from(int64_t seconds, int64_t nanoseconds,
                                          const std::array<uint8_t, 6>& node = node_nerla1) {
    if (seconds < 0 || nanoseconds < 0) return std::nullopt;
    // Unsigned arithmetic: the count wraps modulo 2^64 instead of overflowing.
    uint64_t t = static_cast<uint64_t>(seconds) * 10000000ULL +
                 static_cast<uint64_t>(nanoseconds) / 100 + gregorian_offset;
    uint32_t time_low = static_cast<uint32_t>(t);
    uint16_t time_mid = static_cast<uint16_t>(t >> 32);
    uint16_t time_high = static_cast<uint16_t>(((t >> 48) & 0x0FFF) | 0x1000);

    Uuid u{};
    u[0] = static_cast<uint8_t>(time_low >> 24);
    u[1] = static_cast<uint8_t>(time_low >> 16);
    u[2] = static_cast<uint8_t>(time_low >> 8);
    u[3] = static_cast<uint8_t>(time_low);
    u[4] = static_cast<uint8_t>(time_mid >> 8);
    u[5] = static_cast<uint8_t>(time_mid);
    u[6] = static_cast<uint8_t>(time_high >> 8);
    u[7] = static_cast<uint8_t>(time_high);
    u[8] = 0x80; // variant 10, clock sequence high bits 0
    u[9] = 0x00; // clock sequence low
    for (size_t i = 0; i < node.size(); ++i)
        u[10 + i] = node[i];
    return u;
}

// Lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits.
inline std::string text_form(const Uuid& u) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < u.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[u[i] >> 4];
        text += digits[u[i] & 0x0F];
    }
    return text;
}

} // namespace idforge
