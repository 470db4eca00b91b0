// sysvdrop: removes System V IPC objects named by id, or every object the
// caller owns.
#pragma once

#include "cli.hpp"
#include "text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace sysvdrop {

struct Args {
    std::vector<int32_t> shmem_id;
    std::vector<int32_t> semaphore_id;
    std::vector<int32_t> queue_id;
    bool all = false;
};

inline qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"sysvdrop", "Remove certain IPC resources"}
        .option(&Args::shmem_id, "shmem_id", 'm', "Remove shared memory segment by id")
        .option(&Args::semaphore_id, "semaphore_id", 's', "Remove semaphore by id")
        .option(&Args::queue_id, "queue_id", 'q', "Remove message queue by id")
        .flag(&Args::all, "all", qv::cli::no_short,
              "Remove all IPC resources owned by the current user");
}

// Where the owner's user id stands in a row of each table.
inline constexpr size_t shm_owner_field = 7;
inline constexpr size_t sem_owner_field = 4;
inline constexpr size_t msg_owner_field = 7;

// The id (field 1) of a table row (valid UTF-8) whose owner field holds
// `uid`; nullopt for a row that ends before the owner field, an id that is
// not a 32-bit signed number or an owner that is not `uid`.
inline std::optional<int32_t> owned_row_id(std::string_view row, uid_t uid, size_t owner_field) {
    auto f = qv::text::split_white_space(row);
    if (f.size() <= owner_field) return std::nullopt;
    auto id = qv::text::parse_number<int32_t>(f[1]);
    if (!id) return std::nullopt;
    auto owner = qv::text::parse_number<uint32_t>(f[owner_field]);
    if (!owner || *owner != uid) return std::nullopt;
    return id;
}

} // namespace sysvdrop
