// Named mutexes as open-file-description locks on lock files in the per-user runtime folder.
#include "kvwin/NamedMutex.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvwin/KnownFolders.h"

namespace kvwin {

namespace {

constexpr std::string_view kFilePrefix = "kvwin-mutex-";
constexpr std::string_view kFileSuffix = ".lock";
constexpr size_t kMaxFileNameBytes = 255;  // NAME_MAX of the common Linux file systems

// An exclusive lock on the whole file, owned by the open file description (so per handle, not per process).
// Not noexcept: a cancelled blocking request unwinds through it.
int lockWholeFile(int fd, int command, short type) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file
    int r;
    do r = ::fcntl(fd, command, &request);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// A blocking lock request in a helper thread, so that the caller can give up at its deadline: the kernel
// wakes a blocked waiter as soon as the owner lets go, where a polling waiter sleeps through the hand-over
// and, under contention, can miss it every time.
struct BlockingRequest {
    int fd = -1;
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
};

extern "C" void* requestLock(void* arg) {
    auto* request = static_cast<BlockingRequest*>(arg);
    const int error = lockWholeFile(request->fd, F_OFD_SETLKW, F_WRLCK);  // a cancellation point while blocked
    {
        const std::lock_guard<std::mutex> lock(request->m);
        request->error = error;
        request->finished = true;
    }
    request->done.notify_one();
    return nullptr;
}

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
    const int error = lockWholeFile(fd_, F_OFD_SETLK, F_WRLCK);
    if (error == 0) {
        depth_ = 1;
        return WaitResult::Acquired;
    }
    if (error != EAGAIN && error != EACCES) return WaitResult::Failed;
    if (timeout <= std::chrono::milliseconds(0)) return WaitResult::TimedOut;

    BlockingRequest request;
    request.fd = fd_;
    pthread_t helper;
    if (::pthread_create(&helper, nullptr, &requestLock, &request) != 0) return WaitResult::Failed;
    bool finished;
    {
        std::unique_lock<std::mutex> lock(request.m);
        finished = request.done.wait_for(lock, timeout, [&] { return request.finished; });
    }
    if (!finished) ::pthread_cancel(helper);  // ends the blocked request
    ::pthread_join(helper, nullptr);
    if (request.finished && request.error == 0) {  // granted, possibly just as the time ran out
        depth_ = 1;
        return WaitResult::Acquired;
    }
    if (!request.finished) lockWholeFile(fd_, F_OFD_SETLK, F_UNLCK);  // in case the grant raced the cancel
    return request.finished ? WaitResult::Failed : WaitResult::TimedOut;
}

bool NamedMutex::release() noexcept {
    if (fd_ < 0 || depth_ == 0) return false;
    if (--depth_ == 0) lockWholeFile(fd_, F_OFD_SETLK, F_UNLCK);
    return true;
}

void NamedMutex::close() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the last descriptor of the description drops its lock
    fd_ = -1;
    depth_ = 0;
}

}  // namespace kvwin
