// The two UUID layouts idforge serves (time-based version 1, random
// version 4) and their 36-character text form. The tool supplies the clock
// readings and the random bytes; the layouts are pure functions and the
// time-based generator holds only what one process must keep.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace idforge {

using Uuid = std::array<uint8_t, 16>;
using Node = std::array<uint8_t, 6>;

// 100-nanosecond intervals from 1582-10-15 to 1970-01-01.
inline constexpr uint64_t gregorian_offset = 122192928000000000ULL;

// Only the low 60 bits of a timestamp fit into a time-based UUID.
inline constexpr uint64_t timestamp_mask = (uint64_t{1} << 60) - 1;

// A version-4 UUID from 16 random bytes: only the version nibble and the
// variant bits are set.
inline Uuid random_uuid_from(Uuid bytes) {
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

// The 60-bit count of 100-nanosecond intervals since 1582-10-15 for a
// real-time clock reading (seconds and nanoseconds since 1970-01-01 UTC);
// nullopt for a reading before 1970.
inline std::optional<uint64_t> timestamp_of(int64_t seconds, int64_t nanoseconds) {
    if (seconds < 0 || nanoseconds < 0) return std::nullopt;
    // Unsigned arithmetic: the count wraps modulo 2^64 instead of overflowing.
    uint64_t t = static_cast<uint64_t>(seconds) * 10000000ULL +
                 static_cast<uint64_t>(nanoseconds) / 100 + gregorian_offset;
    return t & timestamp_mask;
}

// A version-1 UUID: the timestamp's low 60 bits, the clock sequence's low
// 14 bits under the variant bits 10, and the node.
inline Uuid time_uuid_layout(uint64_t timestamp, uint16_t clock_sequence, const Node& node) {
    uint32_t time_low = static_cast<uint32_t>(timestamp);
    uint16_t time_mid = static_cast<uint16_t>(timestamp >> 32);
    uint16_t time_high = static_cast<uint16_t>(((timestamp >> 48) & 0x0FFF) | 0x1000);

    Uuid u{};
    u[0] = static_cast<uint8_t>(time_low >> 24);
    u[1] = static_cast<uint8_t>(time_low >> 16);
    u[2] = static_cast<uint8_t>(time_low >> 8);
    u[3] = static_cast<uint8_t>(time_low);
    u[4] = static_cast<uint8_t>(time_mid >> 8);
    u[5] = static_cast<uint8_t>(time_mid);
    u[6] = static_cast<uint8_t>(time_high >> 8);
    u[7] = static_cast<uint8_t>(time_high);
    u[8] = static_cast<uint8_t>(((clock_sequence >> 8) & 0x3F) | 0x80);
    u[9] = static_cast<uint8_t>(clock_sequence);
    for (size_t i = 0; i < node.size(); ++i)
        u[10 + i] = node[i];
    return u;
}

// One process's time-based UUIDs. The node and the clock sequence are
// random, so that no two processes (on this machine or another) share
// them; the timestamps never repeat or go back within the process, so
// neither does a UUID, whatever the clock does.
class TimeUuidGenerator {
  public:
    // Six random bytes make the node, two more the clock sequence.
    explicit TimeUuidGenerator(const std::array<uint8_t, 8>& random) {
        for (size_t i = 0; i < node_.size(); ++i)
            node_[i] = random[i];
        // The multicast bit marks a node that is no network card's address.
        node_[0] = static_cast<uint8_t>(node_[0] | 0x01);
        clock_sequence_ = static_cast<uint16_t>(((random[6] << 8) | random[7]) & 0x3FFF);
    }

    const Node& node() const { return node_; }
    uint16_t clock_sequence() const { return clock_sequence_; }

    // The UUID for a clock reading; a reading not later than the previous
    // one counts as one interval after it. Nullopt for a reading before 1970.
    std::optional<Uuid> next(int64_t seconds, int64_t nanoseconds) {
        auto timestamp = timestamp_of(seconds, nanoseconds);
        if (!timestamp) return std::nullopt;
        if (last_ && *timestamp <= *last_) *timestamp = (*last_ + 1) & timestamp_mask;
        last_ = *timestamp;
        return time_uuid_layout(*timestamp, clock_sequence_, node_);
    }

  private:
    Node node_{};
    uint16_t clock_sequence_ = 0;
    std::optional<uint64_t> last_;
};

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
