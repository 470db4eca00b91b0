// sysvdrop: removes System V IPC objects named by id, or every object the
// caller owns.
#include "cli.hpp"
#include "frame.hpp"
#include "ipc_table.hpp"
#include "text.hpp"

#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Args {
    std::vector<int32_t> shmem_id;
    std::vector<int32_t> semaphore_id;
    std::vector<int32_t> queue_id;
    bool all = false;
};

enum class Kind { shared_memory, semaphore, message_queue };

std::string_view word(Kind kind) {
    switch (kind) {
    case Kind::shared_memory:
        return "shared memory";
    case Kind::semaphore:
        return "semaphore";
    case Kind::message_queue:
        return "message queue";
    }
    return {};
}

int remove_call(Kind kind, int32_t id) {
    switch (kind) {
    case Kind::shared_memory:
        return ::shmctl(id, IPC_RMID, nullptr);
    case Kind::semaphore:
        return ::semctl(id, 0, IPC_RMID);
    case Kind::message_queue:
        return ::msgctl(id, IPC_RMID, nullptr);
    }
    return -1;
}

// One result line per object; a refusal is reported and the run goes on.
void remove_object(Kind kind, int32_t id) {
    if (remove_call(kind, id) == -1) {
        int code = errno;
        qv::err("sysvdrop: " + std::string(word(kind)) + " " + std::to_string(id) + ": " +
                qv::Error::from_errno(code).to_string() + "\n");
        return;
    }
    qv::out(std::string(word(kind)) + " removed: " + std::to_string(id) + "\n");
}

std::optional<int32_t> owned_row(std::string_view row, uid_t uid, size_t needed,
                                 size_t owner_field) {
    auto f = qv::ipc::fields(row);
    if (f.size() < needed) return std::nullopt;
    auto id = qv::text::parse_i32(f[1]);
    if (!id) return std::nullopt;
    auto owner = qv::text::parse_u32(f[owner_field]);
    if (!owner || *owner != uid) return std::nullopt;
    return id;
}

std::optional<int32_t> owned_id(std::string_view row, uid_t uid) {
    return owned_row(row, uid, 8, 7);
}
std::optional<int32_t> owned_sem_id(std::string_view row, uid_t uid) {
    return owned_row(row, uid, 5, 4);
}

// Each table is read only after the kind before it is done.
void remove_all_owned() {
    uid_t uid = ::getuid();
    struct Source {
        Kind kind;
        const char* table;
        std::optional<int32_t> (*filter)(std::string_view, uid_t);
    };
    const Source sources[] = {{Kind::shared_memory, qv::ipc::shm_table, owned_id},
                              {Kind::semaphore, qv::ipc::sem_table, owned_sem_id},
                              {Kind::message_queue, qv::ipc::msg_table, owned_id}};
    for (const auto& source : sources) {
        std::vector<int32_t> ids;
        for (const auto& row : qv::ipc::read_table(source.table))
            if (auto id = source.filter(row, uid)) ids.push_back(*id);
        for (int32_t id : ids)
            remove_object(source.kind, id);
    }
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"sysvdrop", "Remove certain IPC resources"}
        .option(&Args::shmem_id, "shmem_id", 'm', "Remove shared memory segment by id")
        .option(&Args::semaphore_id, "semaphore_id", 's', "Remove semaphore by id")
        .option(&Args::queue_id, "queue_id", 'q', "Remove message queue by id")
        .flag(&Args::all, "all", qv::cli::no_short,
              "Remove all IPC resources owned by the current user");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);

    if (args.all) {
        remove_all_owned();
        return 0;
    }
    if (args.shmem_id.empty() && args.semaphore_id.empty() && args.queue_id.empty()) {
        qv::err("sysvdrop: no resource specified (use -m, -s, -q, or --all)\n");
        return 1;
    }
    for (int32_t id : args.shmem_id)
        remove_object(Kind::shared_memory, id);
    for (int32_t id : args.semaphore_id)
        remove_object(Kind::semaphore, id);
    for (int32_t id : args.queue_id)
        remove_object(Kind::message_queue, id);
    return 0;
}
