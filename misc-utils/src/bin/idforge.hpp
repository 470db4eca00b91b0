// idforge's command line, and its readers of outside input: the pid file the
// kill reads and the request a client sends the daemon.
#pragma once

#include "cli.hpp"
#include "idforge_uuid.hpp"
#include "text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace idforge {

struct Args {
    bool foreground = false;
    bool kill = false;
    bool random = false;
    bool time = false;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"idforge", "UUID generation daemon"}
        .flag(&Args::foreground, "foreground", 'F', "Keep running in the foreground")
        .flag(&Args::kill, "kill", 'k', "Kill the currently running daemon")
        .flag(&Args::random, "random", 'r', "Generate a single random UUID and exit")
        .flag(&Args::time, "time", 't', "Generate a single time-based UUID and exit");
}

// What the daemon writes into its pid file.
inline std::string pid_file_text(int32_t pid) {
    return qv::text::decimal(pid) + "\n";
}

// The pid a pid file names: one positive decimal that fits in 32 bits,
// white space around it ignored. A file written by hand, or a stale one, may
// hold anything; what is not such a number names no process.
inline std::optional<int32_t> parse_pid_file(std::string_view text) {
    auto pid = qv::text::parse_number<int32_t>(qv::text::trim(text));
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
}

enum class Request { none, time_based, random };

// What a connection asks for by the bytes it sent. Only the first byte
// counts: 0x01 asks for a time-based UUID, any other byte for a random one.
// A connection closed before sending asks for nothing.
inline Request read_request(std::string_view received) {
    if (received.empty()) return Request::none;
    return received.front() == '\x01' ? Request::time_based : Request::random;
}

// The 16 bytes that answer what a connection sent, or nullopt when it asks
// for nothing. `uuids` gives the next UUID of each kind through
// time_based() and random(), so the clock and the random bytes stay with
// the caller.
template <class Uuids> std::optional<Uuid> answer_request(std::string_view received, Uuids& uuids) {
    switch (read_request(received)) {
    case Request::time_based:
        return uuids.time_based();
    case Request::random:
        return uuids.random();
    case Request::none:
        break;
    }
    return std::nullopt;
}

} // namespace idforge
