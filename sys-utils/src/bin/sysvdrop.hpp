// sysvdrop: removes System V IPC objects named by id, or every object the
// caller owns.
#pragma once

#include "cli.hpp"
#include "ipc_table.hpp"
#include "text.hpp"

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

// The id of an object whose owner is `uid`: nullopt for an id that is not a
// 32-bit signed number or an owner that is not `uid`.
inline std::optional<int32_t> id_if_owned(std::string_view id, std::string_view owner, uid_t uid) {
    auto number = qv::text::parse_number<int32_t>(id);
    if (!number) return std::nullopt;
    auto owner_uid = qv::text::parse_number<uint32_t>(owner);
    if (!owner_uid || *owner_uid != uid) return std::nullopt;
    return number;
}

// The --all filters, one per table, for a row (valid UTF-8): the id of an
// object the caller owns. A row that ends before its owner field is never
// taken: fewer than 8 fields for shared memory (a 7-field row too) and
// message queues, fewer than 5 for semaphores.
inline std::optional<int32_t> owned_shm_id(std::string_view row, uid_t uid) {
    auto shm = qv::ipc::shm_row(row);
    if (!shm || !shm->owner) return std::nullopt;
    return id_if_owned(shm->id, *shm->owner, uid);
}

inline std::optional<int32_t> owned_sem_id(std::string_view row, uid_t uid) {
    auto sem = qv::ipc::sem_row(row);
    if (!sem) return std::nullopt;
    return id_if_owned(sem->id, sem->owner, uid);
}

inline std::optional<int32_t> owned_msg_id(std::string_view row, uid_t uid) {
    auto msg = qv::ipc::msg_row(row);
    if (!msg) return std::nullopt;
    return id_if_owned(msg->id, msg->owner, uid);
}

} // namespace sysvdrop
