#include "frame.hpp"

#include "files.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qv {

Error Error::last_os_error() {
    return from_errno(errno);
}

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU variant returns a pointer that may or may not be into buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return text::lossy_utf8(text);
}

// " (os error N)" after the description is part of every tool's output and
// the tests assert it.
std::string Error::to_string() const {
    if (code_ == 0) return text_;
    return os_error_text(code_) + " (os error " + text::decimal(code_) + ")";
}

namespace {

// A closed standard stream swallows what is sent to it: EBADF counts as
// written.
Result<void> write_all(int fd, std::string_view data) {
    auto written = files::write_all(fd, data);
    if (!written && written.error().os_code() == EBADF) return {};
    return written;
}

// The standard output: one buffer of 1024 bytes, handed on line by line.
class LineWriter {
  public:
    Result<void> write(std::string_view text) {
        auto last_newline = text.rfind('\n');
        if (last_newline == std::string_view::npos) {
            // A complete line still waiting (after an earlier failure) goes first.
            if (!buffer_.empty() && buffer_.back() == '\n') QV_TRY(flush());
            return write_buffered(text);
        }
        QV_TRY(flush());
        QV_TRY(write_all(STDOUT_FILENO, text.substr(0, last_newline + 1)));
        return write_buffered(text.substr(last_newline + 1));
    }

    Result<void> flush() {
        if (buffer_.empty()) return {};
        auto result = write_all(STDOUT_FILENO, buffer_);
        buffer_.clear();
        return result;
    }

    // After the final flush everything written goes out at once.
    void drop_capacity() {
        buffer_.clear();
        buffer_.shrink_to_fit();
        capacity_ = 0;
    }

  private:
    Result<void> write_buffered(std::string_view text) {
        if (text.empty()) return {};
        if (text.size() > capacity_ - buffer_.size()) QV_TRY(flush());
        if (text.size() >= capacity_) return write_all(STDOUT_FILENO, text);
        buffer_.append(text);
        return {};
    }

    std::string buffer_;
    size_t capacity_ = 1024;
};

LineWriter& stdout_writer() {
    static LineWriter writer;
    return writer;
}

const char* const more_detail_note = "note: run the tool under gdb to see a backtrace\n";

[[noreturn]] void fail_print(std::string_view stream, const Error& error, Where where) {
    std::string message = "failed printing to ";
    message += stream;
    message += ": ";
    message += error.to_string();
    panic(message, where);
}

void write_raw_stderr(const char* text) {
    (void)write_all(STDERR_FILENO, std::string_view(text));
}

// Stack guard: faults in this range are stack overflows.
uintptr_t guard_low = 0;
uintptr_t guard_high = 0;

void stack_fault_handler(int signal, siginfo_t* info, void*) {
    auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (guard_low <= address && address < guard_high) {
        write_raw_stderr("\nthread 'main' has overflowed its stack\n"
                         "fatal runtime error: stack overflow\n");
        ::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    // Not an overflow: fall back to the default action, which the faulting
    // instruction meets again on return.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
}

void install_stack_guard() {
    // The main thread's stack grows down from about here to the size limit;
    // a fault just below that (in the kernel's gap under the stack) is an
    // overflow. Asking the C library for the exact bounds reads and parses
    // /proc/self/maps, which costs more than a whole run of most tools.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        int marker = 0;
        auto top = reinterpret_cast<uintptr_t>(&marker);
        auto size = static_cast<uintptr_t>(limit.rlim_cur);
        uintptr_t bottom = top > size ? top - size : 0;
        const uintptr_t gap = 4 * 1024 * 1024;
        guard_low = bottom > gap ? bottom - gap : 0;
        guard_high = bottom + 64 * 1024;
    } else {
        // Without a limit, ask for the mapping itself.
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
                auto low = reinterpret_cast<uintptr_t>(address);
                auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
                guard_low = low > 16 * page ? low - 16 * page : 0;
                guard_high = low + page;
            }
            pthread_attr_destroy(&attributes);
        }
    }

    bool needs_handler = false;
    for (int signal : {SIGSEGV, SIGBUS}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            needs_handler = true;
    }
    if (!needs_handler) return;

    // The handler runs on a stack of its own, since the thread's is used up.
    const size_t alternate_size = 64 * 1024;
    void* alternate =
        ::mmap(nullptr, alternate_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (alternate == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = alternate_size;
    if (::sigaltstack(&stack, nullptr) != 0) return;

    for (int signal : {SIGSEGV, SIGBUS}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_sigaction = stack_fault_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void secure_standard_descriptors() {
    struct pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    for (;;) {
        if (::poll(fds, 3, 0) != -1) break;
        int code = errno;
        if (code == EINTR) continue;
        if (code == EINVAL || code == EAGAIN || code == ENOMEM) {
            for (int fd = 0; fd < 3; ++fd) {
                if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
                    ::open("/dev/null", O_RDWR) == -1)
                    std::abort();
            }
            return;
        }
        std::abort();
    }
    for (auto& entry : fds) {
        if ((entry.revents & POLLNVAL) != 0 && ::open("/dev/null", O_RDWR) == -1) std::abort();
    }
}

[[noreturn]] void terminate_handler() {
    std::string message = "uncaught exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message += ": ";
            message += e.what();
        } catch (...) {
        }
    }
    panic(message);
}

} // namespace

namespace {
std::string& tool_name() {
    static std::string name;
    return name;
}
} // namespace

void set_tool_name(std::string_view name) {
    tool_name() = name;
}

namespace {
std::string prefixed_line(std::initializer_list<std::string_view> parts) {
    std::string line = tool_name();
    for (auto part : parts) {
        if (!line.empty()) line += ": ";
        line += part;
    }
    line += '\n';
    return line;
}
} // namespace

void warn_line(std::initializer_list<std::string_view> parts, Where where) {
    write_err(prefixed_line(parts), where);
}

void say_line(std::initializer_list<std::string_view> parts, Where where) {
    write_out(prefixed_line(parts), where);
}

void die_line(std::initializer_list<std::string_view> parts, Where where) {
    warn_line(parts, where);
    exit_with(1);
}

void write_out(std::string_view text, Where where) {
    if (auto written = stdout_writer().write(text); !written)
        fail_print("stdout", written.error(), where);
}

void write_err(std::string_view text, Where where) {
    if (auto written = write_all(STDERR_FILENO, text); !written)
        fail_print("stderr", written.error(), where);
}

Result<void> flush_out() {
    return stdout_writer().flush();
}

void exit_with(int status) {
    (void)stdout_writer().flush();
    stdout_writer().drop_capacity();
    std::exit(status);
}

// The diagnostics of internal failures ("thread 'main' panicked at",
// "has overflowed its stack", "fatal runtime error", "memory allocation of
// ... bytes failed") read as they do on purpose: they are part of the
// output, and the tests assert every one that a run can reach.
void panic(std::string_view message, Where where) {
    std::string text = "\nthread 'main' panicked at ";
    text += where.file_name();
    text += ':';
    text += text::decimal(where.line());
    text += ':';
    text += text::decimal(where.column());
    text += ":\n";
    text += message;
    text += '\n';
    text += more_detail_note;
    (void)write_all(STDERR_FILENO, text);
    exit_with(101);
}

void write_out_quietly(std::string_view text) {
    if (!stdout_writer().write(text)) return;
}

void write_err_quietly(std::string_view text) {
    (void)write_all(STDERR_FILENO, text);
}

void start_up() {
    secure_standard_descriptors();
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        write_raw_stderr("fatal runtime error: failed to ignore SIGPIPE\n");
        std::abort();
    }
    install_stack_guard();
    std::set_terminate(terminate_handler);
}

} // namespace qv

// Memory exhaustion ends the run with one line and abort. The sanitizer
// build keeps its own allocator.
#ifndef QV_SANITIZE
namespace {
[[noreturn]] void allocation_failed(std::size_t size) {
    // Built on the stack: there is no memory to be had.
    constexpr std::string_view before = "memory allocation of ";
    constexpr std::string_view after = " bytes failed\n";
    char line[80];
    char* at = std::copy(before.begin(), before.end(), line);
    at = std::to_chars(at, line + sizeof line, size).ptr;
    at = std::copy(after.begin(), after.end(), at);
    qv::write_err_quietly(std::string_view(line, static_cast<size_t>(at - line)));
    std::abort();
}
} // namespace

void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) allocation_failed(size);
    return memory;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* memory = nullptr;
    auto align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    if (::posix_memalign(&memory, align, size == 0 ? 1 : size) != 0) allocation_failed(size);
    return memory;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
#endif
