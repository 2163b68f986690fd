// Named mutexes shared by every process of one user: an exclusive open-file-description lock on a per-user
// lock file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "kvwin/Exports.h"

namespace kvwin {

// The folder of the lock files: $XDG_RUNTIME_DIR (one per user session) when it is an absolute path,
// else "kvwin-locks" in the application-data folder. Empty when neither is known.
KVWIN_API std::filesystem::path lockFolder();

// The lock file's name for a mutex name: letters, digits, "_" and "-" kept, every other byte as "%XX",
// so that no name can reach outside the lock folder. Empty when the name is empty or too long for a file.
KVWIN_API std::string lockFileName(std::string_view mutexName);

// One handle of a named mutex. Each handle is its own open file description, so two handles contend
// whether they live in one thread, two threads or two processes. The kernel drops the lock of a process
// that ends, so an owner that ended while holding it lets the next waiter in. Unlike a Windows mutex, a
// second handle opened by the owning thread does not enter recursively.
class KVWIN_API NamedMutex {
public:
    enum class WaitResult { Acquired, TimedOut, Failed };

    NamedMutex() noexcept = default;
    ~NamedMutex();
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the mutex, not owned; an invalid handle when that fails.
    static NamedMutex open(std::string_view name);
    // The same in a given lock folder (tests).
    static NamedMutex openIn(const std::filesystem::path& folder, std::string_view name);

    bool valid() const noexcept { return fd_ >= 0; }
    bool held() const noexcept { return depth_ > 0; }

    // Waits at most timeout for ownership, blocked in the kernel (a helper thread holds the request, so the
    // wait can end at its deadline): a waiter is let in as soon as the owner lets go. Waiting again on a
    // handle that owns it counts one more entry.
    WaitResult wait(std::chrono::milliseconds timeout) noexcept;
    // Gives up one entry; false when the handle does not own the mutex.
    bool release() noexcept;
    // Closes the handle; a held lock goes with it.
    void close() noexcept;

private:
    explicit NamedMutex(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
    int depth_ = 0;
};

}  // namespace kvwin
