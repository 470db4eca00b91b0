// sysvlist: the System V IPC objects the kernel holds, its IPC limits, or a
// count of objects per kind.
#pragma once

#include "cli.hpp"
#include "frame.hpp"
#include "ipc_table.hpp"
#include "table.hpp"
#include "text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sysvlist {

struct Args {
    bool all = false;
    bool shmems = false;
    bool semaphores = false;
    bool queues = false;
    bool human = false;
    bool limits = false;
    bool summary = false;
};

inline qv::cli::Command<Args> command() {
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

// One decimal place, correctly rounded from the double quotient; to_chars
// rounds an exact half to the even digit.
inline std::string one_decimal(double value) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (ec != std::errc{}) qv::panic("size text does not fit its buffer");
    return std::string(buffer, end);
}

// Bytes below 1 KiB, else K, M or G with one decimal.
inline std::string human_size(uint64_t n) {
    constexpr uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    auto d = static_cast<double>(n);
    if (n < kib) return qv::text::decimal(n) + "B";
    if (n < mib) return one_decimal(d / static_cast<double>(kib)) + "K";
    if (n < gib) return one_decimal(d / static_cast<double>(mib)) + "M";
    return one_decimal(d / static_cast<double>(gib)) + "G";
}

// A size field as shown: unchanged, or with `human` converted when it is a
// 64-bit number.
inline std::string size_cell(std::string_view field, bool human) {
    if (!human) return std::string(field);
    auto n = qv::text::parse_number<uint64_t>(field);
    return n ? human_size(*n) : std::string(field);
}

// The cells of one table row (valid UTF-8), or nothing for a row too short
// for its table's record: a section shows rows of at least 7, 5 and 8 fields.
using Cells = std::optional<std::vector<std::string>>;

inline Cells shm_cells(std::string_view row, bool human) {
    auto shm = qv::ipc::shm_row(row);
    if (!shm) return std::nullopt;
    // A row of 7 fields ends before the owner; its permissions stand in.
    std::string_view owner = shm->owner.value_or(shm->permissions);
    return std::vector<std::string>{std::string(shm->key), std::string(shm->id), std::string(owner),
                                    size_cell(shm->size, human), std::string(shm->attaches)};
}

inline Cells sem_cells(std::string_view row) {
    auto sem = qv::ipc::sem_row(row);
    if (!sem) return std::nullopt;
    return std::vector<std::string>{std::string(sem->key), std::string(sem->id),
                                    std::string(sem->owner), std::string(sem->semaphores)};
}

inline Cells msg_cells(std::string_view row, bool human) {
    auto msg = qv::ipc::msg_row(row);
    if (!msg) return std::nullopt;
    return std::vector<std::string>{std::string(msg->key), std::string(msg->id),
                                    std::string(msg->owner), size_cell(msg->bytes, human),
                                    std::string(msg->messages)};
}

// A section: its title, the column headings, then a line for each row that
// has the fields. Every cell is padded, the last one too, so lines may end
// in blanks.
template <class CellsOf>
std::string section(std::string_view title, std::span<const qv::table::Column> columns,
                    const std::vector<std::string>& rows, CellsOf cells_of) {
    qv::table::Layout layout{columns, qv::table::Last::padded};
    std::string text(title);
    qv::table::append_heading(text, layout);
    for (const auto& row : rows)
        if (Cells cells = cells_of(row)) qv::table::append_row(text, layout, *cells);
    return text;
}

// The columns of the three sections.
inline constexpr qv::table::Column shm_columns[] = {
    {"key", 12}, {"shmid", 10}, {"owner", 10}, {"size", 12}, {"nattch", 8}};
inline constexpr qv::table::Column sem_columns[] = {
    {"key", 12}, {"semid", 10}, {"owner", 10}, {"nsems", 8}};
inline constexpr qv::table::Column msg_columns[] = {
    {"key", 12}, {"msqid", 10}, {"owner", 10}, {"used-bytes", 12}, {"messages", 8}};

// The three sections from the rows of their tables.
inline std::string shm_section(const std::vector<std::string>& rows, bool human) {
    return section("\n------ Shared Memory Segments --------\n", shm_columns, rows,
                   [human](std::string_view row) { return shm_cells(row, human); });
}

inline std::string sem_section(const std::vector<std::string>& rows) {
    return section("\n------ Semaphore Arrays --------\n", sem_columns, rows, sem_cells);
}

inline std::string msg_section(const std::vector<std::string>& rows, bool human) {
    return section("\n------ Message Queues --------\n", msg_columns, rows,
                   [human](std::string_view row) { return msg_cells(row, human); });
}

// The texts of the limit files under /proc/sys/kernel, each nullopt when it
// could not be read as UTF-8.
struct LimitFiles {
    std::optional<std::string> shmmni, shmmax, shmall, sem, msgmni, msgmax, msgmnb;
};

// A limit as shown: the file's text trimmed, or "unknown".
inline std::string limit_text(const std::optional<std::string>& file) {
    return file ? std::string(qv::text::trim(*file)) : std::string("unknown");
}

// The file holds bytes while the label announces kilobytes; text that is
// not a number is shown as it stands.
inline std::string max_segment_kilobytes(const std::optional<std::string>& shmmax) {
    std::string value = limit_text(shmmax);
    auto bytes = qv::text::parse_number<uint64_t>(value);
    return bytes ? qv::text::decimal(*bytes / 1024) : value;
}

// The limits report. The semaphore file holds four numbers in the kernel's
// order; without four fields its section has no lines.
inline std::string limits_report(const LimitFiles& files) {
    std::string text = "\n------ Shared Memory Limits --------\n";
    text += "max number of segments = " + limit_text(files.shmmni) + "\n";
    text += "max seg size (kbytes)  = " + max_segment_kilobytes(files.shmmax) + "\n";
    text += "max total shared memory (pages) = " + limit_text(files.shmall) + "\n";

    text += "\n------ Semaphore Limits --------\n";
    std::string sem = limit_text(files.sem);
    auto f = qv::text::split_white_space(sem);
    if (f.size() >= 4) {
        text += "max number of arrays = " + std::string(f[3]) + "\n";
        text += "max semaphores per array = " + std::string(f[0]) + "\n";
        text += "max semaphores system wide = " + std::string(f[1]) + "\n";
        text += "max ops per semop call = " + std::string(f[2]) + "\n";
    }

    text += "\n------ Message Queue Limits --------\n";
    text += "max queues system wide = " + limit_text(files.msgmni) + "\n";
    text += "max size of message (bytes) = " + limit_text(files.msgmax) + "\n";
    text += "default max size of queue (bytes) = " + limit_text(files.msgmnb) + "\n";
    return text;
}

} // namespace sysvlist
