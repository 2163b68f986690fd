// Named mutexes as flock on lock files in the per-user runtime folder.
#include "kvwin/NamedMutex.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "kvwin/KnownFolders.h"

namespace kvwin {

namespace {

constexpr std::string_view kFilePrefix = "kvwin-mutex-";
constexpr std::string_view kFileSuffix = ".lock";
constexpr size_t kMaxFileNameBytes = 255;  // NAME_MAX of the common Linux file systems

// Polling steps of a timed wait: short at first so that a quick hand-over costs little, then capped so
// that a long wait does not spin.
constexpr auto kFirstPoll = std::chrono::milliseconds(1);
constexpr auto kLongestPoll = std::chrono::milliseconds(10);

bool keptAsItIs(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::filesystem::path lockFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return std::filesystem::path(runtime);
    const std::filesystem::path appData = userAppDataFolder();
    return appData.empty() ? appData : appData / "kvwin-locks";
}

std::string lockFileName(std::string_view mutexName) {
    if (mutexName.empty()) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name(kFilePrefix);
    for (const char ch : mutexName) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsItIs(c)) {
            name.push_back(ch);
        } else {
            name.push_back('%');
            name.push_back(kHex[c >> 4]);
            name.push_back(kHex[c & 0x0F]);
        }
    }
    name += kFileSuffix;
    if (name.size() > kMaxFileNameBytes) return {};
    return name;
}

NamedMutex NamedMutex::open(std::string_view name) { return openIn(lockFolder(), name); }

NamedMutex NamedMutex::openIn(const std::filesystem::path& folder, std::string_view name) {
    const std::string file = lockFileName(name);
    if (folder.empty() || file.empty()) return NamedMutex();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return NamedMutex();
    const std::filesystem::path path = folder / file;
    // Owner-only: the lock belongs to this user's session.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    return fd >= 0 ? NamedMutex(fd) : NamedMutex();
}

NamedMutex::~NamedMutex() { close(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(other.fd_), depth_(other.depth_) {
    other.fd_ = -1;
    other.depth_ = 0;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        depth_ = other.depth_;
        other.fd_ = -1;
        other.depth_ = 0;
    }
    return *this;
}

NamedMutex::WaitResult NamedMutex::wait(std::chrono::milliseconds timeout) noexcept {
    if (fd_ < 0) return WaitResult::Failed;
    if (depth_ > 0) {
        ++depth_;
        return WaitResult::Acquired;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto poll = kFirstPoll;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            depth_ = 1;
            return WaitResult::Acquired;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return WaitResult::Failed;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return WaitResult::TimedOut;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min(poll, std::max(left, std::chrono::milliseconds(1))));
        poll = std::min(poll * 2, kLongestPoll);
    }
}

bool NamedMutex::release() noexcept {
    if (fd_ < 0 || depth_ == 0) return false;
    if (--depth_ == 0) ::flock(fd_, LOCK_UN);
    return true;
}

void NamedMutex::close() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the last descriptor of the description drops its lock
    fd_ = -1;
    depth_ = 0;
}

}  // namespace kvwin
