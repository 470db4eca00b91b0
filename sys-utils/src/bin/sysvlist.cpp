// sysvlist: the System V IPC objects the kernel holds, its IPC limits, or
// a count of objects per kind.
#include "cli.hpp"
#include "files.hpp"
#include "frame.hpp"
#include "ipc_table.hpp"
#include "text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Args {
    bool all = false;
    bool shmems = false;
    bool semaphores = false;
    bool queues = false;
    bool human = false;
    bool limits = false;
    bool summary = false;
};

std::vector<std::string> read_shm_info() {
    return qv::ipc::read_table(qv::ipc::shm_table);
}
std::vector<std::string> read_sem_info() {
    return qv::ipc::read_table(qv::ipc::sem_table);
}
std::vector<std::string> read_msg_info() {
    return qv::ipc::read_table(qv::ipc::msg_table);
}

// One decimal place, correctly rounded from the double quotient; to_chars
// rounds an exact half to the even digit.
std::string one_decimal(double value) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (ec != std::errc{}) qv::panic("size text does not fit its buffer");
    return std::string(buffer, end);
}

std::string human_size(uint64_t n) {
    constexpr uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    auto d = static_cast<double>(n);
    if (n < kib) return std::to_string(n) + "B";
    if (n < mib) return one_decimal(d / static_cast<double>(kib)) + "K";
    if (n < gib) return one_decimal(d / static_cast<double>(mib)) + "M";
    return one_decimal(d / static_cast<double>(gib)) + "G";
}

std::string size_cell(std::string_view field, bool human) {
    if (!human) return std::string(field);
    auto n = qv::text::parse_u64(field);
    return n ? human_size(*n) : std::string(field);
}

struct Column {
    std::string_view header;
    size_t width;
};

// Every cell is padded, the last one too, so lines may end in blanks.
void print_row(const std::vector<Column>& columns, const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) line += ' ';
        line += qv::text::pad_right(cells[i], columns[i].width);
    }
    line += '\n';
    qv::out(line);
}

void print_header(std::string_view title, const std::vector<Column>& columns) {
    qv::out(title);
    std::vector<std::string> headers;
    for (const auto& column : columns)
        headers.emplace_back(column.header);
    print_row(columns, headers);
}

// The cells of one table row, or nothing for a row with too few fields.
using Cells = std::optional<std::vector<std::string>>;

Cells shm_cells(std::string_view row, bool human) {
    auto f = qv::ipc::fields(row);
    if (f.size() < 7) return std::nullopt;
    // A row one field short has no owner column; its permissions stand in.
    std::string_view owner = f.size() == 7 ? f[2] : f[7];
    return std::vector<std::string>{std::string(f[0]), std::string(f[1]), std::string(owner),
                                    size_cell(f[3], human), std::string(f[6])};
}

Cells sem_cells(std::string_view row) {
    auto f = qv::ipc::fields(row);
    if (f.size() < 5) return std::nullopt;
    return std::vector<std::string>{std::string(f[0]), std::string(f[1]), std::string(f[4]),
                                    std::string(f[3])};
}

Cells msg_cells(std::string_view row, bool human) {
    auto f = qv::ipc::fields(row);
    if (f.size() < 8) return std::nullopt;
    return std::vector<std::string>{std::string(f[0]), std::string(f[1]), std::string(f[7]),
                                    size_cell(f[3], human), std::string(f[4])};
}

void print_shm_section(bool human) {
    const std::vector<Column> columns = {
        {"key", 12}, {"shmid", 10}, {"owner", 10}, {"size", 12}, {"nattch", 8}};
    print_header("\n------ Shared Memory Segments --------\n", columns);
    for (const auto& row : read_shm_info())
        if (auto cells = shm_cells(row, human)) print_row(columns, *cells);
}

void print_sem_section() {
    const std::vector<Column> columns = {{"key", 12}, {"semid", 10}, {"owner", 10}, {"nsems", 8}};
    print_header("\n------ Semaphore Arrays --------\n", columns);
    for (const auto& row : read_sem_info())
        if (auto cells = sem_cells(row)) print_row(columns, *cells);
}

void print_msg_section(bool human) {
    const std::vector<Column> columns = {
        {"key", 12}, {"msqid", 10}, {"owner", 10}, {"used-bytes", 12}, {"messages", 8}};
    print_header("\n------ Message Queues --------\n", columns);
    for (const auto& row : read_msg_info())
        if (auto cells = msg_cells(row, human)) print_row(columns, *cells);
}

std::string read_limit(const std::string& path) {
    auto content = qv::files::read_text(path);
    if (!content) return "unknown";
    return std::string(qv::text::trim(*content));
}

// The file holds bytes while the label announces kilobytes; text that is
// not a number is shown as it stands.
std::string max_segment_kilobytes() {
    std::string value = read_limit("/proc/sys/kernel/shmmax");
    auto bytes = qv::text::parse_u64(value);
    return bytes ? std::to_string(*bytes / 1024) : value;
}

void print_limits() {
    qv::out("\n------ Shared Memory Limits --------\n");
    qv::out("max number of segments = " + read_limit("/proc/sys/kernel/shmmni") + "\n");
    qv::out("max seg size (kbytes)  = " + max_segment_kilobytes() + "\n");
    qv::out("max total shared memory (pages) = " + read_limit("/proc/sys/kernel/shmall") + "\n");

    qv::out("\n------ Semaphore Limits --------\n");
    std::string sem = read_limit("/proc/sys/kernel/sem");
    auto f = qv::text::split_white_space(sem);
    if (f.size() >= 4) {
        qv::out("max number of arrays = " + std::string(f[3]) + "\n");
        qv::out("max semaphores per array = " + std::string(f[0]) + "\n");
        qv::out("max semaphores system wide = " + std::string(f[1]) + "\n");
        qv::out("max ops per semop call = " + std::string(f[2]) + "\n");
    }

    qv::out("\n------ Message Queue Limits --------\n");
    qv::out("max queues system wide = " + read_limit("/proc/sys/kernel/msgmni") + "\n");
    qv::out("max size of message (bytes) = " + read_limit("/proc/sys/kernel/msgmax") + "\n");
    qv::out("default max size of queue (bytes) = " + read_limit("/proc/sys/kernel/msgmnb") + "\n");
}

void print_summary() {
    auto shm_count = read_shm_info().size();
    auto sem_count = read_sem_info().size();
    auto msg_count = read_msg_info().size();
    qv::out("\n------ Messages: Status --------\n");
    qv::out("queues: " + std::to_string(msg_count) + "\n");
    qv::out("\n------ Shared Memory: Status --------\n");
    qv::out("segments: " + std::to_string(shm_count) + "\n");
    qv::out("\n------ Semaphore: Status --------\n");
    qv::out("arrays: " + std::to_string(sem_count) + "\n");
}

// The command line: every option of Args with its names and help text.
qv::cli::Command<Args> command() {
    return qv::cli::Command<Args>{"sysvlist", "Show information on IPC facilities"}
        .flag(&Args::all, "all", 'a',
              "Show all information (shared memory + semaphores + message queues)")
        .flag(&Args::shmems, "shmems", 'm', "Show shared memory segments")
        .flag(&Args::semaphores, "semaphores", 's', "Show semaphore arrays")
        .flag(&Args::queues, "queues", 'q', "Show message queues")
        .flag(&Args::human, "human", 'H', "Show human-readable sizes")
        .flag(&Args::limits, "limits", 'l', "Show limits")
        .flag(&Args::summary, "summary", 'u', "Show summary");
}

} // namespace

int tool_main(int argc, char** argv) {
    auto args = command().parse(argc, argv);

    if (args.limits) {
        print_limits();
        return 0;
    }
    if (args.summary) {
        print_summary();
        return 0;
    }

    bool every_section = args.all || (!args.shmems && !args.semaphores && !args.queues);
    if (every_section || args.shmems) print_shm_section(args.human);
    if (every_section || args.semaphores) print_sem_section();
    if (every_section || args.queues) print_msg_section(args.human);
    return 0;
}
