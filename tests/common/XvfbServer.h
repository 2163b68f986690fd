// A private Xvfb display for a test: started on a free display number, stopped by its pid.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kv25test {

// Forks Xvfb and blocks in the constructor until the server reports its display number through a
// pipe. Check running() before using display(), which stays empty if startup failed. The
// destructor ends the server, so the object must outlive its clients.
class XvfbServer {
public:
    static constexpr const char* kProgram = "/usr/bin/Xvfb";

    XvfbServer(int width, int height) {
        if (::access(kProgram, X_OK) != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // The child inherits the pipe's write end under the same number, so it can be passed to
        // Xvfb as text.
        const std::string fd = std::to_string(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::execl(kProgram, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                    "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        // Reading stops at the newline, after 10 s of silence, or at end of file when the child
        // exits early. End of file can only arrive because the parent has closed its own write
        // end.
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting reaps the child, so no zombie process remains.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool available() { return ::access(kProgram, X_OK) == 0; }
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace kv25test
