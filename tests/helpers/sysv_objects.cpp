// Makes and inspects real System V IPC objects for the IPC tools' tests,
// meant to run inside a private IPC namespace.
//
//   sysv_objects shm SIZE          a segment of SIZE bytes; prints its id
//   sysv_objects sem COUNT         an array of COUNT semaphores; prints its id
//   sysv_objects msg BYTES         a queue holding one message of BYTES bytes
//                                  (none when 0); prints its id
//   sysv_objects chown KIND ID UID gives the object (shm, sem or msg) to UID
//   sysv_objects list              the objects the kernel still holds, one
//                                  "KIND ID" line each, kinds in table order
//   sysv_objects as UID PROGRAM [ARG...]
//                                  runs PROGRAM with real and effective uid UID
#include <grp.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::cerr << "sysv_objects: " << what << ": " << std::strerror(errno) << "\n";
    std::exit(1);
}

[[noreturn]] void usage() {
    std::cerr << "sysv_objects: bad usage\n";
    std::exit(2);
}

long number(const char* text) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') usage();
    return value;
}

// Linux leaves this union to the caller.
union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

void give(const std::string& kind, int id, uid_t uid) {
    if (kind == "shm") {
        struct shmid_ds ds {};
        if (::shmctl(id, IPC_STAT, &ds) != 0) die("shmctl IPC_STAT");
        ds.shm_perm.uid = uid;
        if (::shmctl(id, IPC_SET, &ds) != 0) die("shmctl IPC_SET");
    } else if (kind == "sem") {
        struct semid_ds ds {};
        SemArg arg{};
        arg.buf = &ds;
        if (::semctl(id, 0, IPC_STAT, arg) != 0) die("semctl IPC_STAT");
        ds.sem_perm.uid = uid;
        if (::semctl(id, 0, IPC_SET, arg) != 0) die("semctl IPC_SET");
    } else if (kind == "msg") {
        struct msqid_ds ds {};
        if (::msgctl(id, IPC_STAT, &ds) != 0) die("msgctl IPC_STAT");
        ds.msg_perm.uid = uid;
        if (::msgctl(id, IPC_SET, &ds) != 0) die("msgctl IPC_SET");
    } else {
        usage();
    }
}

void list() {
    for (const char* kind : {"shm", "sem", "msg"}) {
        std::ifstream table(std::string("/proc/sysvipc/") + kind);
        if (!table) die(std::string("open /proc/sysvipc/") + kind);
        std::string line;
        std::getline(table, line); // the header
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string key, id;
            if (fields >> key >> id) std::cout << kind << " " << id << "\n";
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) usage();
    const std::string& command = args[0];
    if (command == "shm" && args.size() == 2) {
        int id = ::shmget(IPC_PRIVATE, static_cast<size_t>(number(argv[2])), IPC_CREAT | 0600);
        if (id < 0) die("shmget");
        std::cout << id << "\n";
    } else if (command == "sem" && args.size() == 2) {
        int id = ::semget(IPC_PRIVATE, static_cast<int>(number(argv[2])), IPC_CREAT | 0600);
        if (id < 0) die("semget");
        std::cout << id << "\n";
    } else if (command == "msg" && args.size() == 2) {
        int id = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        if (id < 0) die("msgget");
        auto bytes = static_cast<size_t>(number(argv[2]));
        if (bytes > 0) {
            std::vector<char> message(sizeof(long) + bytes, 'x');
            long type = 1;
            std::memcpy(message.data(), &type, sizeof type);
            if (::msgsnd(id, message.data(), bytes, IPC_NOWAIT) != 0) die("msgsnd");
        }
        std::cout << id << "\n";
    } else if (command == "chown" && args.size() == 4) {
        give(args[1], static_cast<int>(number(argv[3])), static_cast<uid_t>(number(argv[4])));
    } else if (command == "list" && args.size() == 1) {
        list();
    } else if (command == "as" && args.size() >= 3) {
        auto uid = static_cast<uid_t>(number(argv[2]));
        if (::setgroups(0, nullptr) != 0) die("setgroups");
        if (::setresgid(uid, uid, uid) != 0) die("setresgid");
        if (::setresuid(uid, uid, uid) != 0) die("setresuid");
        ::execv(argv[3], argv + 3);
        die(std::string("exec ") + argv[3]);
    } else {
        usage();
    }
    return 0;
}
