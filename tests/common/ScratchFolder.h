// A temporary folder per test with the per-user folders pointed into it, and a forked child helper.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <poll.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv25test {

// Creates a fresh folder under the system's temporary folder and points $XDG_RUNTIME_DIR,
// $XDG_CONFIG_HOME and $HOME into it, so that nothing reaches the real per-user folders and parallel
// test processes never share a lock file. Removes the folder again (write bits restored first).
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv25-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        for (const char* sub : {"run", "config", "home"}) std::filesystem::create_directory(root_ / sub);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    ~ScratchFolder() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                         ec);
        std::filesystem::remove_all(root_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return root_ / p; }

private:
    std::filesystem::path root_;
};

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the folder's entries, sorted.
inline std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs body in a forked child; the child's exit code is body's result. Fork only from a test that has
// started no threads of its own.
template <typename F>
pid_t startChild(F&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;  // 99: the body threw
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return pid;
}

// The child's exit code, or -1 when it did not exit normally.
inline int waitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A one-way signal between processes: the parent waits until the child has reached a point.
class Signal {
public:
    Signal() {
        if (::pipe(fds_) != 0) std::abort();
    }
    ~Signal() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void notify() {
        const char c = 1;
        if (::write(fds_[1], &c, 1) != 1) std::abort();
    }
    // False when nothing came within 20 s (the other side failed before it got there).
    bool waitFor() {
        pollfd p{fds_[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) return false;
        char c = 0;
        return ::read(fds_[0], &c, 1) == 1;
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace kv25test
