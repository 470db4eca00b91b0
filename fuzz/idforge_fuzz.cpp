// idforge's readers of outside input: the pid file the kill reads, and the
// daemon's answer to what a client sends, its clock readings and random
// bytes taken from the input instead of the system.
//
// Input: an even first byte makes the rest a pid file. An odd one makes the
// rest a run of one daemon: eight bytes for its node and clock sequence,
// then requests until the input ends, each a byte whose low two bits count
// the bytes the client sent (0 to 3), those bytes, then the bytes its
// answer draws on: eight for a clock reading (time-based) or sixteen random
// ones. Missing bytes read as zero.
#include "fuzz_check.hpp"
#include "idforge.hpp"
#include "idforge_uuid.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using fuzz::check;
using idforge::Uuid;

class Input {
  public:
    explicit Input(std::string_view bytes) : rest_(bytes) {}
    bool empty() const { return rest_.empty(); }
    uint8_t byte() {
        if (rest_.empty()) return 0;
        auto value = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }
    uint64_t number(size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = (value << 8) | byte();
        return value;
    }
    std::string_view take(size_t size) {
        std::string_view taken = rest_.substr(0, std::min(size, rest_.size()));
        rest_.remove_prefix(taken.size());
        return taken;
    }

  private:
    std::string_view rest_;
};

// --- the pid file ------------------------------------------------------------

// Unicode's white space, encoded.
constexpr std::string_view white_space[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

bool strip_white_space_prefix(std::string_view& text) {
    for (std::string_view space : white_space)
        if (text.starts_with(space)) {
            text.remove_prefix(space.size());
            return true;
        }
    return false;
}

bool strip_white_space_suffix(std::string_view& text) {
    for (std::string_view space : white_space)
        if (text.ends_with(space)) {
            text.remove_suffix(space.size());
            return true;
        }
    return false;
}

// The pid the kill signals for these file bytes, worked out apart from the
// tool: the file must be UTF-8, and hold, white space around it, an optional
// "+" and decimal digits worth 1 to 2^31 - 1.
std::optional<int32_t> expected_pid(std::string_view bytes) {
    if (!qv::text::is_valid_utf8(bytes)) return std::nullopt;
    std::string_view text = bytes;
    while (strip_white_space_prefix(text)) {
    }
    while (strip_white_space_suffix(text)) {
    }
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<int32_t>(value);
}

void check_pid_file(std::string_view bytes) {
    // As the kill reads it: text first, then the pid.
    std::optional<int32_t> read;
    if (qv::text::is_valid_utf8(bytes)) read = idforge::parse_pid_file(bytes);
    check(read == expected_pid(bytes), "the pid file is read as the kill must read it");
    if (read)
        check(idforge::parse_pid_file(idforge::pid_file_text(*read)) == read,
              "the pid file the daemon writes reads back");
}

// --- the daemon's answers ---------------------------------------------------

// The 60-bit timestamp a time-based UUID carries.
uint64_t timestamp_in(const Uuid& u) {
    return (uint64_t{u[6] & 0x0Fu} << 56) | (uint64_t{u[7]} << 48) | (uint64_t{u[4]} << 40) |
           (uint64_t{u[5]} << 32) | (uint64_t{u[0]} << 24) | (uint64_t{u[1]} << 16) |
           (uint64_t{u[2]} << 8) | uint64_t{u[3]};
}

// The clock and the random bytes of one daemon, read from the input. Clock
// readings stay below 2^34 seconds (the year 2514), where the 60-bit count
// is far from running over.
class InputUuids {
  public:
    InputUuids(Input& input, const std::array<uint8_t, 8>& draw)
        : input_(input), generator_(draw) {}

    Uuid time_based() {
        auto seconds = static_cast<int64_t>(input_.number(5) & ((uint64_t{1} << 34) - 1));
        auto nanoseconds = static_cast<int64_t>(input_.number(4) % 1000000000);
        reading_ = idforge::timestamp_of(seconds, nanoseconds);
        check(reading_.has_value(), "a reading after 1970 has a timestamp");
        auto uuid = generator_.next(seconds, nanoseconds);
        check(uuid.has_value(), "a reading after 1970 gives a time-based UUID");
        return *uuid;
    }

    Uuid random() {
        for (uint8_t& byte : random_bytes_)
            byte = input_.byte();
        return idforge::random_uuid_from(random_bytes_);
    }

    // The timestamp of the last clock reading, and the last random bytes.
    uint64_t reading() const { return *reading_; }
    const Uuid& random_bytes() const { return random_bytes_; }

  private:
    Input& input_;
    idforge::TimeUuidGenerator generator_;
    std::optional<uint64_t> reading_;
    Uuid random_bytes_{};
};

void check_daemon(Input input) {
    std::array<uint8_t, 8> draw{};
    for (uint8_t& byte : draw)
        byte = input.byte();
    // What the draw makes of the node and the clock sequence: bytes 8 to 15
    // of every time-based UUID.
    Uuid drawn{};
    drawn[8] = static_cast<uint8_t>(0x80 | (draw[6] & 0x3F));
    drawn[9] = draw[7];
    std::copy(draw.begin(), draw.begin() + 6, drawn.begin() + 10);
    drawn[10] |= 0x01;

    InputUuids uuids(input, draw);
    std::optional<uint64_t> previous;
    while (!input.empty()) {
        std::string_view received = input.take(input.byte() % 4);
        auto answer = idforge::answer_request(received, uuids);
        check(answer.has_value() == !received.empty(), "every request and nothing else answered");
        if (!answer) continue;
        const Uuid& u = *answer;
        static_assert(std::tuple_size_v<Uuid> == 16);
        check((u[8] >> 6) == 2, "variant bits 10");
        check(idforge::text_form(u).size() == 36, "text form of 36 characters");

        if (received.front() != '\x01') {
            check(idforge::read_request(received) == idforge::Request::random, "random asked");
            check((u[6] >> 4) == 4, "version 4");
            Uuid bytes = uuids.random_bytes();
            bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | (u[6] & 0xF0));
            bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | (u[8] & 0xC0));
            check(bytes == u, "a random UUID is its random bytes but for version and variant");
            continue;
        }
        check(idforge::read_request(received) == idforge::Request::time_based, "time asked");
        check((u[6] >> 4) == 1, "version 1");
        check(std::equal(u.begin() + 8, u.end(), drawn.begin() + 8),
              "node and clock sequence as drawn, multicast bit set");
        uint64_t timestamp = timestamp_in(u);
        check(timestamp >= uuids.reading(), "never earlier than the clock");
        if (previous) {
            check(timestamp > *previous, "time-based UUIDs strictly increase");
            if (uuids.reading() > *previous)
                check(timestamp == uuids.reading(), "a later clock reading is taken as it is");
            else
                check(timestamp == *previous + 1, "an earlier reading counts on by one");
        } else {
            check(timestamp == uuids.reading(), "the first reading is taken as it is");
        }
        previous = timestamp;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(std::string_view(reinterpret_cast<const char*>(data), size));
    if (input.byte() % 2 == 0)
        check_pid_file(input.take(size));
    else
        check_daemon(input);
    return 0;
}
