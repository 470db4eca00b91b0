// sysvdrop: removes System V IPC objects named by id, or every object the
// caller owns.
#include "sysvdrop.hpp"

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

// The three System V IPC kinds; kind_name and remove_call each switch over all three, so another
// kind needs a case in both.
enum class Kind { shared_memory, semaphore, message_queue };

std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::shared_memory:
        return "shared memory";
    case Kind::semaphore:
        return "semaphore";
    case Kind::message_queue:
        return "message queue";
    }
    // Reached only by a value outside the three enumerators.
    return {};
}

// Issues IPC_RMID for the kind and passes on the call's result, -1 on refusal with errno set; the
// semaphore number 0 is ignored by IPC_RMID.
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
    std::string name(kind_name(kind));
    if (remove_call(kind, id) == -1) {
        // The error is taken right after the failed call, before the strings below are built,
        // since building them may change errno.
        auto error = qv::Error::last_os_error();
        qv::warn(name + " " + qv::text::decimal(id), error);
        return;
    }
    qv::write_out(name + " removed: " + qv::text::decimal(id) + "\n");
}

// Each table is read only after the kind before it is done.
void remove_all_owned() {
    // The real user id; only rows whose owner field equals it are removed.
    uid_t uid = ::getuid();
    struct Source {
        Kind kind;
        const char* table;
        std::optional<int32_t> (*owned_id)(std::string_view row, uid_t uid);
    };
    const Source sources[] = {{Kind::shared_memory, qv::ipc::shm_table, sysvdrop::owned_shm_id},
                              {Kind::semaphore, qv::ipc::sem_table, sysvdrop::owned_sem_id},
                              {Kind::message_queue, qv::ipc::msg_table, sysvdrop::owned_msg_id}};
    for (const auto& source : sources) {
        // All ids of one kind are gathered from its table before the first of them is removed.
        std::vector<int32_t> ids;
        for (const auto& row : qv::ipc::read_table(source.table))
            if (auto id = source.owned_id(row, uid)) ids.push_back(*id);
        for (int32_t id : ids)
            remove_object(source.kind, id);
    }
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = sysvdrop::command().parse(argc, argv);

    // --all takes precedence: ids given with -m, -s or -q are then ignored.
    if (args.all) {
        remove_all_owned();
        return 0;
    }
    if (args.shmem_id.empty() && args.semaphore_id.empty() && args.queue_id.empty())
        qv::die("no resource specified (use -m, -s, -q, or --all)");
    // Kinds go in the order shared memory, semaphores, message queues, each in command-line order;
    // a refused id is reported and the rest still run.
    for (int32_t id : args.shmem_id)
        remove_object(Kind::shared_memory, id);
    for (int32_t id : args.semaphore_id)
        remove_object(Kind::semaphore, id);
    for (int32_t id : args.queue_id)
        remove_object(Kind::message_queue, id);
    return 0;
}
