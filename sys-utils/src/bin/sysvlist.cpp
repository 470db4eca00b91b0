// sysvlist: the System V IPC objects the kernel holds, its IPC limits, or
// a count of objects per kind.
#include "sysvlist.hpp"

#include "files.hpp"
#include "frame.hpp"
#include "ipc_table.hpp"
#include "text.hpp"

#include <optional>
#include <string>

namespace {

// The text of one file under /proc/sys/kernel, or nullopt when it could not be read, which
// limit_text later shows as "unknown".
std::optional<std::string> read_limit_file(const char* name) {
    auto content = qv::files::read_text(std::string("/proc/sys/kernel/") + name);
    return content ? std::optional<std::string>(std::move(*content)) : std::nullopt;
}

void print_limits() {
    // The braces fill LimitFiles by position, so the files must be listed in the order of its
    // members.
    qv::write_out(sysvlist::limits_report({read_limit_file("shmmni"), read_limit_file("shmmax"),
                                           read_limit_file("shmall"), read_limit_file("sem"),
                                           read_limit_file("msgmni"), read_limit_file("msgmax"),
                                           read_limit_file("msgmnb")}));
}

void print_summary() {
    using qv::text::decimal;
    // Counts are of every row read_table returns, including rows too short for a section to show.
    auto shm_count = qv::ipc::read_table(qv::ipc::shm_table).size();
    auto sem_count = qv::ipc::read_table(qv::ipc::sem_table).size();
    auto msg_count = qv::ipc::read_table(qv::ipc::msg_table).size();
    // The summary prints queues first, not in the order the tables were read.
    qv::write_out("\n------ Messages: Status --------\n");
    qv::write_out("queues: " + decimal(msg_count) + "\n");
    qv::write_out("\n------ Shared Memory: Status --------\n");
    qv::write_out("segments: " + decimal(shm_count) + "\n");
    qv::write_out("\n------ Semaphore: Status --------\n");
    qv::write_out("arrays: " + decimal(sem_count) + "\n");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = sysvlist::command().parse(argc, argv);

    // One mode per run: --limits wins over --summary, and either one over the section flags.
    if (args.limits) {
        print_limits();
        return 0;
    }
    if (args.summary) {
        print_summary();
        return 0;
    }

    // No kind flag at all means every section; sections print in the fixed order shared memory,
    // semaphores, queues, whatever the order of the flags.
    bool every_section = args.all || (!args.shmems && !args.semaphores && !args.queues);
    if (every_section || args.shmems)
        qv::write_out(sysvlist::shm_section(qv::ipc::read_table(qv::ipc::shm_table), args.human));
    if (every_section || args.semaphores)
        qv::write_out(sysvlist::sem_section(qv::ipc::read_table(qv::ipc::sem_table)));
    if (every_section || args.queues)
        qv::write_out(sysvlist::msg_section(qv::ipc::read_table(qv::ipc::msg_table), args.human));
    return 0;
}
