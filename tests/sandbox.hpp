// Runs the built executables for end-to-end tests: arguments, environment,
// standard input, and fixture files bound over real system paths inside a
// private mount namespace (optionally a private IPC namespace and a private
// tmpfs on /run). Returns the status and both output streams as bytes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// build/bin/<name>, and the test helper programs' directory.
std::string tool_path(std::string_view name);
std::string helper_path(std::string_view name);

bool is_root();

// A temporary directory that holds a test's fixture files; removed with it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string at(std::string_view relative) const { return path_ + "/" + std::string(relative); }

    // Writes a file (making its parent directories); returns its full path.
    std::string file(std::string_view relative, std::string_view content,
                     unsigned mode = 0644) const;
    // Makes a directory and its parents; returns its full path.
    std::string dir(std::string_view relative) const;
    // The bytes of a file below the directory (or at an absolute path).
    std::string read(std::string_view relative) const;

  private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Every entry below a directory by relative path: "dir", "link:<target>" or
// "file:<bytes>"; two snapshots compare equal when nothing was changed.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::string& root);

struct Bind {
    std::string source; // a fixture file or directory
    std::string target; // the real path it covers, e.g. "/proc/meminfo"
};

// /sys/block and /sys/class/block as two fixture directories, "block/" and
// "class/", for the block-device tools.
struct BlockSysfs {
    TempDir dir;
    BlockSysfs() {
        dir.dir("block");
        dir.dir("class");
    }
    std::vector<Bind> binds() const {
        return {{dir.at("block"), "/sys/block"}, {dir.at("class"), "/sys/class/block"}};
    }
};

enum class Stream {
    capture,     // a pipe read by the test
    closed,      // the descriptor is closed when the program starts
    broken_pipe, // a pipe whose reader has gone
    full,        // /dev/full, where every write fails with ENOSPC (stdout, stderr)
};

struct Run {
    std::string program;              // a tool name ("qvramranges") or a path
    std::vector<std::string> args;    // without argv[0]
    std::optional<std::string> argv0; // default: the program's file name
    std::string input;                // written to standard input, then closed
    Stream in = Stream::capture;      // `closed` starts without descriptor 0
    std::vector<std::string> env = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<Bind> binds;
    bool private_ipc = false;
    bool private_run = false; // a fresh tmpfs on /run
    Stream out = Stream::capture;
    Stream err = Stream::capture;
    int timeout_ms = 30000;
};

struct Outcome {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string out;
    std::string err;
    bool timed_out = false;
};

Outcome run(const Run& invocation);

// Shorthand for the common case.
Outcome run_tool(std::string_view tool, std::vector<std::string> args,
                 std::vector<Bind> binds = {});

// Runs a shell command line with both streams together in `out` (for the
// programs that make or check a fixture).
Outcome shell(const std::string& command);

// The path of a program in the standard PATH directories, or empty.
std::string find_program(std::string_view name);

std::ostream& operator<<(std::ostream& os, const Outcome& outcome);

} // namespace qv::test

// Tests that bind fixtures need root (CI runs as root); elsewhere they say so.
#define QV_NEED_ROOT()                                                                             \
    do {                                                                                           \
        if (!::qv::test::is_root()) GTEST_SKIP() << "needs root for a private mount namespace";    \
    } while (0)
